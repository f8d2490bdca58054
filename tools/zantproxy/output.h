// What the tool prints, and how text that comes from the configuration is
// made safe to print.
#pragma once

#include <cstdio>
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

// Prints value as one line of JSON on stdout: ASCII only (everything else,
// DEL and the other controls included, as \u escapes), each byte of no
// valid UTF-8 sequence as one U+FFFD. The strings inside value are wiped
// afterwards, since they may hold the password; no copy of them is made.
using Json = nlohmann::ordered_json;
void PrintJson(Json& value);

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
// pipe that nobody reads fails with EPIPE instead of killing the tool
// unheard. stdout gets a buffer of the tool's own, so that what passed
// through it (a password, for one) can be wiped.
void StartOutput();
// Flushes stdout and wipes its buffer; a failed write turns status into
// kFailed.
int FinishOutput(int status);

}  // namespace zantproxy::tool
