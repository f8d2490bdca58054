/* A C caller of the library, for tests that look at a caller's whole
 * memory, which a test process of its own would cloud. It decides for each
 * URL on its command line and prints the answer with the number of times
 * the configuration files were opened meanwhile, so that the test can tell
 * which decisions took the kept text. An argument that names an exported
 * call (Call below) makes that call instead, as a careful caller would,
 * wiping what it was given, and prints its name and result. With --fork
 * first, it then forks a child that ends at once, never calling the
 * library, and waits for it.
 *
 * Each argument is taken in a thread of its own, one after another, all on
 * one stack that the caller keeps. The first call of a function through a
 * lazily bound slot saves every register on that stack, so what the library
 * left in a register outlives the thread there, where a core shows it; on
 * the main thread's stack later calls would overwrite it only by chance. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zantproxy.h"

/* The opens queued since the last call: the kernel queues each before the
 * open returns. */
static int Opens(int watch) {
  char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  int opens = 0;
  ssize_t n;
  while ((n = read(watch, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      const struct inotify_event* e = (const struct inotify_event*)p;
      if (e->mask & IN_OPEN) ++opens;
      p += sizeof *e + e->len;
    }
  }
  return opens;
}

/* The result of the exported call named name; -2 for no such name. */
static int Call(const char* name) {
  char buf[256];
  int r = -2;
  if (strcmp(name, "ZANTProxyGetAddr") == 0) {
    r = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf);
  } else if (strcmp(name, "ZANTProxyGetAuth") == 0) {
    r = ZANTProxyGetAuth(buf, sizeof buf);
  } else if (strcmp(name, "ZANTProxyGetAddrByUrl") == 0) {
    r = ZANTProxyGetAddrByUrl("http://192.0.2.82/", buf, sizeof buf);
  } else if (strcmp(name, "ZANTProxyExplainUrl") == 0) {
    r = ZANTProxyExplainUrl("http://192.0.2.82/", buf, sizeof buf);
  } else if (strcmp(name, "ZANTProxyInfoInit") == 0) {
    ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
    r = info != NULL;
    ZANTProxyInfoFree(info);
  } else if (strcmp(name, "ZANTProxyInfoApply") == 0) {
    ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
    r = ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTP, info);
    ZANTProxyInfoFree(info);
  } else if (strcmp(name, "ZANTProxySettingInit") == 0) {
    ZANT_PROXY_SETTING* setting = ZANTProxySettingInit();
    r = setting != NULL;
    ZANTProxySettingFree(setting);
  } else if (strcmp(name, "ZANTProxySettingAttrStrSet") == 0) {
    ZANT_PROXY_SETTING* setting = ZANTProxySettingInit();
    r = setting != NULL
            ? ZANTProxySettingAttrStrSet(setting, ZANT_PROXY_SETTING_PWD, setting->szPassword)
            : -1;
    ZANTProxySettingFree(setting);
  } else if (strcmp(name, "ZANTProxySettingApply") == 0) {
    ZANT_PROXY_SETTING* setting = ZANTProxySettingInit();
    r = ZANTProxySettingApply(setting);
    ZANTProxySettingFree(setting);
  } else if (strcmp(name, "ZANTProxyEditApply") == 0) {
    ZANT_PROXY_EDIT edit = {.szKey = "http_port", .szValue = "3129"};
    r = ZANTProxyEditApply(&edit, 1, 0);
  } else if (strcmp(name, "ZANTProxyFileState") == 0) {
    ZANT_PROXY_FILE_STATE state;
    r = ZANTProxyFileState(&state);
  } else if (strcmp(name, "ConfFile2List") == 0) {
    CONF_KV* list = ConfFile2List("/etc/proxy.conf");
    r = list != NULL;
    ConfListFree(list);
  } else if (strcmp(name, "ConfFileCopy") == 0) {
    r = ConfFileCopy();
  } else if (strcmp(name, "ConfCacheUpdate") == 0) {
    r = ConfCacheUpdate();
  }
  explicit_bzero(buf, sizeof buf);
  return r;
}

struct Step {
  const char* arg;
  int watch;
};

static void* Take(void* arg) {
  const struct Step* step = arg;
  if (strncmp(step->arg, "http", 4) == 0) {
    int need = ZANTProxyIsNeedProxy(step->arg);
    printf("%d %d\n", need, Opens(step->watch));
  } else {
    printf("%s %d\n", step->arg, Call(step->arg));
  }
  return NULL;
}

/* Plenty for the library's deepest call. */
static char stack[256 * 1024] __attribute__((aligned(4096)));

/* Takes step in a thread on the kept stack; false when none could run. */
static int TakeInThread(struct Step* step) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return 0;
  int ok = pthread_attr_setstack(&attr, stack, sizeof stack) == 0 &&
           pthread_create(&thread, &attr, Take, step) == 0 && pthread_join(thread, NULL) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

int main(int argc, char** argv) {
  int first = 1;
  const int fork_after = argc > 1 && strcmp(argv[1], "--fork") == 0;
  if (fork_after) ++first;
  /* A file not there yet has no opens to count. */
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const char* files[] = {"/etc/proxy.conf", "/tmp/zantproxy.conf"};
  for (size_t i = 0; watch >= 0 && i < sizeof files / sizeof *files; ++i) {
    if (inotify_add_watch(watch, files[i], IN_OPEN) < 0 && errno != ENOENT) {
      close(watch);
      watch = -1;
    }
  }
  if (watch < 0) {
    perror("inotify");
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    struct Step step = {.arg = argv[i], .watch = watch};
    if (!TakeInThread(&step)) {
      fputs("cannot start a thread\n", stderr);
      return 2;
    }
  }
  if (fflush(stdout) != 0) return 2;
  if (fork_after) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, NULL, 0) != child) return 2;
  }
  return 0;
}
