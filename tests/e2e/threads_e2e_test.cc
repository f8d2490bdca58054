// Threads of one process calling every exported function while other
// threads save: every answer is whole (a record, an address or a list never
// mixes two saves) and, under ThreadSanitizer, no access races another.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_entries.h"
#include "links.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

constexpr int kCallers = 8;
constexpr int kSaves = 25;

// "httpN.example:N", from one save of the HTTP server.
bool WholeAddress(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int n = NumberBetween(text.substr(0, colon), "http", ".example");
  return n >= 0 && text.substr(colon + 1) == std::to_string(n);
}

// "userN:pwN", from one save of the settings.
bool WholeCredentials(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int n = NumberBetween(text.substr(0, colon), "user");
  return n >= 0 && NumberBetween(text.substr(colon + 1), "pw") == n;
}

int SaveSettings(int n) {
  std::string user = "user" + std::to_string(n), pwd = "pw" + std::to_string(n);
  ZANT_PROXY_SETTING s = {1, 0, 1, 1, user.data(), pwd.data()};
  return ZANTProxySettingApply(&s);
}

int SaveServer(int type, const std::string& host, int port) {
  std::string h = host, p = std::to_string(port);
  ZANT_PROXY_INFO info = {h.data(), p.data()};
  return ZANTProxyInfoApply(type, &info);
}

// One round of every exported function; what is wrong goes to problems.
void CallEverything(int caller, int round, std::vector<std::string>& problems) {
  auto expect = [&](bool ok, const char* what) {
    if (!ok) problems.push_back(what);
  };
  expect(ZANTProxyStrError(round % 12) != nullptr, "ZANTProxyStrError");

  // The entry list: both records whole.
  CONF_KV* head = ConfFile2List(kMaster);
  std::string user, pwd, host, port;
  int foreign = 0;
  for (const auto& [k, v] : testkit::ListEntries(head)) {
    if (k == "proxy_user") user = v;
    if (k == "proxy_pwd") pwd = v;
    if (k == "http_host") host = v;
    if (k == "http_port") port = v;
    if (k == "foreign") ++foreign;
  }
  ConfListFree(head);
  expect(WholeCredentials(user + ":" + pwd) && WholeAddress(host + ":" + port) && foreign == 1,
         "ConfFile2List");
  expect(FileExist(kMaster) == 1, "FileExist");
  expect(ConfFileCopy() == 0, "ConfFileCopy");
  expect(ConfCacheUpdate() == ZANT_PROXY_ERR_NONE, "ConfCacheUpdate");

  // The records, read and changed in memory; the HTTPS server is this
  // caller's to save.
  ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
  expect(info != nullptr, "ZANTProxyInfoInit");
  if (info != nullptr) {
    const char* h = ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_HOST);
    const char* p = ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_PORT);
    expect(h && p && WholeAddress(std::string(h) + ":" + p), "ZANTProxyInfoAttrGet");
    expect(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_HOST, "changed") == 0,
           "ZANTProxyInfoAttrSet");
    ZANTProxyInfoFree(info);
  }
  std::string mine = "caller" + std::to_string(caller) + ".example";
  expect(SaveServer(ZANT_PROXY_TYPE_HTTPS, mine, round) == 0, "ZANTProxyInfoApply");

  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  expect(s != nullptr, "ZANTProxySettingInit");
  if (s != nullptr) {
    const char* u = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER);
    const char* w = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD);
    expect(u && w && WholeCredentials(std::string(u) + ":" + w), "ZANTProxySettingAttrStrGet");
    int on = 0;
    expect(ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_AUTH, &on) == 0 && on == 1,
           "ZANTProxySettingAttrBoolGet");
    expect(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_ADV, 1) == 0,
           "ZANTProxySettingAttrBoolSet");
    expect(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "other") == 0,
           "ZANTProxySettingAttrStrSet");
    ZANTProxySettingFree(s);
  }
  // Saves the settings as the savers do, with a number none of them uses.
  if (round == 0) expect(SaveSettings(1000 + caller) == 0, "ZANTProxySettingApply");

  char buf[128];
  expect(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTPS, buf, sizeof buf) == 1 && WholeAddress(buf),
         "ZANTProxyGetAddr");
  expect(ZANTProxyGetAuth(buf, sizeof buf) == 1 && WholeCredentials(buf), "ZANTProxyGetAuth");

  int type = -1;
  expect(ParseUrl("https://10.0.0.1:81/x", &type, buf, sizeof buf) == 0 &&
             std::strcmp(buf, "10.0.0.1") == 0 && type == 1,
         "ParseUrl");
  expect(IsPrivateIPV4("192.168.4.4") == 1, "IsPrivateIPV4");
  expect(IsSameSubnet("10.0.0.1", "10.0.0.99", "255.255.255.0") == 1, "IsSameSubnet");
  in6_addr a, n, m;
  inet_pton(AF_INET6, "fd00::1", &a);
  inet_pton(AF_INET6, "fd00::", &n);
  inet_pton(AF_INET6, "ffff::", &m);
  expect(IsSameSubnetV6(&a, &n, &m) == 1, "IsSameSubnetV6");
  INTERFACE_INFO table[32] = {};
  expect(GetInterfaceInfo(table, 32, INTERFACE_SELECT_ALL) >= 0, "GetInterfaceInfo");

  expect(ZANTProxyIsNeedProxy("http://10.0.0.1/") == 0, "ZANTProxyIsNeedProxy, private");
  expect(ZANTProxyIsNeedProxy("http://198.51.100.7/") == 1, "ZANTProxyIsNeedProxy, public");
  // The exceptions, parsed once for each text that the saves make.
  expect(ZANTProxyIsNeedProxy("http://a.corp.example/") == 0, "ZANTProxyIsNeedProxy, by name");
  expect(ZANTProxyIsNeedProxy("http://203.0.113.9/") == 0, "ZANTProxyIsNeedProxy, by range");
  expect(ZANTProxyGetAddrByUrl("http://198.51.100.7/", buf, sizeof buf) == 1 && WholeAddress(buf),
         "ZANTProxyGetAddrByUrl");
}

