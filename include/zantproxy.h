/*
 * zantproxy.h - proxy configuration of a Linux appliance.
 *
 * The configuration lives in /etc/proxy.conf; readers read the cache copy
 * /tmp/zantproxy.conf, which the library creates and refreshes itself. The
 * file format and the keys are described in proxy.conf(5).
 *
 * Memory and errors, for the whole interface:
 *   - Records (ZANT_PROXY_INFO, ZANT_PROXY_SETTING) and CONF_KV lists are
 *     malloc memory owned by the caller; give them back with their own Free
 *     function (ZANTProxyInfoFree, ZANTProxySettingFree, ConfListFree), never
 *     with free() on the parts. Read a record's fields directly or through
 *     its getters; change them only through its setters.
 *   - Texts returned by getters and by ZANTProxyStrError are borrowed: do not
 *     free or change them. A getter's text stays valid until that attribute is
 *     set again or the record is freed.
 *   - Record, string and decision operations fail with -1 (or NULL); address
 *     tests answer 1 or 0, and a text that is not a usable address answers
 *     0; cache operations return ZANT_PROXY_ERR_* status codes.
 *   - A pointer argument may be NULL, with the result its function states,
 *     unless that function says it must not be null; such a pointer is not
 *     tested.
 *   - On failure an output buffer is left untouched (ParseUrl's type aside).
 *   - Every call that fails sets errno to the cause, as the system gave it
 *     where it failed (EACCES, EROFS, ENOSPC, ...; EINVAL for a wrong
 *     argument, ERANGE for a buffer too small, ENOMEM): zantproxy(3),
 *     ERRORS, has the table. A successful call may change errno too.
 *   - Every call may be made from any thread. Saves are serialised across
 *     threads and processes.
 *   - Failures of the configuration store are logged with syslog(LOG_ERR);
 *     the library never opens the log itself and never prints.
 *
 * The decisions, ZANTProxyGetAddr and ZANTProxyInfoInit keep a little in
 * the process between calls, so that a steady call takes microseconds;
 * ZANTProxySettingInit and ZANTProxyGetAuth, which give the password, read
 * the file anew. What is kept, when it is looked at again, and the few
 * changes an answer from it does not see: zantproxy(3), "What a process
 * keeps".
 */
#ifndef ZANTPROXY_H
#define ZANTPROXY_H

#include <netinet/in.h> /* struct in6_addr */

/* The release this header belongs to: the major number is the SONAME's,
 * the minor one grows with every version node of new calls, so that code
 * can test at compile time for a call it uses. */
#define ZANTPROXY_VERSION_MAJOR 6
#define ZANTPROXY_VERSION_MINOR 2
#define ZANTPROXY_VERSION_PATCH 0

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

/* The configuration entries in file order: for each line holding a '=', the
 * key before the first '=' and the value after it, without the line feed,
 * nothing trimmed. NULL when there are none, when they cannot be read and
 * when memory runs out: the three are not told apart. path is not used (it
 * may be NULL): the cache copy is read, made from /etc/proxy.conf when it is
 * missing; when no trustworthy cache copy can be had, the master is read
 * directly. A read that fails part way gives the entries of the whole lines
 * read before it. An entry whose key or value could not be copied holds NULL
 * there. A failed refresh of the cache copy is logged. Free the list with
 * ConfListFree. */
CONF_KV *ConfFile2List(const char *path);
/* Frees a list from ConfFile2List, every entry with its key and value (the
 * values are wiped first: one of them is the password). NULL does nothing. */
void ConfListFree(CONF_KV *head);

/* 1 when path names a regular file (symbolic links followed), else 0, also
 * for NULL. */
int FileExist(const char *path);
/* Copies /etc/proxy.conf over the cache copy: a private file in /tmp, with
 * the master's permission bits less group and other write (and the master's
 * owner and group where the caller may give them), renamed over the cache
 * path (a link there is replaced, never written through). 0 on success; 256
 * when the copy ran and failed (no master, the master not a regular file, a
 * read or write error), the cache copy left as it was; -1 when it could not
 * start (out of memory), nothing touched. */
