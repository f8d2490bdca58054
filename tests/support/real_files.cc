/*
 * Writes test files through raw descriptors, so that the mode can be made exact, and reads back
 * their content, type or permissions.
 */
#include "real_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zantproxy::testkit {

namespace fs = std::filesystem;

// Unlinking first gives a new file: a symbolic link at path is replaced instead of followed, and
// other hard links keep their content.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + " " + path + ": " +
                             std::strerror(errno));
  };
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("create");
  // fchmod as well: the umask narrows what open gives.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::fchmod(fd, mode) != 0) {
    // close may change errno, which fail reads for its message.
    int err = errno;
    ::close(fd);
    errno = err;
    fail("write");
  }
  ::close(fd);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file inserts nothing and sets failbit on out alone, so the result is an empty text,
  // not nullopt.
  out << in.rdbuf();
  return out.str();
}

mode_t FileModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

mode_t PermissionsOf(const std::string& path) { return FileModeOf(path) & 07777; }

}  // namespace zantproxy::testkit