using Threads = SandboxTest;

TEST_F(Threads, EveryExportedFunctionWhileOthersSave) {
  // The answers it expects hold with loopback alone, whatever other tests
  // of this process left behind.
  ASSERT_TRUE(OnlyLoopbackLeft());
  WriteFile(kMaster,
            "proxy_user=user0\nproxy_pwd=pw0\nproxy_enabled=yes\nadv_enabled=no\n"
            "bypass_enabled=yes\nauth_enabled=yes\nforeign=kept\nhttp_host=http0.example\n"
            "bypass_hosts=.corp.example,203.0.113.0/24\n"
            "http_port=0\n",
            0600);
  std::atomic<int> savers_left{2}, rounds{0};
  std::string saver_problems[2];
  std::vector<std::string> problems[kCallers];
  // After each save a saver waits for more rounds to end than can have been
  // under way when it finished, so at least one whole round of every
  // function runs after every save, while the other saver may be saving.
  auto after_save = [&] {
    const int seen = rounds.load();
    while (rounds.load() < seen + kCallers + 1) std::this_thread::yield();
  };
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (int n = 1; n <= kSaves; ++n) {
        if (SaveSettings(n) != 0) saver_problems[0] += "settings save " + std::to_string(n) + " ";
        after_save();
      }
      --savers_left;
    });
    threads.emplace_back([&] {
      for (int n = 1; n <= kSaves; ++n) {
        if (SaveServer(ZANT_PROXY_TYPE_HTTP, "http" + std::to_string(n) + ".example", n) != 0)
          saver_problems[1] += "server save " + std::to_string(n) + " ";
        after_save();
      }
      --savers_left;
    });
    for (int c = 0; c < kCallers; ++c) {
      threads.emplace_back([&, c] {
        // Until the savers are done, and twice at least.
        for (int round = 0; round < 2 || savers_left.load() > 0; ++round) {
          CallEverything(c, round, problems[c]);
          ++rounds;
        }
      });
    }
  }
  std::printf("%d rounds of every function in %d threads around %d saves\n", rounds.load(),
              kCallers, 2 * kSaves);
  EXPECT_EQ(saver_problems[0], "");
  EXPECT_EQ(saver_problems[1], "");
  for (const auto& p : problems) EXPECT_THAT(p, ::testing::IsEmpty());

  // The savers' last values, whatever the callers saved in between, and the
  // foreign line once.
  std::string master = ReadFile(kMaster);
  EXPECT_THAT(master, ::testing::HasSubstr("http_host=http25.example\nhttp_port=25\n"));
  EXPECT_THAT(master, ::testing::HasSubstr("\nforeign=kept\n"));
  char buf[128];
  EXPECT_EQ(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "http25.example:25");
  EXPECT_TRUE(TakeSyslog().empty());
}

}  // namespace
}  // namespace zantproxy::e2e
