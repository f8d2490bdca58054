/* Preloaded into the tool by a test: another program's save lands between
 * the tool's first and second load of the settings, as it may between any
 * two reads of a command that takes no lock (or a program that saves
 * through the library without one). The save sets the user to
 * "interloper". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

#include "zantproxy.h"

ZANT_PROXY_SETTING *ZANTProxySettingInit(void) {
  static ZANT_PROXY_SETTING *(*real)(void);
  static int calls;
  if (real == NULL) real = (ZANT_PROXY_SETTING * (*)(void)) dlsym(RTLD_NEXT, __func__);
  if (real == NULL) return NULL;
  if (++calls == 2) {
    ZANT_PROXY_SETTING *other = real();
    if (other != NULL) {
      ZANTProxySettingAttrStrSet(other, ZANT_PROXY_SETTING_USER, "interloper");
      ZANTProxySettingApply(other);
      ZANTProxySettingFree(other);
    }
  }
  return real();
}