int ConfFileCopy(void);
/* Brings the cache copy up to date: a copy of the master as ConfFileCopy
 * makes it, or an empty file (mode 0644) when there is no master. When a save
 * replaces the master during the copy, the copy is made again, a few times
 * at most. ZANT_PROXY_ERR_NONE; ZANT_PROXY_ERR_WRITE when the copy failed;
 * ZANT_PROXY_ERR_CREATE when the empty file could not be made. The cache
 * copy is never left half-written. Logs nothing: its callers do. */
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

/* A new server record of type (ZANT_PROXY_TYPE_HTTP or _HTTPS), loaded from
 * the configuration as ConfFile2List reads it: the last occurrence of each of
 * the type's keys, byte for byte; where a key is absent, host "" and port
 * "80" (for HTTPS too). A missing or empty configuration, or one that cannot
 * be read, is no error: the record holds the defaults. NULL for another type
 * (nothing is read) or when the record cannot be allocated. A text that
 * cannot be copied is left NULL. Free with ZANTProxyInfoFree. */
ZANT_PROXY_INFO *ZANTProxyInfoInit(int type);
/* Frees the record and its texts. NULL is accepted. Always 0. */
int ZANTProxyInfoFree(ZANT_PROXY_INFO *info);
/* Replaces the host (ZANT_PROXY_INFO_HOST) or the port (ZANT_PROXY_INFO_PORT)
 * with a copy of value, which is not checked (any text, the empty one too;
 * it may be the field's own text). 0; -1 for a NULL info, a NULL value or
 * another attr, with nothing changed. When the copy cannot be allocated the
 * field becomes NULL and the result is still 0; a save of the record then
 * fails. */
int ZANTProxyInfoAttrSet(ZANT_PROXY_INFO *info, int attr, const char *value);
/* The record's own host or port; NULL for a NULL info, another attr, or a
 * text that could not be copied. */
const char *ZANTProxyInfoAttrGet(const ZANT_PROXY_INFO *info, int attr);
/* Saves info's host and port under the keys of type; info stays the
 * caller's. -1 for a NULL info, another type, a NULL text or a text holding
 * a line feed, with nothing touched.
 *
 * A save rewrites /etc/proxy.conf: the record's keys first, then every other
 * entry of the current master in its order (duplicates kept; lines without
 * '=' are dropped). Under an exclusive flock on /etc/.proxy.conf.lock (made
 * when missing; it must be a regular file of one name, which the save makes
 * 0600 and its own in place; the lock is released before the file is closed,
 * so a child forked meanwhile does not keep it) the master itself is read,
 * the new text is written to /etc/proxy.conf_NEW, made anew (whatever stood
 * there is removed first), with the former master's owner and mode (0600 for
 * a first master), synced and renamed over the master, /etc is synced and
 * the cache copy refreshed. A master that is a symbolic link is written
 * through, as ZANTProxyEditApply says, the link kept.
 * 0 on success, else -1 with errno set to the cause (see zantproxy(3)):
 *   - before the rename (taking the lock, reading the master, writing or
 *     syncing the new file) the master and the cache copy are unchanged, and
 *     /etc/proxy.conf_NEW may be left behind, partly written; the next save
 *     replaces it. A master that cannot be read in full fails the save, so
 *     no entry of it is lost.
 *   - after the rename the master is already replaced: -1 when /etc could
 *     not be synced, or when the cache copy could not be refreshed and a
 *     stale copy that readers believe could not be removed either (they may
 *     see the former configuration until it is next refreshed). A failed
 *     refresh that leaves no such copy gives 0: readers read the master.
 * A failed entry write, a failed rename and a failed refresh are logged; the
 * password never is. */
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

