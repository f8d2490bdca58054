/*
 * Reads link names and attributes from sysfs and deletes links through iproute2. The wait and the
 * cleanup read anew on each pass, so they follow the kernel's present state and not a list taken
 * once.
 */
#include "links.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "program.h"
#include "sandbox.h"

namespace zantproxy::e2e {

std::vector<std::string> Links() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/sys/class/net", ec))
    out.push_back(e.path().filename());
  return out;
}

std::string Sys(const std::string& link, const char* attr) {
  std::string text = ReadFile("/sys/class/net/" + link + "/" + attr);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool WaitForRunning(const std::string& link, bool running) {
  // 500 tries 10 ms apart: it gives up after about five seconds.
  for (int i = 0; i < 500; ++i) {
    std::string oper = Sys(link, "operstate");
    // Loopback reports "unknown" even while it works, so that counts as running.
    if ((oper == "up" || oper == "unknown") == running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool OnlyLoopbackLeft() {
  auto ip = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "ip");
    return testkit::RunProgram({.argv = std::move(argv)}).status;
  };
  // Deleting one end of a pair deletes both, so look again each time.
  for (int round = 0; round < 64; ++round) {
    std::vector<std::string> links = Links();
    std::erase(links, "lo");
    if (links.empty()) break;
    if (ip({"link", "del", links[0]}) != 0)
      (void)ip({"tuntap", "del", "dev", links[0], "mode", "tun"});
  }
  // A link that neither command could remove is still listed here and makes this false.
  return Links() == std::vector<std::string>{"lo"};
}

}  // namespace zantproxy::e2e
