// The end-to-end sandbox: every e2e test process runs inside private mount
// and network namespaces, with a fresh tmpfs on /tmp, a private tmpfs copy
// of /etc (its own hosts file, "hosts: files", no DNS) and a private /dev
// whose /dev/log is a datagram socket this process reads. The machine's own
// /etc/proxy.conf and /tmp/zantproxy.conf are never reached, and no name
// lookup leaves the sandbox.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantproxy::e2e {

// Sets the sandbox up for the whole process; call once, single-threaded,
// before any test runs. Returns an empty text or why it could not be made.
std::string EnterSandbox();

// Why the sandbox is unavailable, empty when it is.
const std::string& SandboxUnavailable();

struct SyslogLine {
  int priority;  // LOG_ERR and friends
  int facility;  // LOG_USER and friends
  std::string text;  // the message, without header and tag
};

// Log lines received on /dev/log since the last call.
std::vector<SyslogLine> TakeSyslog();

// File helpers on the sandbox's real paths.
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string ReadFile(const std::string& path);  // "<missing>" when it cannot be read
bool IsRegular(const std::string& path);        // without following links

// Each test starts with no proxy files, an empty /tmp and no log lines.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace zantproxy::e2e
