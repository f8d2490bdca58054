/*
 * Goes through a configuration text line by line and tells a person where the library would ignore
 * or misread what they wrote. CheckConfig hands each numbered line to a Checker, which judges it
 * at once and remembers the lines and last value of each owned key. Finish then adds what only the
 * whole text shows, a repeated key or an empty host while the proxy is on, and sorts by line.
 * Lines must come in order from 1, and Finish comes once, at the end, because it moves the
 * problems out.
 */
#include "record/config_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "conf/config_text.h"
#include "net/bypass_hosts.h"
#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

using keys::Form;
using Rule = keys::OwnedKey;

constexpr auto& kRules = keys::kOwned;

// A name not in the table gives kRules.size(), one past the end, which the static_assert below
// turns into a build error for the two indexes it tests.
constexpr size_t IndexOf(std::string_view name) {
  for (size_t i = 0; i < kRules.size(); ++i)
    if (kRules[i].key.name == name) return i;
  return kRules.size();
}
constexpr size_t kProxyRule = IndexOf(keys::kSwitches[0].name);
constexpr size_t kAdvRule = IndexOf(keys::kSwitches[1].name);
constexpr size_t kHttpHostRule = IndexOf(keys::kHttpServer.host.name);
constexpr size_t kHttpsHostRule = IndexOf(keys::kHttpsServer.host.name);
static_assert(kHttpsHostRule < kRules.size() && kAdvRule < kRules.size());

// Where a host's port goes.
std::string PortKeyOf(const Rule& host) {
  return std::string(host.key.name == keys::kHttpServer.host.name ? keys::kHttpServer.port.name
                                                                  : keys::kHttpsServer.port.name);
}

// A slip of the hand: at most this many letters added, dropped, changed or
// swapped.
constexpr size_t kMaxSlips = 2;
// Values are shown this long at most: a hostile file makes no huge report.
constexpr size_t kShownMax = 64;
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Gives a view into s, not a copy; an all-blank s comes back empty. A carriage return is no blank
// here, so callers take it off themselves.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsOff(std::string_view value) { return Lower(value) == keys::kOff; }

// The optimal string alignment distance of a and b, or more than limit.
size_t Distance(std::string_view a, std::string_view b, size_t limit) {
  // The difference in length is the least number of letters to add or drop, so the table can be
  // spared: lengths 4 and 7 with limit 2 give 3 at once.
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  // Three rows of the table are enough: before is row i - 2, which only a swap looks at, last is
  // row i - 1, and row is the one being filled.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Row 0: j letters are added to reach the first j of b from nothing.
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of dropping a letter of a, adding one of b, and changing one into the other,
      // which is free when they are equal.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // Two neighbours swapped are one slip, not two changes: for "prot" against "port", at i = j
      // = 3, before[1] is 0 and the cell becomes 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // Afterwards last is the row just filled and before the one above it; row gets the oldest,
    // whose cells are all overwritten in the next round.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

// An exact match, letter case included. The pointer goes into kRules itself, which Entry needs to
// work out the index.
const Rule* Owned(std::string_view key) {
  for (const Rule& r : kRules)
    if (r.key.name == key) return &r;
  return nullptr;
}

// The owned key that word is a slip away from, in any letter case.
const Rule* Resembled(std::string_view word) {
  const std::string lower = Lower(word);
  const Rule* best = nullptr;
  // One above the limit, so only distances 0 to 2 can win; with the strict comparison below, the
  // earlier key in the table wins a tie.
  size_t best_distance = kMaxSlips + 1;
  for (const Rule& r : kRules) {
    size_t d = Distance(lower, r.key.name, kMaxSlips);
    if (d < best_distance) best = &r, best_distance = d;
  }
  return best;
}

std::string Shown(std::string_view value) {
  if (value.size() <= kShownMax) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kShownMax)) + "...'";
}