/* A new settings record loaded from the configuration as ConfFile2List
 * reads it: the last occurrence of each key; a switch is 1 when its whole
 * value is "yes" in any letter case, else 0. Where a key is absent: proxy 0,
 * per-type 0, bypass 1, authentication 0, user and password "". A missing or
 * empty configuration, or one that cannot be read, is no error: the record
 * holds the defaults. NULL only when the record cannot be allocated; a text
 * that cannot be copied is left NULL. Free with ZANTProxySettingFree. */
ZANT_PROXY_SETTING *ZANTProxySettingInit(void);
/* Frees the record and its texts, the password wiped first. NULL is
 * accepted. Always 0. */
int ZANTProxySettingFree(ZANT_PROXY_SETTING *s);
/* Replaces the user name (ZANT_PROXY_SETTING_USER) or the password
 * (ZANT_PROXY_SETTING_PWD) with a copy of value, as ZANTProxyInfoAttrSet
 * does; a replaced password is wiped before it is freed. */
int ZANTProxySettingAttrStrSet(ZANT_PROXY_SETTING *s, int attr, const char *value);
/* The record's own user name or password; NULL for a NULL s, another attr,
 * or a text that could not be copied. */
const char *ZANTProxySettingAttrStrGet(const ZANT_PROXY_SETTING *s, int attr);
/* Stores value unchanged in the switch attr (ZANT_PROXY_SETTING_ENABLED,
 * _ADV, _BYPASS or _AUTH); non-zero is on. 0; -1 for a NULL s or another
 * attr, with nothing changed. */
int ZANTProxySettingAttrBoolSet(ZANT_PROXY_SETTING *s, int attr, int value);
/* Writes the stored value of the switch attr to *value. 0; -1 for a NULL s,
 * a NULL value or another attr, with *value untouched. */
int ZANTProxySettingAttrBoolGet(const ZANT_PROXY_SETTING *s, int attr, int *value);
/* Saves the user name, the password and the four switches ("yes" when
 * non-zero, else "no") as ZANTProxyInfoApply saves, with the same results
 * and the same leftovers on failure; s stays the caller's. -1 for a NULL s,
 * a NULL text or a text holding a line feed, with nothing touched. */
int ZANTProxySettingApply(const ZANT_PROXY_SETTING *s);

/* ---- Client strings ---------------------------------------------------- */

/* "host:port" of the proxy for type into buf, size bytes counting the NUL.
 * With the per-type switch off the HTTP server serves every type, an invalid
 * one too; with it on, ZANT_PROXY_TYPE_HTTPS chooses the HTTPS server. An
 * empty port is written as "80" for HTTP and "443" for HTTPS (an absent one
 * reads "80" for both). 1 written; 0 no proxy (the proxy is off, or the
 * chosen server has no host): the empty string is written; -1 with buf
 * untouched for a NULL buf, a size below 1, a buffer too small for the whole
 * text (it is never cut short: host, ':', port and NUL must fit), another
 * type while the per-type switch is on, or a configuration that exists but
 * cannot be read (the caller may not read it, no descriptor is left, an I/O
 * error, no memory); a missing one means the defaults, the proxy off. The
 * configuration is read (or the kept text taken, as above) before the
 * arguments are checked. */
int ZANTProxyGetAddr(int type, char *buf, int size);
/* "user:password" into buf, size bytes counting the NUL; neither text is
 * checked, so an empty user and password give ":". 1 written; 0 no
 * credentials to send (the proxy or authentication is off): the empty
 * string is written; -1 with buf untouched for a NULL buf, a size below 1,
 * a buffer too small for the whole text, or a configuration that exists but
 * cannot be read, as for ZANTProxyGetAddr. The file is read anew and every
 * copy of the password the call made is wiped before it returns; wipe buf
 * when done with it. */
int ZANTProxyGetAuth(char *buf, int size);

/* ---- Address tests ----------------------------------------------------- */

