/*
 * Opens a directory that only root may write and replaces files in it through a temporary file.
 * TrustedDir::Open checks the descriptor it has opened, and ReplaceFile works relative to that
 * descriptor, so both concern the same directory even if its path is renamed meanwhile.
 * ReplaceFile compares first and writes only on a difference.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/wiped_registers.h"
#include "wiped_text.h"

namespace zantproxy::tool {
namespace {

std::string Why(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Closes its descriptor on each way out of a scope; -1 means there is none to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write may take only part: after 10 of 25 bytes, the loop goes on with the other 15.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Whether the open file holds exactly text; read in full, then wiped.
bool Holds(int fd, std::string_view text, off_t size) {
  // A different size settles it without reading anything.
  if (size < 0 || static_cast<size_t>(size) != text.size()) return false;
  WipedText old(text.size() + 1);
  size_t got = 0;
  while (got <= text.size()) {
    ssize_t n = ::read(fd, old.data() + got, old.room() - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop as the end of the file does; if it comes early, got falls short and
    // the file counts as different.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bool same = got == text.size() && std::memcmp(old.data(), text.data(), got) == 0;
  // memcmp leaves the last bytes it compared in vector registers.
  core::WipeRegisters();
  return same;
}

// For "x" gives ".x." and twelve hex digits, random so that a file left by an interrupted run does
// not block the next one.
std::string TempName(std::string_view name) {
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    std::memset(random, 0, sizeof random);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "." + std::string(name) + ".";
  for (unsigned char c : random) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

std::optional<TrustedDir> TrustedDir::Open(const std::string& path, bool create,
                                           std::string* error) {
  error->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means that someone else made it since the first open; the second open and the checks
    // below decide whether it will do.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = Why("cannot make " + path, errno);
      return std::nullopt;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    // A missing directory leaves the error empty, which is how the caller tells it from a failure.
    if (errno != ENOENT) *error = Why("cannot open " + path, errno == ELOOP ? ENOTDIR : errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = Why("cannot look at " + path, errno);
    ::close(fd);
    return std::nullopt;
  }
  // Mode 0755 passes and 0775 does not, because of the group's write bit.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = path + " is not a directory of root's that only root may write";
    ::close(fd);
    return std::nullopt;
  }
  return TrustedDir(path, fd);
}

TrustedDir::~TrustedDir() {
  if (fd_ >= 0) ::close(fd_);
}

Replace ReplaceFile(const TrustedDir& dir, const FileWanted& wanted, std::string* error) {
  const std::string path = dir.path() + "/" + std::string(wanted.name);
  const std::string name(wanted.name);
  struct stat st {};
  // Looks at a link itself, not at its target, so the test for a regular file refuses it.
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != 0) {
      *error = path + " is not a regular file of root's: left as it is";
      return Replace::kNotWritten;
    }
    // Another group or mode is reason enough to write anew, even if the text is the same.
    if (st.st_gid == wanted.gid && (st.st_mode & 07777) == wanted.mode) {
      // O_NONBLOCK keeps the open from hanging on a FIFO put there since the look above; comparing
      // inode and device then shows whether it is still the same file. Any mismatch leads to a
      // rewrite, not an error.
      Fd old{::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
      struct stat opened {};
      if (old.fd >= 0 && ::fstat(old.fd, &opened) == 0 && opened.st_ino == st.st_ino &&
          opened.st_dev == st.st_dev && Holds(old.fd, wanted.text, opened.st_size))
        return Replace::kUnchanged;
    }
  } else if (errno != ENOENT) {
    *error = Why("cannot look at " + path, errno);
    return Replace::kNotWritten;
  }

  const std::string temp = TempName(wanted.name);
  // O_EXCL insists on a new file, and 0600 keeps it to root until the group and mode are set.
  Fd out{
      ::openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) {
    *error = Why("cannot write " + dir.path() + "/" + temp, errno);
    return Replace::kNotWritten;
  }
  int err = 0;
  // Owner, group and mode before the text, so that it is never readable
  // by more than it should be.
  if (::fchown(out.fd, 0, wanted.gid) != 0 || ::fchmod(out.fd, wanted.mode) != 0 ||
      !WriteAll(out.fd, wanted.text) || ::fsync(out.fd) != 0)
    err = errno;
  // The exchange leaves -1 behind, so the destructor does not close the descriptor again. After an
  // earlier error this is skipped and the destructor closes it.
  if (err == 0 && ::close(std::exchange(out.fd, -1)) != 0) err = errno;
  // Comes after the sync, so the name never points to a text that is not yet on disk.
  if (err == 0 && ::renameat(dir.fd(), temp.c_str(), dir.fd(), name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir.fd(), temp.c_str(), 0);
    *error = Why("cannot write " + path, err);
    return Replace::kNotWritten;
  }
  // The rename itself lasts through a crash only once the directory is synced. On failure here the
  // new file is already in place.
  if (::fsync(dir.fd()) != 0) {
    *error = Why("cannot sync " + dir.path() + " after writing " + path, errno);
    return Replace::kNotWritten;
  }
  return Replace::kWritten;
}

}  // namespace zantproxy::tool
