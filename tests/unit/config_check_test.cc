// The check of a configuration text, against what the reader makes of it.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/config_check.h"
#include "record/server_view.h"
#include "record/settings_view.h"

namespace zantproxy::core {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// Puts the problems into one string, a line per problem, such as "3 [http_host] text". No problems
// give the empty string, so a test can compare with "" and a failure shows what was found, where a
// bare count would not. The wanted texts further down have the same shape.
std::string Listed(const std::vector<ConfigProblem>& problems) {
  std::string out;
  for (const ConfigProblem& p : problems)
    out += std::to_string(p.line) + " [" + p.key + "] " + p.problem + "\n";
  return out;
}

// One stray problem fails a whole text. Several texts sit close to a limit: 65535 is the highest
// port, and proxy_enabled=no needs no http_host. The leading blank and the byte \x01 in the
// password show that proxy_pwd is not held to the rules for switches and hosts.
TEST(ConfigCheck, CleanFilesHaveNoProblem) {
  const std::string cases[] = {
      "",
      "\n\n",
      "proxy_user=alice\nproxy_pwd= s3 cret \x01\nproxy_enabled=yes\nadv_enabled=yes\n"
      "bypass_enabled=no\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"
      "https_host=[2001:db8::1]\nhttps_port=65535\nbypass_hosts=.example.com, 10.0.0.0/8",
      // Letter case the reader ignores; an empty port, which the client strings fill in.
      "proxy_enabled=YES\nadv_enabled=No\nhttp_host=proxy.example_1~\nhttp_port=\n",
      // Other programs' keys and lines, comments, a commented-out setting.
      "# a comment\n  # indented\n#http_port=99999\nno_proxy=a b\nhttp_proxy=http://x:1\n"
      "keep=me\r\n=x\n \t\r\n",
      // The proxy off needs no host.
      "proxy_enabled=no\nhttp_port=8080\n",
      "https_host=2001:db8::2\nproxy_enabled=yes\nhttp_host=fe80::1\n",
      "bypass_hosts= host.example, .corp.example,*.lab.example,10.20.0.0/16,fd00:1::/64,"
      "192.0.2.5,[2001:db8::5],\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Listed(CheckConfig(text)), "");
  }
}

TEST(ConfigCheck, HostileFilesTellEachProblemOnItsLine) {
  struct Case {
    std::string text;
    std::string want;  // Listed, each problem by a part of its text
  };
  // clang-format off
  const Case cases[] = {
      {"proxy_enabled=on\nadv_enabled=true\nbypass_enabled=1\nauth_enabled=\n",
       "1 [proxy_enabled] 'on', which the library reads as off\n"
       "2 [adv_enabled] 'true', which the library reads as off\n"
       "3 [bypass_enabled] '1', which the library reads as off\n"
       "4 [auth_enabled] empty, which the library reads as off\n"},
      {"bypass_enabled=\nproxy_enabled= yes\n",
       "1 [bypass_enabled] (left out, it would be on)\n"
       "2 [proxy_enabled] blanks around the value of proxy_enabled\n"},
      {"http_port = 8080\n\thttps_host=h\nproxy_pwd =x\n",
       "1 [http_port ] blanks around the key http_port\n"
       "2 [\thttps_host] blanks around the key https_host\n"
       "3 [proxy_pwd ] blanks around the key proxy_pwd\n"},
      {"http_prot=1\nHTTP_HOST=h\nproxy_pwdd=x\nproxyenabled=yes\nhttps_hosts=h\n"
       "bypass_host=a\nbypass_hosts =a\n",
       "1 [http_prot] perhaps http_port\n"
       "2 [HTTP_HOST] perhaps http_host\n"
       "3 [proxy_pwdd] perhaps proxy_pwd\n"
       "4 [proxyenabled] perhaps proxy_enabled\n"
       "5 [https_hosts] perhaps https_host\n"
       "6 [bypass_host] perhaps bypass_hosts\n"
       "7 [bypass_hosts ] blanks around the key bypass_hosts\n"},
      {"http_port=99999\nhttps_port=0\nhttp_port=080800\nhttps_port=80a\nhttp_port= 8080\n",
       "1 [http_port] '99999' is out of the port range 1 to 65535\n"
       "1 [http_port] given again on line 5\n"
       "2 [https_port] '0' is out of the port range\n"
       "2 [https_port] given again on line 4\n"
       "3 [http_port] '080800' is out of the port range\n"
       "3 [http_port] given again on line 5\n"
       "4 [https_port] '80a' is not a port number\n"
       "5 [http_port] blanks around the value of http_port\n"},
      {"http_host=proxy:3128\nhttps_host=http://proxy/\nhttp_host=a b\nhttps_host=h\x1b[2J\n"
       "http_host=caf\xc3\xa9\nhttps_host=h \n",
       "1 [http_host] holds a port: give the host alone, and the port in http_port\n"
       "1 [http_host] given again on line 5\n"
       "2 [https_host] is a URL: give the host alone, and its port in https_port\n"
       "2 [https_host] given again on line 6\n"
       "3 [http_host] 'a b' holds a blank\n"
       "3 [http_host] given again on line 5\n"
       "4 [https_host] holds a control character\n"
       "4 [https_host] given again on line 6\n"
       "5 [http_host] is neither a name of letters\n"
       "6 [https_host] blanks around the value of https_host\n"},
      // The proxy on without a server: on the host's line, or the switch's.
      {"proxy_enabled=yes\nadv_enabled=yes\nhttp_host=\n",
       "2 [adv_enabled] https_host is empty: HTTPS clients\n"
       "3 [http_host] http_host is empty: clients are given no proxy\n"},
      {"proxy_enabled=Yes\n", "1 [proxy_enabled] the proxy is on but http_host is empty\n"},
      // Line ends and bytes the reader treats its own way.
      {"proxy_enabled=yes\r\nhttp_host=h\r\nhttp_port=1\r\nkeep=me\r\nproxy_pwd=x\r\n",
       "1 [proxy_enabled] carriage return (a DOS line end), which the library keeps in the "
       "value of proxy_enabled: it reads the switch as off\n"
       "2 [http_host] carriage return\n"
       "3 [http_port] carriage return\n"
       "5 [proxy_pwd] carriage return\n"},
      {"proxy_enabled=yes\rhttp_host=h\rhttp_port=1\r",
       "1 [proxy_enabled] carriage return before its end\n"
       "1 [proxy_enabled] ends in a carriage return\n"
       "1 [proxy_enabled] 'yes\rhttp_host=h\rhttp_port=1', which the library reads as off\n"},
      {"http_host=h\0st\nproxy_user=a\0b\n"s,
       "1 [http_host] NUL byte: the library reads it only up to there\n"
       "2 [proxy_user] NUL byte\n"},
      {"\xef\xbb\xbfproxy_enabled=no\nhttp_port 8080\nsome text\n",
       "1 [\xef\xbb\xbfproxy_enabled] byte-order mark, which the library reads as part of the "
       "first key: it ignores the line\n"
       "2 [] no '=': the library ignores the line (meant for http_port?)\n"
       "3 [] no '=': the library ignores the line\n"},
      // Each entry of the exceptions that holds for nothing, the rest not.
      {"bypass_hosts=a.example, host.example:8080,10.0.0.0/33 , *,ok.example\nbypas_hosts=x\n",
       "1 [bypass_hosts] bypass_hosts entry 'host.example:8080': a port has no place\n"
       "1 [bypass_hosts] entry '10.0.0.0/33': the prefix length is not a number from 0 to 32; "
       "the decision ignores it\n"
       "1 [bypass_hosts] entry '*': not a host name\n"
       "2 [bypas_hosts] perhaps bypass_hosts\n"},
      // The last of several lines is the one read; every earlier one says so.
      {"proxy_user=a\nproxy_user=b\nkeep=1\nproxy_user=c\nkeep=2\n",
       "1 [proxy_user] proxy_user is given again on line 4: the library takes the last one\n"
       "2 [proxy_user] given again on line 4\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ConfigProblem> got = CheckConfig(c.text);
    // Each wanted line: the line number, the key, and a part of the problem.
    std::vector<std::string> want;
    // Cuts want at its newlines: "1 [a] x\n2 [b] y\n" gives two entries. Text after the last
    // newline would be dropped unseen, so a wanted line has to end in one.
    for (size_t from = 0, to; (to = c.want.find('\n', from)) != std::string::npos; from = to + 1)
      want.push_back(c.want.substr(from, to - from));
    // Stops here on a different count, since the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), want.size()) << Listed(got);
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string head = std::to_string(got[i].line) + " [" + got[i].key + "] ";
      EXPECT_EQ(want[i].substr(0, head.size()), head) << Listed(got);
      EXPECT_THAT(got[i].problem, HasSubstr(want[i].substr(head.size()))) << Listed(got);
    }
  }
}

// What the check says a switch, a port or a host reads as is what the
// reader makes of it.
TEST(ConfigCheck, AgreesWithTheReader) {
  const std::string values[] = {"yes", "YES",   "yEs",  "no",   "NO", "on",   "true", "1",
                                "",    "yes\r", " yes", "yes ", "y",  "yess", "no\r"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const std::string text = "bypass_enabled=" + v + "\n";
    // The reader, not a list in this test, tells whether a value means on, so a change in one of
    // the two that the other does not follow shows up here.
    const bool on = ScanSettings(text).switches.bypass_enabled != 0;
    const std::string said = Listed(CheckConfig(text));
    // The check must say "as off" exactly when the reader takes the value as off and it is not a
    // plain no. For "on" the words must be there; for "NO" they must not, as off is what was
    // written. Just two spellings are exempt, so "No" would need its own exemption if added to the
    // values.
    EXPECT_EQ(said.find("as off") != std::string::npos, !on && v != "no" && v != "NO") << said;
  }
  // A port or host the check passes is one the client strings hand on as it stands.
  const std::string ports[] = {"1",  "65535", "00080", "0",      "65536", "99999",
                               "-1", "+80",   " 80",   "8080\r", "0x50",  "١٢"};
  for (const std::string& p : ports) {
    SCOPED_TRACE(p);
    const std::string text = "https_port=" + p + "\n";
    const bool passed = CheckConfig(text).empty();
    // The reader hands the text on unchanged, even "8080\r" or " 80"; judging it is left to the
    // check.
    EXPECT_EQ(ScanServer(text, ProxyType::kHttps).port, p);
    // The two must agree in both directions: a port that IsPortNumber accepts gives no problem,
    // and one it refuses gives at least one. The last entry is written in digits outside ASCII.
    EXPECT_EQ(passed, IsPortNumber(p));
  }
}

// The password stands where a message might quote it: behind a wrong or padded key, on a line with
// no '=', after a NUL byte, before a carriage return. Messages do quote switch and port values, so
// a password must not slip in the same way.
TEST(ConfigCheck, NoProblemShowsThePassword) {
  const std::string secret = "Zq9pw0rdQ";
  const std::string texts[] = {
      "proxy_pwd=" + secret + "\r\n",
      "proxy_pwd =" + secret + "\n",
      "proxy_pwdd=" + secret + "\n",
      "PROXY_PWD=" + secret + "\n",
      secret + "\n",
      "proxy_pwd " + secret + "\n",
      "proxy_pwd:" + secret + "\n",
      "proxy_pwd=a\0"s + secret + "\n",
      "\xef\xbb\xbfproxy_pwd=" + secret + "\n",
      "proxy_pwd=" + secret + "\rproxy_enabled=on\n",
      "proxy_pwd=" + secret + "\nproxy_pwd=" + secret + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<ConfigProblem> problems = CheckConfig(text);
    // Without a problem the loop below would check nothing and pass.
    EXPECT_FALSE(problems.empty());
    for (const ConfigProblem& p : problems) {
      EXPECT_THAT(p.problem, ::testing::Not(HasSubstr(secret)));
      // The key is checked too: a line that is the password alone has no '=' to end a key, and
      // showing the line as its key would give it away.
      EXPECT_THAT(p.key, ::testing::Not(HasSubstr(secret)));
    }
  }
}

// The nines are out of the port range, and that message quotes the value. The limit of 200
// characters shows that the quote does not grow with the input, and "...'" that the cut is marked
// inside the closing quote.
TEST(ConfigCheck, ShowsALongValueCut) {
  const std::string text = "http_port=" + std::string(100000, '9') + "\n";
  std::vector<ConfigProblem> problems = CheckConfig(text);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_LT(problems[0].problem.size(), 200u);
  EXPECT_THAT(problems[0].problem, HasSubstr("...'"));
}

}  // namespace
}  // namespace zantproxy::core
