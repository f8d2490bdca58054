/*
 * Forks with a pipe between the two processes: the copy writes its whole answer and leaves by
 * _exit, which skips the test's exit handlers, while the parent keeps the read end until Wait.
 */
#include "forked.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace zantproxy::testkit {

Forked::Forked(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    std::string answer = body();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  fd_ = fds[0];
}

Forked::Forked(Forked&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)) {}

Forked::~Forked() {
  if (pid_ > 0) (void)Wait();
}

std::string Forked::Wait() {
  if (pid_ <= 0) return "no child";
  std::string answer;
  char buf[4096];
  // Read to the end before reaping: an answer larger than the pipe holds blocks the copy's write
  // until someone reads, so waitpid first would hang.
  ssize_t n;
  while ((n = ::read(fd_, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  ::close(std::exchange(fd_, -1));
  int status = 0;
  if (::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return answer + " (no child)";
  if (!WIFEXITED(status)) answer += " (ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return answer;
}

}  // namespace zantproxy::testkit
