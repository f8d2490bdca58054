// zantproxy env and pac read by real consumers inside the sandbox: curl and
// Python's urllib after eval "$(zantproxy env)", and Debian's pacparser
// evaluating the output of zantproxy pac. A stand-in proxy and stand-in
// servers listen on addresses of the sandbox's own network namespace; no
// packet leaves it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "links.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

using Json = nlohmann::json;

using Outcome = testkit::ProgramResult;

// Runs argv with a small environment of its own (none of the test
// machine's proxy variables), the carried tool first on the PATH.
Outcome Exec(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env = {std::string("PATH=") + sandbox::kCarriedDir + ":/usr/bin:/bin",
                                  std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir,
                                  "HOME=/tmp", "LC_ALL=C.UTF-8"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return testkit::RunProgram({.argv = args, .env = env, .clean_env = true});
}

Outcome Sh(const std::string& script) { return Exec({"/bin/sh", "-c", script}); }

int Ip(const std::string& args) { return Sh("ip " + args).status; }

std::string Base64(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A listener that answers every request with 200 and its own name, and
// keeps each request's head: the stand-in proxy, or a server reached direct.
class StandIn {
 public:
  StandIn(const std::string& address, int port, std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    socklen_t len = sizeof sin;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
      error_ = std::string("listen on ") + address + ": " + std::strerror(errno);
      return;
    }
    port_ = ntohs(sin.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::vector<std::string> TakeRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(requests_, {});
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(head);
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name_.size()) +
                          "\r\nConnection: close\r\n\r\n" + name_;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }

  std::string name_;
  int fd_ = -1;
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The configuration, written as a save would leave it (no stale cache copy).
void Configure(const std::string& config) {
  ::unlink(kCache);
  WriteFile(kMaster, config, 0600);
}

// Loopback with a private address beside 127.0.0.1 (loopback is never an
// interface of the decision), an interface that is up and running in
// 198.51.100.0/24, and one in 192.0.2.0/24 whose peer is down, so that it is
// not running and the decision never compares with it.
class ExportTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    // Tests of one process share its namespace.
    (void)Ip("link del zp0 2>/dev/null");
    (void)Ip("link del zq0 2>/dev/null");
    ASSERT_EQ(Ip("link set lo up"), 0);
    ASSERT_EQ(Ip("addr replace 10.20.30.40/32 dev lo"), 0);
    ASSERT_EQ(Ip("link add zp0 type veth peer name zp1"), 0);
    ASSERT_EQ(Ip("addr add 198.51.100.1/24 dev zp0"), 0);
    ASSERT_EQ(Ip("link set zp1 up"), 0);
    ASSERT_EQ(Ip("link set zp0 up"), 0);
    ASSERT_EQ(Ip("link add zq0 type veth peer name zq1"), 0);
    ASSERT_EQ(Ip("addr add 192.0.2.1/24 dev zq0"), 0);
    ASSERT_EQ(Ip("link set zq0 up"), 0);
    ASSERT_TRUE(WaitForRunning("zp0"));
  }
};

