// What export keeps between runs to log what changed: the password only as
// a keyed digest.
#include <gtest/gtest.h>

#include "export_state.h"

namespace zantproxy::tool {
namespace {

// The reference vectors of SipHash-2-4: key 00..0f, messages 00..(n-1).
TEST(ExportState, DigestIsSipHash24) {
  std::array<uint8_t, 16> key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(KeyedDigest(key, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(KeyedDigest(key, message), 0xa129ca6149be45e5ULL);
  std::array<uint8_t, 16> other = key;
  // Flipping one bit of the key must change the digest of the same message, so the digest depends
  // on the key and not on the text alone.
  other[0] ^= 1;
  EXPECT_NE(KeyedDigest(other, message), KeyedDigest(key, message));
}

TEST(ExportState, TextReadsBackAndHoldsNoPassword) {
  ExportState s;
  s.key[3] = 0xab;
  // "a=b c" holds a '=' and a blank of its own, so a line must be split at its first '='; the
  // empty value must come back as a value and not be dropped.
  s.values = {{"proxy", "on"}, {"user", "a=b c"}, {"http-host", ""}};
  s.password_digest = KeyedDigest(s.key, "s3cret");
  std::string text = s.Text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  std::optional<ExportState> back = ExportState::Parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->key, s.key);
  EXPECT_EQ(back->values, s.values);
  EXPECT_EQ(back->password_digest, s.password_digest);
  // Refused are texts without a key, with a one-byte key or with "zz" for hex digits. The last one
  // lacks nothing but its final line feed, so a text cut short does not parse.
  for (const char* bad : {"", "proxy=on\n", "key=00\npassword=0011223344556677\n",
                          "key=000102030405060708090a0b0c0d0e0f\npassword=zz11223344556677\n",
                          "key=000102030405060708090a0b0c0d0e0f\npassword=0011223344556677"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ExportState::Parse(bad).has_value());
  }
}

}  // namespace
}  // namespace zantproxy::tool
