#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds programs against it:
# with pkg-config as strict C99 and strict C++17, and with find_package.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name zantproxy.pc -printf '%h\n' | head -1)
# Outside the loader's directories, the tool finds the library by itself.
if ! env -u LD_LIBRARY_PATH "$tmp/prefix/bin/zantproxy" --version >/dev/null; then
  echo "the tool installed under $tmp/prefix does not find its library" >&2
  exit 1
fi
# The apt file names the helper of this installation, which finds the
# library too: without its one argument it stops at the usage, before it
# reads any configuration.
helper=$(env -u LD_LIBRARY_PATH "$tmp/prefix/bin/zantproxy" env --format apt |
  sed -n '1s/^Acquire::http::Proxy-Auto-Detect "\(.*\)";$/\1/p')
if [ "$helper" != "$tmp/prefix/libexec/zantproxy/apt-proxy-helper" ]; then
  echo "the installed tool names the apt helper '$helper'" >&2
  exit 1
fi
status=0
env -u LD_LIBRARY_PATH "$helper" 2>/dev/null || status=$?
if [ "$status" != 2 ]; then
  echo "the installed apt helper does not run (exit status $status)" >&2
  exit 1
fi
export PKG_CONFIG_PATH=$libdir
warn="-Wall -Wextra -Werror -pedantic"
cc -std=c99 $warn -Wstrict-prototypes $(pkg-config --cflags zantproxy) \
   -o "$tmp/consumer" "$src/consumer.c" $(pkg-config --libs zantproxy)
c++ -std=c++17 $warn -Wconversion -Wshadow $(pkg-config --cflags zantproxy) \
   -o "$tmp/consumer_cxx" "$src/consumer.cc" $(pkg-config --libs zantproxy)
# Below C++17 the wrapper says what it needs, before anything else fails.
if echo '#include <zantproxy.hpp>' |
     c++ -std=c++14 $(pkg-config --cflags zantproxy) -fsyntax-only -x c++ - 2>"$tmp/cxx14.err"; then
  echo "the C++ wrapper compiled as C++14" >&2
  exit 1
fi
if ! grep -q "error: #error zantproxy.hpp needs C++17" "$tmp/cxx14.err" ||
   [ "$(grep -c 'error:' "$tmp/cxx14.err")" -ne 1 ]; then
  echo "a C++14 consumer is not told that the wrapper needs C++17:" >&2
  cat "$tmp/cxx14.err" >&2
  exit 1
fi
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir zantproxy)
"$tmp/consumer"
"$tmp/consumer_cxx"
cmake -S "$src" -B "$tmp/cm" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cm" >/dev/null
"$tmp/cm/consumer_cmake"
"$tmp/cm/consumer_cxx"
"$tmp/cm/consumer_cxx14"
test -f "$tmp/prefix/share/man/man3/zantproxy.3.gz"
# man 3 NAME finds a page for every exported function, through its
# family's page where it has none of its own.
for name in $(sed 's/@.*//' "$src/../abi/exports.txt"); do
  page=$(MANWIDTH=80 man -M "$tmp/prefix/share/man" 3 "$name" 2>/dev/null) &&
    sed -n '/^NAME/,/^[A-Z]/p' <<<"$page" | tr -s ' \n' '  ' | grep -q -E "(^| )$name(,| )" ||
    { echo "man 3 $name shows no page that names it" >&2; exit 1; }
done
# The Python module where Debian's python3 looks under the prefix; importing
# it loads the installed library by its SONAME and reads nothing.
python3=$(command -v /usr/bin/python3 || command -v python3)
PYTHONPATH="$tmp/prefix/lib/python3/dist-packages" "$python3" -c '
import sys, zantproxy
assert zantproxy.__file__.startswith(sys.argv[1]), zantproxy.__file__
' "$tmp/prefix/lib/python3/dist-packages/zantproxy/"
if command -v ansible-doc >/dev/null; then
  # Ansible finds the installed collection's module, in a home of its own.
  mkdir "$tmp/home"
  HOME="$tmp/home" ANSIBLE_CONFIG="$tmp/none.cfg" \
    ANSIBLE_COLLECTIONS_PATH="$tmp/prefix/share/ansible/collections" \
    ansible-doc -t module -l zantproxy.appliance | grep -q '^zantproxy\.appliance\.proxy ' ||
    { echo "ansible-doc does not list the installed zantproxy.appliance.proxy"; exit 1; }
fi
echo "installed package usable"