TEST_F(ExportTest, CommandLine) {
  const std::string unset_sh =
      "unset http_proxy\nunset HTTP_PROXY\nunset https_proxy\nunset HTTPS_PROXY\n"
      "unset no_proxy\nunset NO_PROXY\n";
  const std::string on =
      "proxy_enabled=yes\nbypass_enabled=no\nauth_enabled=yes\n"
      "proxy_user=u\nproxy_pwd=p w\nhttp_host=192.0.2.7\n";
  const std::string url = "http://u:p%20w@192.0.2.7:80/";
  const std::string apt_detect = "Acquire::http::Proxy-Auto-Detect \"" + AptHelperPath() +
                                 "\";\nAcquire::https::Proxy-Auto-Detect \"" + AptHelperPath() +
                                 "\";\n";
  struct Case {
    std::string config;  // empty: no configuration at all
    std::vector<std::string> args;
    std::string out, err;
    int status;
    // clang-format off
  } cases[] = {
      {"", {"env"}, unset_sh, "", 0},
      {"", {"env", "--format", "systemd"}, "", "", 0},
      {"",
       {"pac"},
       "// Proxy auto-config from the appliance's proxy settings, made by\n"
       "// zantproxy pac: the decision libzantproxy makes, for PAC-aware clients.\n\n"
       "function FindProxyForURL(url, host) {\n  return \"DIRECT\";\n}\n",
       "",
       0},
      {on,
       {"env", "--format", "fish"},
       "set -gx http_proxy '" + url + "'\nset -gx HTTP_PROXY '" + url + "'\nset -gx https_proxy '" +
           url + "'\nset -gx HTTPS_PROXY '" + url + "'\nset -e no_proxy\nset -e NO_PROXY\n",
       "",
       0},
      {on,
       {"env", "--no-credentials", "--format", "systemd"},
       "http_proxy=\"http://192.0.2.7:80/\"\nHTTP_PROXY=\"http://192.0.2.7:80/\"\n"
       "https_proxy=\"http://192.0.2.7:80/\"\nHTTPS_PROXY=\"http://192.0.2.7:80/\"\n",
       "",
       0},
      {on,
       {"env", "--format", "bash"},
       "",
       "zantproxy: unknown format 'bash' (sh, fish, systemd, apt, json)\n",
       2},
      // JSON: every variable of the other formats, null where they unset it.
      {on,
       {"env", "--format", "json"},
       R"({"http_proxy":")" + url + R"(","HTTP_PROXY":")" + url + R"(","https_proxy":")" + url +
           R"(","HTTPS_PROXY":")" + url + R"(","no_proxy":null,"NO_PROXY":null})" "\n",
       "",
       0},
      {"",
       {"env", "--json=pretty"},
       "{\n  \"http_proxy\": null,\n  \"HTTP_PROXY\": null,\n  \"https_proxy\": null,\n"
       "  \"HTTPS_PROXY\": null,\n  \"no_proxy\": null,\n  \"NO_PROXY\": null\n}\n",
       "",
       0},
      {on,
       {"env", "--json", "--format", "fish"},
       "",
       "zantproxy: --json and --format 'fish' exclude each other\n",
       2},
      // The apt file names the helper, which answers per URL, and the
      // servers without credentials for where it fails.
      {"",
       {"env", "--format", "apt"},
       apt_detect + "Acquire::http::Proxy \"DIRECT\";\nAcquire::https::Proxy \"DIRECT\";\n",
       "",
       0},
      {on + "bypass_enabled=yes\n",
       {"env", "--format", "apt"},
       apt_detect +
           "Acquire::http::Proxy \"http://192.0.2.7:80/\";\n"
           "Acquire::https::Proxy \"http://192.0.2.7:80/\";\n",
       "",
       0},
      {on + "http_port=31 28\n",
       {"pac"},
       "",
       "zantproxy: the HTTP proxy '192.0.2.7:31 28' cannot be handed on: the port is not a number "
       "from 1 to 65535\n",
       1},
      {on + "http_host=h\x1b[2J\n",
       {"env"},
       "",
       "zantproxy: the HTTP proxy 'h\\x1b[2J:80' cannot be handed on: the host is neither an IPv6 "
       "address nor a name of letters, digits, '-', '.', '_' and '~'\n",
       1},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what + "with " + c.config);
    ::unlink(kMaster);
    ::unlink(kCache);
    if (!c.config.empty()) Configure(c.config);
    std::vector<std::string> args = {std::string(sandbox::kCarriedDir) + "/zantproxy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Exec(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// A user name and a password that hold every character that means
// something in a URL or a shell; no command in them may run.
const std::string kUser = "us:er@\"'%$(touch /tmp/marker-user)";
const std::string kPassword = "p:w@d%25 '\"`touch /tmp/marker-pw` $(touch /tmp/marker-pw2) \\";

std::string Config(int proxy_port, bool bypass = true) {
  return "proxy_enabled=yes\nauth_enabled=yes\nbypass_enabled=" +
         std::string(bypass ? "yes" : "no") + "\nproxy_user=" + kUser + "\nproxy_pwd=" + kPassword +
         "\nhttp_host=127.0.0.1\nhttp_port=" + std::to_string(proxy_port) + "\n";
}

void ExpectNoMarker() {
  for (const char* m :
       {"/tmp/marker-user", "/tmp/marker-pw", "/tmp/marker-pw2", "/tmp/marker-host"})
    EXPECT_FALSE(IsRegular(m)) << m << ": a configured text ran as a command";
}

// fish reads its format into the same exported variables that a POSIX shell
// reads from the default one, texts that mean something to either included,
// and clears those the configuration leaves unset.
// Every IPv4 address of an interface reaches no_proxy and the PAC: a
// second one and an alias as the first, and none of an interface that is
// not running.
TEST_F(ExportTest, EveryAddressOfARunningInterfaceIsHandedOn) {
  ASSERT_EQ(Ip("addr add 203.0.113.1/24 dev zp0"), 0);
  ASSERT_EQ(Ip("addr add 100.64.0.1/16 dev zp0 label zp0:vip"), 0);
  ASSERT_EQ(Ip("addr add 198.18.0.1/15 dev zq0"), 0);
  Configure(Config(3128));
  const std::string zantproxy = std::string(sandbox::kCarriedDir) + "/zantproxy";
  Outcome env = Exec({zantproxy, "env", "--json"});
  ASSERT_EQ(env.status, 0) << env.err;
  const std::string no_proxy = Json::parse(env.out)["no_proxy"];
  Outcome pac = Exec({zantproxy, "pac"});
  ASSERT_EQ(pac.status, 0) << pac.err;
  const struct {
    const char* cidr;
    const char* range;
    bool handed_on;
  } subnets[] = {{"198.51.100.0/24", "[\"198.51.100.0\", \"255.255.255.0\"]", true},
                 {"203.0.113.0/24", "[\"203.0.113.0\", \"255.255.255.0\"]", true},
                 {"100.64.0.0/16", "[\"100.64.0.0\", \"255.255.0.0\"]", true},
                 {"192.0.2.0/24", "[\"192.0.2.0\", \"255.255.255.0\"]", false},
                 {"198.18.0.0/15", "[\"198.18.0.0\", \"255.254.0.0\"]", false}};
  for (const auto& subnet : subnets) {
    SCOPED_TRACE(subnet.cidr);
    EXPECT_EQ(no_proxy.find(subnet.cidr) != std::string::npos, subnet.handed_on) << no_proxy;
    EXPECT_EQ(pac.out.find(subnet.range) != std::string::npos, subnet.handed_on) << pac.out;
  }
}

TEST_F(ExportTest, FishSetsWhatShSets) {
  if (::access("/usr/bin/fish", X_OK) != 0)
    GTEST_SKIP() << "fish is missing (scripts/install-deps installs it)";
  const std::string listed =
      "env | grep -E '^(http_proxy|HTTP_PROXY|https_proxy|HTTPS_PROXY|no_proxy|NO_PROXY)=' | sort";
  const std::vector<std::string> stale = {"http_proxy=stale", "NO_PROXY=stale", "HOME=/tmp"};
  struct Setting {
    const char* what;
    std::string config;
  } settings[] = {
      {"bypass on", Config(3128)},
      {"bypass off", Config(3128, false)},
      {"proxy off", "proxy_enabled=no\n"},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    Configure(s.config);
    Outcome sh = Exec({"/bin/sh", "-c", "eval \"$(zantproxy env)\" && " + listed}, stale);
    Outcome fish = Exec(
        {"/usr/bin/fish", "--no-config", "-c", "zantproxy env --format fish | source; " + listed},
        stale);
    ASSERT_EQ(sh.status, 0) << sh.err;
    EXPECT_EQ(fish.err, "");
    EXPECT_EQ(fish.status, 0);
    EXPECT_EQ(fish.out, sh.out);
    EXPECT_EQ(sh.out.find("stale"), std::string::npos) << sh.out;
    ExpectNoMarker();
  }
  // What the two read is the configuration's, not merely alike.
  Configure(Config(3128, false));
  Outcome fish = Exec({"/usr/bin/fish", "--no-config", "-c",
                       "zantproxy env --format fish | source; printf '%s\\n' $https_proxy"});
  EXPECT_EQ(
      fish.out,
      "http://us%3Aer%40%22%27%25%24%28touch%20%2Ftmp%2Fmarker-user%29:p%3Aw%40d%2525%20%27%22"
      "%60touch%20%2Ftmp%2Fmarker-pw%60%20%24%28touch%20%2Ftmp%2Fmarker-pw2%29%20%5C"
      "@127.0.0.1:3128/\n");
}

TEST_F(ExportTest, CurlFollowsTheEnvironmentAsTheLibraryDecides) {
  if (::access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "curl is missing (scripts/install-deps installs it)";
  StandIn proxy("127.0.0.1", 0, "proxy"), priv("10.20.30.40", 80, "private"),
      subnet("198.51.100.1", 80, "subnet");
  for (const StandIn* s : {&proxy, &priv, &subnet}) ASSERT_EQ(s->error(), "");
  Configure(Config(proxy.port()));

  struct Case {
    std::string url;
    std::string answer;  // which stand-in answered
    std::string check;   // what zantproxy check decides
    // clang-format off
  } cases[] = {
      {"http://203.0.113.7/x", "proxy", "proxy"},
      {"http://10.20.30.40/", "private", "direct"},
      {"http://198.51.100.1/", "subnet", "direct"},
      // The subnet of an interface that is not running is no bypass.
      {"http://192.0.2.1/", "proxy", "proxy"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome r = Sh("eval \"$(zantproxy env)\" && exec curl -q -sS --max-time 10 '" + c.url + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.answer);
    Outcome check =
        Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "check", "--json", c.url});
    Json decided = Json::parse(check.out, nullptr, false);
    ASSERT_TRUE(decided.is_array()) << check.out << check.err;
    EXPECT_EQ(decided[0]["decision"], c.check);
  }

  // Through the proxy: the absolute URL, with the credentials decoded back
  // to exactly the configured ones.
  std::vector<std::string> requests = proxy.TakeRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET http://203.0.113.7/x HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nProxy-Authorization: Basic " + Base64(kUser + ":" + kPassword) +
                             "\r\n"),
            std::string::npos)
      << requests[0];
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET http://192.0.2.1/ HTTP/1.1");
  // Direct: a request of the origin form, no credentials.
  for (StandIn* s : {&priv, &subnet}) {
    std::vector<std::string> direct = s->TakeRequests();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].substr(0, direct[0].find("\r\n")), "GET / HTTP/1.1");
    EXPECT_EQ(direct[0].find("Proxy-Authorization"), std::string::npos);
  }

  // Bypass off: everything through the proxy, a no_proxy from before unset.
  Configure(Config(proxy.port(), false));
  Outcome r =
      Sh("no_proxy=10.0.0.0/8; export no_proxy; eval \"$(zantproxy env)\" && "
         "exec curl -q -sS --max-time 10 http://10.20.30.40/");
  EXPECT_EQ(r.out, "proxy") << r.err;
  ExpectNoMarker();
}

