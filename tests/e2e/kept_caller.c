/* A C caller of the library, for tests that look at a caller's whole
 * memory, which a test process of its own would cloud. It decides for each
 * URL on its command line and prints the answer with the number of times
 * the configuration files were opened meanwhile, so that the test can tell
 * which decisions took the kept text. With --fork first, it then forks a
 * child that ends at once, never calling the library, and waits for it. */
#include <errno.h>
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
    int need = ZANTProxyIsNeedProxy(argv[i]);
    printf("%d %d\n", need, Opens(watch));
  }
  if (fflush(stdout) != 0) return 2;
  if (fork_after) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, NULL, 0) != child) return 2;
  }
  return 0;
}
