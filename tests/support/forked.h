// Test code run in a forked copy of the test process, so that what it
// takes on (limits, an identity, descriptors) stays with the copy; the
// text it returns comes back through a pipe.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zantproxy::testkit {

class Forked {
 public:
  // Starts body in the copy, which exits when body returns.
  explicit Forked(const std::function<std::string()>& body);
  // Waits for the copy.
  ~Forked();
  Forked(Forked&& other) noexcept;
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;

  // What body returned, with " (ended by signal N)" when the copy did not
  // exit; "no child" when none could be started.
  std::string Wait();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace zantproxy::testkit
