#include "conf/status_text.h"

#include <array>
#include <cstddef>

namespace zantproxy::core {

const char* StatusMessage(int code) noexcept {
  static constexpr std::array<const char*, 11> kMessages = {
      "No error",
      "Parameters incorrect",
      "Not enough storage to process",
      "Allocate resource failed",
      "Path not found",
      "File not found",
      "The file exists",
      "Open file failed",
      "Read data from the device failed",
      "Write data to the device failed",
      "Create file or directory failed",
  };
  if (code < 0 || code >= static_cast<int>(kMessages.size())) return "Unknown error";
  return kMessages[static_cast<std::size_t>(code)];
}

}  // namespace zantproxy::core
