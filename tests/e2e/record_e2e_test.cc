#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

using Records = SandboxTest;

TEST_F(Records, LoadChangeAndClientStringsThroughTheLibrary) {
  const std::string master =
      "proxy_enabled=yes\nadv_enabled=YES\nauth_enabled=yes\nforeign=1\n"
      "http_host=10.0.0.1\nhttp_port=3128\nhttps_host=10.0.0.2\nproxy_user=alice\nproxy_pwd="
      "s3cret\n";
  WriteFile(kMaster, master, 0600);

  ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTPS);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_HOST), "10.0.0.2");
  EXPECT_STREQ(ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_PORT), "80");
  EXPECT_EQ(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_PORT, "8443"), 0);
  EXPECT_STREQ(info->szPort, "8443");
  EXPECT_EQ(ZANTProxyInfoAttrSet(info, 2, "x"), -1);
  EXPECT_EQ(ZANTProxyInfoFree(info), 0);
  EXPECT_EQ(ZANTProxyInfoInit(2), nullptr);
  EXPECT_EQ(ZANTProxyInfoFree(nullptr), 0);

  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  ASSERT_NE(s, nullptr);
  int v[4] = {-1, -1, -1, -1};
  for (int attr = 0; attr < 4; ++attr) EXPECT_EQ(ZANTProxySettingAttrBoolGet(s, attr, &v[attr]), 0);
  EXPECT_EQ(
      std::to_string(v[0]) + std::to_string(v[1]) + std::to_string(v[2]) + std::to_string(v[3]),
      "1111");
  EXPECT_EQ(ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_AUTH, nullptr), -1);
  EXPECT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_BYPASS, 5), 0);
  EXPECT_EQ(s->bBypassEnabled, 5);
  EXPECT_STREQ(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER), "alice");
  EXPECT_STREQ(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD), "s3cret");
  EXPECT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "other"), 0);
  EXPECT_STREQ(s->szPassword, "other");
  EXPECT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, nullptr), -1);
  EXPECT_EQ(ZANTProxySettingFree(s), 0);
  EXPECT_EQ(ZANTProxySettingFree(nullptr), 0);

  // Changes in memory never reach the configuration.
  char buf[32];
  EXPECT_EQ(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTPS, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "10.0.0.2:80");
  EXPECT_EQ(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "10.0.0.1:3128");
  EXPECT_EQ(ZANTProxyGetAuth(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "alice:s3cret");
  EXPECT_EQ(ZANTProxyGetAuth(buf, 12), -1);
  EXPECT_EQ(ZANTProxyGetAddr(2, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "alice:s3cret") << "untouched on -1";
  EXPECT_EQ(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, nullptr, 32), -1);
  EXPECT_EQ(ZANTProxyGetAuth(nullptr, 32), -1);

  EXPECT_EQ(ReadFile(kMaster), master);
  EXPECT_EQ(ReadFile(kCache), master);
  EXPECT_TRUE(TakeSyslog().empty());
}

TEST_F(Records, NoConfigurationGivesDefaultsAndEmptyStrings) {
  ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->szHost, "");
  EXPECT_STREQ(info->szPort, "80");
  ZANTProxyInfoFree(info);
  char buf[4] = "###";
  EXPECT_EQ(ZANTProxyGetAddr(7, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("\0##\0", 4));
  EXPECT_EQ(ZANTProxyGetAuth(buf, 0), -1);
  EXPECT_EQ(ReadFile(kCache), "");
}

}  // namespace
}  // namespace zantproxy::e2e
