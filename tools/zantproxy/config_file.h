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

// Reads standard input to its end into text: 0, or why not (an errno
// value). A file is read as the master is (ReadAsMaster, master.h).
int ReadStandardInput(WipedText& text);

// A problem as "NAME:LINE: PROBLEM", escaped, as NoteConfigProblems tells it.
std::string ProblemNote(std::string_view name, const core::ConfigProblem& problem);

// Each problem of text on stderr, as "zantproxy: NAME:LINE: PROBLEM";
// whether there was one.
bool NoteConfigProblems(std::string_view name, std::string_view text);

}  // namespace zantproxy::tool
