// Opening and reading the configuration's files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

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

// 1 when path names a regular file (symbolic links followed), else 0.
int FileExists(Env& env, const char* path);

}  // namespace zantproxy::core
