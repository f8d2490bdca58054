/*
 * zantproxy.h - proxy configuration of a Linux appliance.
 *
 * The configuration lives in /etc/proxy.conf; readers read the cache copy
 * /tmp/zantproxy.conf, which the library creates and refreshes itself.
 *
 * Memory and errors, for the whole interface:
 *   - Records (ZANT_PROXY_INFO, ZANT_PROXY_SETTING) and CONF_KV lists are
 *     malloc memory owned by the caller; give them back with their own Free
 *     function (ZANTProxyInfoFree, ZANTProxySettingFree, ConfListFree), never
 *     with free() on the parts.
 *   - Texts returned by getters and by ZANTProxyStrError are borrowed: do not
 *     free or change them. A getter's text stays valid until that attribute is
 *     set again or the record is freed.
 *   - Record, string and decision operations fail with -1 (or NULL); address
 *     tests answer 1 or 0 and treat unusable input as 0; cache operations
 *     return ZANT_PROXY_ERR_* status codes.
 *   - On failure an output buffer is left untouched.
 *   - A missing configuration means the defaults. One that exists but cannot
 *     be read (permission, no descriptor left, I/O error, no memory) makes
 *     ZANTProxyGetAddr, ZANTProxyGetAuth, ZANTProxyIsNeedProxy and
 *     ZANTProxyGetAddrByUrl fail with -1; records still load, with defaults.
 *   - No call keeps state between calls; every call may be made from any
 *     thread. Saves are serialised across threads and processes.
 *   - Failures of the configuration store are logged with syslog(LOG_ERR);
 *     the library never opens the log itself and never prints.
 */
#ifndef ZANTPROXY_H
#define ZANTPROXY_H

#include <netinet/in.h> /* struct in6_addr */

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define ZANT_PROXY_ERR_NONE 0
#define ZANT_PROXY_ERR_PARAM 1
#define ZANT_PROXY_ERR_NO_SPACE 2
#define ZANT_PROXY_ERR_ALLOC 3
#define ZANT_PROXY_ERR_PATH_NOT_FOUND 4
#define ZANT_PROXY_ERR_FILE_NOT_FOUND 5
#define ZANT_PROXY_ERR_FILE_EXISTS 6
#define ZANT_PROXY_ERR_OPEN 7
#define ZANT_PROXY_ERR_READ 8
#define ZANT_PROXY_ERR_WRITE 9
#define ZANT_PROXY_ERR_CREATE 10

/* The message of a status code; "Unknown error" outside 0..10. Never NULL. */
const char *ZANTProxyStrError(int code);

/* ---- Configuration store ---------------------------------------------- */

typedef struct CONF_KV {
    char *szKey;
    char *szValue;
    struct CONF_KV *pNext;
} CONF_KV;

/* The configuration entries in file order, or NULL when there are none or
 * they cannot be read. The path is ignored: the cache copy is always read
 * (created from /etc/proxy.conf when missing). Free with ConfListFree. */
CONF_KV *ConfFile2List(const char *path);
void ConfListFree(CONF_KV *head);

/* 1 when path names a regular file (symbolic links followed), else 0. */
int FileExist(const char *path);
/* Copies /etc/proxy.conf to the cache copy: 0 on success, 256 when the copy
 * ran and failed, -1 when it could not start. */
int ConfFileCopy(void);
/* Brings the cache copy up to date: ZANT_PROXY_ERR_NONE, ZANT_PROXY_ERR_WRITE
 * or ZANT_PROXY_ERR_CREATE. */
int ConfCacheUpdate(void);

/* ---- Proxy server record ---------------------------------------------- */

#define ZANT_PROXY_TYPE_HTTP 0
#define ZANT_PROXY_TYPE_HTTPS 1

#define ZANT_PROXY_INFO_HOST 0
#define ZANT_PROXY_INFO_PORT 1

typedef struct ZANT_PROXY_INFO {
    char *szHost;
    char *szPort;
} ZANT_PROXY_INFO;