TEST_F(ExportTest, PythonReadsBackTheServersAndCredentials) {
  Configure(Config(3128) + "adv_enabled=yes\nhttps_host=fd00::7\nhttps_port=8443\n");
  // getproxies() as urllib's ProxyHandler takes it apart.
  const std::string script = R"(
import json, urllib.parse, urllib.request
out = {}
for scheme, url in sorted(urllib.request.getproxies().items()):
    if scheme == "no":
        out[scheme] = url
        continue
    kind, user, password, hostport = urllib.request._parse_proxy(url)
    out[scheme] = {"url": url, "user": urllib.parse.unquote(user),
                   "password": urllib.parse.unquote(password), "hostport": hostport}
print(json.dumps(out))
)";
  for (const char* format : {"sh", "systemd"}) {
    SCOPED_TRACE(format);
    // systemd's format is also a shell's: no quoting in it that sh reads otherwise.
    std::string load = std::string("eval \"$(zantproxy env --format ") + format + ")\"";
    if (std::string(format) == "systemd") load += "; export http_proxy https_proxy no_proxy";
    Outcome r = Sh(load + " && exec /usr/bin/python3 -I -c '" + script + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    Json got = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << r.out;
    EXPECT_EQ(got["http"]["user"], kUser);
    EXPECT_EQ(got["http"]["password"], kPassword);
    EXPECT_EQ(got["http"]["hostport"], "127.0.0.1:3128");
    EXPECT_EQ(got["https"]["user"], kUser);
    EXPECT_EQ(got["https"]["password"], kPassword);
    EXPECT_EQ(got["https"]["hostport"], "[fd00::7]:8443");
    EXPECT_EQ(got["no"],
              "localhost,10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16,::1,"
              "fc00::/6,198.51.100.0/24");
  }

  // A host that would run a command is refused, and nothing is printed.
  Configure(Config(3128) + "http_host=$(touch /tmp/marker-host)\n");
  Outcome r = Sh("eval \"$(zantproxy env)\"; echo \"[$http_proxy]\"");
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_NE(r.err.find("cannot be handed on"), std::string::npos) << r.err;
  EXPECT_EQ(Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "env"}).status, 1);
  ExpectNoMarker();
}

