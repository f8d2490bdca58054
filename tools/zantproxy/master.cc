#include "master.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output.h"

namespace zantproxy::tool {
namespace {

// Besides the errno values: something that is not a file at all, which the
// library takes for no configuration.
constexpr int kNotRegular = -1;

int Kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
}

// 0 when this user can read the master, else why not.
int Readability() {
  // Looked at before it is opened: opening a device may act on it.
  struct stat st {};
  if (::stat(kMasterPath, &st) != 0) return errno;
  if (int kind = Kind(st); kind != 0) return kind;
  // O_NONBLOCK: a FIFO put in its place meanwhile must not hang the tool.
  int fd = ::open(kMasterPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int why = ::fstat(fd, &st) != 0 ? errno : Kind(st);
  ::close(fd);
  return why;
}

}  // namespace

Master ProbeMaster() {
  int why = Readability();
  if (why == 0) return Master::kReadable;
  if (why == ENOENT) return Master::kAbsent;
  Failure(std::string("cannot read ") + kMasterPath + ": " +
          (why == kNotRegular ? "not a regular file" : std::strerror(why)));
  return Master::kUnreadable;
}

}  // namespace zantproxy::tool
