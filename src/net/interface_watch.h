// The decision's interface list kept between calls, exact at every call:
// a route netlink socket subscribed to link and IPv4 address changes tells
// when the list must be made anew.
//
// Each decision first checks, without a lock, that the socket still is the
// one it opened (a caller may have closed or replaced the descriptor) and
// polls it without waiting. Nothing queued means that nothing changed
// since the list was made, because the kernel queues a notification before
// the call that made a change returns. A queued notification or an overflow
// makes the list anew from a dump (one thread at a time; the others walk
// meanwhile). Whatever cannot be made sure of is answered by the full walk.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "net/bypass.h"
#include "net/interfaces.h"
#include "platform/env.h"
#include "platform/publication.h"

namespace zantproxy::core {

class InterfaceWatch {
 public:
  // Opens nothing until the first decision.
  explicit InterfaceWatch(Env& env) noexcept : env_(env), lists_(env) {}
  // Closes the socket when the descriptor still is it. No decision may run.
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  // For a forked child that starts afresh: closes its copy of the socket
  // when the descriptor still is it, never a descriptor that has become
  // someone else's. The watch is not used again.
  void CloseInherited() noexcept;

  // The interfaces for one decision, from the kept list when it is sure to
  // be right, else from a list made anew or from the full walk.
  class View final : public InterfaceView {
   public:
    explicit View(InterfaceWatch& watch) : watch_(watch) {}
    bool Load() override;
    SubnetMatch Find(const in_addr& a) override;

   private:
    bool Rebuild(uint32_t seen);
    bool Walk();
    SubnetMatch FindInKept(const in_addr& a);

    InterfaceWatch& watch_;
    Publication::Ref kept_;
    std::span<const InterfaceEntry> kept_entries_;
    int kept_fd_ = -1;
    InterfaceList own_;
  };

 private:
  // With seq_ held: makes the list into out, publishes it when it can, and
  // returns whether out is exact.
  bool Remake(InterfaceList& out);
  bool Publish(const InterfaceList& list) noexcept;
  bool IsOurs(int fd, dev_t dev, ino_t ino) noexcept;

  Env& env_;
  // Odd while a thread drains the socket and makes the list anew.
  std::atomic<uint32_t> seq_{0};
  Publication lists_;
  // The subscription; only the thread holding seq_ touches these.
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zantproxy::core
