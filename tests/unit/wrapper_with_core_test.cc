// The C++ wrapper and the core live side by side in one translation unit:
// a program may use both without their names meeting.
#include <type_traits>

#include <gtest/gtest.h>

#include "record/server_view.h"
#include "zantproxy.hpp"

namespace {

TEST(WrapperWithCore, NamesDoNotMeet) {
  static_assert(!std::is_same_v<zantproxy::ProxyType, zantproxy::core::ProxyType>);
  EXPECT_EQ(static_cast<int>(zantproxy::ProxyType::kHttps),
            static_cast<int>(zantproxy::core::ProxyType::kHttps));
}

}  // namespace
