#include "conf/cache_replace.h"

#include <fcntl.h>
#include <string.h>

#include <string>

#include "conf/paths.h"

namespace zantproxy::core {
namespace {

Status CopyFd(Env& env, int from, int to) {
  char buf[16384];
  Status st;
  for (;;) {
    auto n = env.Read(from, buf, sizeof buf);
    if (!n.ok()) st = n.status();
    if (!n.ok() || *n == 0) break;
    if (st = WriteAll(env, to, buf, *n); !st.ok()) break;
  }
  explicit_bzero(buf, sizeof buf);  // it held the password
  return st;
}

}  // namespace

Status ReplaceCache(Env& env, int source, mode_t mode, uid_t owner, gid_t group) {
  std::string name = paths::kCacheTemplate;
  auto tmp = env.MakeTemp(name, O_CLOEXEC | O_NOFOLLOW);
  if (!tmp.ok()) return tmp.status();
  Status st;
  if (source >= 0) st = CopyFd(env, source, tmp->get());
  // The master's owner and group, so that its mode bits mean the same for
  // the copy: a service user owning a private master reads the copy too.
  // Without the right to give the owner (not root) the copy keeps ours, and
  // without the right to give the group (not a member) ours as well;
  // readers left out then read the master itself.
  if (st.ok() && (owner != kKeepOwner || group != kNoGroup)) {
    if (!env.Fchown(tmp->get(), owner, group).ok() && owner != kKeepOwner && group != kNoGroup)
      (void)env.Fchown(tmp->get(), kKeepOwner, group);
  }
  if (st.ok()) st = env.Fchmod(tmp->get(), mode);
  if (st.ok()) st = env.Fsync(tmp->get());
  if (Status closed = tmp->Close(); st.ok()) st = closed;
  if (st.ok()) st = env.Rename(name.c_str(), paths::kCache);
  if (!st.ok()) (void)env.Unlink(name.c_str());
  return st;
}

}  // namespace zantproxy::core
