/*
 * Starts a program with fork and exec and joins its standard streams to pipes or to descriptors
 * the test gave. The RunningProgram constructor prepares arguments, environment and pipes before
 * the fork, then keeps the far ends in the parent. RunProgram moves the input and both outputs
 * through one poll loop and calls Wait for the status once all three are done. One deadline covers
 * the loop and that Wait; returning early leaves the child to the destructor, which kills and
 * reaps it.
 */
#include "program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace zantproxy::testkit {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int StatusOf(int st) {
  // SIGKILL, signal 9, gives 137, as a shell reports it.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The environment as NAME=VALUE texts: the test's own unless clean, with
// the program's own set over it.
std::vector<std::string> Environment(const Program& p) {
  std::vector<std::string> env;
  if (!p.clean_env)
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& set : p.env) {
    // The name keeps its '=', so setting PATH=/bin drops the old PATH=... but leaves PATH_INFO=...
    // alone.
    std::string name = set.substr(0, set.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(set);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A write into a pipe whose reader has gone raises SIGPIPE in the writing
// thread: held back while this lives and dropped, the write fails with
// EPIPE instead.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    // A SIGPIPE left pending by this thread's writes is taken before the old mask returns, or it
    // would be delivered then. If the caller had the signal blocked already, it is left pending.
    if (!sigismember(&before_, SIGPIPE)) {
      timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, before_;
};

}  // namespace

RunningProgram::RunningProgram(const Program& program) {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const int given[3] = {program.stdin_fd, program.stdout_fd, program.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (given[i] == -1 && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      for (auto& p : pipes) CloseFd(p[0]), CloseFd(p[1]);
      return;
    }
  }
  // The child's end of each pipe: the read end of its input, the write
  // ends of its outputs.
  int child_fd[3];
  for (int i = 0; i < 3; ++i) child_fd[i] = given[i] == -1 ? pipes[i][i == 0 ? 0 : 1] : given[i];
  // Built before the fork, since allocating in the child could hang on a lock that another thread
  // held.
  std::vector<std::string> args = program.argv, env = Environment(program);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  const bool search = !args.empty() && args[0].find('/') == std::string::npos;

  // Only calls that are safe in the child of a process with threads.
  pid_ = args.empty() ? -1 : ::fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copy it makes; a descriptor already in its place needs the
    // flag cleared by hand, or exec would close it.
    for (int i = 0; i < 3; ++i) {
      if (child_fd[i] == kClosed) {
        ::close(i);
      } else if (child_fd[i] == i) {
        ::fcntl(i, F_SETFD, 0);
      } else {
        ::dup2(child_fd[i], i);
      }
    }
    // Groups go first and the user last: once root's uid is given up, the process may no longer
    // change its groups.
    if (program.identity &&
        (::setgroups(program.identity->groups.size(), program.identity->groups.data()) != 0 ||
         ::setresgid(program.identity->gid, program.identity->gid, program.identity->gid) != 0 ||
         ::setresuid(program.identity->uid, program.identity->uid, program.identity->uid) != 0))
      ::_exit(126);
    // As a shell starts a command, whatever the test process does with it.
    ::signal(SIGPIPE, SIG_DFL);
    if (search) {
      ::execvpe(argv[0], argv.data(), envp.data());
    } else {
      ::execve(argv[0], argv.data(), envp.data());
    }
    ::_exit(127);
  }
  // The parent must drop the child's ends: while it held the write ends, the outputs would never
  // reach their end.
  CloseFd(pipes[0][0]);
  CloseFd(pipes[1][1]);
  CloseFd(pipes[2][1]);
  in_ = pipes[0][1];
  out_ = pipes[1][0];
  err_ = pipes[2][0];
  if (pid_ < 0) {
    CloseIn();
    CloseFd(out_);
    CloseFd(err_);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseIn();
  CloseFd(out_);
  CloseFd(err_);
}

void RunningProgram::CloseIn() { CloseFd(in_); }

int RunningProgram::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  auto nap = std::chrono::microseconds(100);
  for (;;) {
    int st = 0;
    pid_t got = ::waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      pid_ = -1;
      return StatusOf(st);
    }
    if (got < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(nap);
    // Naps double from 100 microseconds up to a cap of 10 milliseconds: 100, 200, 400 and on to
    // 6400, then 10000.
    nap = std::min(nap * 2, std::chrono::microseconds(10000));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

ProgramResult RunProgram(const Program& program) {
  const auto deadline = Clock::now() + program.timeout;
  RunningProgram child(program);
  ProgramResult r;
  if (child.pid() <= 0) return r;

  SigpipeHeld held;
  size_t written = 0;
  // Non-blocking, because poll promises room for some bytes only: a blocking write of a long input
  // could stall here while the outputs fill.
  if (child.in() >= 0) {
    if (program.input.empty())
      child.CloseIn();
    else
      ::fcntl(child.in(), F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{child.in(), POLLOUT, 0}, {child.out(), POLLIN, 0}, {child.err(), POLLIN, 0}};
  std::string* text[3] = {nullptr, &r.out, &r.err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return r;  // and the child is killed as it goes
    // The cast drops the fraction: with 5.7 ms left, 5 + 1 keeps poll from timing out before the
    // deadline.
    int n = ::poll(fds, 3, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) return r;
    if (n <= 0) continue;
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      const std::string& input = program.input;
      ssize_t w = ::write(fds[0].fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A failed write, such as EPIPE from a child that stopped reading, ends the input but not
      // the run: the outputs are still collected.
      if (written == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
        child.CloseIn();
        fds[0].fd = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        text[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll passes over a negative descriptor
      }
    }
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Even with no time left, Wait asks once before it kills, so a child that has already exited
  // keeps its status.
  r.status = child.Wait(std::max(left, std::chrono::milliseconds(0)));
  return r;
}

}  // namespace zantproxy::testkit
