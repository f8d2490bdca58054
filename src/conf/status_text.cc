/*
 * Turns a failure into its fixed text, using the enum's value as the index into a table.
 */
#include "conf/status_text.h"

#include <array>
#include <cstddef>

namespace zantproxy::core {

const char* FailureMessage(Failure failure) noexcept {
  static constexpr std::array<const char*, 12> kMessages = {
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
      "Unknown error",
  };
  // kUnknown is 11, so 12 messages are needed, in the enum's order.
  static_assert(kMessages.size() == static_cast<std::size_t>(Failure::kUnknown) + 1);
  auto index = static_cast<std::size_t>(failure);
  // A value past the table, say 200, gets the last message.
  return kMessages[index < kMessages.size() ? index : kMessages.size() - 1];
}

}  // namespace zantproxy::core
