#!/usr/bin/env bash
# Builds the Debian packages from the build tree and checks what each holds.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null
fail=0
expect() {  # package-glob path-regex...
  local deb
  deb=$(ls "$tmp"/$1 2>/dev/null | head -1)
  if [ -z "$deb" ]; then echo "no package $1"; fail=1; return; fi
  local list
  list=$(dpkg-deb -c "$deb")
  shift
  for want in "$@"; do
    grep -q -E "$want" <<<"$list" || { echo "$(basename "$deb"): nothing matches $want"; fail=1; }
  done
}
expect 'libzantproxy6_*.deb' '\./usr/lib/.*libzantproxy\.so\.6\.0\.0$' '\./usr/lib/.*libzantproxy\.so\.6 -> '
expect 'libzantproxy-dev_*.deb' '\./usr/include/zantproxy\.h$' '\./usr/include/zantproxy\.hpp$' \
  'pkgconfig/zantproxy\.pc$' 'cmake/zantproxy/zantproxyConfig\.cmake$' 'man3/zantproxy\.3'
expect 'zantproxy_*.deb' '\./usr/bin/zantproxy$' 'man1/zantproxy\.1' 'man5/proxy\.conf\.5' \
  '\./usr/share/bash-completion/completions/zantproxy$'
lib=$(ls "$tmp"/libzantproxy6_*.deb)
dpkg-deb -I "$lib" shlibs | grep -q 'libzantproxy 6 libzantproxy6' || { echo "no shlibs"; fail=1; }
dpkg-deb -I "$lib" triggers | grep -q 'ldconfig' || { echo "no ldconfig trigger"; fail=1; }
for p in zantproxy libzantproxy-dev; do
  deb=$(ls "$tmp"/${p}_*.deb)
  dpkg-deb -f "$deb" Depends | grep -q 'libzantproxy6 (= ' || { echo "$p does not depend on the library"; fail=1; }
done
if dpkg-deb -c "$lib" | grep -q -E 'include/|bin/'; then echo "library package holds more"; fail=1; fi
[ $fail -eq 0 ] && echo "Debian packages hold what they should"
exit $fail
