/*
 * Checks, mostly from tables, how a host is cut out of a URL and how an address is classed as
 * private or as lying in a subnet. URL cases go through SplitUrlHost first and then CopyUrlHost on
 * its result, so the scheme can be checked even where the copy is refused. The address checks come
 * in a text and a binary form, and loops over the leading bytes hold the two against each other,
 * with inet_ntop writing the text. The tests share no state.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/address.h"
#include "net/url_host.h"

namespace zantproxy::core {
namespace {

TEST(UrlHost, TakesTheHostOutOfTheUrl) {
  struct Case {
    const char* url;
    // A true size of 0 cannot be asked for in this table, so ZeroSizeNeverWrites covers it.
    // Negative sizes are passed on as they are: the last case hands over -1 and expects a refusal.
    int size;  // 0 means "room enough"
    int result;
    const char* host;  // nullptr: buffer must be untouched
    int type;          // 1 for HTTPS, 0 for HTTP
    // clang-format off
  } cases[] = {
      {" \tHTTPS://10.0.0.1:81/path", 0, 0, "10.0.0.1", 1},
      {"\r\n https://h", 0, 0, "h", 1},
      {"Http://HostA/x", 0, 0, "HostA", 0},
      {"ftp://10.1.1.1/f", 0, 0, "10.1.1.1", 0},
      {"FTP://h:21", 0, 0, "h", 0},
      {"10.0.0.8/path", 0, 0, "10.0.0.8", 0},
      {"http:10.0.0.8", 0, 0, "http", 0},
      {"https:/h", 0, 0, "https", 0},
      {"\vhttp://h/", 0, 0, "\vhttp", 0},
      {"http://a b/", 0, 0, "a b", 0},
      {"", 0, 0, "", 0},
      {"http://", 1, 0, "", 0},
      // The first character of the host part is never an end.
      {"http://:81/", 0, 0, ":81", 0},
      {"http:///a/b", 0, 0, "/a", 0},
      {"http://?x", 0, 0, "?x", 0},
      // Query and fragment end the authority.
      {"http://10.0.0.1?x=1", 0, 0, "10.0.0.1", 0},
      {"http://10.0.0.1#top", 0, 0, "10.0.0.1", 0},
      {"http://h:8?a:b", 0, 0, "h", 0},
      // User information is not the host.
      {"http://user@10.0.0.1/", 0, 0, "10.0.0.1", 0},
      {"http://10.0.0.1:pw@public.example/", 0, 0, "public.example", 0},
      {"http://u:p@ss@h:8/", 0, 0, "h", 0},
      {"http://@h/", 0, 0, "h", 0},
      {"http://u@/x", 0, 0, "", 0},
      {"http://u@:81/", 0, 0, ":81", 0},
      {"http://h/a@b", 0, 0, "h", 0},
      {"http://h?u@x", 0, 0, "h", 0},
      {"http://h#u@x", 0, 0, "h", 0},
      // IP literals lose their brackets.
      {"http://[::1]:80/", 0, 0, "::1", 0},
      {"http://[fd00::1]:81/", 0, 0, "fd00::1", 0},
      {"https://[10.0.0.1]/", 0, 0, "10.0.0.1", 1},
      {"http://u:p@[fd00::2]:8080/", 0, 0, "fd00::2", 0},
      {"http://[]/", 0, 0, "", 0},
      {"http://[::1", 0, -1, nullptr, 0},
      {"https://[", 0, -1, nullptr, 1},
      {"http://[::1/]", 0, -1, nullptr, 0},
      {"http://[::1]x/", 0, -1, nullptr, 0},
      {"http://[fd00::1]junk:80/", 0, -1, nullptr, 0},
      {"http://[::1]/", 4, 0, "::1", 0},
      {"http://[::1]/", 3, -1, nullptr, 0},
      // A backslash ends the authority, as browsers read it; with an '@'
      // after it clients disagree about the host, so none is named.
      {"http://h\\x", 0, 0, "h", 0},
      {"http://u@h\\x:1", 0, 0, "h", 0},
      {"http://public.example\\@10.0.0.1/", 0, -1, nullptr, 0},
      {"https://10.0.0.1\\@203.0.113.1/", 0, -1, nullptr, 1},
      {"http://a\\b:c@h/", 0, -1, nullptr, 0},
      {"http://\\@h", 0, -1, nullptr, 0},
      {"http://u@a\\@h?q", 0, -1, nullptr, 0},
      {"http://h\\x/@y", 0, 0, "h", 0},
      {"http://h\\x?@y", 0, 0, "h", 0},
      {"http://h\\x#@y", 0, 0, "h", 0},
      // A host of h bytes needs h + 1.
      {"http://abcd/", 5, 0, "abcd", 0},
      {"http://abcd/", 4, -1, nullptr, 0},
      {"HTTPS://abcd", 4, -1, nullptr, 1},
      {"http://", 0 - 1, -1, nullptr, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("url \"") + c.url + "\" size " + std::to_string(c.size));
    char buf[64];
    // The fill makes every write visible: after a refusal all 64 bytes must still be '#', so even
    // a lone terminator would show.
    std::memset(buf, '#', sizeof buf);
    int size = c.size != 0 ? c.size : static_cast<int>(sizeof buf);
    UrlHost parsed = SplitUrlHost(c.url);
    EXPECT_EQ(CopyUrlHost(parsed, buf, size), c.result);
    EXPECT_EQ(parsed.https, c.type == 1) << "the type is told even when the host is refused";
    if (c.host != nullptr) {
      // The buffer held no zero byte before the call, so this also proves that the copy was
      // terminated.
      EXPECT_STREQ(buf, c.host);
    } else {
      // Compared by explicit length, because an untouched buffer has no terminator to stop at.
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#'));
    }
  }
}

TEST(UrlHost, ZeroSizeNeverWrites) {
  char buf = '#';
  EXPECT_EQ(CopyUrlHost(SplitUrlHost(""), &buf, 0), -1);
  EXPECT_EQ(buf, '#');
}

// Numbers are read as strtol reads decimal: "010" is 10, not octal 8, "0x0a" stops at 0, and
// "10abc" stops at 10. A value too large saturates and so matches no range. 10 and 127 decide
// alone, while 169, 172 and 192 need a second number, which is why "192" is false and "192.168" is
// true.
TEST(IsPrivateIpv4, ReadsOnlyTheFirstTwoNumbers) {
  struct Case {
    const char* text;
    bool want;
    // clang-format off
  } cases[] = {
      {"10.200.1.1", true},      {"127.0.0.1", true},       {"169.254.3.4", true},
      {"172.16.0.1", true},      {"172.31.255.255", true},  {"192.168.0.1", true},
      {"172.15.0.1", false},     {"172.32.0.1", false},     {"169.253.1.1", false},
      {"169.255.0.1", false},    {"192.169.0.1", false},    {"11.0.0.1", false},
      {"8.8.8.8", false},        {"10", true},              {"127", true},
      {"192", false},            {"172", false},            {"192.168", true},
      {" \t 10.1.2.3", true},    {"\r\n192.168.1.1", true}, {"010.1.2.3", true},
      {"-10.1.2.3", false},      {"+10.1.2.3", true},       {"abc", false},
      {"", false},               {"192.168.999.abc", true}, {"172. 20.0.0", true},
      {"10abc", true},           {"1O.0.0.1", false},       {"0x0a.0.0.1", false},
      {"99999999999999999999.168", false},                 {"192.+168", true},
      {"172.16x", true},         {".168.1.1", false},
      // strtol skips white space of its own after the four leading characters.
      {"\v10.1.1.1", true},      {"\f192.168.0.1", true},  {"172.-16", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(IsPrivateIpv4(c.text), c.want);
  }
}

// The address itself reads as its inet_ntop text does, over every pair of
// first numbers (the rest is never read), and fc00::/6 as IsInSubnet with
// fc00::0 as subnet and mask.
TEST(IsPrivateIpv4, AnAddressReadsAsItsText) {
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      // The low 16 bits change with the pair, so a result that wrongly depended on them could show
      // up. For 10.1 they are 10 * 7 + 1 = 71, giving 10.1.0.71. The largest value is 2040, so the
      // mask cuts nothing off.
      const in_addr_t host = first << 24 | second << 16 | ((first * 7 + second) & 0xffff);
      in_addr a{.s_addr = htonl(host)};
      char text[INET_ADDRSTRLEN];
      ASSERT_NE(::inet_ntop(AF_INET, &a, text, sizeof text), nullptr);
      // ASSERT rather than EXPECT: one fault could otherwise print up to 65536 failures.
      ASSERT_EQ(IsPrivateIpv4(a), IsPrivateIpv4(text)) << text;
    }
  }
  for (unsigned first = 0; first < 256; ++first) {
    in6_addr a{};
    a.s6_addr[0] = static_cast<uint8_t>(first);
    // This byte and the last one lie outside the six masked bits, so they must not sway the
    // answer. Only the top six bits of the first byte count: 0xfe & 0xfc is 0xfc, which is inside.
    a.s6_addr[1] = 0x5a;
    a.s6_addr[15] = 1;
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(::inet_ntop(AF_INET6, &a, text, sizeof text), nullptr);
    ASSERT_EQ(IsUnderFc00(a), IsInSubnet(text, "fc00::0", "fc00::0")) << text;
  }
}

TEST(IsInSubnet, ComparesUnderTheMaskWithinOneFamily) {
  struct Case {
    const char* ip;
    const char* net;
    const char* mask;
    bool want;
    // clang-format off
  } cases[] = {
      {"10.0.0.1", "10.0.0.99", "255.255.255.0", true},
      {"10.0.1.1", "10.0.0.99", "255.255.255.0", false},
      {"192.168.1.7", "10.0.0.0", "0.0.0.0", true},
      {"10.0.0.1", "10.0.0.0", "24", false},
      {"10.0.0.1", "10.0.0.1", "255.255.255.255", true},
      {"10.0.0.2", "10.0.0.1", "255.255.255.255", false},
      // Not contiguous: only the masked bits count.
      {"10.9.0.7", "10.0.0.7", "255.0.255.255", true},
      {"fd00::1", "fd00::", "ffff:ffff::", true},
      {"fd01::1", "fd00::", "ffff:ffff::", false},
      {"fd00::1", "10.0.0.0", "255.0.0.0", false},
      {"10.0.0.1", "10.0.0.0", "ffff::", false},
      {"10.0.0.1", "::", "::", false},
      {"::ffff:10.0.0.1", "10.0.0.0", "255.0.0.0", false},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.0", "ffff:ffff:ffff:ffff:ffff:ffff:ff00::", true},
      {"fe80::1", "fc00::0", "fc00::0", true},
      {"fb00::1", "fc00::0", "fc00::0", false},
      {"10.0.0", "10.0.0.0", "255.0.0.0", false},
      {"10.0.0.1", "10.0.0.0/8", "255.0.0.0", false},
      {" 10.0.0.1", "10.0.0.0", "255.0.0.0", false},
      {"", "", "", false},
      {"10.0.0.1", "", "0.0.0.0", false},
      {"host", "10.0.0.0", "0.0.0.0", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " in " + c.net + " / " + c.mask);
    EXPECT_EQ(IsInSubnet(c.ip, c.net, c.mask), c.want);
  }
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. A mistyped literal
// therefore marks the test as failed, but the test runs on.
in6_addr V6(const char* text) {
  in6_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, &a), 1) << text;
  return a;
}

TEST(IsInSubnetV6, MaskDecidesWhichBitsCount) {
  const in6_addr zero = V6("::"), ones = V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  const in6_addr a = V6("2a00::1"), b = V6("fd12::5");
  // A zero mask leaves no bit to compare, so two unrelated addresses match.
  EXPECT_TRUE(IsInSubnetV6(a, b, zero));
  EXPECT_TRUE(IsInSubnetV6(a, a, ones));
  EXPECT_FALSE(IsInSubnetV6(a, b, ones));
  // Differences in the last byte alone are seen.
  EXPECT_FALSE(IsInSubnetV6(V6("2a00::1"), V6("2a00::"), ones));

  // Serves as both net and mask, which makes the range fc00::/6.
  const in6_addr fc = V6("fc00::");
  for (int first = 0; first < 256; ++first) {
    SCOPED_TRACE(first);
    // The other bytes stay those of fd12::5, outside the mask, so the first byte alone decides.
    in6_addr x = b;
    x.s6_addr[0] = static_cast<unsigned char>(first);
    // 0xfc to 0xff all become 0xfc under the mask; 0xfb becomes 0xf8 and falls out.
    EXPECT_EQ(IsInSubnetV6(x, fc, fc), first >= 0xfc);
  }
}

}  // namespace
}  // namespace zantproxy::core
