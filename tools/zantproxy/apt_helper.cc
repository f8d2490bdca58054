/*
 * Locates the helper from the running executable's own path, then checks that it is a regular file
 * this process may execute. Failing either step reports the reason and yields nullopt.
 */
#include "apt_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "output.h"

namespace zantproxy::tool {

std::optional<std::string> InstalledAptHelper() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    Failure("cannot find this program's own path, beside which the apt helper lies: " +
            ec.message());
    return std::nullopt;
  }
  std::string helper =
      (self.parent_path() / ZANTPROXY_APT_HELPER_FROM_BIN).lexically_normal().string();
  struct stat st {};
  // A directory can pass access with X_OK, hence the S_ISREG test before it. errno is copied at
  // once, before later calls can change it.
  int err = 0;
  if (::stat(helper.c_str(), &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode) || ::access(helper.c_str(), X_OK) != 0)
    err = EACCES;
  if (err != 0) {
    Failure("the apt helper " + Quoted(helper) + " cannot be run (" + std::strerror(err) +
            "): apt would fail every fetch; reinstall the package zantproxy");
    return std::nullopt;
  }
  return helper;
}

}  // namespace zantproxy::tool