// What apt-config dump shows of the configuration under dir: apt's own
// apt.conf there, its parts directory holding the files given.
std::map<std::string, std::string> AptDump(const std::string& dir,
                                           const std::map<std::string, std::string>& parts) {
  Sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/apt.conf.d'");
  WriteFile(dir + "/apt.conf", "Dir::Etc \"" + dir + "\";\n");
  for (const auto& [name, text] : parts) WriteFile(dir + "/apt.conf.d/" + name, text);
  Outcome r = Exec({"/usr/bin/apt-config", "dump"}, {"APT_CONFIG=" + dir + "/apt.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> options;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    size_t blank = line.find(' ');
    options[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return options;
}

// apt reads the file env writes as naming the helper for both schemes, and
// nothing else; the helper answers each URL as check decides it, with the
// server of the URL's scheme and the credentials as they were configured.
TEST_F(ExportTest, AptRunsTheHelperThatDecidesAsCheck) {
  if (::access("/usr/bin/apt-config", X_OK) != 0)
    GTEST_SKIP() << "apt-config is missing (Debian's apt)";
  // Texts that would close apt's value and add options of their own.
  const std::string apt_password =
      "pw\"; APT::Injected \"1\"; Acquire::https::Proxy \"http://203.0.113.66:1/\"; // {x} \\ #";
  Configure(
      "proxy_enabled=yes\nauth_enabled=yes\nbypass_enabled=yes\nadv_enabled=yes\n"
      "proxy_user=" +
      kUser + "\nproxy_pwd=" + apt_password +
      "\nhttp_host=127.0.0.1\nhttp_port=3128\nhttps_host=fd00::7\nhttps_port=8443\n");
  Outcome env = Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "env", "--format", "apt"});
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out.find(apt_password), std::string::npos);
  std::map<std::string, std::string> before = AptDump("/tmp/apt", {});
  std::map<std::string, std::string> added;
  for (const auto& [key, value] : AptDump("/tmp/apt", {{"80zantproxy", env.out}}))
    if (!before.count(key)) added[key] = value;
  // The scopes apt makes for the options.
  for (const char* scope : {"Acquire::http", "Acquire::https"})
    if (added.count(scope) && added[scope] == "\"\";") added.erase(scope);
  const std::string named = "\"" + AptHelperPath() + "\";";
  EXPECT_EQ(added, (std::map<std::string, std::string>{
                       {"Acquire::http::Proxy-Auto-Detect", named},
                       {"Acquire::https::Proxy-Auto-Detect", named},
                       {"Acquire::http::Proxy", "\"http://127.0.0.1:3128/\";"},
                       {"Acquire::https::Proxy", "\"http://[fd00::7]:8443/\";"},
                   }));

  WriteFile("/etc/hosts", "127.0.0.1 localhost\n10.9.8.7 private.test\n203.0.113.9 public.test\n");
  const std::string credentials = [&] {
    std::string c;
    for (const std::string* t : {&kUser, &apt_password}) {
      std::string encoded;
      for (unsigned char ch : *t) {
        if (std::isalnum(ch) || std::strchr("-._~", ch) != nullptr) {
          encoded += static_cast<char>(ch);
        } else {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%%%02X", ch);
          encoded += hex;
        }
      }
      c += (c.empty() ? "" : ":") + encoded;
    }
    return c;
  }();
  struct Case {
    std::string url;
    std::string out;  // what apt reads
    std::string check;
    // clang-format off
  } cases[] = {
      {"http://10.1.2.3/debian/dists/x/InRelease", "DIRECT\n", "direct"},
      {"http://private.test/debian/", "DIRECT\n", "direct"},
      {"http://198.51.100.1/debian/", "DIRECT\n", "direct"},  // a running interface's subnet
      {"http://203.0.113.7/debian/", "http://" + credentials + "@127.0.0.1:3128/\n", "proxy"},
      {"http://public.test/debian/", "http://" + credentials + "@127.0.0.1:3128/\n", "proxy"},
      {"https://203.0.113.7/debian/", "http://" + credentials + "@[fd00::7]:8443/\n", "proxy"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome r = Exec({AptHelperPath(), c.url});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Outcome check =
        Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "check", "--json", c.url});
    Json decided = Json::parse(check.out, nullptr, false);
    ASSERT_TRUE(decided.is_array()) << check.out << check.err;
    EXPECT_EQ(decided[0]["decision"], c.check);
  }

  // No decision, no answer: apt stops rather than going direct unasked.
  Outcome r = Exec({AptHelperPath(), "http://nowhere.test/debian/"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zantproxy: cannot decide 'http://nowhere.test/debian/': the host does not resolve "
            "(EAI_NONAME)\n");
  EXPECT_EQ(r.status, 1);
  r = Exec({AptHelperPath()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);

  // Proxy off: direct for everything, without reading further.
  Configure("proxy_enabled=no\nhttp_host=127.0.0.1\nhttp_port=3128\n");
  r = Exec({AptHelperPath(), "http://203.0.113.7/debian/"});
  EXPECT_EQ(r.out, "DIRECT\n");
  EXPECT_EQ(r.status, 0);
  ExpectNoMarker();
}

// apt itself, fetching through the helper as apt runs it (as _apt, no
// supplementary group, no new privileges): direct to a private mirror and to
// one in a running interface's subnet, through the proxy to a public one;
// and, where _apt may not read the configuration, no request at all, with
// the helper's reason in apt's output.
TEST_F(ExportTest, AptFetchesAsTheHelperDecides) {
  if (::access("/usr/bin/apt-get", X_OK) != 0) GTEST_SKIP() << "apt-get is missing (Debian's apt)";
  if (Exec({"/usr/bin/getent", "passwd", "_apt"}).status != 0)
    GTEST_SKIP() << "apt's sandbox user _apt is missing";
  StandIn proxy("127.0.0.1", 0, "proxy"), priv("10.20.30.40", 80, "private"),
      subnet("198.51.100.1", 80, "subnet");
  for (const StandIn* s : {&proxy, &priv, &subnet}) ASSERT_EQ(s->error(), "");
  const std::string helper = AptHelperPath();
  // apt's own files in a tree of the test's, readable by _apt.
  ASSERT_EQ(Sh("d=/tmp/apt && rm -rf $d && mkdir -p $d/etc/apt.conf.d $d/etc/sources.list.d "
               "$d/etc/preferences.d $d/state/lists/partial $d/cache/archives/partial $d/log && "
               "chmod -R 0755 $d && chown -R _apt $d/state/lists/partial")
                .status,
            0);
  WriteFile("/tmp/apt/apt.conf",
            "Dir::Etc \"/tmp/apt/etc\";\nDir::State \"/tmp/apt/state\";\n"
            "Dir::Cache \"/tmp/apt/cache\";\nDir::Log \"/tmp/apt/log\";\n"
            "Acquire::Retries \"0\";\nAcquire::http::Timeout \"5\";\n",
            0644);
  WriteFile("/tmp/apt/etc/sources.list",
            "deb [trusted=yes] http://10.20.30.40/private ./\n"
            "deb [trusted=yes] http://198.51.100.1/subnet ./\n"
            "deb [trusted=yes] http://203.0.113.7/public ./\n",
            0644);
  Outcome env = Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "env", "--format", "apt"});
  ASSERT_EQ(env.status, 0) << env.err;
  WriteFile("/tmp/apt/etc/apt.conf.d/80zantproxy", env.out, 0644);
  auto update = [] {
    return Exec({"/usr/bin/apt-get", "update"}, {"APT_CONFIG=/tmp/apt/apt.conf"});
  };
  auto first_lines = [](const std::vector<std::string>& requests) {
    std::set<std::string> out;
    for (const std::string& r : requests) out.insert(r.substr(0, r.find("\r\n")));
    return out;
  };

  // A configuration without a password, which anyone may read.
  Configure("proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=127.0.0.1\nhttp_port=" +
            std::to_string(proxy.port()) + "\n");
  ASSERT_EQ(::chmod(kMaster, 0644), 0);
  Outcome r = update();
  EXPECT_THAT(first_lines(priv.TakeRequests()),
              ::testing::Contains("GET /private/./InRelease HTTP/1.1"))
      << r.out << r.err;
  EXPECT_THAT(first_lines(subnet.TakeRequests()),
              ::testing::Contains("GET /subnet/./InRelease HTTP/1.1"));
  std::set<std::string> proxied = first_lines(proxy.TakeRequests());
  EXPECT_THAT(proxied, ::testing::Contains("GET http://203.0.113.7/public/./InRelease HTTP/1.1"));
  for (const std::string& line : proxied)
    EXPECT_THAT(line, ::testing::HasSubstr("203.0.113.7"))
        << "a local mirror went through the proxy";

  // The password in a file _apt may not read: apt shows the helper's
  // reason and goes to the proxy without credentials, never direct.
  Configure(
      "proxy_enabled=yes\nbypass_enabled=yes\nauth_enabled=yes\nproxy_user=u\n"
      "proxy_pwd=s3cret\nhttp_host=127.0.0.1\nhttp_port=" +
      std::to_string(proxy.port()) + "\n");
  env = Exec({std::string(sandbox::kCarriedDir) + "/zantproxy", "env", "--format", "apt"});
  ASSERT_EQ(env.status, 0) << env.err;
  WriteFile("/tmp/apt/etc/apt.conf.d/80zantproxy", env.out, 0644);
  r = update();
  EXPECT_THAT(r.out + r.err,
              ::testing::HasSubstr("zantproxy: cannot read /etc/proxy.conf: Permission denied"));
  EXPECT_NE(r.status, 0);
  for (StandIn* s : {&priv, &subnet}) EXPECT_THAT(s->TakeRequests(), ::testing::IsEmpty());
  std::vector<std::string> requests = proxy.TakeRequests();
  EXPECT_THAT(first_lines(requests),
              ::testing::Contains("GET http://10.20.30.40/private/./InRelease HTTP/1.1"));
  for (const std::string& request : requests)
    EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Proxy-Authorization")));
  EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
}

