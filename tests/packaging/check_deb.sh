#!/usr/bin/env bash
# Builds the Debian packages from the build tree, checks what each holds and
# what lintian says of them.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir="\./usr/lib/$multiarch"
expect 'libzantproxy6_*.deb' "$libdir/libzantproxy\.so\.6\.[0-9]*\.[0-9]*$" "$libdir/libzantproxy\.so\.6 -> " \
  'doc/libzantproxy6/copyright$' 'doc/libzantproxy6/changelog\.gz$'
expect 'libzantproxy-dev_*.deb' '\./usr/include/zantproxy\.h$' '\./usr/include/zantproxy\.hpp$' \
  "$libdir/libzantproxy\.so -> " "$libdir/pkgconfig/zantproxy\.pc$" \
  "$libdir/cmake/zantproxy/zantproxyConfig\.cmake$" 'man3/zantproxy\.3\.gz$' \
  'man3/ZANTProxyGetAddr\.3\.gz$' 'man3/ZANTProxyGetAuth\.3\.gz -> ZANTProxyGetAddr\.3\.gz$' \
  'doc/libzantproxy-dev/copyright$'
expect 'zantproxy_*.deb' '\./usr/bin/zantproxy$' 'man1/zantproxy\.1\.gz$' 'man5/proxy\.conf\.5\.gz$' \
  'doc/zantproxy/copyright$' 'doc/zantproxy/examples/zantproxy-env-generator$' \
  '\./usr/libexec/zantproxy/apt-proxy-helper$' \
  '\./usr/share/bash-completion/completions/zantproxy$' \
  '\./usr/share/fish/vendor_completions\.d/zantproxy\.fish$' \
  '\./usr/share/zsh/vendor-completions/_zantproxy$'
expect 'python3-zantproxy_*_all.deb' '\./usr/lib/python3/dist-packages/zantproxy/__init__\.py$' \
  '\./usr/lib/python3/dist-packages/zantproxy/py\.typed$' 'doc/python3-zantproxy/copyright$'
if dpkg-deb -c "$tmp"/python3-zantproxy_*.deb | grep -q -E '__pycache__|\.pyc$'; then
  echo "python3-zantproxy holds compiled files"; fail=1
fi
dpkg-deb -f "$tmp"/python3-zantproxy_*.deb Depends | grep -q 'libzantproxy6 (>= ' ||
  { echo "python3-zantproxy does not depend on the library"; fail=1; }
# The Ansible collection where Ansible looks, as 'ansible-galaxy collection
# install' leaves it when the build had ansible-galaxy.
collection='\./usr/share/ansible/collections/ansible_collections/zantproxy/appliance'
expect 'zantproxy_*.deb' "$collection/plugins/modules/proxy\.py$" \
  "$collection/plugins/module_utils/settings\.py$" "$collection/meta/runtime\.yml$"
if command -v ansible-galaxy >/dev/null; then
  expect 'zantproxy_*.deb' "$collection/MANIFEST\.json$"
fi
lib=$(ls "$tmp"/libzantproxy6_*.deb)
dpkg-deb -I "$lib" shlibs | grep -q 'libzantproxy 6 libzantproxy6' || { echo "no shlibs"; fail=1; }
dpkg-deb -I "$lib" triggers | grep -q 'ldconfig' || { echo "no ldconfig trigger"; fail=1; }
for p in zantproxy libzantproxy-dev; do
  deb=$(ls "$tmp"/${p}_*.deb)
  dpkg-deb -f "$deb" Depends | grep -q 'libzantproxy6 (= ' || { echo "$p does not depend on the library"; fail=1; }
done
for p in libzantproxy6 zantproxy; do
  deb=$(ls "$tmp"/${p}_*.deb)
  dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || { echo "$p does not depend on libc6"; fail=1; }
