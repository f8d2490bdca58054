#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds programs against it:
# with pkg-config as strict C99 and strict C++17, and with find_package.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name zantproxy.pc -printf '%h\n' | head -1)
export PKG_CONFIG_PATH=$libdir
warn="-Wall -Wextra -Werror -pedantic"
cc -std=c99 $warn -Wstrict-prototypes $(pkg-config --cflags zantproxy) \
   -o "$tmp/consumer" "$src/consumer.c" $(pkg-config --libs zantproxy)
c++ -std=c++17 $warn -Wconversion -Wshadow $(pkg-config --cflags zantproxy) \
   -o "$tmp/consumer_cxx" "$src/consumer.cc" $(pkg-config --libs zantproxy)
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir zantproxy)
"$tmp/consumer"
"$tmp/consumer_cxx"
cmake -S "$src" -B "$tmp/cm" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cm" >/dev/null
"$tmp/cm/consumer_cmake"
"$tmp/cm/consumer_cxx"
test -f "$tmp/prefix/share/man/man3/zantproxy.3.gz"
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
