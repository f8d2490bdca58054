// Configuration entries as key and value pairs, in order: what a CONF_KV
// list holds, and what a configuration text holds as its readers must see
// it (the model the tests compare the library against).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantproxy.h"

namespace zantproxy::testkit {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of a list, which stays the caller's to free; "<null>" stands
// for a key or value that is null.
Entries ListEntries(const CONF_KV* head);

// The entries of a text: lines split at '\n', each cut at a NUL byte, the
// key before the first '=', lines without one skipped. Written apart from
// the library's own reader on purpose: the tests and fuzz models check that
// reader against it.
Entries TextEntries(std::string_view text);

// The text of entries, one "key=value\n" line each.
std::string EntriesText(const Entries& entries);

}  // namespace zantproxy::testkit
