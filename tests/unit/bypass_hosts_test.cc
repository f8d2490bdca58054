/*
 * Checks how a comma-separated bypass list is parsed and which of its entries is named as holding
 * for a host. Parse gathers what ForEachBypassEntry reports, accepted rules apart from refused
 * entries. Holding then groups the rules, looks the host up and turns the rule it finds back into
 * the text of its entry. Expectations are therefore mostly entries as written in the list, so the
 * tests pass the same list to both helpers.
 */
#include "net/bypass_hosts.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantproxy::core {
namespace {

// An entry lands in one vector or the other, each in the order reported. Indexes do not line up
// between the two.
struct Parsed {
  std::vector<BypassRule> rules;
  std::vector<std::string> problems;  // "entry: problem"
};

Parsed Parse(std::string_view list) {
  Parsed out;
  // A null rule marks a refused entry, and only then is e.problem read.
  ForEachBypassEntry(list, [&](const BypassEntry& e, const BypassRule* r) {
    if (r != nullptr) {
      out.rules.push_back(*r);
    } else {
      out.problems.push_back(std::string(e.text) + ": " + e.problem);
    }
  });
  return out;
}

// The entry that holds for host: a name as the URL names it, or an address
// (tried by name first, as the decision does, then as an address).
std::string Holding(std::string_view list, Parsed p, const std::string& host) {
  // p is this call's own copy, so tests can reuse one Parsed for many lookups without one
  // affecting the next.
  BypassHosts hosts(list, p.rules, GroupBypassRules(p.rules));
  const BypassRule* r = hosts.MatchName(host);
  in_addr v4;
  in6_addr v6;
  if (r == nullptr && inet_pton(AF_INET, host.c_str(), &v4) == 1) r = hosts.Match(v4);
  if (r == nullptr && inet_pton(AF_INET6, host.c_str(), &v6) == 1) r = hosts.Match(v6);
  return r == nullptr ? "" : std::string(hosts.EntryOf(*r));
}

// A leading "." or "*." covers the domain itself and all names below it, but only at a dot:
// "a.b.Corp.Example" holds and "xcorp.example" does not. Case is ignored and one trailing dot of
// the host is dropped, so "host.example.." still fails.
TEST(BypassHosts, EachFormHoldsForItsHostsAlone) {
  const std::string list =
      " host.example ,.corp.example,\t*.Lab.Example., 10.20.0.0/16,fd00:1::/64, 192.0.2.5 ,"
      "[2001:db8::5],10.30.1.200/24,[fd00:2::]/32,0.0.0.0/32";
  Parsed p = Parse(list);
  // Checked first, since a refused entry would otherwise show up below only as a host that nothing
  // holds for.
  EXPECT_TRUE(p.problems.empty()) << ::testing::PrintToString(p.problems);
  struct Case {
    const char* host;
    const char* entry;  // "" for none
  } cases[] = {
      {"host.example", "host.example"},
      {"HOST.Example.", "host.example"},
      {"www.host.example", ""},
      {"host.example..", ""},
      {"xhost.example", ""},
      {"corp.example", ".corp.example"},
      {"a.b.Corp.Example", ".corp.example"},
      {"xcorp.example", ""},
      {"corp.example.org", ""},
      {"lab.example", "*.Lab.Example."},
      {"pc1.lab.example.", "*.Lab.Example."},
      {"", ""},
      {".", ""},
      {"10.20.255.1", "10.20.0.0/16"},
      {"10.21.0.1", ""},
      {"192.0.2.5", "192.0.2.5"},
      {"192.0.2.6", ""},
      {"10.30.1.7", "10.30.1.200/24"},  // host bits of the entry ignored
      {"10.30.2.7", ""},
      {"fd00:1::abcd", "fd00:1::/64"},
      {"fd00:1:0:1::1", ""},
      {"2001:db8::5", "[2001:db8::5]"},
      {"2001:db8::6", ""},
      {"fd00:2:ffff::1", "[fd00:2::]/32"},
      {"::ffff:192.0.2.5", "192.0.2.5"},  // the IPv4 host behind a mapped address
      {"::ffff:10.20.1.1", "10.20.0.0/16"},
      {"0.0.0.0", "0.0.0.0/32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Holding(list, p, c.host), c.entry);
  }
}

// Grouped by kind, the first entry of a kind that holds is still the one
// named.
TEST(BypassHosts, TheFirstEntryThatHoldsIsNamed) {
  const std::string list = "a.example, 10.0.0.0/8, .example, [fd00::1], 10.1.0.0/16, fd00::/8";
  Parsed p = Parse(list);
  EXPECT_EQ(Holding(list, p, "a.example"), "a.example");
  EXPECT_EQ(Holding(list, p, "b.example"), ".example");
  EXPECT_EQ(Holding(list, p, "10.1.2.3"), "10.0.0.0/8");
  EXPECT_EQ(Holding(list, p, "fd00::1"), "[fd00::1]");
  EXPECT_EQ(Holding(list, p, "fd00::2"), "fd00::/8");
  EXPECT_EQ(Holding(list, p, "::ffff:10.1.0.1"), "10.0.0.0/8");
}

// An IPv4-mapped address is the IPv4 host inside, whichever side writes it
// mapped: one connection, one answer. A wider IPv6 range that happens to
// cover the mapped block stays an IPv6 range.
TEST(BypassHosts, AMappedAddressIsItsIpv4Address) {
  struct Case {
    const char* entry;
    const char* host;
    bool holds;
  } cases[] = {
      {"[::ffff:10.0.0.1]", "10.0.0.1", true},
      {"[::ffff:10.0.0.1]", "::ffff:10.0.0.1", true},
      {"::ffff:a00:1", "10.0.0.1", true},
      {"[::ffff:10.0.0.1]/128", "10.0.0.1", true},
      {"[::ffff:10.0.0.1]", "10.0.0.2", false},
      {"::ffff:10.0.0.0/104", "10.0.0.5", true},
      {"::ffff:10.0.0.0/104", "0:0:0:0:0:ffff:a09:909", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"::ffff:0:0/96", "192.0.2.1", true},
      {"10.0.0.1", "::ffff:10.0.0.1", true},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"::/0", "2001:db8::1", true},
      {"::/0", "10.0.0.1", false},
      {"::/0", "::ffff:10.0.0.1", false},
      {"::ffff:0:0/95", "10.0.0.1", false},
      {"::10.0.0.1", "10.0.0.1", false},  // IPv4-compatible: another address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " for " + c.host);
    Parsed p = Parse(c.entry);
    // Without this, a refused entry would pass the cases that expect no match.
    ASSERT_EQ(p.rules.size(), 1u);
    EXPECT_EQ(Holding(c.entry, p, c.host), c.holds ? c.entry : "");
  }
  // Grouped with the IPv4 rules, a mapped entry keeps its place in the list.
  const std::string list = "10.0.0.0/8, [::ffff:10.1.0.0]/112, 10.1.0.0/16";
  Parsed p = Parse(list);
  EXPECT_EQ(Holding(list, p, "10.1.2.3"), "10.0.0.0/8");
  const std::string reversed = "[::ffff:10.1.0.0]/112, 10.0.0.0/8";
  EXPECT_EQ(Holding(reversed, Parse(reversed), "10.1.2.3"), "[::ffff:10.1.0.0]/112");
  BypassRule rule;
  // nullptr means the entry was accepted. The rule is read directly because a lookup would not
  // show the stored kind and prefix.
  ASSERT_EQ(ParseBypassEntry("::ffff:10.0.0.0/104", 0, rule), nullptr);
  EXPECT_EQ(rule.kind, BypassRule::Kind::kIpv4);
  EXPECT_EQ(rule.prefix, 8);
}

// Entries made of numbers and dots are judged as IPv4 addresses, so "10.20" is not taken for a
// host name. "[::1]:" has no digits after the colon and is reported as a bad address, not as a
// port.
TEST(BypassHosts, AnEntryOfNoFormIsReportedAndTheRestStillHolds) {
  struct Case {
    const char* entry;
    const char* problem;
  } cases[] = {
      {"*", "not a host name"},
      {"*.", "not a host name"},
      {".", "not a host name"},
      {"*corp.example", "not a host name"},
      {"a..b", "not a host name"},
      {"host name", "not a host name"},
      {"host.example:8080", "a port"},
      {"192.0.2.1:80", "a port"},
      {"[2001:db8::1]:8080", "a port"},
      {"[::1]:", "not an IPv6 address"},
      {"http://host.example", "a URL"},
      {"fd00::1:2::3", "not an IPv6 address"},
      {"10.20", "not an IPv4 address"},
      {"10.20.0.0.1", "not an IPv4 address"},
      {"256.1.1.1", "not an IPv4 address"},
      {"10.20.0.0/33", "from 0 to 32"},
      {"10.20.0.0/", "from 0 to 32"},
      {"10.20.0.0/ 16", "from 0 to 32"},
      {"10.20.0.0/16a", "from 0 to 32"},
      {"10.20.0.0/-1", "from 0 to 32"},
      {"fd00::/129", "from 0 to 128"},
      {"/16", "before the '/'"},
      {"corp.example/16", "before the '/'"},
      {"[10.0.0.1]", "not an IPv6 address"},
      {"[fd00::1", "not an IPv6 address"},
      {"fe80::1%eth0", "not an IPv6 address"},
      {"\xc3\xa9.example", "not a host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The bad entry sits between two good ones, so the lookups below show that parsing goes on
    // after it and keeps what came before.
    const std::string list = std::string("a.example, ") + c.entry + " ,192.0.2.1";
    Parsed p = Parse(list);
    // Must be ASSERT, as problems[0] is read next.
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_NE(p.problems[0].find(c.problem), std::string::npos) << p.problems[0];
    EXPECT_EQ(p.problems[0].find(c.entry), 0u) << "blanks around the entry stay out";
    EXPECT_EQ(Holding(list, p, "a.example"), "a.example");
    EXPECT_EQ(Holding(list, p, "192.0.2.1"), "192.0.2.1");
  }
}

TEST(BypassHosts, NamesAndEntriesHaveTheirLengthLimits) {
  const std::string label(63, 'a');
  // Three labels of 63, three dots and 61 more make 189 + 3 + 61 = 253, the longest name accepted.
  // The "*." in front does not count towards it.
  const std::string name = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(name.size(), 253u);
  EXPECT_TRUE(Parse("*." + name).problems.empty());
  // The last label grows only to 62, so it is the total of 254 that is refused.
  EXPECT_EQ(Parse(name + "b").problems.size(), 1u);
  // Only 70-odd bytes in total, so here the 64-byte label is at fault.
  EXPECT_EQ(Parse(std::string(64, 'a') + ".example").problems.size(), 1u);
  // Blanks are trimmed before any length is judged: 601 bytes shrink to "h".
  EXPECT_EQ(Parse(std::string(300, ' ') + "h" + std::string(300, '\t')).rules.size(), 1u);
}

TEST(BypassHosts, EmptyEntriesAreNoneAtAll) {
  for (const char* list : {"", ",", " , ,\t", ",a.example,,"}) {
    SCOPED_TRACE(list);
    Parsed p = Parse(list);
    EXPECT_TRUE(p.problems.empty());
    // The letter 'a' occurs only in the list with a real entry, which must give one rule; the
    // others give none.
    EXPECT_EQ(p.rules.size(), std::string_view(list).find('a') != std::string_view::npos ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zantproxy::core
