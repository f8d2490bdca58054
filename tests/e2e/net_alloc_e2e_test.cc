// Every allocation of a decision, failed in turn: the decision gives -1 or
// a sound answer, never crashes and leaks nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

// Runs iproute2 on a batch of commands, its output the test's own; its exit
// status.
int IpBatch(const std::string& batch) {
  return testkit::RunProgram(
             {.argv = {"ip", "-batch", "-"}, .input = batch, .stdout_fd = 1, .stderr_fd = 2})
      .status;
}

using alloc_fault::Sweep;

class DecisionAllocation : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    WriteFile("/etc/hosts", "127.0.0.1 localhost\n2a00::1 public\n192.0.2.80 public\n");
    WriteFile(kMaster,
              "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n");
    // So that the first decision makes the copy that the others keep.
    LetSettle(kMaster);
  }
  void TearDown() override {
    WriteFile("/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n");
  }
};

TEST_F(DecisionAllocation, GivesMinusOneOrASoundAnswer) {
  // More interfaces than the decision keeps in place, so its list grows.
  std::string batch = "link set lo up\n";
  for (int i = 0; i < 20; ++i) {
    std::string a = "al" + std::to_string(i) + "a", b = "al" + std::to_string(i) + "b";
    batch += "link add " + a + " type veth peer name " + b + "\nlink set " + a + " up\n" +
             "link set " + b + " up\naddr add 198.18." + std::to_string(i) + ".1/24 dev " + a +
             "\n";
  }
  ASSERT_EQ(IpBatch(batch), 0);

  for (const char* url : {"http://public/", "http://192.0.2.80/", "http://198.18.7.9/"}) {
    SCOPED_TRACE(url);
    const int want = std::strcmp(url, "http://198.18.7.9/") == 0 ? 0 : 1;
    ASSERT_EQ(ZANTProxyIsNeedProxy(url), want);
    // Noted in place: the notes must not allocate during the run.
    std::string wrong;
    wrong.reserve(1 << 16);
    auto note = [&](bool exact, int got, const char* buf = "") {
      if (wrong.size() + 64 > wrong.capacity()) return;
      wrong += exact ? "exact run " : "failing run ";
      wrong += got == -1 ? "-1" : got == 0 ? "0" : got == 1 ? "1" : "other";
      wrong += ':';
      wrong += buf;
      wrong += ' ';
    };
    size_t n = Sweep([&](bool exact) {
      int got = ZANTProxyIsNeedProxy(url);
      // Failing, it gives -1: a configuration it could not read is no
      // reason to answer from the defaults.
      bool sound = got == want || (!exact && got == -1);
      if (!sound) note(exact, got);
    });
    // A numeric host needs no resolver, and once the configuration is kept
    // a steady decision allocates nothing at all.
    if (std::strcmp(url, "http://public/") == 0) {
      EXPECT_GT(n, 0u);
    }
    EXPECT_EQ(wrong, "");

    wrong.clear();
    (void)Sweep([&](bool exact) {
      char buf[32] = "untouched";
      int got = ZANTProxyGetAddrByUrl(url, buf, sizeof buf);
      bool right = want == 1 ? got == 1 && std::strcmp(buf, "proxy.lan:3128") == 0
                             : got == 0 && std::strcmp(buf, "untouched") == 0;
      bool sound = got == -1 && std::strcmp(buf, "untouched") == 0;
      if (!right && (exact || !sound)) note(exact, got, buf);
    });
    EXPECT_EQ(wrong, "");
  }
}

TEST_F(DecisionAllocation, ASteadyDecisionForANumericHostAllocatesNothing) {
  ASSERT_EQ(IpBatch("link set lo up\nlink add sa0 type veth peer name sa1\n"
                    "addr add 198.18.1.1/24 dev sa0\nlink set sa0 up\nlink set sa1 up\n"),
            0);
  ASSERT_EQ(ZANTProxyIsNeedProxy("http://192.0.2.80/"), 1);
  LetSettle();
  // This one keeps the text; the peer's carrier may still be on its way.
  (void)ZANTProxyIsNeedProxy("http://192.0.2.80/");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)ZANTProxyIsNeedProxy("http://192.0.2.80/");
  for (const char* url : {"http://192.0.2.80/", "http://198.18.1.9:8080/x", "http://10.1.2.3/",
                          "http://[2a00::1]/", "http://[::ffff:192.0.2.80]/"}) {
    SCOPED_TRACE(url);
    int got = -2;
    char buf[32];
    auto counts = alloc_fault::Run(0, [&] {
      got = ZANTProxyIsNeedProxy(url);
      (void)ZANTProxyGetAddrByUrl(url, buf, sizeof buf);
    });
    EXPECT_NE(got, -1);
    EXPECT_EQ(counts.allocations, 0u);
  }
}

// Every allocation of a decision that makes the kept list anew, failed in
// turn: each run follows a change of the interfaces.
TEST_F(DecisionAllocation, EachAllocationOfARebuildFailedInTurn) {
  ASSERT_EQ(IpBatch("link set lo up\nlink add sb0 type veth peer name sb1\n"
                    "link set sb0 up\nlink set sb1 up\n"),
            0);
  bool present = false;
  auto flip = [&] {
    present = !present;
    ASSERT_EQ(IpBatch(std::string("addr ") + (present ? "add" : "del") + " 192.0.2.1/24 dev sb0\n"),
              0);
  };
  ASSERT_EQ(ZANTProxyIsNeedProxy("http://192.0.2.80/"), 1);
  std::string wrong;
  flip();
  auto full = alloc_fault::Run(0, [&] {
    int got = ZANTProxyIsNeedProxy("http://192.0.2.80/");
    if (got != (present ? 0 : 1)) wrong += "first:" + std::to_string(got) + " ";
  });
  EXPECT_GT(full.allocations, 0u);
  for (size_t i = 1; i <= full.allocations; ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(full.allocations));
    flip();
    auto counts = alloc_fault::Run(i, [&] {
      int got = ZANTProxyIsNeedProxy("http://192.0.2.80/");
      if (got != (present ? 0 : 1) && got != -1) wrong += std::to_string(got) + " ";
    });
    EXPECT_LE(counts.outstanding, 0) << "leaked";
    // Whatever failed, the next decision is right again.
    EXPECT_EQ(ZANTProxyIsNeedProxy("http://192.0.2.80/"), present ? 0 : 1);
  }
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace zantproxy::e2e
