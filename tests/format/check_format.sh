#!/usr/bin/env bash
# Every C and C++ source that git tracks is as clang-format lays it out.
set -euo pipefail
clang_format=$1
cd "$2"
if ! git ls-files -z '*.c' '*.cc' '*.h' '*.hpp' | xargs -0 "$clang_format" --dry-run -Werror; then
  echo "some sources are not formatted: run $clang_format -i on the files named above"
  exit 1
fi
