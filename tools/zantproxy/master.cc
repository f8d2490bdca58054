#include "master.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output.h"

namespace zantproxy::tool {

Master ProbeMaster() {
  // O_NONBLOCK: a FIFO put in its place must not hang the tool.
  int fd = ::open(kMasterPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int err = errno;
  if (fd < 0 && err == ENOENT) return Master::kAbsent;
  if (fd >= 0) {
    struct stat st {};
    err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (err == 0) return Master::kReadable;
  }
  Failure(std::string("cannot read ") + kMasterPath + ": " + std::strerror(err));
  return Master::kUnreadable;
}

}  // namespace zantproxy::tool
