// Files at real paths, for tests that set a file up or look at what is
// left. They throw std::runtime_error where they cannot do what they say,
// which fails the test that called them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zantproxy::testkit {

// Replaces whatever file stands at path with one holding content, of
// exactly mode; missing directories on the way are made.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);

// The content of the file at path (links followed), or nullopt when it
// cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// What stands at path, links not followed: its type and permission bits
// (st_mode), or 0 when nothing does.
mode_t FileModeOf(const std::string& path);

// Only the permission bits of the same (mode & 07777), or 0.
mode_t PermissionsOf(const std::string& path);

}  // namespace zantproxy::testkit
