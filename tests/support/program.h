// Programs run by tests: the arguments, standard input, environment and
// identity chosen, the outputs collected, and killed when they overrun.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zantproxy::testkit {

// For a standard descriptor of a Program: closed when it starts.
inline constexpr int kClosed = -2;

struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups = {};  // supplementary, as a service manager gives them
};

struct Program {
  std::vector<std::string> argv;  // argv[0] without a '/' is looked up on the test's PATH
  std::string input;              // its standard input, which then ends
  // NAME=VALUE set over the test's own environment; with clean_env, the
  // whole of it.
  std::vector<std::string> env;
  bool clean_env = false;
  // Taken on before the exec.
  std::optional<Identity> identity;
  // Descriptors of the test's own (or kClosed) in place of the pipes that
  // give input and collect the outputs; -1 for the pipe.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Generous: past it the program is taken to hang, and killed.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct ProgramResult {
  // The exit status; 128 + N when signal N ended it; -1 when it could not
  // be started or was killed at its timeout.
  int status = -1;
  std::string out, err;
};

// Runs program to its end, feeding its input and collecting both outputs
// at once, so that neither pipe can fill while the other is read.
ProgramResult RunProgram(const Program& program);

// A program left running, for a test that talks to it while it runs. Its
// input is not written: in() is the test's to write and close.
class RunningProgram {
 public:
  explicit RunningProgram(const Program& program);
  // Kills the program if it still runs.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }  // <= 0 when it could not be started
  // The test's ends of the pipes, -1 where there is none.
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }
  void CloseIn();

  // Waits for the end, killing the program after timeout; its status as
  // in ProgramResult.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace zantproxy::testkit
