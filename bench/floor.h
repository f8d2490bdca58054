/* The floors the library is measured against: the system calls a call of
 * the library cannot do without when it reads everything anew, in plain C,
 * with nothing kept between calls. */
#ifndef ZANTPROXY_BENCH_FLOOR_H
#define ZANTPROXY_BENCH_FLOOR_H

#include <stddef.h>

#include "zantproxy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decision for a numeric host, the proxy and bypass on: the cache copy
 * read, the host resolved, the interfaces walked ("/proc/net/dev", one
 * socket, the flag and address ioctls, the bridge port test). */
int floor_decision(const char *host);

/* GetInterfaceInfo's work in INTERFACE_SELECT_LOGICAL: the same walk with
 * the hardware address and the texts, sorted by name. */
int floor_interface_table(INTERFACE_INFO *table, int capacity);

/* Reading the cache copy once: open, fstat, read, close. The bytes read. */
size_t floor_read_cache(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