bool IsControl(char c) {
  // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
  // without this cast.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Why a host that is no IsExportableHost cannot be used.
std::string HostProblem(const Rule& rule, std::string_view host) {
  const std::string shown = std::string(rule.key.name) + " " + Shown(host);
  std::string_view trimmed = Trimmed(host);
  // Reported first because the blanks are then the only thing wrong; a host that is also bad
  // inside goes on to the tests below.
  if (trimmed != host && IsExportableHost(trimmed))
    return "blanks around the value of " + std::string(rule.key.name) +
           ", which the library keeps: no client can use the host";
  if (host.find("://") != std::string_view::npos)
    return shown + " is a URL: give the host alone, and its port in " +
           std::string(PortKeyOf(rule));
  // Exactly one colon with a usable host before it, as in "proxy:8080". A mistyped IPv6 address
  // with several colons is not taken for a host and port.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(':') == colon &&
      IsExportableHost(host.substr(0, colon)))
    return shown + " holds a port: give the host alone, and the port in " +
           std::string(PortKeyOf(rule));
  if (std::any_of(host.begin(), host.end(), IsControl)) return shown + " holds a control character";
  if (std::any_of(host.begin(), host.end(), IsBlank)) return shown + " holds a blank";
  return shown + " is neither a name of letters, digits, '-', '.', '_' and '~' nor an IPv6 address";
}

std::optional<std::string> SwitchProblem(const Rule& rule, std::string_view value) {
  if (keys::IsOn(value) || IsOff(value)) return std::nullopt;
  const std::string name(rule.key.name);
  std::string_view trimmed = Trimmed(value);
  if (keys::IsOn(trimmed) || IsOff(trimmed))
    return "blanks around the value of " + name + ", which the library keeps: it reads " + name +
           " as off";
  // An empty entry is not the same as a missing one, which takes the value in absent; the addition
  // appears just where removing the line would turn the switch on.
  if (value.empty()) {
    std::string out = name + " is empty, which the library reads as off";
    if (keys::IsOn(rule.key.absent)) out += " (left out, it would be on)";
    return out;
  }
  return name + " is " + Shown(value) + ", which the library reads as off: it takes " + keys::kOn +
         " (in any letter case) for on and " + keys::kOff + " for off";
}

std::optional<std::string> PortProblem(const Rule& rule, std::string_view port) {
  // An empty port is the client strings' own default.
  if (port.empty() || IsPortNumber(port)) return std::nullopt;
  const std::string name(rule.key.name);
  std::string_view trimmed = Trimmed(port);
  if (trimmed != port && IsPortNumber(trimmed))
    return "blanks around the value of " + name + ", which the library keeps: no client can use " +
           "the port";
  // Digits only and still refused, such as 0 or 70000. The port cannot be empty here, or all_of
  // would hold for it too.
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return name + " " + Shown(port) + " is out of the port range 1 to 65535";
  return name + " " + Shown(port) + " is not a port number from 1 to 65535";
}

std::optional<std::string> ValueProblem(const Rule& rule, std::string_view value) {
  // With no default label, a compiler can warn of a Form that has no case; the return after the
  // switch serves values outside the enumerators.
  switch (rule.form) {
    case Form::kSwitch:
      return SwitchProblem(rule, value);
    case Form::kHost:
      // An empty host is no problem by itself: whether it matters depends on the switches, which
      // Finish looks at once all lines are in.
      if (value.empty() || IsExportableHost(value)) return std::nullopt;
      return HostProblem(rule, value);
    case Form::kPort:
      return PortProblem(rule, value);
    case Form::kText:
    case Form::kSecret:
    case Form::kHostList:  // entry by entry, in ListProblems
      return std::nullopt;
  }
  return std::nullopt;
}

// Each entry of an exceptions list that the decision ignores, and why.
std::vector<std::string> ListProblems(const Rule& rule, std::string_view list) {
  std::vector<std::string> out;
  // Entry calls this for every owned key, so the other forms simply yield nothing.
  if (rule.form != Form::kHostList) return out;
  ForEachBypassEntry(list, [&](const BypassEntry& e, const BypassRule* r) {
    if (r == nullptr)
      out.push_back(std::string(rule.key.name) + " entry " + Shown(e.text) + ": " + e.problem +
                    "; the decision ignores it");
  });
  return out;
}

