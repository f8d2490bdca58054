#include "password.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zantproxy::tool {

namespace {

// What a signal handler needs to put the terminal back.
struct termios saved_mode;
volatile sig_atomic_t echo_is_off = 0;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndDie(int sig) {
  if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = RestoreAndDie;
    ::sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
      ::sigaction(kFatalSignals[i], &sa, &old_[i]);
    // Stopped with echo off, the shell would get the terminal back silent.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTSTP, &ignore, &old_tstp_);
    struct termios quiet = saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echo_is_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    armed_ = true;
  }
  ~EchoOff() {
    if (!armed_) return;
    // TCSANOW: what is typed after the line belongs to the next program.
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    echo_is_off = 0;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
      ::sigaction(kFatalSignals[i], &old_[i], nullptr);
    ::sigaction(SIGTSTP, &old_tstp_, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool armed_ = false;
  struct sigaction old_[std::size(kFatalSignals)]{};
  struct sigaction old_tstp_ {};
};

ReadResult ReadLine(WipedText& out) {
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kError;
    if (n == 0) return any ? ReadResult::kLine : ReadResult::kNoLine;
    any = true;
    if (c == '\n') return ReadResult::kLine;
    // One more than the limit, for a line that only a carriage return takes over it.
    if (out.size() > kMaxPasswordBytes) return ReadResult::kTooLong;
    out.push_back(c);
    ::explicit_bzero(&c, 1);
  }
}

}  // namespace

ReadResult ReadPassword(WipedText& out) {
  ReadResult result;
  if (::isatty(STDIN_FILENO)) {
    // Echo off before the prompt, so that nothing typed at once is shown.
    EchoOff quiet;
    std::fputs("Proxy password: ", stderr);
    std::fflush(stderr);
    result = ReadLine(out);
  } else {
    result = ReadLine(out);
  }
  if (result == ReadResult::kLine && !out.empty() && out.back() == '\r') out.pop_back();
  if (result == ReadResult::kLine && out.size() > kMaxPasswordBytes) return ReadResult::kTooLong;
  return result;
}

}  // namespace zantproxy::tool
