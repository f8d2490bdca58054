#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

using testkit::Entries;

Entries List() {
  CONF_KV* head = ConfFile2List(kMaster);
  Entries out = testkit::ListEntries(head);
  ConfListFree(head);
  return out;
}

using ConfStore = SandboxTest;

TEST_F(ConfStore, FirstReadMakesTheCacheCopyFromTheMaster) {
  WriteFile(kMaster, "http_host=10.0.0.1\nhttp_port=3128\n# c\nfoo=bar", 0600);
  EXPECT_EQ(List(), (Entries{{"http_host", "10.0.0.1"}, {"http_port", "3128"}, {"foo", "bar"}}));
  struct stat st {};
  ASSERT_EQ(::lstat(kCache, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(TakeSyslog().empty());
}

TEST_F(ConfStore, NoMasterGivesNullAndAnEmptyCacheCopy) {
  EXPECT_EQ(ConfFile2List(kMaster), nullptr);
  EXPECT_EQ(ReadFile(kCache), "");
  EXPECT_EQ(ConfFileCopy(), 256);
  EXPECT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
}

TEST_F(ConfStore, CacheUpdateReplacesTheCopy) {
  WriteFile(kMaster, "a=1\n");
  WriteFile(kCache, "a=old\n");
  EXPECT_EQ(FileExist(kMaster), 1);
  EXPECT_EQ(FileExist("/tmp"), 0);
  EXPECT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  EXPECT_EQ(ReadFile(kCache), "a=1\n");
  EXPECT_EQ(ConfFileCopy(), 0);
}

TEST_F(ConfStore, PlantedSymlinkNeverWritesThroughToItsTarget) {
  WriteFile("/etc/victim", "root:x:0:0\n");
  WriteFile(kMaster, "http_host=good\n");
  ASSERT_EQ(::symlink("/etc/victim", kCache), 0);
  EXPECT_EQ(List(), (Entries{{"http_host", "good"}}));
  EXPECT_EQ(ReadFile("/etc/victim"), "root:x:0:0\n");
  EXPECT_TRUE(IsRegular(kCache));
}

TEST_F(ConfStore, ForeignCacheCopyIsNotBelieved) {
  WriteFile(kMaster, "http_host=good\n");
  WriteFile(kCache, "http_host=attacker\n");
  ASSERT_EQ(::chown(kCache, 4242, 4242), 0);
  EXPECT_EQ(List(), (Entries{{"http_host", "good"}}));
  EXPECT_EQ(ReadFile(kCache), "http_host=good\n");
}

TEST_F(ConfStore, UnusableTmpFallsBackToTheMasterAndLogsToSyslog) {
  WriteFile(kMaster, "proxy_enabled=yes\n");
  ASSERT_EQ(::mkdir(kCache, 0755), 0);
  EXPECT_EQ(List(), (Entries{{"proxy_enabled", "yes"}}));
  auto logs = TakeSyslog();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, LOG_ERR);
  EXPECT_EQ(logs[0].facility, LOG_USER) << "the caller's facility: the library sets none";
  EXPECT_EQ(logs[0].text, "proxy_internal_lib_conf:106 Write data to the device failed");
}

TEST_F(ConfStore, StatusMessagesNameEveryCodeAndNothingElse) {
  // clang-format off
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "No error"},
      {1, "Parameters incorrect"},
      {2, "Not enough storage to process"},
      {3, "Allocate resource failed"},
      {4, "Path not found"},
      {5, "File not found"},
      {6, "The file exists"},
      {7, "Open file failed"},
      {8, "Read data from the device failed"},
      {9, "Write data to the device failed"},
      {10, "Create file or directory failed"},
      {11, "Unknown error"},
      {99, "Unknown error"},
      {-1, "Unknown error"},
      {INT32_MAX, "Unknown error"},
      {INT32_MIN, "Unknown error"},
  };
  // clang-format on
  for (const auto& [code, message] : cases) EXPECT_EQ(ZANTProxyStrError(code), message) << code;
}

}  // namespace
}  // namespace zantproxy::e2e