// Keeps views of the values rather than copies, so the text behind the lines must stay alive until
// Finish has returned.
class Checker {
 public:
  void Line(size_t n, const ConfigLine& l) {
    std::string_view body = l.raw;
    // The last line of a text may have no line feed.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    // What the reader takes of the line: up to a NUL byte.
    std::string_view read = body.substr(0, body.find('\0'));
    const std::string key = l.entry ? std::string(l.key) : std::string();
    // The return skips all further checks and leaves the line unrecorded, so Finish treats its key
    // as not given here, just as the library does.
    if (n == 1 && read.starts_with(kByteOrderMark)) {
      std::string out =
          "the file starts with a byte-order mark, which the library reads as part "
          "of the first key";
      if (l.entry && Owned(Trimmed(l.key.substr(kByteOrderMark.size()))))
        out += ": it ignores the line";
      Add(n, key, out);
      return;
    }
    // Without a NUL byte, find gives npos and read is the whole body, so the sizes differ only
    // when there is one.
    if (read.size() != body.size())
      Add(n, key, "the line holds a NUL byte: the library reads it only up to there");
    // Looks at the first carriage return only. One at the very end is left to Entry and NoEntry,
    // which treat it as a DOS line end.
    size_t cr = read.find('\r');
    if (cr != std::string_view::npos && cr + 1 != read.size())
      Add(n, key,
          "the line holds a carriage return before its end: the library ends lines only at "
          "line feeds");
    if (l.entry)
      Entry(n, l.key, l.value);
    else
      NoEntry(n, read);
  }

