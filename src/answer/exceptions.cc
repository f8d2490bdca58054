/*
 * Fills hosts_ by one of two routes: the rules held in KeptRules when they carry the text's
 * serial, otherwise a parse into own_, which is then published for later readings of the same
 * text.
 */
#include "answer/exceptions.h"

#include <algorithm>

namespace zantproxy::core {

void Exceptions::Take(std::string_view list, const ConfigText& config, KeptRules* kept) {
  if (list.size() > kMaxBypassList) return;
  // Serial 0 means the rules are neither looked up nor published.
  const uint64_t serial = kept != nullptr ? config.kept_serial() : 0;
  if (serial != 0) {
    ref_ = kept->Acquire();
    if (ref_ && ref_.head().serial == serial) {
      hosts_ = BypassHosts(list, ref_.items(), ref_.head().counts);
      return;
    }
    ref_ = KeptRules::Ref();
  }
  auto& own = own_.emplace();
  ForEachBypassEntry(list, [&](const BypassEntry&, const BypassRule* rule) {
    if (rule != nullptr) own.Append() = *rule;
  });
  const BypassRuleCounts counts = GroupBypassRules({own.data(), own.size()});
  hosts_ = BypassHosts(list, {own.data(), own.size()}, counts);
  if (serial == 0) return;
  // One thread keeps at a time; the others simply do not.
  KeptRules::Writer writer = kept->TryWrite();
  // A failed Prepare costs only the keeping, as hosts_ already stands on own_.
  if (!writer || !writer.Prepare(own.size())) return;
  std::copy(own.begin(), own.end(), writer.items().begin());
  writer.head().serial = serial;
  writer.head().counts = counts;
  writer.Publish();
}

}  // namespace zantproxy::core
