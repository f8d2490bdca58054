// A configuration file read for a check, and its problems told: for verify,
// and for the commands that put a hand edit live (reload, watch), which
// warn of the same problems.
#pragma once

#include <string>
#include <string_view>

#include "record/config_check.h"
#include "wiped_text.h"

namespace zantproxy::tool {

// How standard input is named in messages, and on the command line ("-").
inline constexpr char kStandardInputName[] = "(standard input)";

// Reads path whole into text: a regular file, or standard input for "-".
// 0, or why it cannot be read: an errno value, or -1 for something that is
// not a regular file (looked at before it is opened: opening a device may
// act on it).
int ReadConfigFile(const std::string& path, WipedText& text);

// The message for a failure of ReadConfigFile: "cannot read PATH: CAUSE".
std::string ReadFailure(std::string_view name, int why);

// A problem as "NAME:LINE: PROBLEM", escaped, as NoteConfigProblems tells it.
std::string ProblemNote(std::string_view name, const core::ConfigProblem& problem);

// Each problem of text on stderr, as "zantproxy: NAME:LINE: PROBLEM";
// whether there was one.
bool NoteConfigProblems(std::string_view name, std::string_view text);

}  // namespace zantproxy::tool