// Evaluates the script in argv[1] for each URL after it with pacparser, the
// host as a browser hands it over (no brackets, no port); argv[2] "ms" turns
// on the engine's IPv6 functions (dnsResolveEx).
constexpr char kPacEvaluator[] = R"(
import json, sys, urllib.parse
import pacparser
if sys.argv[2] == "ms":
    pacparser.enable_microsoft_extensions()
pacparser.init()
pacparser.parse_pac_file(sys.argv[1])
answers = {}
for url in sys.argv[3:]:
    answers[url] = pacparser.find_proxy(url, urllib.parse.urlsplit(url).hostname)
print(json.dumps(answers))
)";

TEST_F(ExportTest, PacAnswersAsTheLibraryDecides) {
  if (Exec({"/usr/bin/python3", "-I", "-c", "import pacparser"}).status != 0)
    GTEST_SKIP() << "Debian's python3-pacparser is missing (scripts/install-deps installs it)";
  // Names only this sandbox's hosts file knows.
  WriteFile("/etc/hosts",
            "127.0.0.1 localhost\n::1 localhost\n10.9.8.7 private.test\n203.0.113.9 public.test\n"
            "fd00::5 six.test\n2a00::1 mixed.test\n10.1.1.1 mixed.test\n");
  const std::string zantproxy = std::string(sandbox::kCarriedDir) + "/zantproxy";
  const std::vector<std::string> urls = {
      "http://10.1.2.3/x",     "http://192.168.1.5:81/",    "https://172.31.0.1/",
      "http://172.32.0.1/",    "http://192.169.0.1/",       "http://127.0.0.1/",
      "ftp://169.254.7.7/f",   "http://203.0.113.7/",       "https://203.0.113.7/",
      "http://198.51.100.20/", "http://192.0.2.50/",        "http://010.1.2.3/",
      "http://[fd12::5]/",     "http://[fe80::1]:8080/",    "https://[2a00::1]/",
      "http://[::1]/",         "http://[::ffff:10.0.0.1]/", "http://[::ffff:203.0.113.7]/",
      "http://private.test/",  "http://public.test/",       "http://six.test/",
      "http://mixed.test/",
  };
  const std::string servers =
      "http_host=192.0.2.7\nhttp_port=3128\nhttps_host=192.0.2.8\n"
      "https_port=3129\nadv_enabled=yes\n";
  struct Setting {
    const char* what;
    std::string config;
  } settings[] = {
      {"bypass on", "proxy_enabled=yes\nbypass_enabled=yes\n" + servers},
      {"bypass off", "proxy_enabled=yes\nbypass_enabled=no\n" + servers},
      {"proxy off", "proxy_enabled=no\n" + servers},
      {"one server", "proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    Configure(s.config);
    Outcome pac = Sh("zantproxy pac > /tmp/proxy.pac");
    ASSERT_EQ(pac.status, 0) << pac.err;
    std::vector<std::string> args = {zantproxy, "check", "--json"};
    args.insert(args.end(), urls.begin(), urls.end());
    Json decided = Json::parse(Exec(args).out, nullptr, false);
    ASSERT_TRUE(decided.is_array());
    std::string https = Exec({zantproxy, "addr", "https"}).out;
    https = https.empty() ? "" : "PROXY " + https.substr(0, https.size() - 1);

    for (const char* engine : {"plain", "ms"}) {
      SCOPED_TRACE(engine);
      std::vector<std::string> eval = {"/usr/bin/python3", "-I",  "-c", kPacEvaluator,
                                       "/tmp/proxy.pac",   engine};
      eval.insert(eval.end(), urls.begin(), urls.end());
      Outcome r = Exec(eval);
      ASSERT_EQ(r.status, 0) << r.err;
      Json answers = Json::parse(r.out, nullptr, false);
      ASSERT_TRUE(answers.is_object()) << r.out;
      for (const Json& d : decided) {
        std::string url = d["url"];
        SCOPED_TRACE(url);
        // The library's answer, with the HTTPS server for https: URLs as
        // ZANTProxyGetAddr chooses it.
        std::string expected = "DIRECT";
        if (d["decision"] == "proxy")
          expected = url.rfind("https:", 0) == 0 ? https : "PROXY " + d["proxy"].get<std::string>();
        EXPECT_EQ(answers[url], expected) << "check says " << d.dump();
      }
    }
  }

  // A name that does not resolve: no decision in the library, the proxy in
  // the script (the proxy may resolve what this machine cannot).
  Configure(settings[0].config);
  ASSERT_EQ(Sh("zantproxy pac > /tmp/proxy.pac").status, 0);
  Outcome r = Exec({"/usr/bin/python3", "-I", "-c", kPacEvaluator, "/tmp/proxy.pac", "ms",
                    "http://nowhere.test/"});
  EXPECT_EQ(r.out, "{\"http://nowhere.test/\": \"PROXY 192.0.2.7:3128\"}\n") << r.err;
  EXPECT_EQ(Exec({zantproxy, "check", "http://nowhere.test/"}).status, 1);
}

// Each form of exception through every consumer: the library (check), the
// Python module, curl and wget after eval "$(zantproxy env)" (each reaching
// either the stand-in proxy or the stand-in server), and the PAC script in
// pacparser. Where a client cannot say what the entry says, its own reading
// is the expected one, as zantproxy(1) tells it.
TEST_F(ExportTest, ExceptionsGoDirectInEveryConsumer) {
  const bool have_pac = Exec({"/usr/bin/python3", "-I", "-c", "import pacparser"}).status == 0;
  const bool have_curl = ::access("/usr/bin/curl", X_OK) == 0;
  const bool have_wget = ::access("/usr/bin/wget", X_OK) == 0;
  for (const char* a :
       {"203.0.113.10/32", "203.0.113.20/32", "203.0.113.40/32", "198.18.5.5/32", "198.18.7.7/32"})
    ASSERT_EQ(Ip(std::string("addr replace ") + a + " dev lo"), 0);
  StandIn proxy("127.0.0.1", 0, "proxy"), named("203.0.113.10", 80, "direct"),
      ranged("203.0.113.20", 80, "direct"), outside("203.0.113.40", 80, "direct"),
      address("198.18.5.5", 80, "direct"), mapped("198.18.7.7", 80, "direct");
  for (const StandIn* s : {&proxy, &named, &ranged, &outside, &address, &mapped})
    ASSERT_EQ(s->error(), "");
  WriteFile("/etc/hosts",
            "127.0.0.1 localhost\n"
            "203.0.113.10 host.example www.host.example corp.example a.corp.example lab.example "
            "pc.lab.example other.example\n"
            "203.0.113.20 in-range.example\n2001:db8::5 six.example\n");
  const std::string list =
      " host.example, .corp.example,*.lab.example , 203.0.113.16/28,198.18.5.5,[2001:db8::5],"
      "fd00:1::/64,[::ffff:198.18.7.7], not an entry";
  // P: through the proxy, D: direct, -: not asked (no stand-in on IPv6).
  struct Case {
    const char* url;
    const char* library;  // also the Python module's and the script's
    const char* curl;
    const char* wget;
    // clang-format off
  } cases[] = {
      {"http://host.example/", "D", "D", "D"},
      {"http://HOST.example./", "D", "-", "-"},
      // Every client takes a bare name for its subdomains too.
      {"http://www.host.example/", "P", "D", "D"},
      {"http://corp.example/", "D", "D", "D"},
      {"http://a.corp.example/", "D", "D", "D"},
      {"http://pc.lab.example/", "D", "D", "D"},
      {"http://lab.example/", "D", "D", "D"},
      {"http://other.example/", "P", "P", "P"},
      // A range holds for the addresses a name resolves to in the library
      // and the script; curl and wget compare no resolved address.
      {"http://in-range.example/", "D", "P", "P"},
      // wget takes no range at all.
      {"http://203.0.113.20/", "D", "D", "P"},
      {"http://203.0.113.40/", "P", "P", "P"},
      {"http://198.18.5.5/", "D", "D", "D"},
      // An IPv4-mapped entry or host is the IPv4 address inside; curl and
      // wget compare a mapped host with no IPv4 entry.
      {"http://198.18.7.7/", "D", "D", "D"},
      {"http://[::ffff:198.18.7.7]/", "D", "P", "P"},
      {"http://[::ffff:198.18.5.5]/", "D", "P", "P"},
      {"http://[2001:db8::5]/", "D", "-", "-"},
      {"http://[2001:db8::6]/", "P", "-", "-"},
      {"http://[fd00:1::9]:8080/", "D", "-", "-"},
      {"http://six.example/", "D", "-", "-"},
  };
  // clang-format on
  const std::string zantproxy = std::string(sandbox::kCarriedDir) + "/zantproxy";
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass on" : "bypass off");
    Configure(Config(proxy.port(), bypass) + "bypass_hosts=" + list + "\n");

    Outcome env = Exec({zantproxy, "env", "--json"});
    ASSERT_EQ(env.status, 0) << env.err;
    EXPECT_NE(env.err.find("'not an entry' is left out"), std::string::npos) << env.err;
    const std::string no_proxy = Json::parse(env.out)["no_proxy"];
    EXPECT_EQ(no_proxy.find("host.example,corp.example,lab.example,203.0.113.16/28,198.18.5.5,"
                            "198.18.7.7,2001:db8::5,fd00:1::/64"),
              0u)
        << no_proxy;

    std::vector<std::string> urls;
    for (const Case& c : cases) urls.push_back(c.url);
    std::vector<std::string> args = {zantproxy, "check", "--json"};
    args.insert(args.end(), urls.begin(), urls.end());
    Json decided = Json::parse(Exec(args).out, nullptr, false);
    ASSERT_TRUE(decided.is_array());

    std::string py =
        "import json, sys, zantproxy\n"
        "print(json.dumps({u: [zantproxy.decide(u).outcome.name, "
        "'http' in zantproxy.proxies_for(u)] for u in sys.argv[1:]}))\n";
    std::vector<std::string> py_args = {
        "/usr/bin/python3", "-I", "-B", "-c",
        "import sys; sys.path[:0] = ['" + std::string(ZANTPROXY_PYTHON_SOURCE) + "']\n" + py};
    py_args.insert(py_args.end(), urls.begin(), urls.end());
    Outcome module = Exec(py_args);
#ifndef ZANTPROXY_SANITIZED
    ASSERT_EQ(module.status, 0) << module.err;
#endif
    Json python = Json::parse(module.out, nullptr, false);

    Json pac_answers;
    if (have_pac) {
      ASSERT_EQ(Sh("zantproxy pac > /tmp/proxy.pac").status, 0);
      std::vector<std::string> eval = {"/usr/bin/python3", "-I", "-c", kPacEvaluator,
                                       "/tmp/proxy.pac",   "ms"};
      eval.insert(eval.end(), urls.begin(), urls.end());
      Outcome r = Exec(eval);
      ASSERT_EQ(r.status, 0) << r.err;
      pac_answers = Json::parse(r.out, nullptr, false);
    }

    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.url);
      const bool direct = std::string(c.library) == "D";
      EXPECT_EQ(decided[i]["decision"], direct ? "direct" : "proxy") << decided[i].dump();
      if (direct) {
        EXPECT_EQ(decided[i]["reason"]["code"], "exception") << decided[i].dump();
      }
      if (python.is_object()) {
        EXPECT_EQ(python[c.url][0], direct ? "DIRECT" : "PROXY");
        EXPECT_EQ(python[c.url][1], !direct);
      }
      if (have_pac) {
        EXPECT_EQ(pac_answers[c.url],
                  direct ? "DIRECT" : "PROXY 127.0.0.1:" + std::to_string(proxy.port()));
      }
      const struct {
        bool have;
        const char* expected;
        std::string command;
      } clients[] = {
          {have_curl, c.curl, "exec curl -q -sS --max-time 10 '"},
          {have_wget, c.wget, "exec wget --no-config -q -O - --tries=1 --timeout=10 '"},
      };
      for (const auto& client : clients) {
        if (!client.have || std::string(client.expected) == "-") continue;
        SCOPED_TRACE(client.command);
        Outcome r = Sh("eval \"$(zantproxy env 2>/dev/null)\" && " + client.command + c.url + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(client.expected) == "D" ? "direct" : "proxy");
      }
    }
    for (StandIn* s : {&proxy, &named, &ranged, &outside, &address, &mapped})
      (void)s->TakeRequests();
  }
  if (!have_pac || !have_curl || !have_wget)
    GTEST_SKIP() << "pacparser, curl or wget is missing (scripts/install-deps installs them)";
  ExpectNoMarker();
}

