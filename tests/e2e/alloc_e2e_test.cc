// Every allocation of a call, failed in turn: the call gives its documented
// failure or a sound result, never crashes and leaks nothing.
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

// Runs scenario once to count its allocations, then once per allocation
// with that one failing; the scenario judges each run's outcome itself.
void Sweep(const std::function<void()>& setup, const std::function<void()>& scenario) {
  // The C library keeps what its first log line allocates (time zone data).
  ::syslog(LOG_INFO, "warm-up");
  (void)TakeSyslog();
  setup();
  auto full = alloc_fault::Run(0, scenario);
  ASSERT_GT(full.allocations, 0u);
  for (size_t i = 1; i <= full.allocations; ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(full.allocations));
    setup();
    auto counts = alloc_fault::Run(i, scenario);
    EXPECT_LE(counts.outstanding, 0) << "leaked";
  }
}

using Entries = std::vector<std::pair<std::string, std::string>>;

using AllocationFailure = SandboxTest;

TEST_F(AllocationFailure, ConfFile2ListGivesNullOrTheEntriesInOrder) {
  const Entries master = {{"http_host", "10.0.0.1"}, {"http_port", "3128"}, {"foo", "bar=baz"}};
  bool make_cache = true;
  auto setup = [&] {
    WriteFile("/etc/proxy.conf", "http_host=10.0.0.1\nhttp_port=3128\n#\nfoo=bar=baz\n");
    if (make_cache) ::unlink("/tmp/zantproxy.conf");
  };
  std::vector<std::string> problems;
  auto scenario = [&] {
    CONF_KV* head = ConfFile2List("/etc/proxy.conf");
    size_t i = 0;
    for (CONF_KV* kv = head; kv != nullptr; kv = kv->pNext, ++i) {
      // A key or value whose copy failed stays null; the rest are exact.
      if (i >= master.size() || (kv->szKey && master[i].first != kv->szKey) ||
          (kv->szValue && master[i].second != kv->szValue))
        problems.push_back("entry " + std::to_string(i) + " wrong");
    }
    if (head != nullptr && i != master.size()) problems.push_back("entries lost");
    ConfListFree(head);
  };
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "cache copy made on the way" : "cache copy present");
    make_cache = cache;
    Sweep(setup, scenario);
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(ReadFile("/etc/proxy.conf"), "http_host=10.0.0.1\nhttp_port=3128\n#\nfoo=bar=baz\n");
}

}  // namespace
}  // namespace zantproxy::e2e
