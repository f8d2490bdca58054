#include "answer/kept_answers.h"

#include <new>

#include "answer/url_decision.h"
#include "conf/paths.h"
#include "net/bypass.h"
#include "net/interface_watch.h"
#include "platform/change_watch.h"
#include "platform/kept_pages.h"
#include "platform/no_destructor.h"
#include "platform/process_mark.h"
#include "record/answer_config.h"
#include "record/client_strings.h"

namespace zantproxy::core {

// One process's state. It lives in pages of its own: a child that finds
// its parent's copy abandons it in place, since another of the child's
// threads may still be looking at its mark. Those pages hold only what
// leads to the kept ones (which a child reads as zeros) and the parent's
// socket, which the child must still find to close its copy: they are left
// out of cores but not wiped on fork.
namespace {

// What a kept text rests on: the master and its copy, each in its
// directory, which a save or a hand edit replaces the file in.
constexpr ChangeWatch::File kWatchedFiles[] = {
    {.dir = paths::kEtcDir, .name = "proxy.conf", .path = paths::kMaster},
    {.dir = "/tmp", .name = "zantproxy.conf", .path = paths::kCache},
};

}  // namespace

struct KeptAnswers::Generation {
  explicit Generation(Env& env) noexcept
      : mark(env), changes(env, kWatchedFiles), config(env), watch(env, &changes), rules(env) {}

  ProcessMark mark;
  ChangeWatch changes;
  KeptConfig config;
  InterfaceWatch watch;
  KeptRules rules;
};

KeptAnswers::~KeptAnswers() {
  Generation* g = current_.load(std::memory_order_acquire);
  if (g == nullptr) return;
  g->~Generation();
  (void)env_.UnmapPages(g, sizeof *g);
}

KeptAnswers& KeptAnswers::Process() noexcept {
  static NoDestructor<KeptAnswers> process(Env::Default(), /*first_call_fresh=*/true);
  return process.get();
}

KeptAnswers::Generation* KeptAnswers::Current() noexcept {
  Generation* seen = current_.load(std::memory_order_acquire);
  if (seen != nullptr && !seen->mark.Forked()) return seen;
  if (seen == nullptr && first_fresh_ && !first_seen_.exchange(true, std::memory_order_relaxed))
    return nullptr;

  // The first call of this process, or the first of a forked child.
  auto pages = MapKeptPages(env_, sizeof(Generation), /*wipe_on_fork=*/false);
  if (!pages.ok()) return nullptr;
  auto* fresh = new (pages->address) Generation(env_);
  fresh->mark.Set();
  if (current_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
    // The parent's socket, as this child inherited it, is this child's to
    // close; the parent keeps its own. Its copy of the text is wiped, as
    // the kernel would have where it wipes on fork.
    if (seen != nullptr) {
      seen->watch.CloseInherited();
      seen->changes.CloseInherited();
      seen->config.Forget();
    }
    return fresh;
  }
  // Another thread came first.
  fresh->~Generation();
  (void)env_.UnmapPages(fresh, sizeof *fresh);
  return seen->mark.Forked() ? nullptr : seen;
}

KeptState KeptAnswers::State() noexcept {
  Generation* g = Current();
  if (g == nullptr) return {};
  return {.config = &g->config, .watch = &g->watch, .rules = &g->rules, .seen = g->changes.Look()};
}

int KeptAnswers::IsNeedProxy(const char* url, Reason* why) {
  return core::IsNeedProxy(env_, url, State(), why);
}

int KeptAnswers::ExplainUrl(const char* url, char* buf, int size, Reason* why) {
  return core::ExplainUrl(env_, url, buf, size, State(), why);
}

int KeptAnswers::GetAddrByUrl(const char* url, char* buf, int size, Reason* why, Status* error) {
  return core::GetAddrByUrl(env_, url, buf, size, State(), why, error);
}

int KeptAnswers::GetAddr(std::optional<ProxyType> type, char* buf, int size, Status* error) {
  KeptState state = State();
  return GetProxyAddr(env_, type, buf, size, state.config, error, state.seen);
}

}  // namespace zantproxy::core
