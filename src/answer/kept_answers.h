// The answers of one process, with what they learnt kept between calls: the
// configuration text (KeptConfig), the interface list (InterfaceWatch) and
// the change watch that tells when either may have changed. What is kept,
// what a caller can see of it, fork, and the changes an answer from it does
// not see: zantproxy(3), "What a process keeps"; each mechanism's own
// contract sits at its declaration.
#pragma once

#include <atomic>
#include <optional>

#include "answer/url_decision.h"
#include "conf/kept_config.h"
#include "net/reason.h"
#include "platform/env.h"
#include "record/server_view.h"

namespace zantproxy::core {

class KeptAnswers {
 public:
  // first_call_fresh: the first call keeps nothing and answers as a call
  // that reads everything anew (keeping costs more than one answer), so a
  // program that asks once never pays for it; the next call starts to keep.
  explicit KeptAnswers(Env& env, bool first_call_fresh = false) noexcept
      : env_(env), first_fresh_(first_call_fresh) {}
  // No call may be running.
  ~KeptAnswers();
  KeptAnswers(const KeptAnswers&) = delete;
  KeptAnswers& operator=(const KeptAnswers&) = delete;

  // The process's own, on the system's Env, for the C interface. Never
  // destroyed, so that a thread still deciding while the process exits
  // finds it in place.
  static KeptAnswers& Process() noexcept;

  // IsNeedProxy, GetAddrByUrl and ExplainUrl (answer/url_decision.h) and
  // GetProxyAddr (record/client_strings.h) on what this process keeps.
  // Thread-safe. Throw std::bad_alloc only.
  // why and error, when given, get why a -1 came (as their core functions
  // say).
  int IsNeedProxy(const char* url, Reason* why = nullptr);
  int GetAddrByUrl(const char* url, char* buf, int size, Reason* why = nullptr,
                   Status* error = nullptr);
  int ExplainUrl(const char* url, char* buf, int size, Reason* why = nullptr);
  int GetAddr(std::optional<ProxyType> type, char* buf, int size, Status* error = nullptr);

  // What this process keeps, for the answers and the server record's load;
  // empty when no state can be kept, and the caller then reads anew. The
  // loads that give the password (the settings record, the credentials)
  // always read anew: no kept text holds it.
  KeptState State() noexcept;
  KeptConfig* Config() noexcept { return State().config; }
  Env& env() const noexcept { return env_; }

 private:
  struct Generation;
  // The state of the calling process; null when none can be had, and at
  // the first call that is to keep nothing.
  Generation* Current() noexcept;

  Env& env_;
  const bool first_fresh_;
  std::atomic<bool> first_seen_{false};
  std::atomic<Generation*> current_{nullptr};
};

}  // namespace zantproxy::core
