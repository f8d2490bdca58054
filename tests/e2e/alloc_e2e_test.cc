// Every allocation of a call, failed in turn: the call gives its documented
// failure or a sound result, never crashes and leaks nothing.
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "sandbox.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::e2e {
namespace {

// The C library keeps what its first log line allocates (time zone data):
// logged before anything is counted, and the lines so far taken away.
void WarmUpTheLog() {
  ::syslog(LOG_INFO, "warm-up");
  (void)TakeSyslog();
}

using Entries = std::vector<std::pair<std::string, std::string>>;

using AllocationFailure = SandboxTest;

TEST_F(AllocationFailure, ConfFile2ListGivesNullOrTheEntriesInOrder) {
  const Entries master = {{"http_host", "10.0.0.1"}, {"http_port", "3128"}, {"foo", "bar=baz"}};
  bool make_cache = true;
  // Out of memory while the copy is made, the master itself is read: a run
  // that logged the failed refresh still gives every entry. Looked at in the
  // next setup, where nothing is counted.
  bool ran = false, complete = false;
  int refresh_failed = 0;
  std::vector<std::string> problems;
  auto check_log = [&] {
    for (const auto& line : TakeSyslog()) {
      if (!ran || line.text != "proxy_internal_lib_conf:106 Write data to the device failed")
        continue;
      ++refresh_failed;
      if (!complete) problems.push_back("a failed refresh lost the master's entries");
    }
  };
  auto setup = [&] {
    check_log();
    WriteFile(kMaster, "http_host=10.0.0.1\nhttp_port=3128\n#\nfoo=bar=baz\n");
    if (make_cache) ::unlink(kCache);
  };
  auto scenario = [&](bool exact) {
    CONF_KV* head = ConfFile2List(kMaster);
    size_t i = 0;
    complete = head != nullptr;
    for (CONF_KV* kv = head; kv != nullptr; kv = kv->pNext, ++i) {
      if (kv->szKey == nullptr || kv->szValue == nullptr) complete = false;
      // A key or value whose copy failed stays null; the rest are exact.
      if (i >= master.size() || (kv->szKey && master[i].first != kv->szKey) ||
          (kv->szValue && master[i].second != kv->szValue) ||
          (exact && (kv->szKey == nullptr || kv->szValue == nullptr)))
        problems.push_back("entry " + std::to_string(i) + " wrong");
    }
    if ((exact || head != nullptr) && i != master.size()) problems.push_back("entries lost");
    if (i != master.size()) complete = false;
    ran = true;
    ConfListFree(head);
  };
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "cache copy made on the way" : "cache copy present");
    make_cache = cache;
    WarmUpTheLog();
    ran = false;
    refresh_failed = 0;
    EXPECT_GT(alloc_fault::Sweep(scenario, setup), 0u);
    check_log();
    if (cache) {
      EXPECT_GT(refresh_failed, 0) << "no allocation failure reached the refresh";
    }
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(ReadFile(kMaster), "http_host=10.0.0.1\nhttp_port=3128\n#\nfoo=bar=baz\n");
}

TEST_F(AllocationFailure, RecordsAndClientStringsFailCleanly) {
  const std::string conf =
      "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=alice\nproxy_pwd=s3cret\n"
      "http_host=10.0.0.1\nhttp_port=3128\n";
  auto setup = [&] { WriteFile(kMaster, conf); };
  // Noted without allocating, so the notes do not count as the scenario's.
  std::vector<const char*> problems;
  problems.reserve(4096);
  auto note = [&](bool ok, const char* what) {
    if (!ok) problems.push_back(what);
  };
  // Out of memory while reading, the configuration counts as empty and the
  // record holds the defaults; a text whose copy failed is null. The client
  // strings give -1 instead, with the buffer untouched. The exact run gives
  // the configured text and nothing else.
  bool exact = true;
  auto text_is = [&](const char* got, const char* want) {
    if (exact) return got != nullptr && std::strcmp(got, want) == 0;
    return got == nullptr || std::strcmp(got, want) == 0 || *got == '\0';
  };
  struct Scenario {
    const char* name;
    std::function<void()> run;
  } scenarios[] = {
      {"settings record",
       [&] {
         ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
         note(!exact || s != nullptr, "settings record");
         if (s != nullptr) {
           int on = 0;
           note(ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_AUTH, &on) == 0, "switch");
           note(!exact || on == 1, "switch value");
           note(text_is(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER), "alice"), "user");
           note(text_is(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD), "s3cret"),
                "password");
           note(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "other") == 0, "set");
         }
         ZANTProxySettingFree(s);
       }},
      {"server record",
       [&] {
         ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
         note(!exact || info != nullptr, "server record");
         if (info != nullptr) {
           note(text_is(ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_HOST), "10.0.0.1"), "host");
           const char* port = ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_PORT);
           note((port != nullptr && std::strcmp(port, "3128") == 0) ||
                    (!exact && (port == nullptr || std::strcmp(port, "80") == 0)),
                "port");
         }
         ZANTProxyInfoFree(info);
       }},
      {"address",
       [&] {
         char buf[64] = "untouched";
         int rc = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf);
         bool right = rc == 1 && std::strcmp(buf, "10.0.0.1:3128") == 0;
         note(right || (!exact && rc == -1 && std::strcmp(buf, "untouched") == 0), "address");
       }},
      {"credentials",
       [&] {
         char buf[64] = "untouched";
         int rc = ZANTProxyGetAuth(buf, sizeof buf);
         bool right = rc == 1 && std::strcmp(buf, "alice:s3cret") == 0;
         note(right || (!exact && rc == -1 && std::strcmp(buf, "untouched") == 0), "credentials");
       }},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    WarmUpTheLog();
    size_t n = alloc_fault::Sweep(
        [&](bool run_is_exact) {
          exact = run_is_exact;
          sc.run();
        },
        setup);
    EXPECT_GT(n, 0u);
  }
  EXPECT_EQ(problems, std::vector<const char*>{});
}

