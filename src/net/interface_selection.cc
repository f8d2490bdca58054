/*
 * Decides which links are listed and pairs them with their IPv4 addresses. Open must succeed
 * first: it settles VLAN support and the flags that exclude a link, then reads the candidate
 * names. Accept judges one link at a time from the facts a LinkSource gives it, and notes VLAN
 * parents in parents_ for Finish to take out later. AttachAddresses works on the finished links
 * and matches address labels to their names.
 */
#include "net/interface_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "net/line_reader.h"

namespace zantproxy::core {
namespace {

constexpr char kProcNetDev[] = "/proc/net/dev";
constexpr char kVlanModule[] = "/sys/module/8021q";

// What a mode leaves out; 0 for none.
unsigned short ExcludedFlags(std::optional<InterfaceMode> mode) {
  if (!mode) return 0;
  switch (*mode) {
    case InterfaceMode::kPhysical:
      return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;
    case InterfaceMode::kLogical:
      return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;
    case InterfaceMode::kAll:
      break;
  }
  return IFF_LOOPBACK | IFF_POINTOPOINT;
}

}  // namespace

void CopyBounded(char* dst, const char* src, size_t n) {
  // n must be at least 1, since n - 1 would wrap at 0. With n = 16, at most 15 characters are
  // copied and the terminator lands at index 15 at the latest.
  size_t len = ::strnlen(src, n - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// InterfaceView::Find compares these bits of a kept entry with the live flags: a difference means
// the selection could now turn out otherwise.
unsigned short ListingFlags(InterfaceMode mode) { return IFF_UP | ExcludedFlags(mode); }

bool HasBridgePortEntry(Env& env, const char* name) {
  char path[kLineSize];
  std::snprintf(path, sizeof path, "/sys/class/net/%s/brport", name);
  // A test that fails counts as no port.
  return env.Access(path, R_OK).ok();
}

void TableEntry<InterfaceEntry>::Fill(InterfaceEntry& entry, const LinkFacts& facts) {
  std::memcpy(entry.name, facts.name, sizeof entry.name);
  entry.flags = facts.flags;
  entry.link_state = (facts.flags & IFF_RUNNING) != 0 ? 2 : 0;
}

bool LabelNames(const char* label, const char* name) {
  const size_t n = ::strnlen(name, IFNAMSIZ);
  // label[n] is read only once the first n characters matched, so a shorter label is not read past
  // its end. For the name "lan0", "lan0:1" matches at the colon, while "lan01" fails at its '1'.
  return std::strncmp(label, name, n) == 0 && (label[n] == '\0' || label[n] == ':');
}

void AttachAddresses(std::span<const InterfaceEntry> links, std::span<const OwnAddress> addresses,
                     InterfaceList& out) {
  for (const InterfaceEntry& link : links) {
    bool any = false;
    for (const OwnAddress& a : addresses) {
      if (!LabelNames(a.label, link.name)) continue;
      InterfaceEntry& e = out.Append();
      e = link;
      std::memcpy(e.label, a.label, sizeof e.label);
      e.has_address = true;
      e.address = a.address;
      e.netmask = a.netmask;
      any = true;
    }
    if (!any) {
      InterfaceEntry& e = out.Append();
      e = link;
      e.label[0] = '\0';
      e.has_address = false;
    }
  }
}

Status InterfaceSelection::Open() {
  // Only a missing directory means no VLAN support; with another error the answer is unknown, so
  // Open fails.
  auto st = env_.Stat(kVlanModule);
  if (st.ok()) {
    if (!S_ISDIR(st->st_mode)) return Status::Error(ENOTDIR);
    vlan_ = true;
  } else if (st.error() != ENOENT) {
    return st.status();
  }

  excluded_flags_ = ExcludedFlags(mode_);
  // Each real mode excludes at least loopback and point-to-point links, so 0 can only come from
  // nullopt.
  if (excluded_flags_ == 0) return Status::Error(EINVAL);

  auto file = env_.Open(kProcNetDev, O_RDONLY | O_CLOEXEC);
  if (!file.ok()) return file.status();
  file_ = std::move(*file);
  return ReadNames();
}

Status InterfaceSelection::ReadNames() {
  LineReader reader(env_, file_.get());
  char line[kLineSize] = {};
  // The two heading lines, whatever they hold.
  (void)reader.Next(line);
  (void)reader.Next(line);
  while (reader.Next(line)) {
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) return Status::Error(EINVAL);
    *colon = '\0';
    const char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    if (std::strstr(name, "mon.") != nullptr) continue;
    // No interface has a longer name; cutting it would query another.
    size_t len = std::strlen(name);
    if (len >= IFNAMSIZ) continue;
    std::memcpy(names_.Append().text, name, len + 1);
  }
  // The loop ends on a read error too; unchecked, a partial list of names would pass as complete.
  if (reader.error()) return Status::Error(EIO);
  // One parent per name at most: the selection then allocates nothing.
  parents_.Reserve(names_.size());
  return Status();
}

bool InterfaceSelection::Accept(LinkSource& source, LinkFacts& facts) {
  if (!source.Flags(facts)) return false;

  // Noted before the flags test: a VLAN that is down still hides its parent.
  if (vlan_) {
    source.Vlan(facts);
    if (facts.vlan) {
      if (mode_ == InterfaceMode::kPhysical) return false;
      if (mode_ == InterfaceMode::kLogical)
        CopyBounded(parents_.Append().text, facts.vlan_parent, IFNAMSIZ);
    }
  }

  if ((facts.flags & IFF_UP) == 0 || (facts.flags & excluded_flags_) != 0) return false;

  source.BridgePort(facts);
  return !facts.bridge_port;
}

}  // namespace zantproxy::core
