#include <cstdio>

#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    std::string why = zantproxy::sandbox::Enter(
        {ZANTPROXY_TOOL, ZANTPROXY_LIBRARY, ZANTPROXY_CALLER, ZANTPROXY_INTERLOPER});
    if (!why.empty())
      std::fprintf(stderr, "e2e sandbox unavailable, tests skipped: %s\n", why.c_str());
  }
  return RUN_ALL_TESTS();
}
