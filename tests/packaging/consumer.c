/* A C99 program using the installed library, as an appliance program would. */
#include <stdio.h>
#include <string.h>

#include <zantproxy.h>

int main(void) {
  INTERFACE_INFO entry;
  (void)entry;
  if (strcmp(ZANTProxyStrError(ZANT_PROXY_ERR_WRITE), "Write data to the device failed") != 0) {
    fputs("wrong message\n", stderr);
    return 1;
  }
  puts("ok");
  return 0;
}
