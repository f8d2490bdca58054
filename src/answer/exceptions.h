// The exceptions list (net/bypass_hosts.h) of one reading of the
// configuration, parsed once per kept text: the rules are kept beside the
// text they point into and taken again while the reading is of that text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "conf/kept_config.h"
#include "net/bypass_hosts.h"
#include "net/inline_vector.h"
#include "platform/env.h"
#include "platform/published.h"
#include "record/answer_config.h"

namespace zantproxy::core {

// The kept text's serial the rules were made of, and their groups.
struct KeptRulesHead {
  uint64_t serial;
  BypassRuleCounts counts;
};
using KeptRules = Published<KeptRulesHead, BypassRule>;

// The list of config, for as long as both live. With kept null, or a text
// that is not a kept one, the list is parsed for this reading alone.
// Throws std::bad_alloc only.
class Exceptions {
 public:
  Exceptions(const ConfigText& config, KeptRules* kept) {
    std::optional<std::string_view> list = config.Value(kBypassHostsKey);
    if (list && !list->empty()) Take(*list, config, kept);
  }
  Exceptions(const Exceptions&) = delete;
  Exceptions& operator=(const Exceptions&) = delete;

  const BypassHosts& hosts() const noexcept { return hosts_; }

 private:
  void Take(std::string_view list, const ConfigText& config, KeptRules* kept);

  KeptRules::Ref ref_;
  // Made only where the list is parsed here: an empty one costs nothing.
  std::optional<InlineVector<BypassRule, 8>> own_;
  BypassHosts hosts_;
};

}  // namespace zantproxy::core
