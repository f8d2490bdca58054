// The C++ wrapper over the installed library, at the real paths.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "zantproxy.hpp"

namespace zantproxy {

// For gtest's messages.
void PrintTo(Outcome o, std::ostream* os) {
  *os << (o == Outcome::kProxy ? "proxy" : o == Outcome::kDirect ? "direct" : "undecided");
}

namespace e2e {
namespace {

using Wrapper = SandboxTest;

// A URL that cannot be decided (its IPv6 literal is never closed), so that
// nothing here asks the resolver for a name.
constexpr char kUndecidable[] = "http://[::1/";

// ProxyAddressFor answers in three ways: "host:port" to connect through, an empty string where
// there is no proxy address to use (a direct answer, or a proxy without an HTTP host), and nullopt
// where nothing could be decided. Lengths run from none to 5005 characters, the 5000 of
// longer_host plus ":8080", and each must come back whole.
TEST_F(Wrapper, ProxyAddressForWhateverTheAddressLength) {
  const std::string on = "proxy_enabled=yes\nbypass_enabled=yes\n";
  // Past the buffer sizes a wrapper would guess first.
  const std::string long_host(300, 'h');
  const std::string longer_host(5000, 'l');
  struct Case {
    const char* name;
    std::string conf;
    const char* url;
    std::optional<std::string> want;
    // clang-format off
  } cases[] = {
      {"direct: a private host", on + "http_host=10.0.0.1\nhttp_port=3128\n", "http://10.1.2.3/",
       ""},
      {"direct: the proxy off", "http_host=10.0.0.1\n", "http://192.0.2.80/", ""},
      {"proxy: a public host", on + "http_host=10.0.0.1\nhttp_port=3128\n",
       "http://192.0.2.80/x", "10.0.0.1:3128"},
      {"proxy: the HTTP server for https too", on + "adv_enabled=yes\nhttp_host=10.0.0.1\n"
       "https_host=10.0.0.2\nhttps_port=8443\n", "https://192.0.2.80/", "10.0.0.1:80"},
      {"proxy: no HTTP host", on + "https_host=10.0.0.2\n", "http://192.0.2.80/", ""},
      {"no decision", on + "http_host=10.0.0.1\n", kUndecidable, std::nullopt},
      {"no decision, an address past the first buffer", on + "http_host=" + longer_host + "\n",
       kUndecidable, std::nullopt},
      {"proxy: a long address", on + "http_host=" + long_host + "\nhttp_port=8080\n",
       "http://192.0.2.80/", long_host + ":8080"},
      {"proxy: an address past the first buffer",
       on + "http_host=" + longer_host + "\nhttp_port=8080\n", "http://192.0.2.80/",
       longer_host + ":8080"},
      {"proxy: bypass off decides before the URL is read",
       "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=" + longer_host + "\n", kUndecidable,
       longer_host + ":80"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kMaster, c.conf);
    // Written behind the library's back: the next read makes a new copy.
    ::unlink(kCache);
    // Comparing the optionals themselves keeps "" and nullopt apart; a value_or("") here would let
    // one pass for the other.
    EXPECT_EQ(ProxyAddressFor(c.url), c.want);
  }
}

TEST_F(Wrapper, DecideTellsDirectFromAProxyWithoutHost) {
  const std::string on = "proxy_enabled=yes\nbypass_enabled=yes\n";
  const std::string with_host = on + "http_host=10.0.0.1\nhttp_port=3128\n";
  const std::string longer_host(5000, 'l');
  struct Case {
    const char* name;
    std::string conf;
    // Decided first, in the same configuration: an answer that writes the
    // buffer, which a direct answer after it leaves alone.
    const char* before;
    const char* url;
    Outcome outcome;
    // Nullopt for every outcome without a host to name, never an empty string as ProxyAddressFor
    // gives.
    std::optional<std::string> address;
    Reason reason;
    // clang-format off
  } cases[] = {
      {"direct: a private host", with_host, nullptr, "http://10.1.2.3/", Outcome::kDirect,
       std::nullopt, {"private-range", {{"address", "10.1.2.3"}, {"range", "10.0.0.0/8"}}}},
      {"direct: the proxy off", "http_host=10.0.0.1\n", nullptr, "http://192.0.2.80/",
       Outcome::kDirect, std::nullopt, {"proxy-off", {}}},
      {"proxy with a host", with_host, nullptr, "http://192.0.2.80/x", Outcome::kProxy,
       "10.0.0.1:3128", {"public", {{"addresses", "192.0.2.80"}}}},
      {"proxy without an HTTP host", on + "https_host=10.0.0.2\n", nullptr, "http://192.0.2.80/",
       Outcome::kProxy, std::nullopt, {"public", {{"addresses", "192.0.2.80"}}}},
      {"proxy with an address past the first buffer",
       on + "http_host=" + longer_host + "\nhttp_port=8080\n", nullptr, "https://192.0.2.80/",
       Outcome::kProxy, longer_host + ":8080", {"public", {{"addresses", "192.0.2.80"}}}},
      {"undecided", with_host, nullptr, kUndecidable, Outcome::kUndecided, std::nullopt,
       {"bad-url", {}}},
      {"direct after a proxy answer", with_host, "http://192.0.2.80/", "http://10.1.2.3/",
       Outcome::kDirect, std::nullopt,
       {"private-range", {{"address", "10.1.2.3"}, {"range", "10.0.0.0/8"}}}},
      {"direct after a proxy without a host", on, "http://192.0.2.80/", "http://10.1.2.3/",
       Outcome::kDirect, std::nullopt,
       {"private-range", {{"address", "10.1.2.3"}, {"range", "10.0.0.0/8"}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kMaster, c.conf);
    ::unlink(kCache);
    if (c.before != nullptr) {
      ASSERT_EQ(Decide(c.before).outcome, Outcome::kProxy);
    }
    Decision d = Decide(c.url);
    // NeedsProxy has to agree with Decide on the same URL: true for a proxy, false for direct,
    // nullopt for undecided. The bool is wrapped because a plain bool and nullopt have no common
    // type for the conditional.
    EXPECT_EQ(NeedsProxy(c.url), c.outcome == Outcome::kUndecided
                                     ? std::nullopt
                                     : std::optional<bool>(c.outcome == Outcome::kProxy));
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.address, c.address);
    // An assertion, since the lines below dereference the reason. Even the undecided row has one,
    // "bad-url".
    ASSERT_TRUE(d.reason.has_value());
    EXPECT_EQ(d.reason->code, c.reason.code);
    EXPECT_EQ(d.reason->facts, c.reason.facts);
  }
  // Up to the NUL it is a private host; as a whole it is no URL, and the
  // library, which would read only the first part, is not asked.
  const std::string cut("http://10.1.2.3\0@192.0.2.80/", 28);
  // The explicit 28 counts the 15 characters before the NUL, the NUL itself and the 12 after it;
  // built from the literal alone, the string would stop at 15 and be an ordinary private-host URL.
  WriteFile(kMaster, with_host);
  EXPECT_EQ(Decide(cut).outcome, Outcome::kUndecided);
  // No reason at all, unlike the "bad-url" of the undecided row: that one comes with an answer
  // from the library, and here there was none.
  EXPECT_FALSE(Decide(cut).reason.has_value());
  EXPECT_EQ(NeedsProxy(cut), std::nullopt);
  EXPECT_EQ(ProxyAddressFor(cut), std::nullopt);
}

TEST_F(Wrapper, EditSavesOnceAndTellsWhatChanged) {
  WriteFile(kMaster, "http_host=h\nproxy_pwd=old\n", 0600);
  Edit edit;
  // Three kinds of setting at once: a value equal to the one in the file, which must not be
  // reported, a changed one, and a key the file lacks. Setting proxy_pwd again below replaces
  // "first" but keeps its place ahead of http_port in the result.
  edit.Set("http_host", "h").Set("proxy_pwd", "first").Set("http_port", "3128");
  edit.Set("proxy_pwd", "second");
  EXPECT_EQ(edit.DryRun(), (std::vector<std::string>{"proxy_pwd", "http_port"}));
  // The dry run names the same keys as Apply but must leave the file's bytes alone.
  EXPECT_EQ(ReadFile(kMaster), "http_host=h\nproxy_pwd=old\n");
  EXPECT_EQ(edit.Apply(), (std::vector<std::string>{"proxy_pwd", "http_port"}));
  EXPECT_EQ(ReadFile(kMaster), "http_host=h\nproxy_pwd=second\nhttp_port=3128\n");
  // An empty list means success with nothing left to change; a failure would be nullopt, as for
  // the bad edit below.
  EXPECT_EQ(edit.Apply(), std::vector<std::string>{});

  Edit bad;
  bad.Set("http_host", "h").Set("no_such_key", "x");
  // Cleared first so that an EINVAL left by an earlier call cannot satisfy the check. One unknown
  // key fails the whole edit, though the other setting is valid.
  errno = 0;
  EXPECT_EQ(bad.Apply(), std::nullopt);
  EXPECT_EQ(errno, EINVAL);

  std::optional<ZANT_PROXY_FILE_STATE> state = FileState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->nMaster, ZANT_PROXY_MASTER_READABLE);
  EXPECT_EQ(state->nCopy, ZANT_PROXY_COPY_CURRENT);
}

}  // namespace
}  // namespace e2e
}  // namespace zantproxy