ZANT_PROXY_INFO *ZANTProxyInfoInit(int type);
int ZANTProxyInfoFree(ZANT_PROXY_INFO *info);
int ZANTProxyInfoAttrSet(ZANT_PROXY_INFO *info, int attr, const char *value);
const char *ZANTProxyInfoAttrGet(const ZANT_PROXY_INFO *info, int attr);
int ZANTProxyInfoApply(int type, const ZANT_PROXY_INFO *info);

/* ---- Proxy settings record -------------------------------------------- */

#define ZANT_PROXY_SETTING_ENABLED 0
#define ZANT_PROXY_SETTING_ADV 1
#define ZANT_PROXY_SETTING_BYPASS 2
#define ZANT_PROXY_SETTING_AUTH 3

#define ZANT_PROXY_SETTING_USER 0
#define ZANT_PROXY_SETTING_PWD 1

typedef struct ZANT_PROXY_SETTING {
    int bProxyEnabled;
    int bAdvEnabled;
    int bBypassEnabled;
    int bAuthEnabled;
    char *szUser;
    char *szPassword;
} ZANT_PROXY_SETTING;

ZANT_PROXY_SETTING *ZANTProxySettingInit(void);
int ZANTProxySettingFree(ZANT_PROXY_SETTING *s);
int ZANTProxySettingAttrStrSet(ZANT_PROXY_SETTING *s, int attr, const char *value);
const char *ZANTProxySettingAttrStrGet(const ZANT_PROXY_SETTING *s, int attr);
int ZANTProxySettingAttrBoolSet(ZANT_PROXY_SETTING *s, int attr, int value);
int ZANTProxySettingAttrBoolGet(const ZANT_PROXY_SETTING *s, int attr, int *value);
int ZANTProxySettingApply(const ZANT_PROXY_SETTING *s);

/* ---- Client strings ---------------------------------------------------- */

/* "host:port" of the proxy for a type: 1 written, 0 no proxy (empty string
 * written), -1 error (buffer untouched). */
int ZANTProxyGetAddr(int type, char *buf, int size);
/* "user:password": 1 written, 0 no credentials (empty string), -1 error. */
int ZANTProxyGetAuth(char *buf, int size);

/* ---- Address tests ----------------------------------------------------- */

/* The URL's host into host (size bytes, NUL included) and its scheme into
 * *type (ZANT_PROXY_TYPE_HTTPS after "https://", else ZANT_PROXY_TYPE_HTTP):
 * 0, or -1 with host untouched when an argument is NULL (nothing written),
 * the host cannot be told (an '@' after a backslash in the authority, a bad
 * IP literal) or does not fit. */
int ParseUrl(const char *url, int *type, char *host, int size);
int IsPrivateIPV4(const char *ip);
int IsSameSubnet(const char *ip, const char *net, const char *mask);
int IsSameSubnetV6(const struct in6_addr *ip, const struct in6_addr *net,
                   const struct in6_addr *mask);

/* ---- Network interfaces ------------------------------------------------ */

#define INTERFACE_SELECT_PHYSICAL 1
#define INTERFACE_SELECT_LOGICAL 2
#define INTERFACE_SELECT_ALL 3

typedef struct INTERFACE_INFO {
    char szName[16];
    unsigned char abHwAddr[6];
    char szIP[16];
    int nLinkState;
    int nFlags;
    char szNetmask[20];
} INTERFACE_INFO;

/* Fills up to capacity entries with the interfaces that are up, sorted by
 * name; a NULL table only counts. -1 on failure, table untouched. */
int GetInterfaceInfo(INTERFACE_INFO *table, int capacity, unsigned int mode);

/* ---- Decision ---------------------------------------------------------- */

/* 1 the URL needs the proxy, 0 it goes direct, -1 no decision. */
int ZANTProxyIsNeedProxy(const char *url);
/* 1 buf holds the HTTP proxy's "host:port", 0 no proxy address, -1 error. */
int ZANTProxyGetAddrByUrl(const char *url, char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif /* ZANTPROXY_H */
