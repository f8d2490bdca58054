// What the last export saw of the settings, so that the next one can log
// what changed in between, whoever changed it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantproxy::tool {

// Every setting by its name with its value, except the password, which is
// kept as a keyed digest: the kept state is never a copy of the secret,
// and without the key, which a state only holds beside its own digest,
// the digest cannot be matched against guesses made elsewhere.
struct ExportState {
  std::array<uint8_t, 16> key{};
  std::vector<std::pair<std::string, std::string>> values;  // in table order
  uint64_t password_digest = 0;

  // name=value lines, then key= and password= in hex.
  std::string Text() const;
  // nullopt for a text that Text() did not make.
  static std::optional<ExportState> Parse(std::string_view text);
};

// SipHash-2-4 of text under key.
uint64_t KeyedDigest(const std::array<uint8_t, 16>& key, std::string_view text);

}  // namespace zantproxy::tool