/* Takes the host of url into host (size bytes counting the NUL) and writes
 * the scheme to *type: ZANT_PROXY_TYPE_HTTPS after "https://", else
 * ZANT_PROXY_TYPE_HTTP ("http://", "ftp://", or no scheme). Leading blanks,
 * tabs, CRs and LFs are skipped and the scheme is matched in any letter case.
 * The host is the authority (ended by '/', '?' or '#', or by a '\' that no
 * '@' follows) after its last '@', without the port; an IPv6 literal loses
 * its brackets. Its first character always belongs to it, and its letter
 * case is kept. 0 on success. -1 with host untouched: for a NULL url, type
 * or host (*type untouched too); when the host cannot be told (an '@' after
 * a '\' in the authority, which clients read as different hosts; a '['
 * without its ']', or anything but a port after the ']') or does not fit
 * (size <= its length), with *type written. */
int ParseUrl(const char *url, int *type, char *host, int size);
/* 1 when ip starts like an address of 10/8, 127/8, 169.254/16, 172.16/12 or
 * 192.168/16, else 0 (also for NULL). Deliberately loose: only the first two
 * dotted numbers are read, in base 10 after leading blanks, tabs, CRs and
 * LFs; the rest is neither read nor checked, so "10" and "192.168.999.x"
 * answer 1. */
int IsPrivateIPV4(const char *ip);
/* 1 when ip lies in the subnet of net and mask: (ip XOR net) AND mask is
 * zero, bit for bit; else 0. The three are numeric texts, each read as IPv4
 * first, then as IPv6, and must be of one family (an IPv4-mapped IPv6 text
 * is IPv6). The mask is an address (255.255.255.0, ffff:ffff::), not a
 * prefix length, and need not be contiguous. A NULL or a text that is not
 * an address answers 0. */
int IsSameSubnet(const char *ip, const char *net, const char *mask);
/* The same test on IPv6 addresses in their 16-byte form; 0 when any of
 * them is NULL. */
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

/* The interfaces of this machine that are up, into table: at most capacity
 * entries, so table must have room for capacity of them. The entries
 * accepted first, in the kernel's order, are filled and then sorted by name;
 * the result is their number, 0 to capacity. Names come from /proc/net/dev;
 * loopback and point-to-point interfaces, bridge ports and names holding
 * "mon." are never listed. mode INTERFACE_SELECT_PHYSICAL leaves out bonding
 * masters and VLAN interfaces; _LOGICAL leaves out bonding members and lists
 * VLAN interfaces in place of their parent devices; _ALL and every mode
 * from 5 on list both. Entries are not cleared first: a field whose query
 * fails keeps what the caller left there, so zero the table to read such a
 * field as empty. nLinkState is 2 when the interface is running, else 0;
 * nFlags holds the interface flags, IFF_UP always among them. A NULL table
 * only counts the interfaces accepted, up to capacity, without taking the
 * VLAN parents out. -1 with table untouched for a negative capacity, mode 0
 * or 4, or a failed enumeration. */
int GetInterfaceInfo(INTERFACE_INFO *table, int capacity, unsigned int mode);

/* ---- Decision ---------------------------------------------------------- */

/* 1 the request for url must use the proxy, 0 it goes direct, -1 no
 * decision, on the configuration as it is at the call: with the proxy off the answer
 * is 0, with bypass off 1, before url is looked at (so also for NULL).
 * Otherwise the host, as ParseUrl takes it, is resolved, and the answer is
 * 0 when one of its addresses, in resolver order, is a private, loopback or
 * link-local IPv4 address (as IsPrivateIPV4 reads it), is ::1, lies under
 * fc00::/6, is the IPv4-mapped form of a local IPv4 address, or lies in the
 * IPv4 subnet of an interface that is up and running (any of those that
 * GetInterfaceInfo lists with INTERFACE_SELECT_LOGICAL, however many);
 * else 1. -1 for a configuration that exists but cannot be read (as for
 * ZANTProxyGetAddr; a missing one means the proxy is off), a NULL url, a
 * host that cannot be told or does not resolve, a failed interface
 * enumeration, or an address that cannot be judged (of another family, or
 * cut short) met before a local one.
 * Resolution takes as long as the system's resolver takes. */
