// The system's fixed file names; an Env decides where they really live.
#pragma once

namespace zantproxy::core::paths {

inline constexpr char kMaster[] = "/etc/proxy.conf";
inline constexpr char kMasterTemp[] = "/etc/proxy.conf_NEW";
inline constexpr char kMasterLock[] = "/etc/.proxy.conf.lock";
inline constexpr char kEtcDir[] = "/etc";
inline constexpr char kCacheDir[] = "/tmp";
inline constexpr char kCache[] = "/tmp/zantproxy.conf";
inline constexpr char kCacheTemplate[] = "/tmp/.zantproxy.conf.XXXXXX";

}  // namespace zantproxy::core::paths