// Out of memory while copying the master, the copy is not started (-1) or
// fails whole: the cache copy is the old one or the new one, never a mix.
TEST_F(AllocationFailure, ConfFileCopyGivesMinusOneOrACompleteCopy) {
  const std::string old_conf = "http_host=old\n", new_conf = "http_host=new\nfoo=1\n";
  std::vector<std::string> problems;
  bool ran = false;
  // What the last run left, looked at before the next one is set up, where
  // nothing is counted.
  auto check_cache = [&] {
    if (!ran) return;
    std::string cache = ReadFile(kCache);
    if (cache != old_conf && cache != new_conf) problems.push_back("cache copy: " + cache);
  };
  auto setup = [&] {
    check_cache();
    WriteFile(kMaster, new_conf);
    WriteFile(kCache, old_conf);
  };
  int minus_one = 0, wrong = 0;
  WarmUpTheLog();
  size_t n = alloc_fault::Sweep(
      [&](bool exact) {
        int rc = ConfFileCopy();
        ran = true;
        if (rc == -1) ++minus_one;
        if (exact ? rc != 0 : rc != 0 && rc != -1) ++wrong;
      },
      setup);
  EXPECT_GT(n, 0u);
  check_cache();
  EXPECT_EQ(wrong, 0) << "a result other than 0 (done) and -1 (not started)";
  EXPECT_GT(minus_one, 0) << "no allocation failure reached the copy";
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// Out of memory, a refresh fails at the step it was to take: the copy of
// the master, or the empty copy when there is none; the cache copy is the
// old one or the new one.
TEST_F(AllocationFailure, ConfCacheUpdateNamesTheStepThatFailed) {
  const std::string old_conf = "http_host=old\n", new_conf = "http_host=new\n";
  struct Case {
    const char* name;
    bool master;
    int failed;
    std::string refreshed;
  } cases[] = {
      {"master copied", true, ZANT_PROXY_ERR_WRITE, new_conf},
      {"no master: emptied", false, ZANT_PROXY_ERR_CREATE, ""},
  };
  WarmUpTheLog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems;
    bool ran = false;
    auto check_cache = [&] {
      if (!ran) return;
      std::string cache = ReadFile(kCache);
      if (cache != old_conf && cache != c.refreshed) problems.push_back("cache copy: " + cache);
    };
    auto setup = [&] {
      check_cache();
      if (c.master) {
        WriteFile(kMaster, new_conf);
      } else {
        ::unlink(kMaster);
      }
      WriteFile(kCache, old_conf);
    };
    int failed = 0, wrong = 0;
    size_t n = alloc_fault::Sweep(
        [&](bool exact) {
          int rc = ConfCacheUpdate();
          ran = true;
          if (rc == c.failed) ++failed;
          if (rc != ZANT_PROXY_ERR_NONE && (exact || rc != c.failed)) ++wrong;
        },
        setup);
    EXPECT_GT(n, 0u);
    check_cache();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(failed, 0) << "no allocation failure reached the refresh";
    EXPECT_EQ(problems, std::vector<std::string>{});
  }
}

