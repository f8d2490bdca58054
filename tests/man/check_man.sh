#!/bin/sh
# Renders each man page given as man(1) would on an 80-column terminal and
# fails on any warning of the formatter (man itself exits 0 on those), on a
# request rendered as text, and on a page of a function without the
# sections its readers look for. A page of one .so line must name a page
# beside it.
set -u
command -v man >/dev/null || { echo "man not found; scripts/install-deps installs man-db"; exit 1; }
status=0
for page in "$@"; do
  dir=$(dirname "$page")
  target=$(sed -n '1s/^\.so man[0-9]\/\(.*\)$/\1/p' "$page")
  if [ -n "$target" ]; then
    if [ "$(wc -l <"$page")" -ne 1 ] || [ ! -f "$dir/$target" ]; then
      echo "$page: a .so link to no page beside it: $(cat "$page")"
      status=1
    fi
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "$page: man failed: $warnings"
    status=1
    continue
  }
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  # A request that was not at the start of its line is printed as text.
  leaked=$(printf '%s\n' "$rendered" |
    grep -n -E '(^|[[:space:]])\.(B|I|BR|BI|IR|RB|RI|IB|TP|PP|IP|SH|SS)([[:space:]]|$)')
  if [ -n "$leaked" ]; then
    echo "$page: requests rendered as text:"
    echo "$leaked"
    status=1
  fi
  # The pages of functions; the library's overview, zantproxy.3, excepted.
  case $page in
    */zantproxy.3) ;;
    *.3)
      for section in NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" ERRORS ATTRIBUTES "SEE ALSO"; do
        printf '%s\n' "$rendered" | grep -q -x "$section" ||
          { echo "$page: no section $section"; status=1; }
      done
      ;;
  esac
done
exit $status
