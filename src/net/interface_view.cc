#include "net/interface_view.h"

#include <linux/sockios.h>
#include <net/if.h>

#include <cstring>

namespace zantproxy::core {

bool InterfaceView::Load() {
  if (watch_ != nullptr) {
    switch (watch_->Take(kept_, own_, seen_)) {
      case InterfaceWatch::Taken::kKept:
        entries_ = kept_.entries;
        return true;
      case InterfaceWatch::Taken::kMade:
        entries_ = {own_.data(), own_.size()};
        return true;
      case InterfaceWatch::Taken::kNone:
        break;
    }
  }
  return Walk();
}

bool InterfaceView::Walk() {
  kept_ = InterfaceWatch::Kept();
  own_.Truncate(0);
  entries_ = {};
  if (ListInterfaces(env_, InterfaceMode::kLogical, own_, &failure_) < 0) return false;
  entries_ = {own_.data(), own_.size()};
  return true;
}

SubnetMatch InterfaceView::Find(const in_addr& a, const InterfaceEntry** found) {
  for (const InterfaceEntry& e : entries_) {
    if ((e.flags & IFF_UP) == 0 || !SubnetHolds(e, a)) continue;
    bool running = e.link_state != 0;
    if (kept_.ref) {
      // The kernel sets a link's running state a moment before it tells
      // about it, so the state of a link the answer would rest on is asked
      // again.
      ifreq ifr{};
      std::memcpy(ifr.ifr_name, e.name, sizeof ifr.ifr_name);
      // A list the watch vouched for was taken without looking at the
      // socket: it is asked only while it is still ours.
      const bool asked = (!kept_.unchecked || watch_->IsOurs(kept_)) &&
                         env_.Ioctl(kept_.fd, SIOCGIFFLAGS, &ifr).ok();
      if (!asked || ((ifr.ifr_flags ^ e.flags) & ListingFlags(InterfaceMode::kLogical)) != 0) {
        // The list is behind: this decision goes on with the full walk.
        if (!Walk()) return SubnetMatch::kFailed;
        return Find(a, found);
      }
      running = (ifr.ifr_flags & IFF_RUNNING) != 0;
    }
    if (running) {
      if (found != nullptr) *found = &e;
      return SubnetMatch::kFound;
    }
  }
  return SubnetMatch::kNone;
}

}  // namespace zantproxy::core
