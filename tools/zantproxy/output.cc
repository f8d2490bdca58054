#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "platform/wiped_registers.h"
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

constexpr char kHex[] = "0123456789abcdef";

// The code point of a valid UTF-8 sequence, all of text.
unsigned CodePoint(std::string_view text) {
  static constexpr unsigned kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  unsigned cp = static_cast<unsigned char>(text[0]) & kLeadBits[text.size()];
  for (size_t k = 1; k < text.size(); ++k)
    cp = cp << 6 | (static_cast<unsigned char>(text[k]) & 0x3f);
  return cp;
}

// The embeddings, overrides and isolates, which make a terminal show the
// text around them in another order than it stands.
bool IsBidiControl(unsigned cp) {
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

void AppendHex(std::string& out, unsigned char c) {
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
    if (n == 0 || c1 || (n == 3 && IsBidiControl(CodePoint(text.substr(i, 3))))) {
      size_t bytes = n == 0 ? 1 : n;
      for (size_t k = 0; k < bytes; ++k) AppendHex(out, static_cast<unsigned char>(text[i + k]));
      i += bytes;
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

void PrintEscaped(std::string_view text) {
  std::string e = Escaped(text);
  std::fwrite(e.data(), 1, e.size(), stdout);
  WipeSecret(e);
}

std::string Quoted(std::string_view word) { return "'" + Escaped(word) + "'"; }

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

namespace {

// Writes text as a JSON string straight into stdout's buffer, which is
// wiped at the end; a serializer of a library would keep a copy of its own
// (nlohmann's, in a buffer on the stack). ASCII only: every other
// character as \uXXXX (a surrogate pair above U+FFFF), every byte of no
// valid UTF-8 sequence as U+FFFD, controls and DEL escaped.
void EmitString(std::string_view text) {
  auto u = [](unsigned cp) {
    std::fputs("\\u", stdout);
    for (int shift = 12; shift >= 0; shift -= 4) std::fputc(kHex[(cp >> shift) & 15], stdout);
  };
  std::fputc('"', stdout);
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      u(0xfffd);
      n = 1;
    } else if (n == 1) {
      switch (unsigned c = static_cast<unsigned char>(text[i])) {
        case '"':
        case '\\':
          std::fputc('\\', stdout);
          std::fputc(static_cast<int>(c), stdout);
          break;
        case '\n':
          std::fputs("\\n", stdout);
          break;
        case '\r':
          std::fputs("\\r", stdout);
          break;
        case '\t':
          std::fputs("\\t", stdout);
          break;
        default:
          if (c < 0x20 || c == 0x7f)
            u(c);
          else
            std::fputc(static_cast<int>(c), stdout);
      }
    } else {
      unsigned cp = CodePoint(text.substr(i, n));
      if (cp < 0x10000) {
        u(cp);
      } else {
        u(0xd800 + ((cp - 0x10000) >> 10));
        u(0xdc00 + ((cp - 0x10000) & 0x3ff));
      }
    }
    i += n;
  }
  std::fputc('"', stdout);
}

// indent < 0: all on one line; else the depth of value, two spaces a level.
void Emit(const Json& value, int indent) {
  if (value.is_string()) {
    EmitString(value.get_ref<const Json::string_t&>());
  } else if (value.is_array() || value.is_object()) {
    auto newline = [&](int depth) {
      if (indent < 0) return;
      std::fputc('\n', stdout);
      for (int i = 0; i < depth; ++i) std::fputs("  ", stdout);
    };
    std::fputc(value.is_array() ? '[' : '{', stdout);
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) std::fputc(',', stdout);
      first = false;
      newline(indent + 1);
      if (value.is_object()) {
        EmitString(key);
        std::fputs(indent < 0 ? ":" : ": ", stdout);
      }
      Emit(item, indent < 0 ? indent : indent + 1);
    }
    if (!first) newline(indent);
    std::fputc(value.is_array() ? ']' : '}', stdout);
  } else {
    // A number, a boolean or null: nothing secret.
    std::fputs(value.dump().c_str(), stdout);
  }
}

}  // namespace

Json InterfaceNameJson(std::string_view kernel_name) { return Json(kernel_name); }

void PrintJson(const Json& value, JsonForm form) {
  Emit(value, form == JsonForm::kPretty ? 0 : -1);
  std::fputc('\n', stdout);
}