int ZANTProxyIsNeedProxy(const char *url);
/* The decision for url and, when it needs the proxy, the HTTP proxy's
 * "host:port" into buf (size bytes counting the NUL), both from one reading
 * of the configuration. The address is what ZANTProxyGetAddr gives for
 * ZANT_PROXY_TYPE_HTTP, whatever url's scheme. 1 buf holds the address; 0
 * with buf untouched when url goes direct; 0 with the empty string when url
 * needs the proxy but the HTTP server has no host; -1 with buf untouched when
 * no decision can be made or the address does not fit. A NULL url or buf or
 * a size below 1 gives -1 before anything is read. To tell a buffer too
 * small from no decision, compare size with what ZANTProxyGetAddr needs for
 * ZANT_PROXY_TYPE_HTTP. */
int ZANTProxyGetAddrByUrl(const char *url, char *buf, int size);

/* Room that every reason line fits in, its NUL included. */
#define ZANTPROXY_REASON_MAX 512

/* The decision for url, exactly as ZANTProxyIsNeedProxy makes it (1, 0 or
 * -1), and why, as one line into buf (size bytes counting the NUL): a
 * keyword, then key=value facts, each after a single blank, e.g.
 *   private-range address=10.1.2.3 range=10.0.0.0/8
 *   interface-subnet address=192.0.2.5 interface=eth0 subnet=192.0.2.0/24 own=192.0.2.1
 *   public addresses=198.51.100.1,203.0.113.9
 *   config-unreadable error=EACCES
 * The keywords, stable: proxy-off, bypass-off, bad-url, no-host, unresolved,
 * interfaces-failed, private-range, loopback-range, link-local-range,
 * local-ipv6, ipv6-loopback, interface-subnet, public, undecidable-address,
 * config-unreadable; zantproxy(3) lists their facts. Facts hold addresses,
 * numbers, error names (EACCES, EAI_NONAME) and interface names, in which
 * every byte outside [A-Za-z0-9._@:-] is written \xHH; never the URL's host
 * nor anything from the configuration. The line is written whole or not at
 * all: when it does not fit, buf holds the empty string, and the decision
 * is returned all the same (ZANTPROXY_REASON_MAX bytes always suffice). A
 * NULL buf or a size below 1 gets nothing. Since ZANTPROXY_6.1. */
int ZANTProxyExplainUrl(const char *url, char *buf, int size);

/* ---- Editing the configuration ----------------------------------------- */

/* One key's new value for ZANTProxyEditApply. */
typedef struct ZANT_PROXY_EDIT {
  const char *szKey;   /* a key of proxy.conf(5): proxy_enabled, adv_enabled,
                          bypass_enabled, auth_enabled, http_host, http_port,
                          https_host, https_port, proxy_user, proxy_pwd,
                          bypass_hosts */
  const char *szValue; /* its new value: no line feed; a switch "yes" or
                          "no"; a port 1 to 65535 in decimal digits, or
                          empty; a host a name of letters, digits, '-',
                          '.', '_' and '~', an IPv6 address, or empty */
  int bChanged;        /* out: 1 when this edit changes (with
                          ZANT_PROXY_EDIT_DRY_RUN: would change) the
                          master, else 0 */
} ZANT_PROXY_EDIT;

/* Reads and compares, writes nothing. */
#define ZANT_PROXY_EDIT_DRY_RUN 1u

