/*
 * Enters the sandbox before GoogleTest runs anything, then puts the apt helper in its place there.
 * If either step fails, the reason goes to stderr and the tests are started all the same.
 */
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing runs no test, so it needs no sandbox.
  if (!::testing::GTEST_FLAG(list_tests)) {
    std::string why =
        zantproxy::sandbox::Enter({ZANTPROXY_TOOL, ZANTPROXY_LIBRARY, ZANTPROXY_CALLER,
                                   ZANTPROXY_INTERLOPER, ZANTPROXY_APT_HELPER});
    if (why.empty()) {
      // Where the carried tool looks for it, as an installed one does.
      namespace fs = std::filesystem;
      fs::path helper = zantproxy::e2e::AptHelperPath();
      std::error_code ec;
      fs::create_directories(helper.parent_path(), ec);
      // This overwrites ec, but a directory that could not be made fails the rename too.
      fs::rename(
          fs::path(zantproxy::sandbox::kCarriedDir) / fs::path(ZANTPROXY_APT_HELPER).filename(),
          helper, ec);
      if (ec) why = "cannot place the apt helper at " + helper.string() + ": " + ec.message();
    }
    if (!why.empty())
      std::fprintf(stderr, "e2e sandbox unavailable, tests skipped: %s\n", why.c_str());
  }
  return RUN_ALL_TESTS();
}