  std::vector<ConfigProblem> Finish() {
    for (size_t i = 0; i < kRules.size(); ++i) {
      const std::vector<size_t>& at = lines_[i];
      for (size_t k = 0; k + 1 < at.size(); ++k)
        Add(at[k], std::string(kRules[i].key.name),
            std::string(kRules[i].key.name) + " is given again on line " +
                std::to_string(at.back()) + ": the library takes the last one");
    }
    if (keys::IsOn(Value(kProxyRule))) {
      // The HTTPS host counts only with the second switch on as well; without it, WriteProxyAddr
      // gives every client the HTTP server.
      EmptyHost(kHttpHostRule, "clients are given no proxy");
      if (keys::IsOn(Value(kAdvRule)))
        EmptyHost(kHttpsHostRule, "HTTPS clients are given no proxy");
    }
    // The problems added above come after those of the line checks, hence the sort; being stable,
    // it keeps the order of finding within one line.
    std::stable_sort(
        problems_.begin(), problems_.end(),
        [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    return std::move(problems_);
  }

 private:
  void Add(size_t n, std::string key, std::string problem) {
    problems_.push_back({n, std::move(key), std::move(problem)});
  }

  void Entry(size_t n, std::string_view key, std::string_view value) {
    const Rule* rule = Owned(key);
    if (rule == nullptr) {
      // A key that is not owned may well belong to another program, so it is passed over in
      // silence unless it comes close to an owned one.
      std::string_view trimmed = Trimmed(key);
      // Commented out, as many edit their files.
      if (trimmed.starts_with('#')) return;
      if (const Rule* r = Owned(trimmed))
        Add(n, std::string(key),
            "blanks around the key " + std::string(r->key.name) + ": the library reads " +
                Shown(key) + " as another program's key and ignores the line");
      else if (const Rule* similar = Resembled(trimmed))
        Add(n, std::string(key),
            "unknown key " + Shown(key) + ", perhaps " + std::string(similar->key.name) +
                ": the library ignores the line");
      return;
    }
    // The position in kRules also indexes lines_ and values_.
    const size_t i = static_cast<size_t>(rule - kRules.data());
    lines_[i].push_back(n);
    // Replaces the value of an earlier entry, and is stored before the carriage return comes off:
    // Finish has to judge what the library reads, not what was meant.
    values_[i] = value;
    if (value.ends_with('\r')) {
      std::string out =
          "the line ends in a carriage return (a DOS line end), which the library keeps in the "
          "value of " +
          std::string(key);
      if (rule->form == Form::kSwitch) out += ": it reads the switch as off";
      Add(n, std::string(key), out);
      // Already reported, so the checks below see the value without it; otherwise a good host or
      // port would draw a second complaint about the same byte.
      value.remove_suffix(1);
    }
    if (std::optional<std::string> why = ValueProblem(*rule, value)) Add(n, std::string(key), *why);
    for (std::string& why : ListProblems(*rule, value)) Add(n, std::string(key), std::move(why));
  }

  void NoEntry(size_t n, std::string_view read) {
    // The library ignores this line anyway, so a DOS line end is not worth a report. Left on, it
    // would make a blank line look like text.
    if (read.ends_with('\r')) read.remove_suffix(1);
    std::string_view text = Trimmed(read);
    if (text.empty() || text.starts_with('#')) return;
    std::string out = "no '=': the library ignores the line";
    // Only the first word is compared, up to a blank or colon, so a line written as "key: value"
    // still finds the key it was meant for.
    if (const Rule* r = Resembled(text.substr(0, text.find_first_of(" \t:"))))
      out += " (meant for " + std::string(r->key.name) + "?)";
    Add(n, "", out);
  }

  // The value the library reads for a rule: its last entry's, as it stands.
  std::string_view Value(size_t i) const {
    // lines_ decides, not values_: the view is empty both for a key never given and for one given
    // with an empty value.
    return lines_[i].empty() ? kRules[i].key.absent : values_[i];
  }

  void EmptyHost(size_t host, const char* consequence) {
    if (!Value(host).empty()) return;
    const std::string name(kRules[host].key.name);
    // Where the writer would put the host: its line, or the switch's.
    size_t line = !lines_[host].empty() ? lines_[host].back() : lines_[kProxyRule].back();
    std::string key = !lines_[host].empty() ? name : std::string(kRules[kProxyRule].key.name);
    if (host == kHttpsHostRule && lines_[host].empty()) {
      line = lines_[kAdvRule].back();
      key = kRules[kAdvRule].key.name;
    }
    Add(line, key, "the proxy is on but " + name + " is empty: " + consequence);
  }

  std::vector<ConfigProblem> problems_;
  // Each list is in ascending order because lines arrive in order, so back() is the entry that the
  // library takes.
  std::array<std::vector<size_t>, kRules.size()> lines_;
  std::array<std::string_view, kRules.size()> values_;
};

// The host without the brackets an IPv6 address may have been given in.
std::string_view Unbracketed(std::string_view host) {
  // "[::1]" gives "::1". "[]" gives an empty text, which IsIpv6 refuses; the size test also keeps
  // front() and back() off an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

bool IsIpv6(std::string_view text) {
  // INET6_ADDRSTRLEN counts the closing NUL, so a text of that length is already too long.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  // inet_pton needs a NUL at the end, which a view does not promise.
  std::string copy(text);
  in6_addr a;
  return ::inet_pton(AF_INET6, copy.c_str(), &a) == 1;
}

}  // namespace

std::vector<ConfigProblem> CheckConfig(std::string_view text) {
  Checker checker;
  size_t n = 0;
  // Counted up before the call, so the first line is 1, as the byte-order mark test expects.
  ForEachLine(text, [&](const ConfigLine& l) { checker.Line(++n, l); });
  return checker.Finish();
}

// These characters stand in a URL without percent-encoding. The ranges are spelled out so that no
// locale can widen them.
bool IsUnreserved(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsExportableHost(std::string_view host) {
  if (host.empty()) return false;
  // A colon or an opening bracket leaves only an IPv6 address: "::1" and "[::1]" pass,
  // "proxy:8080" and "[proxy]" do not.
  if (host.find(':') != std::string_view::npos || host.front() == '[')
    return IsIpv6(Unbracketed(host));
  for (char c : host)
    if (!IsUnreserved(c)) return false;
  return true;
}

bool IsPortNumber(std::string_view port) noexcept {
  // Five digits reach 99999 at most, so value cannot overflow before the range test. Leading zeros
  // pass within that length: "00080" is 80.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace zantproxy::core
