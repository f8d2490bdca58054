#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds programs against it,
# once with pkg-config (strict C99) and once with find_package.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name zantproxy.pc -printf '%h\n' | head -1)
export PKG_CONFIG_PATH=$libdir
cc -std=c99 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags zantproxy) \
   -o "$tmp/consumer" "$src/consumer.c" $(pkg-config --libs zantproxy)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zantproxy) "$tmp/consumer"
cmake -S "$src" -B "$tmp/cm" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cm" >/dev/null
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zantproxy) "$tmp/cm/consumer_cmake"
test -f "$tmp/prefix/share/man/man3/zantproxy.3.gz"
echo "installed package usable"
