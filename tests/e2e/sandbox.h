// Helpers for end-to-end tests, which run inside the sandbox of
// sandbox_setup.h (entered once by main before any test).
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sandbox_setup.h"

namespace zantproxy::e2e {

using sandbox::SyslogLine;
using sandbox::TakeSyslog;

// File helpers on the sandbox's real paths.
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string ReadFile(const std::string& path);  // "<missing>" when it cannot be read
bool IsRegular(const std::string& path);        // without following links

// Reads two pipes (a child's stdout and stderr) to their ends at once, so
// that a child filling one while the other is being read never waits for
// ever; closes neither. What came on each.
std::pair<std::string, std::string> ReadBoth(int out, int err);

// Makes the sandbox's /etc read-only, or writable again; false on failure.
bool RemountEtc(bool read_only);

// Each test starts with no proxy files, an empty /tmp and no log lines; it is
// skipped, saying why, where the sandbox cannot be made.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace zantproxy::e2e
