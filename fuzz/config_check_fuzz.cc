// The check of a configuration on arbitrary text around two password lines:
// every problem lies on a line of the text, in order, and none shows the
// password, whatever the lines around it hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conf/config_text.h"
#include "record/config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  constexpr std::string_view kSecret = "Zq9pw0rdQ";
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A text of the fuzzer's own that holds it may well be shown.
  if (input.find(kSecret) != std::string_view::npos) return 0;
  const std::string text = "proxy_pwd=" + std::string(kSecret) + "\n" + std::string(input) +
                           "\nproxy_pwd=" + std::string(kSecret) + "\r\n";
  size_t lines = 0;
  zantproxy::core::ForEachLine(text, [&](const zantproxy::core::ConfigLine&) { ++lines; });
  size_t last = 1;
  for (const zantproxy::core::ConfigProblem& p : zantproxy::core::CheckConfig(text)) {
    if (p.line < last || p.line > lines || p.problem.empty()) abort();
    if (p.problem.find(kSecret) != std::string::npos || p.key.find(kSecret) != std::string::npos)
      abort();
    last = p.line;
  }
  return 0;
}