// Out of memory anywhere in a save, the master is the old one or the new
// one, complete, and a new master never leaves the old cache copy behind.
TEST_F(AllocationFailure, SavesLeaveTheOldOrTheNewMaster) {
  const std::string old_conf = "proxy_user=old\nhttp_host=10.0.0.1\nfoo=bar=baz\n#c\nfoo=2\n";
  std::string user = "alice", pwd = "s3cret", host = "10.0.0.9", port = "8080";
  ZANT_PROXY_SETTING settings = {1, 0, 1, 1, user.data(), pwd.data()};
  ZANT_PROXY_INFO info = {host.data(), port.data()};
  struct Scenario {
    const char* name;
    std::function<int()> save;
    std::string new_conf;
  } scenarios[] = {
      {"settings", [&] { return ZANTProxySettingApply(&settings); },
       "proxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nadv_enabled=no\n"
       "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=10.0.0.1\nfoo=bar=baz\nfoo=2\n"},
      {"HTTPS server", [&] { return ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTPS, &info); },
       "https_host=10.0.0.9\nhttps_port=8080\n" + old_conf.substr(0, old_conf.find("#c")) +
           "foo=2\n"},
  };
  WarmUpTheLog();
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    alloc_fault::Counts full;
    for (size_t i = 0; i == 0 || i <= full.allocations; ++i) {
      SCOPED_TRACE("allocation " + std::to_string(i));
      WriteFile(kMaster, old_conf);
      WriteFile(kCache, old_conf);
      (void)TakeSyslog();
      int rc = 0;
      auto counts = alloc_fault::Run(i, [&] { rc = sc.save(); });
      if (i == 0) full = counts;
      EXPECT_LE(counts.outstanding, 0) << "leaked";
      std::string master = ReadFile(kMaster);
      EXPECT_THAT(master, ::testing::AnyOf(old_conf, sc.new_conf));
      // Once the new master is in place, whatever the result, readers must
      // not go on believing the old copy.
      if (master == sc.new_conf) {
        EXPECT_THAT(ReadFile(kCache), ::testing::AnyOf(sc.new_conf, "<missing>"));
      }
      if (i == 0 || rc == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(master, sc.new_conf);
        // A refresh that failed took the stale copy away: readers make it anew.
        ::testing::Matcher<std::string> cache = ::testing::Eq(sc.new_conf);
        if (i != 0) cache = ::testing::AnyOf(sc.new_conf, "<missing>");
        EXPECT_THAT(ReadFile(kCache), cache);
      } else {
        EXPECT_EQ(rc, -1);
      }
    }
    EXPECT_GT(full.allocations, 0u);
  }
}

// No block the library or the C++ wrapper frees still holds the password:
// records, client strings, lists, saves and the decision all wipe what held
// it. What the wrapper hands out the caller wipes.
TEST_F(AllocationFailure, NoFreedBlockHoldsThePassword) {
  static constexpr char kSecret[] = "Zq7-not-in-any-freed-block-Zq7";
  const std::string conf =
      std::string("proxy_enabled=yes\nauth_enabled=yes\nbypass_enabled=yes\n") +
      "proxy_user=alice\nproxy_pwd=" + kSecret + "\nhttp_host=10.0.0.1\n";
  struct Scenario {
    const char* name;
    bool fresh_cache;
    std::function<void()> run;
  } scenarios[] = {
      {"list, cache made on the way", true, [] { ConfListFree(ConfFile2List(kMaster)); }},
      {"list", false, [] { ConfListFree(ConfFile2List(kMaster)); }},
      {"settings record", false,
       [] {
         ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
         ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "replaced");
         ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, kSecret);
         ZANTProxySettingFree(s);
       }},
      {"server record", false, [] { ZANTProxyInfoFree(ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP)); }},
      {"credentials", false,
       [] {
         char buf[128];
         ZANTProxyGetAuth(buf, sizeof buf);
       }},
      {"address", false,
       [] {
         char buf[128];
         ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf);
       }},
      {"settings save", false,
       [] {
         ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
         ZANTProxySettingApply(s);
         ZANTProxySettingFree(s);
       }},
      {"server save", false,
       [] {
         ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTPS);
         ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTPS, info);
         ZANTProxyInfoFree(info);
       }},
      {"decision", false,
       [] {
         char buf[128];
         ZANTProxyGetAddrByUrl("http://198.51.100.1/", buf, sizeof buf);
       }},
      {"wrapper credentials", false,
       [] {
         std::optional<std::string> auth = ProxyCredentials();
         if (auth) WipeSecret(*auth);
       }},
      {"wrapper settings", false,
       [] {
         std::optional<Settings> s = Settings::Load();
         if (!s) return;
         std::optional<std::string> password = s->password();
         if (password) WipeSecret(*password);
       }},
  };
  WarmUpTheLog();
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    WriteFile(kMaster, conf, 0600);
    if (sc.fresh_cache) ::unlink(kCache);
    auto counts = alloc_fault::Run(0, sc.run, kSecret);
    EXPECT_GT(counts.allocations, 0u);
    EXPECT_EQ(counts.freed_with_secret, 0u);
  }
}

}  // namespace
}  // namespace zantproxy::e2e
