/* Preloaded into the tool by a test: another program saves before each of
 * the tool's loads of the settings but its first, as it may between any two
 * reads of a command that takes no lock (or a program that saves through
 * the library without one). The first save sets the user to "interloper",
 * each later one to "interloper3", "interloper4", ..., so that no two loads
 * after the first are alike. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

#include "zantproxy.h"

ZANT_PROXY_SETTING *ZANTProxySettingInit(void) {
  static ZANT_PROXY_SETTING *(*real)(void);
  static int calls;
  if (real == NULL) real = (ZANT_PROXY_SETTING * (*)(void)) dlsym(RTLD_NEXT, __func__);
  if (real == NULL) return NULL;
  if (++calls >= 2) {
    ZANT_PROXY_SETTING *other = real();
    if (other != NULL) {
      char user[32] = "interloper";
      if (calls > 2) snprintf(user, sizeof user, "interloper%d", calls);
      ZANTProxySettingAttrStrSet(other, ZANT_PROXY_SETTING_USER, user);
      ZANTProxySettingApply(other);
      ZANTProxySettingFree(other);
    }
  }
  return real();
}