/* Applies count edits to /etc/proxy.conf in one rewrite: the master is read
 * under the lock of every save (/etc/.proxy.conf.lock, see
 * ZANTProxyInfoApply), each edit is compared with the value readers get now
 * (the key's last entry, or what its absence means: "no" for the switches
 * but bypass_enabled "yes", "80" for the ports, else empty), and when at
 * least one differs the master is written anew as ZANTProxyInfoApply writes
 * it, the edited keys first, in the order given, then every other entry.
 * An edit that changes nothing is written all the same when another one
 * changes the master; when none does, nothing is written. bChanged of every
 * edit is set. With ZANT_PROXY_EDIT_DRY_RUN the master is read without the
 * lock, the bChanged are set, and no file is written or made, the lock file
 * neither.
 * The number of edits that change the master (0: nothing was written); -1
 * with errno set and nothing written when an argument is wrong (EINVAL: a
 * NULL edits with count above 0, a negative count, a flag other than
 * ZANT_PROXY_EDIT_DRY_RUN, a NULL key or value, an unknown key, a key given
 * twice, a value the key does not take), and -1 with errno when the save
 * fails, with the leftovers ZANTProxyInfoApply describes. A master that is
 * a symbolic link is written through: the new file is made in the
 * directory of the link's final target and renamed over that target, and
 * the link stays; that directory must be owned by root (or by the caller)
 * and writable by nobody else, else EPERM and nothing is written.
 * Since ZANTPROXY_6.2. */
int ZANTProxyEditApply(ZANT_PROXY_EDIT *edits, int count, unsigned int flags);

/* What stands at /etc/proxy.conf. */
/* None: the defaults apply. */
#define ZANT_PROXY_MASTER_ABSENT 0
/* A regular file this caller can read. */
#define ZANT_PROXY_MASTER_READABLE 1
/* nMasterErrno says why. */
#define ZANT_PROXY_MASTER_UNREADABLE 2

/* What stands at /tmp/zantproxy.conf, the copy readers read. */
/* Holds what the master holds. */
#define ZANT_PROXY_COPY_CURRENT 0
/* Differs: the master changed after it was written; the next reader
 * refreshes it, or reads the master itself where nCopyErrno says it cannot
 * replace it. */
#define ZANT_PROXY_COPY_STALE 1
/* None: the next reader makes it. */
#define ZANT_PROXY_COPY_ABSENT 2
/* Something readers do not believe (a link, no regular file, a foreign
 * owner, writable by others): they replace it or read the master. */
#define ZANT_PROXY_COPY_UNTRUSTED 3
/* Differs, but was written after the master's last change, or holds
 * entries while there is no master: readers read it as it is. */
#define ZANT_PROXY_COPY_WRITTEN_AFTER 4
/* This caller cannot read both to compare. */
#define ZANT_PROXY_COPY_UNKNOWN 5

typedef struct ZANT_PROXY_FILE_STATE {
  int nMaster;           /* ZANT_PROXY_MASTER_* */
  int nMasterErrno;      /* for ZANT_PROXY_MASTER_UNREADABLE: EACCES, EISDIR,
                            EINVAL (no regular file), EIO, ...; else 0 */
  int bMasterOthersRead; /* 1 when users outside the master's owner and group
                            may read it, the password with it */
  int bMasterLink;       /* 1 when /etc/proxy.conf is a symbolic link */
  int nCopy;             /* ZANT_PROXY_COPY_* */
  int nCopyErrno;        /* for ZANT_PROXY_COPY_STALE and _UNTRUSTED: 0 when
                            this caller's next read puts a new copy in its
                            place, else why it cannot, and that reader reads
                            the master: EPERM (another user's, in the sticky
                            /tmp), EISDIR (a directory); else 0 */
  int anReserved[6];     /* set to 0 */
} ZANT_PROXY_FILE_STATE;

/* Fills *state with the state of the master and of the cache copy, as this
 * caller sees them; reads both, refreshes and writes nothing. 0; -1 with
 * errno EINVAL for a NULL state, ENOMEM when memory runs out, and *state
 * untouched. A master this caller cannot read is a state, not a failure.
 * Since ZANTPROXY_6.2. */
int ZANTProxyFileState(ZANT_PROXY_FILE_STATE *state);

#ifdef __cplusplus
}
#endif

#endif /* ZANTPROXY_H */
