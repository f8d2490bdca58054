/*
 * Checks what the C records and the client strings make of a configuration: defaults, odd values,
 * bad selectors, null pointers, short buffers and failed allocations. A test writes the
 * configuration text into a TestEnv, loads from it and compares the outcome with a row of a table.
 * Records are flattened to one line by Dump, so a single comparison covers all their fields. The
 * allocation tests also put WatchedMemory under the records; it keeps its state in statics, so one
 * instance may live at a time, and records must be freed before it goes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capi/c_records.h"
#include "conf/paths.h"
#include "record/answer_config.h"
#include "record/client_strings.h"
#include "record/server_view.h"
#include "record/settings_view.h"
#include "test_env.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

using capi::CMemory;
using capi::FreeInfoRecord;
using capi::FreeSettingRecord;
using capi::GetInfoAttr;
using capi::GetSettingSwitch;
using capi::GetSettingText;
using capi::NewInfoRecord;
using capi::NewSettingRecord;
using capi::SetCMemoryForTesting;
using capi::SetInfoAttr;
using capi::SetSettingSwitch;
using capi::SetSettingText;
using capi::ToProxyType;
using testing::TestEnv;

using paths::kCache;
using paths::kMaster;

// A std::string may not be built from a null pointer. The marker also keeps a field that is null
// apart from one that holds an empty text, which prints as nothing.
std::string Text(const char* s) { return s != nullptr ? s : "<null>"; }

// "host|port" of a C server record.
std::string Dump(const ZANT_PROXY_INFO* info) {
  // The allocation sweep dumps whatever the loader returned, and that is null when the record
  // itself could not be allocated.
  if (info == nullptr) return "<null record>";
  return Text(info->szHost) + "|" + Text(info->szPort);
}

// "proxy,adv,bypass,auth|user|password" of a C settings record.
std::string Dump(const ZANT_PROXY_SETTING* s) {
  // The switches are printed as the integers they hold, not as on or off, so a stored 5 or -7
  // shows up as such.
  if (s == nullptr) return "<null record>";
  return std::to_string(s->bProxyEnabled) + "," + std::to_string(s->bAdvEnabled) + "," +
         std::to_string(s->bBypassEnabled) + "," + std::to_string(s->bAuthEnabled) + "|" +
         Text(s->szUser) + "|" + Text(s->szPassword);
}

// Prints the switches in the order and form used for the C settings record, so that one expected
// string serves both.
std::string Dump(const ProxySwitches& w) {
  return std::to_string(w.proxy_enabled) + "," + std::to_string(w.adv_enabled) + "," +
         std::to_string(w.bypass_enabled) + "," + std::to_string(w.auth_enabled);
}

// Tests for presence, not for content: nullopt leaves kMaster unwritten, while an empty string
// would still write an empty file.
void WriteConfig(TestEnv& env, const std::optional<std::string>& text) {
  if (text) env.WriteFile(kMaster, *text);
}

// An absent host loads as an empty text and an absent port as 80, for https too. A key that is
// present with an empty value stays empty: "http_port=" gives "h|", not "h|80". Each row is loaded
// once per server type, with its own expected text.
TEST(ServerRecord, LoadedFromTheConfiguration) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no configuration at all
    const char* http;
    const char* https;
    // clang-format off
  } cases[] = {
      {"no configuration", std::nullopt, "|80", "|80"},
      {"no proxy keys", "foo=bar\n# http_host=x\n", "|80", "|80"},
      {"both servers", "http_host=h\nhttp_port=3128\nhttps_host=s\nhttps_port=8443\n", "h|3128",
       "s|8443"},
      {"https host only keeps port 80", "https_host=s\n", "|80", "s|80"},
      {"empty port stays empty", "http_host=h\nhttp_port=\n", "h|", "|80"},
      {"empty host stays empty", "https_host=\nhttps_port=1\n", "|80", "|1"},
      {"last occurrence wins", "http_host=a\nhttp_port=1\nhttp_host=b\nhttp_port=2\n", "b|2", "|80"},
      {"keys in capitals ignored", "HTTP_HOST=x\nHttps_Port=9\n", "|80", "|80"},
      {"blank before '=' makes another key", "http_host =x\n", "|80", "|80"},
      {"value kept byte for byte", "http_host= h \nhttp_port=a=b\r\n", " h |a=b\r", "|80"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each row keeps the files of one case from reaching the next.
    TestEnv env;
    WriteConfig(env, c.config);
    // The first element spells out std::pair because the list takes its element type from it; the
    // second is a bare brace list converted to that type.
    for (auto [type, want] : {std::pair{ProxyType::kHttp, c.http}, {ProxyType::kHttps, c.https}}) {
      SCOPED_TRACE(static_cast<int>(type));
      ZANT_PROXY_INFO* info = NewInfoRecord(env, static_cast<int>(type));
      EXPECT_EQ(Dump(info), want);
      EXPECT_EQ(FreeInfoRecord(info), 0);
    }
    // Unknown keys, empty values and stray blanks or carriage returns are all accepted without a
    // log entry.
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

TEST(ServerRecord, InvalidTypeGivesNullWithoutReadingTheConfiguration) {
  // 2 and -1 lie just outside the two valid types, 0 and 1; the other two are the ends of the int
  // range.
  for (int type : {2, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(type);
    TestEnv env;
    env.WriteFile(kMaster, "http_host=h\n");
    EXPECT_EQ(NewInfoRecord(env, type), nullptr);
    // Reading the settings leaves kCache behind, as ClientStrings checks below, so its absence
    // shows that the type was rejected before any read.
    EXPECT_FALSE(env.Exists(kCache));
  }
}

// With its key absent, bypass is on and the other three switches are off, hence "0,0,1,0". A value
// that is present counts as on only if it is exactly "yes" in some letter case. So
// "bypass_enabled=" turns bypass off, although leaving the line out keeps it on.
TEST(SettingsRecord, LoadedFromTheConfiguration) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    const char* want;  // proxy,adv,bypass,auth|user|password
    // clang-format off
  } cases[] = {
      {"no configuration", std::nullopt, "0,0,1,0||"},
      {"no proxy keys", "http_host=h\n", "0,0,1,0||"},
      {"everything set",
       "proxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=no\nauth_enabled=yes\n"
       "proxy_user=u\nproxy_pwd=p\n",
       "1,1,0,1|u|p"},
      {"yes in any letter case", "proxy_enabled=YES\nadv_enabled=Yes\nauth_enabled=yEs\n", "1,1,1,1||"},
      {"1, true and on are off", "proxy_enabled=1\nadv_enabled=true\nauth_enabled=on\n", "0,0,1,0||"},
      {"the whole value counts", "proxy_enabled=yes \nadv_enabled= yes\nauth_enabled=yess\n",
       "0,0,1,0||"},
      {"carriage return makes it off", "proxy_enabled=yes\r\n", "0,0,1,0||"},
      {"empty switch value is off", "bypass_enabled=\nproxy_enabled=\n", "0,0,0,0||"},
      {"last occurrence wins", "proxy_enabled=yes\nproxy_enabled=no\nproxy_user=a\nproxy_user=b\n",
       "0,0,1,0|b|"},
      {"keys in capitals ignored", "PROXY_ENABLED=yes\nBypass_Enabled=no\nPROXY_USER=x\n", "0,0,1,0||"},
      {"texts kept byte for byte", "proxy_user= a b\nproxy_pwd=p=w:x\r\n", "0,0,1,0| a b|p=w:x\r"},
      {"empty texts stay empty", "proxy_user=x\nproxy_user=\nproxy_pwd=\n", "0,0,1,0||"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    WriteConfig(env, c.config);
    ZANT_PROXY_SETTING* s = NewSettingRecord(env);
    EXPECT_EQ(Dump(s), c.want);
    EXPECT_EQ(FreeSettingRecord(s), 0);
    // The same configuration is read again through the C++ view, which must agree with the C
    // record on each switch and on both texts.
    ConfigText text = ReadConfigText(env, AnswerShape());
    SettingsView settings = SettingsOf(text);
    EXPECT_EQ(Dump(settings.switches) + "|" + std::string(settings.user) + "|" +
                  std::string(settings.password),
              c.want);
    // Scanning the text directly must find the same switches as SettingsOf does, so the two ways
    // of reading cannot drift apart.
    EXPECT_EQ(Dump(ScanSettings(text.view()).switches), Dump(settings.switches));
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

// Every attribute operation on records loaded from one configuration: its
// result and the state of both records afterwards.
TEST(RecordAttributes, SelectorAndNullCases) {
  // The dump of both records, joined by a blank, as each operation finds them. Both are compared
  // afterwards, so an operation on one record that disturbs the other fails too.
  const std::string loaded = "h|p 1,0,1,0|u|w";
  using Op = std::function<std::string(ZANT_PROXY_INFO*, ZANT_PROXY_SETTING*)>;
  // The quotes keep an empty text, shown as two quotes, apart from a null pointer, shown as the
  // bare word.
  auto str = [](const char* s) { return s != nullptr ? "\"" + std::string(s) + "\"" : "null"; };
  auto num = [](int r) { return std::to_string(r); };
  // Starts the int at 77, which no row stores in a switch, so "-1 v=77" proves that a failed get
  // left the caller's int alone. With null_out the call gets no pointer and 77 stays in any case.
  auto get_switch = [](const ZANT_PROXY_SETTING* s, int attr, bool null_out = false) {
    int v = 77;
    int r = GetSettingSwitch(s, attr, null_out ? nullptr : &v);
    return std::to_string(r) + " v=" + std::to_string(v);
  };
  struct Case {
    const char* name;
    // Gets both records and uses the one it needs, or neither in the null cases. The rows that set
    // a field to its own text pass a pointer into the record, so a set has to copy the new text
    // before it releases the old one.
    Op op;
    std::string result;
    std::string after;  // empty: as loaded
    // clang-format off
  } cases[] = {
      {"info set host", [&](auto* i, auto*) { return num(SetInfoAttr(i, ZANT_PROXY_INFO_HOST, "x")); },
       "0", "x|p 1,0,1,0|u|w"},
      {"info set empty port",
       [&](auto* i, auto*) { return num(SetInfoAttr(i, ZANT_PROXY_INFO_PORT, "")); }, "0",
       "h| 1,0,1,0|u|w"},
      {"info set to its own text",
       [&](auto* i, auto*) { return num(SetInfoAttr(i, 0, GetInfoAttr(i, 0))); }, "0", ""},
      {"info set keeps a copy",
       [&](auto* i, auto*) {
         // The caller's array is changed after the set. Reading back "abc" rather than "Xbc" shows
         // that the record does not keep the caller's pointer.
         char text[] = "abc";
         SetInfoAttr(i, ZANT_PROXY_INFO_HOST, text);
         text[0] = 'X';
         return str(GetInfoAttr(i, ZANT_PROXY_INFO_HOST));
       },
       "\"abc\"", "abc|p 1,0,1,0|u|w"},
      {"info set selector 2", [&](auto* i, auto*) { return num(SetInfoAttr(i, 2, "x")); }, "-1", ""},
      {"info set selector -1", [&](auto* i, auto*) { return num(SetInfoAttr(i, -1, "x")); }, "-1", ""},
      {"info set null text", [&](auto* i, auto*) { return num(SetInfoAttr(i, 0, nullptr)); }, "-1", ""},
      {"info set null record", [&](auto*, auto*) { return num(SetInfoAttr(nullptr, 0, "x")); }, "-1",
       ""},
      {"info get host", [&](auto* i, auto*) { return str(GetInfoAttr(i, ZANT_PROXY_INFO_HOST)); },
       "\"h\"", ""},
      {"info get port", [&](auto* i, auto*) { return str(GetInfoAttr(i, ZANT_PROXY_INFO_PORT)); },
       "\"p\"", ""},
      {"info get selector 2", [&](auto* i, auto*) { return str(GetInfoAttr(i, 2)); }, "null", ""},
      {"info get null record", [&](auto*, auto*) { return str(GetInfoAttr(nullptr, 0)); }, "null", ""},
      {"info free null", [&](auto*, auto*) { return num(FreeInfoRecord(nullptr)); }, "0", ""},
      {"setting set user",
       [&](auto*, auto* s) { return num(SetSettingText(s, ZANT_PROXY_SETTING_USER, "v")); }, "0",
       "h|p 1,0,1,0|v|w"},
      {"setting set empty password",
       [&](auto*, auto* s) { return num(SetSettingText(s, ZANT_PROXY_SETTING_PWD, "")); }, "0",
       "h|p 1,0,1,0|u|"},
      {"setting set password to its own text",
       [&](auto*, auto* s) { return num(SetSettingText(s, 1, GetSettingText(s, 1))); }, "0", ""},
      {"setting set text selector 2", [&](auto*, auto* s) { return num(SetSettingText(s, 2, "x")); },
       "-1", ""},
      {"setting set null text", [&](auto*, auto* s) { return num(SetSettingText(s, 1, nullptr)); }, "-1",
       ""},
      {"setting set text null record",
       [&](auto*, auto*) { return num(SetSettingText(nullptr, 0, "x")); }, "-1", ""},
      {"setting get user",
       [&](auto*, auto* s) { return str(GetSettingText(s, ZANT_PROXY_SETTING_USER)); }, "\"u\"", ""},
      {"setting get password",
       [&](auto*, auto* s) { return str(GetSettingText(s, ZANT_PROXY_SETTING_PWD)); }, "\"w\"", ""},
      {"setting get text selector 2", [&](auto*, auto* s) { return str(GetSettingText(s, 2)); }, "null",
       ""},
      {"setting get text null record", [&](auto*, auto*) { return str(GetSettingText(nullptr, 0)); },
       "null", ""},
      {"switch set keeps the int unchanged",
       [&](auto*, auto* s) {
         // Strings the four results together, so four successes read "0000". The values 0, 5, -7
         // and 1 must come back in the dump as given, not reduced to 0 or 1.
         std::string r = num(SetSettingSwitch(s, ZANT_PROXY_SETTING_ENABLED, 0));
         r += num(SetSettingSwitch(s, ZANT_PROXY_SETTING_ADV, 5));
         r += num(SetSettingSwitch(s, ZANT_PROXY_SETTING_BYPASS, -7));
         r += num(SetSettingSwitch(s, ZANT_PROXY_SETTING_AUTH, 1));
         return r + " " + get_switch(s, ZANT_PROXY_SETTING_ADV);
       },
       "0000 0 v=5", "h|p 0,5,-7,1|u|w"},
      {"switch set selector 4", [&](auto*, auto* s) { return num(SetSettingSwitch(s, 4, 1)); }, "-1",
       ""},
      {"switch set selector -1", [&](auto*, auto* s) { return num(SetSettingSwitch(s, -1, 1)); }, "-1",
       ""},
      {"switch set null record", [&](auto*, auto*) { return num(SetSettingSwitch(nullptr, 0, 1)); },
       "-1", ""},
      {"switch get each",
       [&](auto*, auto* s) {
         // Selectors 0 to 3 are proxy, adv, bypass and auth, the order of the dump, so the values
         // 1, 0, 1, 0 match the loaded state.
         return get_switch(s, 0) + " " + get_switch(s, 1) + " " + get_switch(s, 2) + " " +
                get_switch(s, 3);
       },
       "0 v=1 0 v=0 0 v=1 0 v=0", ""},
      {"switch get selector 4 leaves the int", [&](auto*, auto* s) { return get_switch(s, 4); },
       "-1 v=77", ""},
      {"switch get selector -1", [&](auto*, auto* s) { return get_switch(s, -1); }, "-1 v=77", ""},
      {"switch get null record", [&](auto*, auto*) { return get_switch(nullptr, 0); }, "-1 v=77", ""},
      {"switch get null int pointer", [&](auto*, auto* s) { return get_switch(s, 0, true); }, "-1 v=77",
       ""},
      {"setting free null", [&](auto*, auto*) { return num(FreeSettingRecord(nullptr)); }, "0", ""},
  };
  // clang-format on
  TestEnv env;
  // Leaves out adv, bypass and auth, so their defaults 0, 1 and 0 complete the "1,0,1,0" of the
  // loaded state.
  env.WriteFile(kMaster,
                "http_host=h\nhttp_port=p\nproxy_enabled=yes\nproxy_user=u\nproxy_pwd=w\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operations change the records, so each case loads its own pair. The environment can be
    // shared, since the next comparison checks that every load starts from the same state.
    ZANT_PROXY_INFO* info = NewInfoRecord(env, ZANT_PROXY_TYPE_HTTP);
    ZANT_PROXY_SETTING* s = NewSettingRecord(env);
    ASSERT_EQ(Dump(info) + " " + Dump(s), loaded);
    EXPECT_EQ(c.op(info, s), c.result);
    EXPECT_EQ(Dump(info) + " " + Dump(s), c.after.empty() ? loaded : c.after);
    FreeInfoRecord(info);
    FreeSettingRecord(s);
  }
}

// C-record memory that can fail the n-th allocation and keeps a copy of
// every block as it is released.
struct WatchedMemory {
  // Index, counted from 0, of the allocation that fails; -1 matches none, as the count starts at
  // 0. The members are static because CMemory holds plain function pointers, which carry no
  // object.
  static inline int fail_at = -1;
  // Counts attempts, the failed one included, so it is also the index of the next allocation.
  static inline int allocations = 0;
  // The blocks now in use and their sizes. Release is handed a pointer alone and looks the length
  // up here.
  static inline std::map<void*, size_t> sizes;
  // The full bytes of each block, in the order of release.
  static inline std::vector<std::string> released;

  static void* Alloc(size_t size) {
    // Compares before it counts: with fail_at 1 the first call sees 0 and succeeds, the second
    // sees 1 and returns null.
    if (allocations++ == fail_at) return nullptr;
    void* block = std::malloc(size);
    sizes[block] = size;
    return block;
  }
  static void Release(void* block) {
    // Copies before the free, while the bytes may still be read, and by length, so that what
    // follows a terminator is kept as well. A pointer that is not in use, such as one released
    // twice, makes at() throw.
    released.emplace_back(static_cast<const char*>(block), sizes.at(block));
    sizes.erase(block);
    std::free(block);
  }

  // Resets what an earlier instance left in the statics before the hooks go in, so the count
  // starts with the first allocation of the code under test.
  explicit WatchedMemory(int fail = -1) {
    fail_at = fail;
    allocations = 0;
    released.clear();
    SetCMemoryForTesting(&kMemory);
  }
  // Whatever is still in sizes was never released. Clearing it afterwards keeps a leak from being
  // reported again by the next instance.
  ~WatchedMemory() {
    SetCMemoryForTesting(nullptr);
    EXPECT_THAT(sizes, ::testing::IsEmpty()) << "blocks not released";
    sizes.clear();
  }
  // Static, so the address handed to SetCMemoryForTesting does not depend on the life of an
  // instance.
  static constexpr CMemory kMemory = {&Alloc, &Release};
};

TEST(RecordAllocation, EachFailedAllocationLeavesItsFieldNull) {
  TestEnv env;
  env.WriteFile(kMaster,
                "http_host=h\nhttp_port=p\nproxy_enabled=yes\nproxy_user=u\nproxy_pwd=w\n");
  // Row n: the record when allocation n fails; the last row fails none, and
  // makes exactly as many allocations as there are rows before it.
  auto sweep = [&](const std::vector<std::string>& want, const std::function<std::string()>& load) {
    // Four rows run fail from 0 to 3. In the last one, allocations 0 to 2 succeed, index 3 is
    // never reached and the count ends at 3. A loader with an extra allocation would end above
    // that, one with fewer below it.
    for (int fail = 0; fail < static_cast<int>(want.size()); ++fail) {
      SCOPED_TRACE(fail);
      // Made anew for each row; its destructor also checks that load freed all that it was given,
      // even after a failure.
      WatchedMemory memory(fail);
      EXPECT_EQ(load(), want[fail]);
      if (fail + 1 == static_cast<int>(want.size())) {
        EXPECT_EQ(memory.allocations, fail) << "a row per allocation";
      }
    }
  };
  // The rows follow the order of allocation: record, host, port. "<null>|p" shows that a failed
  // host copy does not stop the port from being loaded.
  sweep({"<null record>", "<null>|p", "h|<null>", "h|p"}, [&] {
    ZANT_PROXY_INFO* info = NewInfoRecord(env, ZANT_PROXY_TYPE_HTTP);
    std::string got = Dump(info);
    // On a partly filled record the getters must report the same null field as a direct look at
    // the struct.
    if (info != nullptr) {
      EXPECT_EQ(Text(GetInfoAttr(info, ZANT_PROXY_INFO_HOST)) + "|" +
                    Text(GetInfoAttr(info, ZANT_PROXY_INFO_PORT)),
                got);
    }
    // Has to cope with a null record and with a record that has one null text, as the failing rows
    // produce both.
    FreeInfoRecord(info);
    return got;
  });
  // Same order here: record, user, password. The switches need no allocation of their own and are
  // right even when a text is lost.
  sweep({"<null record>", "1,0,1,0|<null>|w", "1,0,1,0|u|<null>", "1,0,1,0|u|w"}, [&] {
    ZANT_PROXY_SETTING* s = NewSettingRecord(env);
    std::string got = Dump(s);
    FreeSettingRecord(s);
    return got;
  });
}

// A set whose copy fails reports 0 all the same and leaves the field null, so the caller learns of
// it only by reading the field back. The old text is not kept; had it not been released, the
// destructor of memory would report it.
TEST(RecordAllocation, FailedCopyInASetStillReturnsZeroAndFreesTheOldText) {
  TestEnv env;
  env.WriteFile(kMaster, "http_host=h\nproxy_user=u\nproxy_pwd=w\n");
  {
    WatchedMemory memory;
    ZANT_PROXY_INFO* info = NewInfoRecord(env, ZANT_PROXY_TYPE_HTTP);
    ZANT_PROXY_SETTING* s = NewSettingRecord(env);
    // Makes the very next allocation fail: at a count of 6, calls 0 to 5 are done and the next has
    // index 6.
    memory.fail_at = memory.allocations;
    EXPECT_EQ(SetInfoAttr(info, ZANT_PROXY_INFO_HOST, "new"), 0);
    EXPECT_EQ(GetInfoAttr(info, ZANT_PROXY_INFO_HOST), nullptr);
    // The failed attempt was counted too, so the index has to be moved on for the second set.
    memory.fail_at = memory.allocations;
    EXPECT_EQ(SetSettingText(s, ZANT_PROXY_SETTING_PWD, "new"), 0);
    EXPECT_EQ(GetSettingText(s, ZANT_PROXY_SETTING_PWD), nullptr);
    // Only the two fields that were set are lost; the port shows its default 80, since the
    // configuration names none.
    EXPECT_EQ(Dump(info) + " " + Dump(s), "<null>|80 0,0,1,0|u|<null>");
    FreeInfoRecord(info);
    FreeSettingRecord(s);
  }
}

// A password has to be wiped before its block is released, both when a set replaces it and when
// the record is freed. The two passwords share the word "secret", so one search finds either.
TEST(RecordAllocation, NoReleasedBlockHoldsAPassword) {
  TestEnv env;
  env.WriteFile(kMaster, "proxy_user=alice\nproxy_pwd=first-secret\n");
  WatchedMemory memory;
  ZANT_PROXY_SETTING* s = NewSettingRecord(env);
  // Makes sure the password really was in the record; otherwise the search below would pass with
  // nothing to find.
  ASSERT_STREQ(GetSettingText(s, ZANT_PROXY_SETTING_PWD), "first-secret");
  // Releases the block of the first password; the second one goes with the record.
  EXPECT_EQ(SetSettingText(s, ZANT_PROXY_SETTING_PWD, "second-secret"), 0);
  // Releases "alice" here and "bob" with the record, which gives the check below two texts that
  // are not wiped.
  EXPECT_EQ(SetSettingText(s, ZANT_PROXY_SETTING_USER, "bob"), 0);
  FreeSettingRecord(s);
  std::vector<std::string> texts;
  // Going through c_str() cuts each block at its first zero byte, so a text compares equal without
  // its terminator. Blocks that are no text, such as the record itself, add entries that the
  // superset match ignores.
  for (const auto& block : memory.released) texts.push_back(block.c_str());
  // The user names show that released blocks are seen as they were.
  EXPECT_THAT(texts, ::testing::IsSupersetOf({"alice", "bob"}));
  // Searches the whole block, not just the part before the first zero byte: clearing only the
  // first character of a password would not pass.
  for (const auto& block : memory.released) {
    EXPECT_EQ(block.find("secret"), std::string::npos) << block;
  }
}

// Which function a row calls: GetProxyAuth if auth is set, and then type is not used, or else
// GetProxyAddr with that type.
struct Call {
  bool auth;
  int type;
};
constexpr Call kAuth = {true, 0};
constexpr Call Addr(int type) { return {false, type}; }

// Result 1 means the text was written, 0 that an empty string was written, -1 that the buffer was
// left alone. A bad size gives -1 even with the proxy off. An invalid type gives -1 only when the
// proxy and the per-type servers are both on; without the latter, any type gets the http server.
TEST(ClientStrings, ResultAndBuffer) {
  // Each piece ends in a newline, so a row can join them in any combination.
  const std::string on = "proxy_enabled=yes\n", adv = "adv_enabled=yes\n",
                    auth = "auth_enabled=yes\n";
  const std::string http = "http_host=h.lan\nhttp_port=3128\n",
                    https = "https_host=s.lan\nhttps_port=8443\n";
  const std::string cred = "proxy_user=user\nproxy_pwd=pw\n";
  // The real length of the buffer. No row may claim a larger size, or a correct call could write
  // past the end.
  constexpr int kBuf = 64;
  struct Case {
    const char* name;
    std::string config;
    Call call;
    // The size the function is told, terminator included. "h.lan:3128" has 10 characters, so 11 is
    // enough and 10 is refused; "user:pw" needs 8.
    int size;
    int want;
    const char* text;  // written on 1
    bool null_buf = false;
    // clang-format off
  } cases[] = {
      {"no configuration", "", Addr(0), kBuf, 0, ""},
      {"proxy off", http, Addr(0), kBuf, 0, ""},
      {"proxy off, invalid type", http, Addr(2), kBuf, 0, ""},
      {"proxy off, size 0", http, Addr(0), 0, -1, ""},
      {"proxy off, size -1", http, Addr(0), -1, -1, ""},
      {"proxy off, invalid type, size 0", http + adv, Addr(7), 0, -1, ""},
      {"null buffer", on + http, Addr(0), kBuf, -1, "", true},
      {"http server", on + http, Addr(0), kBuf, 1, "h.lan:3128"},
      {"per-type off: https gets the http server", on + http + https, Addr(1), kBuf, 1, "h.lan:3128"},
      {"per-type off: type 2 gets the http server", on + http, Addr(2), kBuf, 1, "h.lan:3128"},
      {"per-type off: type -1 gets the http server", on + http, Addr(-1), kBuf, 1, "h.lan:3128"},
      {"per-type on: https server", on + adv + http + https, Addr(1), kBuf, 1, "s.lan:8443"},
      {"per-type on: http server", on + adv + http + https, Addr(0), kBuf, 1, "h.lan:3128"},
      {"per-type on: type 2", on + adv + http + https, Addr(2), kBuf, -1, ""},
      {"per-type on: https host absent", on + adv + http, Addr(1), kBuf, 0, ""},
      {"per-type on: https host empty", on + adv + http + "https_host=\nhttps_port=1\n", Addr(1), kBuf,
       0, ""},
      {"https port absent reads 80", on + adv + "https_host=s.lan\n", Addr(1), kBuf, 1, "s.lan:80"},
      {"https port empty gives 443", on + adv + "https_host=s.lan\nhttps_port=\n", Addr(1), kBuf, 1,
       "s.lan:443"},
      {"http port empty gives 80", on + "http_host=h.lan\nhttp_port=\n", Addr(0), kBuf, 1, "h.lan:80"},
      {"http host empty", on + "http_host=\nhttp_port=3128\n", Addr(0), kBuf, 0, ""},
      {"empty string fits size 1", on, Addr(0), 1, 0, ""},
      {"address, exact size", on + http, Addr(0), 11, 1, "h.lan:3128"},
      {"address, one byte short", on + http, Addr(0), 10, -1, ""},
      {"fallback port, exact size", on + adv + "https_host=s.lan\nhttps_port=\n", Addr(1), 10, 1,
       "s.lan:443"},
      {"fallback port, one byte short", on + adv + "https_host=s.lan\nhttps_port=\n", Addr(1), 9, -1,
       ""},
      {"auth: no configuration", "", kAuth, kBuf, 0, ""},
      {"auth: proxy on, auth off", on + cred, kAuth, kBuf, 0, ""},
      {"auth: auth on, proxy off", auth + cred, kAuth, kBuf, 0, ""},
      {"auth: both on", on + auth + cred, kAuth, kBuf, 1, "user:pw"},
      {"auth: exact size", on + auth + cred, kAuth, 8, 1, "user:pw"},
      {"auth: one byte short", on + auth + cred, kAuth, 7, -1, ""},
      {"auth: empty user and password", on + auth, kAuth, 2, 1, ":"},
      {"auth: empty texts, one byte short", on + auth, kAuth, 1, -1, ""},
      {"auth: colons written unchanged", on + auth + "proxy_user=a:b\nproxy_pwd=:c\n", kAuth, kBuf, 1,
       "a:b::c"},
      {"auth: size 0, proxy off", cred, kAuth, 0, -1, ""},
      {"auth: size -1", on + auth + cred, kAuth, -1, -1, ""},
      {"auth: null buffer", on + auth + cred, kAuth, kBuf, -1, "", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // An empty config leaves kMaster unwritten, so those rows run without a configuration, not
    // with an empty one.
    if (!c.config.empty()) env.WriteFile(kMaster, c.config);
    // The filler makes each byte that the call writes visible, also those beyond the size it was
    // told.
    std::string buf(kBuf, '#');
    char* out = c.null_buf ? nullptr : buf.data();
    int got = c.call.auth ? GetProxyAuth(env, out, c.size)
                          : GetProxyAddr(env, ToProxyType(c.call.type), out, c.size);
    EXPECT_EQ(got, c.want);
    std::string want(kBuf, '#');
    // An empty string changes the first byte only. On -1 neither line applies and the whole filler
    // must survive.
    if (c.want == 0) want[0] = '\0';
    // The extra one takes in the terminator: "user:pw" replaces 8 bytes and leaves 56 of filler.
    if (c.want == 1) want.replace(0, std::strlen(c.text) + 1, c.text, std::strlen(c.text) + 1);
    // Compares all 64 bytes, so a partial text left by a refused call, or a write past the
    // terminator, fails the row.
    EXPECT_EQ(buf, want);
    // Holds for each row, those with a null buffer, a bad size or no configuration included.
    EXPECT_TRUE(env.Exists(kCache)) << "the settings are read before the arguments are judged";
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace zantproxy::core
