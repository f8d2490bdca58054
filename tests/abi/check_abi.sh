#!/usr/bin/env bash
# Checks the shared library's dynamic interface: SONAME, the exported
# symbols with their version nodes (exactly the committed list, whose names
# the version script and the header match too), and, with the runtime linked
# in, that it needs nothing but the C library. The list is the ABI: a
# function added to the header, the map and the code together still fails
# here until the list says so, and one moved to another node fails too.
set -euo pipefail
lib=$1 header=$2 map=$3 runtime=$4 list=$5
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libzantproxy.so.6" ]; then
  echo "SONAME is '$soname', want libzantproxy.so.6"; fail=1
fi

export LC_ALL=C
# Function names of the header: prototypes start at column 0.
grep -v -E '^(typedef|#|extern|\}| |/\*|\*)' "$header" |
  grep -o -E '[A-Za-z_][A-Za-z0-9_]*\(' | tr -d '(' | sort -u >"$tmp/header"
sed -n '/global:/,/local:/p' "$map" | grep -o -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;\t' | sort -u >"$tmp/map"
# Defined dynamic symbols as name@@node, less the version nodes themselves.
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort -u >"$tmp/versioned"
sed 's/@.*//' "$tmp/versioned" | sort -u >"$tmp/exported"
sort -u "$list" >"$tmp/list"

if ! diff -u "$tmp/list" "$tmp/versioned" >"$tmp/diff0"; then
  echo "exported symbols differ from the committed list $list:"; cat "$tmp/diff0"; fail=1
fi

if ! diff -u "$tmp/map" "$tmp/exported" >"$tmp/diff1"; then
  echo "exported symbols differ from the version script:"; cat "$tmp/diff1"; fail=1
fi
if extra=$(comm -23 "$tmp/map" "$tmp/header") && [ -n "$extra" ]; then
  echo "exported but not declared in the header:"; echo "$extra"; fail=1
fi
if missing=$(comm -13 "$tmp/map" "$tmp/header") && [ -n "$missing" ]; then
  echo "declared in the header, not exported:"; echo "$missing"; fail=1
fi

if [ "$runtime" = static ]; then
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for n in $needed; do
    case $n in
      libc.so.6|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
      *) echo "unexpected DT_NEEDED: $n"; fail=1 ;;
    esac
  done
  echo "DT_NEEDED: $needed"
fi
echo "exported: $(wc -l <"$tmp/exported") functions"
exit $fail
