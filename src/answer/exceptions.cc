#include "answer/exceptions.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "record/answer_config.h"

namespace zantproxy::core {

Exceptions::Exceptions(const ConfigText& config, KeptRules* kept) {
  std::optional<std::string_view> list = config.Value(kBypassHostsKey);
  if (!list || list->empty() || list->size() > kMaxBypassList) return;
  const uint64_t serial = kept != nullptr ? config.kept_serial() : 0;
  if (serial != 0) {
    ref_ = kept->Acquire();
    if (ref_ && ref_.head().serial == serial) {
      hosts_ = BypassHosts(*list, ref_.items());
      return;
    }
    ref_ = KeptRules::Ref();
  }
  ForEachBypassEntry(*list, [&](const BypassEntry&, const BypassRule* rule) {
    if (rule != nullptr) own_.Append() = *rule;
  });
  hosts_ = BypassHosts(*list, {own_.data(), own_.size()});
  if (serial == 0) return;
  // One thread keeps at a time; the others simply do not.
  KeptRules::Writer writer = kept->TryWrite();
  if (!writer || !writer.Prepare(own_.size())) return;
  std::copy(own_.begin(), own_.end(), writer.items().begin());
  writer.head().serial = serial;
  writer.Publish();
}

}  // namespace zantproxy::core