done
if dpkg-deb -c "$lib" | grep -q -E 'include/|bin/'; then echo "library package holds more"; fail=1; fi
# Each package's copyright file is machine-readable and gives the MIT
# (Expat) licence, its text beside it.
for deb in "$tmp"/*.deb; do
  p=$(dpkg-deb -f "$deb" Package)
  text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$p/copyright")
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' <<<"$text" &&
    [ "$(grep -c '^License: Expat$' <<<"$text")" -eq 2 ] &&
    grep -q '^ Permission is hereby granted, free of charge' <<<"$text" ||
    { echo "$p: the copyright file does not give the Expat licence in DEP-5 form"; fail=1; }
done
# The library is in the loader's own directory: no run path.
dpkg-deb -x "$(ls "$tmp"/zantproxy_*.deb)" "$tmp/tool"
for program in usr/bin/zantproxy usr/libexec/zantproxy/apt-proxy-helper; do
  if readelf -d "$tmp/tool/$program" | grep -q -E 'RPATH|RUNPATH'; then
    echo "the packaged $program has a run path"
    fail=1
  fi
done
expect 'libzantproxy6_*.deb' '\./usr/lib/sysusers\.d/libzantproxy6\.conf$'
dpkg-deb -f "$lib" Depends | grep -q -E '(^|, )adduser(,|$)' || { echo "library does not depend on adduser"; fail=1; }

# The library's postinst makes the readers' group, as a system group, in the
# system it configures: here a scratch root, never this machine's /etc.
if command -v systemd-sysusers >/dev/null; then
  root=$tmp/root
  dpkg-deb -x "$lib" "$root"
  dpkg-deb -e "$lib" "$tmp/control"
  mkdir -p "$root/etc"
  : >"$root/etc/group"
  : >"$root/etc/passwd"
  for run in 1 2; do
    DPKG_ROOT=$root sh "$tmp/control/postinst" configure >/dev/null 2>&1 ||
      { echo "postinst configure failed (run $run)"; fail=1; }
  done
  groups=$(grep -c '^zantproxy:' "$root/etc/group" || true)
  gid=$(sed -n 's/^zantproxy:x:\([0-9]*\):$/\1/p' "$root/etc/group")
  if [ "$groups" != 1 ] || [ -z "$gid" ] || [ "$gid" -ge 1000 ]; then
    echo "postinst made no single system group zantproxy: $(cat "$root/etc/group")"
    fail=1
  fi
else
  echo "systemd-sysusers missing: the postinst was not run"
fi

# The tool's package: the path unit on the master and its service, which
# runs the packaged tool; the restart templates; the login shells' snippet,
# a conffile; maintainer scripts that enable and start the path unit, and
# take apt's file away with the package.
units='\./usr/lib/systemd/system'
expect 'zantproxy_*.deb' "$units/zantproxy-export\.path$" "$units/zantproxy-export\.service$" \
  "$units/zantproxy-restart@\.path$" "$units/zantproxy-restart@\.service$" \
  '\./etc/profile\.d/zantproxy\.sh$' '\./etc/zantproxy/$'
tool_deb=$(ls "$tmp"/zantproxy_*.deb)
dpkg-deb -I "$tool_deb" conffiles | grep -qx '/etc/profile.d/zantproxy.sh' ||
  { echo "the login shells' snippet is no conffile"; fail=1; }
grep -qx 'ExecStart=/usr/bin/zantproxy export' "$tmp/tool/usr/lib/systemd/system/zantproxy-export.service" ||
  { echo "the export service does not run the packaged tool"; fail=1; }
grep -qx 'PathChanged=/etc/proxy.conf' "$tmp/tool/usr/lib/systemd/system/zantproxy-export.path" ||
  { echo "the path unit does not watch /etc/proxy.conf"; fail=1; }
dpkg-deb -e "$tool_deb" "$tmp/tool-control"
grep -q 'deb-systemd-helper enable zantproxy-export.path' "$tmp/tool-control/postinst" &&
  grep -q 'deb-systemd-invoke start zantproxy-export.path' "$tmp/tool-control/postinst" ||
  { echo "the tool's postinst does not enable and start the path unit"; fail=1; }
grep -q 'rm -f /etc/apt/apt.conf.d/80zantproxy' "$tmp/tool-control/postrm" ||
  { echo "the tool's postrm leaves apt's file naming a removed helper"; fail=1; }
if command -v systemd-analyze >/dev/null; then
  # Read as systemd reads them (the service pointed at the packaged tool,
  # which is not installed here; an instance of each template).
  mkdir "$tmp/units"
  cp "$tmp"/tool/usr/lib/systemd/system/* "$tmp/units/"
  sed -i "s|^ExecStart=/usr/bin/zantproxy |ExecStart=$tmp/tool/usr/bin/zantproxy |" \
    "$tmp/units/zantproxy-export.service"
  cp "$tmp/units/zantproxy-restart@.path" "$tmp/units/zantproxy-restart@demo.path"
  if ! (cd "$tmp/units" && systemd-analyze verify --man=no zantproxy-export.path \
          zantproxy-export.service zantproxy-restart@demo.path) >"$tmp/verify.log" 2>&1; then
    cat "$tmp/verify.log"; echo "systemd finds fault with the units"; fail=1
  fi
fi

# The library's postinst puts apt's sandbox user into the readers' group,
# once, on a system with that user: a private copy of this machine's /etc.
if [ "$(id -u)" = 0 ] && command -v systemd-sysusers >/dev/null && unshare -m true 2>/dev/null; then
  cat >"$tmp/in-namespace.sh" <<'SH'
set -e
tmp=$1
mkdir "$tmp/etc" "$tmp/sysusers"
cp -a /etc/. "$tmp/etc/"
mount --bind "$tmp/etc" /etc
sed -i '/^zantproxy:/d' /etc/group
[ ! -e /etc/gshadow ] || sed -i '/^zantproxy:/d' /etc/gshadow
getent passwd _apt >/dev/null || echo '_apt:x:42:65534::/nonexistent:/usr/sbin/nologin' >>/etc/passwd
cp -a /usr/lib/sysusers.d/. "$tmp/sysusers/"
cp "$tmp/root/usr/lib/sysusers.d/libzantproxy6.conf" "$tmp/sysusers/"
mount --bind "$tmp/sysusers" /usr/lib/sysusers.d
sh "$tmp/control/postinst" configure
sh "$tmp/control/postinst" configure
grep '^zantproxy:' /etc/group
SH
  line=$(unshare -m sh "$tmp/in-namespace.sh" "$tmp" 2>"$tmp/in-namespace.log") || cat "$tmp/in-namespace.log"
  case "$line" in
    zantproxy:x:*:_apt) ;;
    *) echo "the library's postinst did not put _apt once into the group: $line"; fail=1 ;;
  esac
fi

# The changelog's newest entry is the version being packaged.
version=$(dpkg-deb -f "$lib" Version)
logged=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$src/packaging/debian/changelog")
[ "$logged" = "$version" ] || { echo "changelog names $logged, the packages $version"; fail=1; }

if command -v lintian >/dev/null; then
  # Root is how CI runs; lintian only remarks on it.
  if ! lintian --no-cfg --fail-on error,warning "$tmp"/*.deb >"$tmp/lintian.log" 2>&1; then
    grep -v 'running with root privileges' "$tmp/lintian.log"
    echo "lintian finds errors or warnings"
    fail=1
  fi
else
  echo "lintian missing (scripts/install-deps installs it)"
  fail=1
fi
[ $fail -eq 0 ] && echo "Debian packages hold what they should"
exit $fail
