/*
 * Times nothing itself: it does the decision and the interface table by direct system calls, for
 * the benchmark to time. Both walks take names from read_names, drop links that are down,
 * loopback, point-to-point, slaves or bridge ports, and query the rest through one datagram
 * socket. The decision first reads its switches from the cache copy and then matches the host
 * against the collected addresses, while the table is filled in place and sorted. No state
 * outlives a call.
 */
#define _GNU_SOURCE
#include "floor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define CACHE "/tmp/zantproxy.conf"

/* Addresses stay in network byte order, and each counts only when its has_ flag is set. */
struct entry {
  short flags;
  struct in_addr addr, mask;
  int has_addr, has_mask;
};

/* The first occurrence of key decides. Only three letters are compared, in either case, so the
   newline after "yes" does not matter. */
static int switch_on(const char *text, const char *key) {
  const char *p = strstr(text, key);
  return p != NULL && strncasecmp(p + strlen(key), "yes", 3) == 0;
}

/* size must be at least 1. When open fails, buf is left unterminated, so callers test for 0 before
   using it as text. */
size_t floor_read_cache(char *buf, size_t size) {
  size_t len = 0;
  int fd = open(CACHE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  for (;;) {
    /* One byte is held back for the terminator; a full buffer makes this a zero-length read, which
       ends the loop. */
    ssize_t n = read(fd, buf + len, size - 1 - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(fd);
  buf[len] = '\0';
  return len;
}

/* The names of "/proc/net/dev" into names (16 bytes each); their number. */
static int read_names(char (*names)[IFNAMSIZ], int max) {
  char file[16384];
  size_t len = 0;
  int fd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (;;) {
    ssize_t n = read(fd, file + len, sizeof file - 1 - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(fd);
  file[len] = '\0';
  int count = 0;
  /* Two header lines come before the first interface. */
  char *line = strchr(file, '\n');
  line = line ? strchr(line + 1, '\n') : NULL;
  while (line != NULL && *++line != '\0' && count < max) {
    char *colon = strchr(line, ':');
    /* Found before the colon becomes a NUL, which would stop a later search from line. */
    char *end = strchr(line, '\n');
    if (colon == NULL) break;
    *colon = '\0';
    while (*line == ' ') ++line;
    if (strstr(line, "mon.") == NULL) snprintf(names[count++], IFNAMSIZ, "%s", line);
    line = end;
    if (line == NULL) break;
  }
  return count;
}

static int is_bridge_port(const char *name) {
  char path[64];
  snprintf(path, sizeof path, "/sys/class/net/%.15s/brport", name);
  return access(path, R_OK) == 0;
}

/* Returns 1 for proxy, 0 for direct, and -1 when the cache copy is missing or empty, the host does
   not resolve, or the 8021q check fails. */
int floor_decision(const char *host) {
  char conf[4096];
  if (floor_read_cache(conf, sizeof conf) == 0) return -1;
  if (!switch_on(conf, "proxy_enabled=")) return 0;
  if (!switch_on(conf, "bypass_enabled=")) return 1;

  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo *res = NULL;
  if (getaddrinfo(host, NULL, &hints, &res) != 0) return -1;

  struct stat st;
  /* Goes on only if the path is surely absent; errno is read only after stat has failed. */
  if (stat("/sys/module/8021q", &st) == 0 || errno != ENOENT) {
    freeaddrinfo(res);
    return -1;
  }
  char names[64][IFNAMSIZ];
  int n = read_names(names, 64);
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct entry entries[64];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, names[i], IFNAMSIZ);
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) continue;
    /* Copied out because the next ioctl overwrites the same union. */
    short flags = ifr.ifr_flags;
    if (!(flags & IFF_UP) || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE))) continue;
    if (is_bridge_port(names[i])) continue;
    /* Cannot overflow: read_names gives at most 64 names, each adding at most one entry. */
    struct entry *e = &entries[count++];
    e->flags = flags;
    ioctl(sock, SIOCGIFHWADDR, &ifr);
    e->has_addr = ioctl(sock, SIOCGIFADDR, &ifr) == 0;
    e->addr = ((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr;
    e->has_mask = ioctl(sock, SIOCGIFNETMASK, &ifr) == 0;
    e->mask = ((struct sockaddr_in *)&ifr.ifr_netmask)->sin_addr;
  }
  close(sock);

  int result = 1;
  for (struct addrinfo *ai = res; ai != NULL && result == 1; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    uint32_t a = ntohl(((struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr);
    if ((a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xa9fe || (a >> 20) == 0xac1 ||
        (a >> 16) == 0xc0a8) {
      result = 0;
      break;
    }
    for (int i = 0; i < count; ++i) {
      const struct entry *e = &entries[i];
      if (!(e->flags & IFF_UP) || !(e->flags & IFF_RUNNING) || !e->has_addr || !e->has_mask)
        continue;
      if (((htonl(a) ^ e->addr.s_addr) & e->mask.s_addr) == 0) result = 0;
    }
  }
  freeaddrinfo(res);
  return result;
}

/* Byte order, so "bv10a" sorts before "bv2a". */
static int by_name(const void *a, const void *b) {
  return strcmp(((const INTERFACE_INFO *)a)->szName, ((const INTERFACE_INFO *)b)->szName);
}

/* The caller zeroes table first, since a failed address query leaves its field untouched. */
int floor_interface_table(INTERFACE_INFO *table, int capacity) {
  struct stat st;
  if (stat("/sys/module/8021q", &st) == 0 || errno != ENOENT) return -1;
  char names[64][IFNAMSIZ];
  int n = read_names(names, 64);
  if (n < 0) return -1;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int count = 0;
  /* A full table keeps the first links in kernel order, as sorting comes afterwards. */
  for (int i = 0; i < n && count < capacity; ++i) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, names[i], IFNAMSIZ);
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) continue;
    short flags = ifr.ifr_flags;
    if (!(flags & IFF_UP) || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE))) continue;
    if (is_bridge_port(names[i])) continue;
    INTERFACE_INFO *e = &table[count++];
    memcpy(e->szName, names[i], IFNAMSIZ);
    e->nFlags = flags;
    e->nLinkState = (flags & IFF_RUNNING) ? 2 : 0;
    if (ioctl(sock, SIOCGIFHWADDR, &ifr) == 0) memcpy(e->abHwAddr, ifr.ifr_hwaddr.sa_data, 6);
    if (ioctl(sock, SIOCGIFADDR, &ifr) == 0)
      inet_ntop(AF_INET, &((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr, e->szIP, sizeof e->szIP);
    if (ioctl(sock, SIOCGIFNETMASK, &ifr) == 0)
      inet_ntop(AF_INET, &((struct sockaddr_in *)&ifr.ifr_netmask)->sin_addr, e->szNetmask,
                sizeof e->szNetmask);
  }
  close(sock);
  qsort(table, (size_t)count, sizeof *table, by_name);
  return count;
}
