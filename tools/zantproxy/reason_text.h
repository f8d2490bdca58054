// The library's reason for a decision, as check prints it: words for a
// person, or an object for a script. Both only rename what the library
// said; the reason is never worked out here.
#pragma once

#include <string>

#include "output.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {

// A clause to follow "because", such as "10.1.2.3 is in the private range
// 10.0.0.0/8"; the library's own line for a keyword this tool does not
// know.
std::string ReasonWords(const Reason& reason);

// {"code": keyword, fact: value, ...} in the library's order; the addresses
// as an array, counts as numbers, the interface as interfaces --json names
// it.
Json ReasonObject(const Reason& reason);

}  // namespace zantproxy::tool
