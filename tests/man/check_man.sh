#!/bin/sh
# Renders each man page given as man(1) would on an 80-column terminal and
# fails on any warning of the formatter (man itself exits 0 on those).
set -u
command -v man >/dev/null || { echo "man not found; scripts/install-deps installs man-db"; exit 1; }
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "$page: man failed: $warnings"
    status=1
    continue
  }
  # A request that was not at the start of its line is printed as text.
  leaked=$(MANWIDTH=80 man -l "$page" 2>/dev/null | grep -n -E '(^|[[:space:]])\.(B|I|BR|BI|IR|RB|RI|IB|TP|PP|IP|SH|SS)([[:space:]]|$)')
  if [ -n "$leaked" ]; then
    echo "$page: requests rendered as text:"
    echo "$leaked"
    status=1
  fi
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
