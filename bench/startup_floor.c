/* The floor of the tool's start-up: a plain C program that makes the
 * library calls of `zantproxy check URL` or `zantproxy env` and prints
 * their answer, with nothing else to start. */
#include <net/if.h>
#include <stdio.h>
#include <string.h>

#include "zantproxy.h"

/* Returns the process exit status: 1 when the library gives a negative answer, 0 for either
   decision. The bench drops a measurement whose program exits nonzero. */
static int check(const char *url) {
  /* The "x" tells two zero results apart: a buffer left alone still starts with x and prints
     "direct", while one set to an empty string falls to the proxy branch. */
  char buf[1024] = "x";
  int r = ZANTProxyGetAddrByUrl(url, buf, (int)sizeof buf);
  if (r < 0) {
    printf("%s: undecided\n", url);
    return 1;
  }
  if (r == 0 && buf[0] != '\0')
    printf("%s: direct\n", url);
  else
    printf("%s: proxy %s\n", url, buf);
  return 0;
}

static int env(void) {
  ZANT_PROXY_SETTING *s = ZANTProxySettingInit();
  ZANT_PROXY_INFO *http = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
  ZANT_PROXY_INFO *https = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTPS);
  int per_type = 0, bypass = 0;
  /* The null tests come first, so the getters run only once all three records exist. */
  if (s == NULL || http == NULL || https == NULL ||
      ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_ADV, &per_type) != 0 ||
      ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_BYPASS, &bypass) != 0)
    return 1;
  char h[512], hs[512], auth[512];
  int have_http = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, h, (int)sizeof h);
  int have_https = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTPS, hs, (int)sizeof hs);
  int have_auth = ZANTProxyGetAuth(auth, (int)sizeof auth);
  if (have_http < 0 || have_https < 0 || have_auth < 0) return 1;
  const char *at = have_auth > 0 ? "@" : "";
  if (have_auth == 0) auth[0] = '\0';
  if (have_http > 0) printf("export http_proxy='http://%s%s%s'\n", auth, at, h);
  if (have_https > 0) printf("export https_proxy='http://%s%s%s'\n", auth, at, hs);
  if (bypass && (have_http > 0 || have_https > 0)) {
    INTERFACE_INFO table[32];
    memset(table, 0, sizeof table);
    int n = GetInterfaceInfo(table, 32, INTERFACE_SELECT_LOGICAL);
    /* This must precede the printf below, which opens a quote that is closed only after the loop. */
    if (n < 0) return 1;
    printf("export no_proxy='localhost,127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16");
    /* Appends address/netmask for interfaces that are up and have a nonzero link state. */
    for (int i = 0; i < n; ++i)
      if ((table[i].nFlags & IFF_UP) != 0 && table[i].nLinkState != 0)
        printf(",%s/%s", table[i].szIP, table[i].szNetmask);
    printf("'\n");
  }
  memset(auth, 0, sizeof auth);
  ZANTProxyInfoFree(https);
  ZANTProxyInfoFree(http);
  ZANTProxySettingFree(s);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "check") == 0) return check(argv[2]);
  if (argc == 2 && strcmp(argv[1], "env") == 0) return env();
  fprintf(stderr, "usage: startup_floor check URL | env\n");
  return 2;
}
