// What a caller's memory holds once the library has answered it: looked at
// in a core of a plain C caller, taken by gdb as the process exits.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"
#include "sandbox.h"

namespace zantproxy::e2e {
namespace {

class CallerMemory : public SandboxTest {};

// A process that made two decisions, the second from the kept text, holds
// no copy of the password (which none of them needs), neither after any
// exported call that reads or writes the configuration, the ones that give
// the password included, nor in a child it forks that never calls the
// library: a copy would go on in a core dump, a swapped page or a read of
// the process's memory.
TEST_F(CallerMemory, NoCopyOfThePasswordAfterDecisionsFromTheKeptText) {
#ifdef ZANTPROXY_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes keep memory of their own and make a core useless";
#endif
  if (::access("/usr/bin/gdb", X_OK) != 0)
    GTEST_SKIP() << "gdb is missing (scripts/install-deps installs it)";
  // Long enough that a copy freed unwiped keeps its tail: the allocator
  // writes its own pointers over the head of a freed block.
  const std::string password = "Qj7-pw-x3-and-a-longer-tail-0123456789";
  const std::string tail = password.substr(16);
  WriteFile(kMaster,
            "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=" + password +
                "\nhttp_host=192.0.2.7\n",
            0600);
  const std::string caller = std::string(sandbox::kCarriedDir) + "/zantproxy_e2e_caller";
  const std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir};
  // The cache copy, made by a first caller, is the file the text is kept from.
  testkit::ProgramResult made =
      testkit::RunProgram({.argv = {caller, "http://192.0.2.80/"}, .env = env});
  ASSERT_EQ(made.status, 0) << made.err;

  const struct {
    std::string call;  // after the decisions; none when empty
    int result = 0;
    bool fork = false;
  } cases[] = {
      {.call = ""},
      {.call = "", .fork = true},
      {.call = "ZANTProxyGetAddr", .result = 1},
      {.call = "ZANTProxyGetAddrByUrl", .result = 1},
      {.call = "ZANTProxyExplainUrl", .result = 1},
      {.call = "ZANTProxyGetAuth", .result = 1},
      {.call = "ZANTProxyInfoInit", .result = 1},
      {.call = "ZANTProxySettingInit", .result = 1},
      {.call = "ConfFile2List", .result = 1},
      // These replace the files; each case lets the new copy settle.
      {.call = "ZANTProxyInfoApply"},
      {.call = "ZANTProxySettingApply"},
      {.call = "ConfFileCopy"},
      {.call = "ConfCacheUpdate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fork
                     ? "a forked child that never called"
                     : "the caller at its exit, after " + (c.call.empty() ? "decisions" : c.call));
    LetSettle(kCache);
    ::unlink("/tmp/core");
    std::vector<std::string> argv = {"/usr/bin/gdb", "-q", "-batch", "-nx"};
    if (c.fork) argv.insert(argv.end(), {"-ex", "set follow-fork-mode child"});
    argv.insert(argv.end(),
                {"-ex", "catch syscall exit_group", "-ex",
                 std::string(c.fork ? "run --fork" : "run") +
                     " http://192.0.2.80/ http://192.0.2.81/ " + c.call + " > /tmp/output",
                 "-ex", "gcore /tmp/core", "-ex", "kill", "--args", caller});
    testkit::ProgramResult gdb = testkit::RunProgram({.argv = argv, .env = env});
    ASSERT_EQ(gdb.status, 0) << gdb.err;
    // The first decision read the cache copy; the second opened nothing.
    std::string output = "1 1\n1 0\n";
    if (!c.call.empty()) output += c.call + " " + std::to_string(c.result) + "\n";
    EXPECT_EQ(ReadFile("/tmp/output"), output) << "the kept text was not used";
    std::string core = ReadFile("/tmp/core");
    ASSERT_NE(core, "<missing>");
    EXPECT_EQ(core.find(tail), std::string::npos) << "a copy at " << core.find(tail);
  }
}

}  // namespace
}  // namespace zantproxy::e2e
