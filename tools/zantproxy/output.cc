#include "output.h"

#include <cerrno>
#include <cstring>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// Length of the valid UTF-8 sequence at the start of s, 0 when there is none.
size_t Utf8Length(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Room for a line or two of output; what passes through it is wiped at the end.
char output_buffer[BUFSIZ];

}  // namespace

std::string Escaped(std::string_view text) {
  // Room for the longest outcome, so that no copy is left behind by growing.
  std::string out;
  out.reserve(4 * text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = Utf8Length(text.substr(i));
    bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (n == 0 || c1) {
      for (size_t k = 0; k < (c1 ? 2 : 1); ++k)
        AppendHex(out, static_cast<unsigned char>(text[i + k]));
      i += c1 ? 2 : 1;
    } else if (c == '\\') {
      out += "\\\\", ++i;
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c < 0x20 || c == 0x7f) {
      AppendHex(out, c), ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void PrintEscaped(std::string_view text, std::FILE* to) {
  std::string e = Escaped(text);
  std::fwrite(e.data(), 1, e.size(), to);
  WipeSecret(e);
}

std::string Quoted(std::string_view word) { return "'" + Escaped(word) + "'"; }

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

namespace {

// The same bytes that Escaped shows as \xHH for lacking a valid UTF-8
// sequence, each as one U+FFFD.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(3 * text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Json Sanitized(const Json& value) {
  if (value.is_string()) return ValidUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(Sanitized(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[ValidUtf8(key)] = Sanitized(item);
    return out;
  }
  return value;
}

void WipeStrings(Json& value) {
  if (value.is_string()) {
    WipeSecret(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) WipeStrings(item);
  }
}

// The structure by hand, each scalar by nlohmann: a dump of the whole would
// grow one string through copies that could not be wiped.
void Emit(const Json& value) {
  if (value.is_array() || value.is_object()) {
    std::fputc(value.is_array() ? '[' : '{', stdout);
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) std::fputc(',', stdout);
      first = false;
      if (value.is_object()) {
        Emit(Json(key));
        std::fputc(':', stdout);
      }
      Emit(item);
    }
    std::fputc(value.is_array() ? ']' : '}', stdout);
    return;
  }
  // Valid UTF-8 by now; the handler only keeps dump from ever throwing.
  std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  WipeSecret(text);
}

}  // namespace

void PrintJson(Json& value) {
  Json valid = Sanitized(value);
  Emit(valid);
  std::fputc('\n', stdout);
  WipeStrings(valid);
  WipeStrings(value);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zantproxy: %s\n", message.c_str());
  return kUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "zantproxy: %s\n", message.c_str());
  return kFailed;
}

void Note(const std::string& message) { std::fprintf(stderr, "zantproxy: %s\n", message.c_str()); }

std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  std::string where = at == &app ? "" : " for '" + at->get_name() + "'";

  std::vector<std::string> rest = app.remaining(true);
  bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  // With no command chosen, CLI11 reports the missing command before the unknown word.
  if (extras || (at == &app && !rest.empty())) {
    std::string word = rest.empty() ? "" : rest.front();
    if (word.size() > 1 && word[0] == '-') {
      std::vector<std::string> names;
      for (const CLI::Option* o : at->get_options())
        if (o->nonpositional()) names.push_back(o->get_name());
      return "unknown option " + Quoted(word) + where + " (" + JoinWords(names) + ")";
    }
    if (at == &app) {
      std::vector<std::string> names;
      for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(s->get_name());
      return "unknown command " + Quoted(word) + " (" + JoinWords(names) + ")";
    }
    return "unexpected argument " + Quoted(word) + where;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && at == &app) {
    std::vector<std::string> names;
    for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
      names.push_back(s->get_name());
    return "a command is needed (" + JoinWords(names) + "); 'zantproxy --help' says more";
  }
  std::string text = error.what();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Escaped(text) + where;
}

void StartOutput() { std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer); }

int FinishOutput(int status) {
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int err = errno;
  ::explicit_bzero(output_buffer, sizeof output_buffer);
  if (failed) {
    Failure(std::string("cannot write to standard output: ") + std::strerror(err));
    return status == kOk ? kFailed : status;
  }
  return status;
}

}  // namespace zantproxy::tool
