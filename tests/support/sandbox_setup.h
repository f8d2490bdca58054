// A private world for tests and benchmarks that drive the library at its
// real fixed paths: private mount and network namespaces, a fresh tmpfs on
// /tmp, a private tmpfs copy of /etc (its own hosts file, "hosts: files", no
// DNS, no group zantproxy), a private /dev whose /dev/log is a datagram socket this process
// reads, and the sysfs of the new network namespace. The machine's own
// /etc/proxy.conf and /tmp/zantproxy.conf are never reached, and no name
// lookup leaves the sandbox.
#pragma once

#include <string>
#include <vector>

namespace zantproxy::sandbox {

// Sets the sandbox up for the whole process; call once, single-threaded,
// before anything else runs. Returns an empty text or why it could not be
// made (not root, no namespaces). The files and directory trees named in
// carry (programs, libraries and modules the process will run, which may live
// under the /tmp that the sandbox hides) are copied into kCarriedDir first.
std::string Enter(const std::vector<std::string>& carry = {});

// Where carried files are, inside the sandbox: each under its own name.
inline constexpr char kCarriedDir[] = "/run/zantproxy-sandbox";

// Why the sandbox is unavailable, empty when it is.
const std::string& Unavailable();

struct SyslogLine {
  int priority;      // LOG_ERR and friends
  int facility;      // LOG_USER and friends
  std::string text;  // the message, without header and tag
  std::string tag;   // the ident before the message ("zantproxy"), without a pid
};

// Log lines received on /dev/log since the last call.
std::vector<SyslogLine> TakeSyslog();

// The socket bound at /dev/log (non-blocking, close-on-exec), -1 before the
// sandbox is made: for a launcher whose program reads the lines itself.
int SyslogSocket();

}  // namespace zantproxy::sandbox
