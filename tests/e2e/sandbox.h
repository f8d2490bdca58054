// Helpers for end-to-end tests, which run inside the sandbox of
// sandbox_setup.h (entered once by main before any test).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/paths.h"
#include "real_files.h"
#include "sandbox_setup.h"

namespace zantproxy::e2e {

using core::paths::kCache;
using core::paths::kMaster;
using core::paths::kMasterLock;
using core::paths::kMasterTemp;
using sandbox::SyslogLine;
using sandbox::TakeSyslog;

// File helpers on the sandbox's real paths.
using testkit::WriteFile;
std::string ReadFile(const std::string& path);  // "<missing>" when it cannot be read
bool IsRegular(const std::string& path);        // without following links
// "mode uid:gid" of a file, not following a link; the error text when it
// cannot be read.
std::string Owned(const char* path);

// Until the real clock has passed path's last change by enough for a
// process that reads it now to keep its text: well past the library's
// settle time, 20 ms, or 2.02 s for times in whole seconds.
void LetSettle(const char* path = kCache);

// LetSettle for the master, then for a copy made of it as it settled: the
// copy that a save or a call made before is made again at the next call, so
// a test that counts what a call reads starts from the one that stays.
void LetTheCopySettle();

// Makes the sandbox's /etc read-only, or writable again; false on failure.
bool RemountEtc(bool read_only);

// Fills the sandbox's /etc until not one more block fits, while it lives.
class FullEtc {
 public:
  FullEtc();
  ~FullEtc();
  FullEtc(const FullEtc&) = delete;
  FullEtc& operator=(const FullEtc&) = delete;
  bool full() const { return full_; }

 private:
  bool full_ = false;
};

// Where the tool finds the apt helper in the sandbox: on the installed way
// from the carried tool's directory, where main puts it.
std::string AptHelperPath();

// What happens to the names in a directory from construction on (inotify),
// for counting a save's renames or seeing that nothing was written.
class DirectoryEvents {
 public:
  explicit DirectoryEvents(const char* dir);
  ~DirectoryEvents();
  DirectoryEvents(const DirectoryEvents&) = delete;
  DirectoryEvents& operator=(const DirectoryEvents&) = delete;
  bool ok() const { return watch_ >= 0; }
  // The events queued since the last call: (IN_* mask, name).
  std::vector<std::pair<uint32_t, std::string>> Take();
  // How often name was renamed into the directory, of the events taken now.
  int RenamesTo(const std::string& name);

 private:
  int fd_ = -1;
  int watch_ = -1;
};

// Each test starts with no proxy files, an empty /tmp and no log lines; it is
// skipped, saying why, where the sandbox cannot be made.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// The number between prefix and suffix that make up text, or -1: the
// values tests number their saves with ("user7", "http7.example").
int NumberBetween(const std::string& text, const std::string& prefix,
                  const std::string& suffix = "");

}  // namespace zantproxy::e2e
