// What the tool prints, and how text that comes from the configuration is
// made safe to print.
#pragma once

#include <string.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace zantproxy::tool {

// Text from the configuration as it is printed in text output: a backslash
// as "\\", line feed, carriage return and tab as "\n", "\r", "\t", and every
// other byte of a control character (C0, DEL, C1), of a bidirectional
// control (U+202A to U+202E, U+2066 to U+2069) or of no valid UTF-8 sequence
// as "\xHH". Everything else passes unchanged, so the output is never read
// by a terminal as a command or shown in another order, and can be turned
// back into the bytes.
std::string Escaped(std::string_view text);
void PrintEscaped(std::string_view text);  // on stdout

// 'word', escaped, for messages.
std::string Quoted(std::string_view word);
// "a, b, c".
std::string JoinWords(const std::vector<std::string>& words);

// Memory that is wiped before it is freed, for the JSON values, which may
// hold the password: every string, node and grown-out array of one is then
// wiped however the command ends.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    ::explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
  friend bool operator!=(const WipingAllocator&, const WipingAllocator&) { return false; }
};

// Keys in the order given, as nlohmann::ordered_json.
using Json =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector,
                         std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>,
                         bool, std::int64_t, std::uint64_t, double, WipingAllocator>;

// How a command prints JSON: not at all, on one line, or indented.
enum class JsonForm { kNone, kShort, kPretty };

// --json[=short|pretty] of a command: a bare --json is short, so that what
// scripts wrote before the forms existed keeps working. A word that is no
// form is a usage error of ours, reported before the command runs.
class JsonOption {
 public:
  void AddTo(CLI::App* command, const std::string& description);
  JsonForm form() const;
  bool on() const { return form() != JsonForm::kNone; }

 private:
  std::string word_;
};

// An interface name as every command's JSON gives it (interfaces, check):
// the kernel's bytes as they are, which PrintJson escapes like any text;
// never the \xHH escapes of the library's reason line.
Json InterfaceNameJson(std::string_view kernel_name);

// Prints value as JSON on stdout, in form (one line unless kPretty): ASCII
// only (everything else, DEL and the other controls included, as \u
// escapes), each byte of no valid UTF-8 sequence as one U+FFFD. No copy of
// its strings is made.
void PrintJson(const Json& value, JsonForm form = JsonForm::kShort);

// "zantproxy: message" on stderr; each returns its exit status.
int UsageError(const std::string& message);  // kUsage
int Failure(const std::string& message);     // kFailed
void Note(const std::string& message);

// The one-line message for a command line that CLI11 rejected.
std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error);

// Readies the standard streams; called first thing. A descriptor 0, 1 or 2
// that is closed is held on /dev/null, opened the way that fails (stdout
// and stderr for reading, stdin for writing): left free, its number would
// go to the next file or socket the library opens (the socket of the system
// log stays open), and what the tool prints would land there. A write to a
// pipe that nobody reads fails with EPIPE, and one past the file size limit
// with EFBIG, instead of killing the tool unheard. stdout gets a buffer of
// the tool's own, so that what passed through it (a password, for one) can
// be wiped.
void StartOutput();
// Tells FinishOutput that the command has changed the configuration, so that
// a report it cannot write does not pass for a failure to change it.
void MarkSaved();
// Flushes stdout and wipes its buffer and the vector registers; a failed
// write turns status kOk into kFailed, or after MarkSaved into
// kSavedUnreported with a word on stderr that the settings were saved.
// Called once, on the way out, whatever the command's outcome.
int FinishOutput(int status);
// A program's whole life between StartOutput and FinishOutput: run's status,
// or a failure for an exception it let out.
int RunProgram(int (*run)(int, char**), int argc, char** argv);

}  // namespace zantproxy::tool
