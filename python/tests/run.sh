#!/bin/sh
# The module's tests, inside the sandbox, on the carried module and library,
# with the python3 given (Debian's, which has pytest and requests).
python=${1:-python3}
[ $# -gt 0 ] && shift
carried=${ZANTPROXY_SANDBOX:?run through zantproxy_sandbox_run}
export PYTHONPATH="$carried/python" LD_LIBRARY_PATH="$carried" PYTHONDONTWRITEBYTECODE=1
export ZANTPROXY_TOOL="$carried/zantproxy"
cd "$(dirname "$0")" || exit 1
"$python" -m pytest -p no:cacheprovider -rs -q . "$@"
rc=$?
# 5: nothing collected, which must not pass for a run.
[ "$rc" -eq 5 ] && { echo "pytest collected no tests"; exit 1; }
exit "$rc"
