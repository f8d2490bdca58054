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

// The length of the password, by how the C library copies it: through a
// general register, two 16-byte vector registers, two 32-byte ones (the
// tail in the second, where the copies use ymm17), or four.
class CallerMemory : public SandboxTest, public ::testing::WithParamInterface<size_t> {};

// A process that made two decisions, the second from the kept text, holds
// no copy of the password (which none of them needs), neither after any
// exported call that reads or writes the configuration, the ones that give
// the password included, nor in a child it forks that never calls the
// library: a copy would go on in a core dump, a swapped page or a read of
// the process's memory. Nor does a register the library left: the caller
// takes each step in a thread on a stack it keeps, where the next lazily
// bound call saves the registers.
TEST_P(CallerMemory, NoCopyOfThePasswordAfterDecisionsFromTheKeptText) {
#ifdef ZANTPROXY_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes keep memory of their own and make a core useless";
#endif
  if (::access("/usr/bin/gdb", X_OK) != 0)
    GTEST_SKIP() << "gdb is missing (scripts/install-deps installs it)";
  // No run of it is likely anywhere else in a core.
  const std::string password =
      std::string("uC3jHiNbYjUoKpSGScWT6G2WVBnqN9ENHkfa8xE4GcBGoxdz7betVni6L3rcQ2kn")
          .substr(0, GetParam());
  WriteFile(kMaster,
            "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=" + password +
                "\nhttp_host=192.0.2.7\n",
            0600);
  LetSettle(kMaster);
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
      {.call = "ZANTProxySettingAttrStrSet"},
      {.call = "ConfFile2List", .result = 1},
      {.call = "ZANTProxyFileState"},
      // These replace the files; each case lets the new copy settle.
      {.call = "ZANTProxyInfoApply"},
      {.call = "ZANTProxySettingApply"},
      {.call = "ZANTProxyEditApply", .result = 1},
      {.call = "ConfFileCopy"},
      {.call = "ConfCacheUpdate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fork
                     ? "a forked child that never called"
                     : "the caller at its exit, after " + (c.call.empty() ? "decisions" : c.call));
    ::unlink("/tmp/core");  // room in /tmp for the copy
    LetTheCopySettle();
    std::vector<std::string> argv = {"/usr/bin/gdb", "-q", "-batch", "-nx"};
    if (c.fork) argv.insert(argv.end(), {"-ex", "set follow-fork-mode child"});
    argv.insert(argv.end(), {"-ex", "catch syscall exit_group", "-ex",
                             std::string(c.fork ? "run --fork" : "run") +
                                 " http://192.0.2.80/ http://192.0.2.81/ http://192.0.2.82/ " +
                                 c.call + " > /tmp/output",
                             "-ex", "gcore /tmp/core", "-ex", "kill", "--args", caller});
    testkit::ProgramResult gdb = testkit::RunProgram({.argv = argv, .env = env});
    ASSERT_EQ(gdb.status, 0) << gdb.err;
    // The first two decisions read the cache copy (the process's first
    // keeps nothing); the third opened nothing.
    std::string output = "1 1\n1 1\n1 0\n";
    if (!c.call.empty()) output += c.call + " " + std::to_string(c.result) + "\n";
    EXPECT_EQ(ReadFile("/tmp/output"), output) << "the kept text was not used";
    std::string core = ReadFile("/tmp/core");
    ASSERT_NE(core, "<missing>");
    // Any 8 bytes of it: a freed block keeps its tail, a register the last
    // bytes it moved, a general one a word.
    constexpr size_t kPiece = 8;
    for (size_t at = 0; at + kPiece <= password.size(); ++at) {
      size_t found = core.find(password.substr(at, kPiece));
      EXPECT_EQ(found, std::string::npos)
          << "bytes " << at << " to " << at + kPiece << " of the password at " << found;
      if (found != std::string::npos) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PasswordLengths, CallerMemory, ::testing::Values(8, 24, 40, 64),
                         [](const ::testing::TestParamInfo<size_t>& length) {
                           return "Bytes" + std::to_string(length.param);
                         });

}  // namespace
}  // namespace zantproxy::e2e
