// An Env whose system paths ("/etc/proxy.conf") live under a root directory
// instead; everything else is the target Env's.
#pragma once

#include <string>
#include <utility>

#include "platform/env_wrapper.h"

namespace zantproxy::core::testing {

class RootedEnv : public EnvWrapper {
 public:
  RootedEnv(Env& target, std::string root) : EnvWrapper(target), root_(std::move(root)) {}

  // Where a system path lives for this Env.
  std::string Real(const std::string& system_path) const { return root_ + system_path; }
  const std::string& root() const { return root_; }

  Result<UniqueFd> Open(const char* path, int flags, mode_t mode) override {
    return EnvWrapper::Open(Real(path).c_str(), flags, mode);
  }
  Result<UniqueFd> MakeTemp(std::string& path_template, int flags) override {
    std::string real = Real(path_template);
    auto fd = EnvWrapper::MakeTemp(real, flags);
    if (fd.ok()) path_template = real.substr(root_.size());
    return fd;
  }
  Result<struct stat> Stat(const char* path) override {
    return EnvWrapper::Stat(Real(path).c_str());
  }
  Result<struct stat> Lstat(const char* path) override {
    return EnvWrapper::Lstat(Real(path).c_str());
  }
  Status Access(const char* path, int mode) override {
    return EnvWrapper::Access(Real(path).c_str(), mode);
  }
  Status Rename(const char* from, const char* to) override {
    return EnvWrapper::Rename(Real(from).c_str(), Real(to).c_str());
  }
  Status Unlink(const char* path) override { return EnvWrapper::Unlink(Real(path).c_str()); }
  Result<int> InotifyAddWatch(int fd, const char* path, uint32_t mask) override {
    return EnvWrapper::InotifyAddWatch(fd, Real(path).c_str(), mask);
  }
  // A link that names a real path under the root reads as the system path
  // it stands for, so that the kernel and the core follow it alike.
  Result<std::string> Readlink(const char* path) override {
    auto text = EnvWrapper::Readlink(Real(path).c_str());
    if (text.ok() && text->compare(0, root_.size(), root_) == 0 && text->size() > root_.size() &&
        (*text)[root_.size()] == '/')
      return text->substr(root_.size());
    return text;
  }

 private:
  std::string root_;
};

}  // namespace zantproxy::core::testing
