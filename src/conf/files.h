// Opening and reading the configuration's files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "conf/paths.h"
#include "platform/env.h"

namespace zantproxy::core {

// O_NONBLOCK so that a FIFO planted at a path cannot hang the open.
inline constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

struct OpenedFile {
  UniqueFd fd;
  struct stat st;
};

// Opens path and examines what was opened.
Result<OpenedFile> OpenAndStat(Env& env, const char* path, int flags);

// Reads an open file, whose fstat is st, to its end into out, replacing its
// content. On a read error out keeps the complete lines read before it (the
// whole text when all of a regular file's size had been read) and the error
// is returned. Every block out gives back while growing is wiped first.
Status ReadWholeFile(Env& env, int fd, const struct stat& st, std::string& out);

// How the master is to be read.
struct MasterRead {
  // The master's, or the file a link at its name leads to (a save writes
  // through the link).
  const char* path = paths::kMaster;
  // What is no regular file is refused (EINVAL) once opened, and never
  // read; only a reader without a cache copy to trust reads whatever stands
  // there (a FIFO, say) to its end.
  bool regular_only = true;
  // For a file someone named: looked at before it is opened, since opening
  // a device may act on it, and refused unopened when it is no regular file
  // (a directory as EISDIR, anything else as EINVAL); a terminal opened in a
  // race is not taken as the caller's. Implies regular_only.
  bool look_first = false;
  // Gets the fstat of what was opened and taken; none otherwise.
  std::optional<struct stat>* opened = nullptr;
};

// The master opened and examined, as how asks; a missing one is ENOENT.
Result<OpenedFile> OpenMaster(Env& env, const MasterRead& how = {});

// The master read whole into text: the one way to read it, for a save, the
// state of the files, a reader without a cache copy to trust. Fails as
// OpenMaster does, then as ReadWholeFile.
Status ReadMasterText(Env& env, std::string& text, const MasterRead& how = {});

// 1 when path names a regular file (symbolic links followed), else 0.
int FileExists(Env& env, const char* path);

}  // namespace zantproxy::core
