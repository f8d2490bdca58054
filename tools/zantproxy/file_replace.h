// Files that export keeps for programs that do not link the library,
// replaced atomically and durably, and only when what they hold changes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zantproxy::tool {

// A directory opened without following a link at its last component: one
// owned by root that no one else may write, so that nobody but root can put
// a file or a link under the names written in it.
class TrustedDir {
 public:
  // create: make it (0755 root:root) when it is missing. nullopt with why
  // in *error, or with error empty when it is missing and create is false.
  static std::optional<TrustedDir> Open(const std::string& path, bool create, std::string* error);
  TrustedDir(TrustedDir&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  TrustedDir& operator=(TrustedDir&&) = delete;
  ~TrustedDir();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  TrustedDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

struct FileWanted {
  std::string_view name;  // in the directory
  std::string_view text;
  mode_t mode;
  gid_t gid;  // the owner is root
};

enum class Replace { kUnchanged, kWritten, kNotWritten };

// Leaves name as it is when it is a regular file of root's with that group,
// mode and text; otherwise writes a temporary file beside it, syncs it,
// renames it over name and syncs the directory. Something else at name (a
// link, a directory, a file of another owner) is not replaced: kNotWritten,
// as with every failure, with why in *error. The old text is wiped after
// the comparison, since it may hold the password.
Replace ReplaceFile(const TrustedDir& dir, const FileWanted& wanted, std::string* error);

}  // namespace zantproxy::tool
