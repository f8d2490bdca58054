// The exceptions list (net/bypass_hosts.h) of one reading of the
// configuration, parsed once per kept text: the rules are kept beside the
// text they point into and taken again while the reading is of that text.
#pragma once

#include <cstdint>

#include "conf/kept_config.h"
#include "net/bypass_hosts.h"
#include "net/inline_vector.h"
#include "platform/env.h"
#include "platform/published.h"

namespace zantproxy::core {

// The kept text's serial the rules were made of.
struct KeptRulesHead {
  uint64_t serial;
};
using KeptRules = Published<KeptRulesHead, BypassRule>;

// The list of config, for as long as both live. With kept null, or a text
// that is not a kept one, the list is parsed for this reading alone.
// Throws std::bad_alloc only.
class Exceptions {
 public:
  Exceptions(const ConfigText& config, KeptRules* kept);
  Exceptions(const Exceptions&) = delete;
  Exceptions& operator=(const Exceptions&) = delete;

  const BypassHosts& hosts() const noexcept { return hosts_; }

 private:
  KeptRules::Ref ref_;
  InlineVector<BypassRule, 8> own_;
  BypassHosts hosts_;
};

}  // namespace zantproxy::core