// Every spelling of an IPv6 literal that the library's resolver reads,
// classified by the script as by the library: the IPv4-mapped forms by the
// IPv4 address inside, whichever way the zeros and the ffff are written.
TEST_F(ExportTest, PacReadsEverySpellingOfAnIpv6LiteralAsTheLibrary) {
  if (Exec({"/usr/bin/python3", "-I", "-c", "import pacparser"}).status != 0)
    GTEST_SKIP() << "Debian's python3-pacparser is missing (scripts/install-deps installs it)";
  struct Literal {
    const char* url;
    int need_proxy;  // ZANTProxyIsNeedProxy's answer
  } literals[] = {
      {"http://[::ffff:10.1.2.3]/", 0},
      {"http://[0:0:0:0:0:ffff:10.1.2.3]/", 0},
      {"http://[::0:ffff:10.1.2.3]/", 0},
      {"http://[0::ffff:198.51.100.77]/", 0},  // the running interface's subnet
      {"http://[0000:0000:0000:0000:0000:FFFF:198.51.100.77]/", 0},
      {"http://[::FFFF:10.1.2.3]/", 0},
      {"http://[::ffff:a01:203]/", 0},
      {"http://[0:0:0:0:0:FFFF:0A01:0203]/", 0},
      {"http://[0:0::ffff:c0a8:101]/", 0},
      {"http://[::ffff:127.0.0.1]/", 0},
      {"http://[::ffff:203.0.113.7]/", 1},
      {"http://[0:0:0:0:0:ffff:203.0.113.7]/", 1},
      {"http://[::ffff:cb00:7107]/", 1},
      {"http://[::ffff:192.0.2.5]/", 1},  // the subnet of an interface that is not running
      // Not mapped: the IPv4-compatible and -translated forms, and NAT64.
      {"http://[::10.1.2.3]/", 1},
      {"http://[::ffff:0:10.1.2.3]/", 1},
      {"http://[0:0:0:0:1:ffff:10.1.2.3]/", 1},
      {"http://[64:ff9b::10.1.2.3]/", 1},
      // Loopback and fc00::/6 in their longer spellings.
      {"http://[0:0:0:0:0:0:0:1]/", 0},
      {"http://[::0:1]/", 0},
      {"http://[FD12:0::5]/", 0},
      {"http://[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/", 0},
      {"http://[fbff::1]/", 1},
      {"http://[2a00:0:0::1]/", 1},
  };
  Configure("proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n");
  ASSERT_EQ(Sh("zantproxy pac > /tmp/proxy.pac").status, 0);
  for (const char* engine : {"plain", "ms"}) {
    SCOPED_TRACE(engine);
    std::vector<std::string> eval = {"/usr/bin/python3", "-I",  "-c", kPacEvaluator,
                                     "/tmp/proxy.pac",   engine};
    for (const Literal& l : literals) eval.push_back(l.url);
    Outcome r = Exec(eval);
    ASSERT_EQ(r.status, 0) << r.err;
    Json answers = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(answers.is_object()) << r.out;
    for (const Literal& l : literals) {
      SCOPED_TRACE(l.url);
      int decided = ZANTProxyIsNeedProxy(l.url);
      EXPECT_EQ(decided, l.need_proxy);
      EXPECT_EQ(answers[l.url], std::string(decided == 1 ? "PROXY 192.0.2.7:3128" : "DIRECT"));
    }
  }
}

}  // namespace
}  // namespace zantproxy::e2e
