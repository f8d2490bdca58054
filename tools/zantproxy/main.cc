// zantproxy: show and change the appliance's proxy configuration.
#include <cstdio>
#include <cstring>

#include "zantproxy.h"

namespace {

constexpr char kUsage[] =
    "usage: zantproxy show [--show-password]\n"
    "  show   print the configuration entries as the library reads them\n";

int Show(bool show_password) {
  CONF_KV* head = ConfFile2List("/etc/proxy.conf");
  for (const CONF_KV* kv = head; kv != nullptr; kv = kv->pNext) {
    if (kv->szKey == nullptr || kv->szValue == nullptr) continue;
    bool secret = std::strcmp(kv->szKey, "proxy_pwd") == 0 && kv->szValue[0] != '\0';
    std::printf("%s=%s\n", kv->szKey, secret && !show_password ? "********" : kv->szValue);
  }
  ConfListFree(head);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "show") == 0) {
    if (argc == 2) return Show(false);
    if (argc == 3 && std::strcmp(argv[2], "--show-password") == 0) return Show(true);
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
