// What in a configuration text the library would read otherwise than its
// writer meant: a misspelt key, a switch it reads as off, a port or host no
// client can use, a line it ignores. The checks split lines and read values
// with the reader's own rules (conf/config_text.h, record/config_keys.h),
// so that they say what the library will do, never what another reader
// might.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zantproxy::core {

struct ConfigProblem {
  size_t line;          // from 1
  std::string key;      // the line's key, or empty where it has none
  std::string problem;  // a clause in English, lower case first
};

// Every problem of text, by line. Another program's keys are no problem.
// The password never appears in a problem, nor does any value of a line
// whose key the library does not own (a misspelt password's, say) or any
// part of a line without '='; the values shown (switches, ports, hosts)
// are bytes of the text, which the caller escapes for its output.
std::vector<ConfigProblem> CheckConfig(std::string_view text);

// RFC 3986's unreserved characters: letters, digits, '-', '.', '_', '~'.
bool IsUnreserved(char c) noexcept;

// Whether host can stand in a URL or a PAC answer: an IPv6 address
// (bracketed or not) or a name of letters, digits, '-', '.', '_' and '~'
// alone. Anything else (a blank, '@', '/', ';', '$', a quote, a control
// character) would change what a consumer reads or reach a shell.
bool IsExportableHost(std::string_view host);

// A number from 1 to 65535 in at most five decimal digits.
bool IsPortNumber(std::string_view port) noexcept;

}  // namespace zantproxy::core
