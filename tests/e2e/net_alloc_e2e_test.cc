// Every allocation of a decision, failed in turn: the decision gives -1 or
// a sound answer, never crashes and leaks nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

int IpBatch(const std::string& batch) {
  FILE* p = ::popen("ip -batch -", "w");
  if (p == nullptr) return -1;
  std::fputs(batch.c_str(), p);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns how many allocations the scenario made when none failed.
size_t Sweep(const std::function<void()>& scenario) {
  auto full = alloc_fault::Run(0, scenario);
  for (size_t i = 1; i <= full.allocations; ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(full.allocations));
    auto counts = alloc_fault::Run(i, scenario);
    EXPECT_LE(counts.outstanding, 0) << "leaked";
  }
  return full.allocations;
}

class DecisionAllocation : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    WriteFile("/etc/hosts", "127.0.0.1 localhost\n2a00::1 public\n192.0.2.80 public\n");
    WriteFile("/etc/proxy.conf",
              "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n");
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
             "link set " + b + " up\naddr add 198.18." + std::to_string(i) + ".1/24 dev " + a + "\n";
  }
  ASSERT_EQ(IpBatch(batch), 0);

  for (const char* url : {"http://public/", "http://192.0.2.80/", "http://198.18.7.9/"}) {
    SCOPED_TRACE(url);
    const int want = std::strcmp(url, "http://198.18.7.9/") == 0 ? 0 : 1;
    ASSERT_EQ(ZANTProxyIsNeedProxy(url), want);
    std::string wrong;
    size_t n = Sweep([&] {
      int got = ZANTProxyIsNeedProxy(url);
      // An unreadable configuration reads as the defaults (proxy off): 0.
      if (got != want && got != -1 && got != 0) wrong += std::to_string(got) + " ";
    });
    EXPECT_GT(n, 0u);
    EXPECT_EQ(wrong, "");

    wrong.clear();
    (void)Sweep([&] {
      char buf[32] = "untouched";
      int got = ZANTProxyGetAddrByUrl(url, buf, sizeof buf);
      bool sound = (got == 1 && want == 1 && std::strcmp(buf, "proxy.lan:3128") == 0) ||
                   (got == 0 && (std::strcmp(buf, "untouched") == 0 || buf[0] == '\0')) ||
                   (got == -1 && std::strcmp(buf, "untouched") == 0);
      if (!sound) wrong += std::to_string(got) + ":" + buf + " ";
    });
    EXPECT_EQ(wrong, "");
  }
}

}  // namespace
}  // namespace zantproxy::e2e