namespace {

constexpr char kJsonForms[] = "short, pretty";

// --json{short} has CLI11 print the flag's default in the help as part of
// its name; the help shows --json[=FORM] instead.
class HelpFormat : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(opt, positional);
    size_t brace = name.find('{');
    if (brace == std::string::npos) return name;
    return name.substr(0, brace) + "[=" + opt->get_option_text() + "]";
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (CLI::Formatter::make_option_name(opt, false).find('{') != std::string::npos) return "";
    return CLI::Formatter::make_option_opts(opt);
  }
};

}  // namespace

void JsonOption::AddTo(CLI::App* command, const std::string& description) {
  static const auto format = std::make_shared<HelpFormat>();
  command->formatter(format);
  command->add_flag("--json{short}", word_, description + " (--json=pretty: indented)")
      ->option_text("short|pretty")
      ->check(CLI::Validator(
          [](std::string& word) {
            if (word == "short" || word == "pretty") return std::string();
            return "bad value " + Quoted(word) + " for --json (" + kJsonForms + ")";
          },
          ""));
}

JsonForm JsonOption::form() const {
  if (word_.empty()) return JsonForm::kNone;
  return word_ == "pretty" ? JsonForm::kPretty : JsonForm::kShort;
}

void Note(const std::string& message) { std::fprintf(stderr, "zantproxy: %s\n", message.c_str()); }

int UsageError(const std::string& message) {
  Note(message);
  return kUsage;
}

int Failure(const std::string& message) {
  Note(message);
  return kFailed;
}

namespace {

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(s->get_name());
  return names;
}

}  // namespace

std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error) {
  // The chosen command, and the one whose own words were left over: an
  // option given before the command is the program's, not the command's.
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  const CLI::App* owner = at;
  for (const CLI::App* a = &app; a != at; a = a->get_subcommands().front()) {
    if (!a->remaining(false).empty()) {
      owner = a;
      break;
    }
  }
  auto where = [&](const CLI::App* a) { return a == &app ? "" : " for '" + a->get_name() + "'"; };

  std::vector<std::string> rest = owner->remaining(false);
  bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  // With no command chosen, CLI11 reports the missing command before the unknown word.
  if (extras || (owner == &app && !rest.empty())) {
    std::string word = rest.empty() ? "" : rest.front();
    if (word.size() > 1 && word[0] == '-') {
      std::vector<std::string> names;
      for (const CLI::Option* o : owner->get_options())
        if (o->nonpositional()) names.push_back(o->get_name());
      return "unknown option " + Quoted(word) + where(owner) + " (" + JoinWords(names) + ")";
    }
    if (owner == &app)
      return "unknown command " + Quoted(word) + " (" + JoinWords(CommandNames(app)) + ")";
    return "unexpected argument " + Quoted(word) + where(owner);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && at == &app)
    return "a command is needed (" + JoinWords(CommandNames(app)) +
           "); 'zantproxy --help' says more";
  std::string text = error.what();
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // Our validators name the option and quote the word themselves.
    if (size_t colon = text.find(": "); colon != std::string::npos && text[0] == '-')
      return text.substr(colon + 2);
  }
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Escaped(text) + where(at);
}

void StartOutput() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Without close-on-exec: a child of the library finds the number held too.
    int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held >= 0 && held != fd) ::close(held);  // not the lowest free number after all
  }
  // A handler rather than SIG_IGN, which the library's children would inherit.
  // SIGXFSZ too: a save past the file size limit then fails with EFBIG and
  // says so, rather than killing the tool unheard (and dumping its memory,
  // the password with it).
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(sig, &action, nullptr);
  }
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
}

namespace {
bool saved = false;
}  // namespace

void MarkSaved() { saved = true; }

int FinishOutput(int status) {
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int err = errno;
  ::explicit_bzero(output_buffer, sizeof output_buffer);
  // Last, after every copy in memory has gone: what is in the registers
  // then came from the wiping or from texts without a secret.
  core::WipeRegisters();
  if (failed) {
    if (saved && status == kOk) {
      Failure(std::string("the settings were saved, but what changed cannot be written to standard "
                          "output: ") +
              std::strerror(err));
      return kSavedUnreported;
    }
    Failure(std::string("cannot write to standard output: ") + std::strerror(err));
    return status == kOk ? kFailed : status;
  }
  return status;
}

int RunProgram(int (*run)(int, char**), int argc, char** argv) {
  StartOutput();
  int status;
  // Caught here rather than left to terminate, which would skip the
  // destructors that wipe what the command held, and FinishOutput.
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    status = Failure("out of memory");
  } catch (const std::exception& e) {
    status = Failure(Escaped(e.what()));
  }
  return FinishOutput(status);
}

}  // namespace zantproxy::tool
