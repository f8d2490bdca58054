/*
 * Renders one decision reason, a code with its list of facts, either as an English clause or as a
 * JSON object. The words are chosen by comparing the code with the known keywords, and small
 * helpers fill in the facts. A code without its own wording still comes out, as the plain code and
 * its facts. The JSON form does not look at the code at all: it goes through the facts and gives a
 * few keys a richer type than string.
 */
#include "reason_text.h"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantproxy::tool {
namespace {

// A missing fact shows as "?", so that a reason lacking one still gives a readable clause.
std::string FactOf(const Reason& r, std::string_view key) { return r.Fact(key).value_or("?"); }

// Gives the code followed by " key=value" for each fact, in the order they are held.
std::string Line(const Reason& r) {
  std::string out = r.code;
  for (const auto& [key, value] : r.facts) out += " " + key + "=" + value;
  return out;
}

// "<address>", or "<address> (<mapped>)" for an IPv4-mapped one, which was
// judged as the IPv4 address it maps.
std::string Address(const Reason& r) {
  std::string out = FactOf(r, "address");
  if (std::optional<std::string> v4 = r.Fact("mapped")) out += " (" + *v4 + ")";
  return out;
}

std::string InRange(const Reason& r, const char* kind) {
  return Address(r) + " is in the " + kind + " range " + FactOf(r, "range");
}

// An interface name as the kernel gave it, from the library's \xHH
// escapes: the output escapes it again as it escapes every name.
std::string Unescaped(const std::string& name) {
  auto digit = [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - '0'; };
  // Only lower-case digits count, and digit relies on this check having passed. An escape with
  // upper-case letters is copied as it stands.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The bound makes sure that all four characters of the escape are there before they are read.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) &&
        hex(name[i + 3])) {
      // "\x41" gives 4 * 16 + 1 = 65, the letter A. Adding 3 here and 1 in the loop skips the four
      // characters.
      out += static_cast<char>(digit(name[i + 2]) * 16 + digit(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string Listed(std::string list) {
  // Stepping by 2 passes the comma just written and its space; otherwise the same comma would be
  // found again without end. "a,b" becomes "a, b".
  for (size_t at = 0; (at = list.find(',', at)) != std::string::npos; at += 2)
    list.replace(at, 1, ", ");
  return list;
}

}  // namespace

std::string ReasonWords(const Reason& r) {
  const std::string& c = r.code;
  if (c == "proxy-off") return "the proxy is off";
  if (c == "bypass-off") return "bypass is off";
  if (c == "bad-url") return "the URL's host cannot be told";
  if (c == "no-host") return "the URL has no host";
  if (c == "unresolved") return "the host does not resolve (" + FactOf(r, "error") + ")";
  if (c == "interfaces-failed") {
    // The error is optional here, so it is left out when missing instead of shown as "?".
    std::optional<std::string> error = r.Fact("error");
    return "the network interfaces cannot be listed" + (error ? " (" + *error + ")" : "");
  }
  if (c == "private-range") return InRange(r, "private");
  if (c == "loopback-range") return InRange(r, "loopback");
  if (c == "link-local-range") return InRange(r, "link-local");
  if (c == "local-ipv6") return InRange(r, "local IPv6");
  if (c == "ipv6-loopback") return Address(r) + " is this machine";
  if (c == "interface-subnet") {
    std::string out = Address(r) + " is in the subnet " + FactOf(r, "subnet") + " of interface " +
                      Unescaped(FactOf(r, "interface"));
    // The label is looked at only inside the own address's parentheses; without "own" it is not
    // printed.
    if (std::optional<std::string> own = r.Fact("own")) {
      out += " (its address " + *own;
      if (std::optional<std::string> label = r.Fact("label")) out += ", " + Unescaped(*label);
      out += ")";
    }
    return out;
  }
  if (c == "public") {
    std::string out = "every address is public (" + Listed(FactOf(r, "addresses"));
    if (std::optional<std::string> more = r.Fact("more")) out += " and " + *more + " more";
    return out + ")";
  }
  if (c == "undecidable-address")
    return "an address of family " + FactOf(r, "family") + " (" + FactOf(r, "length") +
           " bytes) cannot be judged";
  if (c == "exception") {
    // The host is named if the reason has one, then the address, and failing both the words "the
    // host".
    std::string what = r.Fact("host").value_or(r.Fact("address") ? Address(r) : "the host");
    return what + " matches the exception " + FactOf(r, "entry");
  }
  if (c == "config-unreadable")
    return "the configuration cannot be read (" + FactOf(r, "error") + ")";
  return Line(r);
}

Json ReasonObject(const Reason& r) {
  Json out = {{"code", r.code}};
  for (const auto& [key, value] : r.facts) {
    if (key == "addresses") {
      Json list = Json::array();
      // For "a,b" from goes 0, 2, 4 and stops past the length 3. The test is <= so that an empty
      // value gives one empty string.
      for (size_t from = 0, to; from <= value.size(); from = to + 1) {
        to = value.find(',', from);
        if (to == std::string::npos) to = value.size();
        list.push_back(value.substr(from, to - from));
      }
      out[key.c_str()] = std::move(list);
    } else if (key == "interface") {
      out[key.c_str()] = InterfaceNameJson(Unescaped(value));
    } else if (key == "more" || key == "family" || key == "length") {
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      // The number is used only if strtoll consumed the whole value; something like "12x" or an
      // empty value stays a string.
      out[key.c_str()] = !value.empty() && *end == '\0' ? Json(n) : Json(value);
    } else {
      out[key.c_str()] = value;
    }
  }
  return out;
}

}  // namespace zantproxy::tool
