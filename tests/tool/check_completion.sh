#!/bin/bash
# The bash completion of zantproxy, driven as bash drives it: the line up to
# the cursor in, the candidates out.
set -u
source "$1" || exit 1
status=0
expect() {
  local line=$1 want=$2
  COMP_LINE=$line COMP_POINT=${#line} COMP_WORDBREAKS=${3:-$' \t\n"\'><=;|&(:'}
  _zantproxy
  local got="${COMPREPLY[*]}"
  if [[ $got != "$want" ]]; then
    echo "'$line': got '$got', want '$want'"
    status=1
  fi
}
expect "zantproxy " "show status get set reload verify watch addr auth check interfaces env pac export --help --version"
expect "zantproxy st" "status"
expect "zantproxy show --" "--help --show-password --json"
expect "zantproxy get --" "--help --show-password --json"
expect "zantproxy get http-" "http-host http-port"
expect "zantproxy get proxy " ""
expect "zantproxy set pas" "password"
expect "zantproxy set by" "bypass bypass-hosts bypass= bypass-hosts="
expect "zantproxy set bypass o" "on off"
expect "zantproxy set user " ""
expect "zantproxy set proxy=o" "on off"
expect "zantproxy set proxy=o" "proxy=on proxy=off" $' \t\n'
expect "zantproxy set http-host=192.0.2.7 https-" "https-host= https-port="
expect "zantproxy --json addr h" "http https"
expect "zantproxy interfaces " "physical logical all"
expect "zantproxy check --" "--help --explain --json"
expect "zantproxy env --" "--help --format --no-credentials --json"
expect "zantproxy env --format " "sh fish systemd apt json"
expect "zantproxy env --no-credentials --format s" "sh systemd"
expect "zantproxy pac --" "--help"
expect "zantproxy set --" "--help --check --diff --json"
expect "zantproxy set --check --diff pro" "proxy proxy="
expect "zantproxy re" "reload"
expect "zantproxy reload --" "--help --json"
expect "zantproxy ve" "verify"
expect "zantproxy verify --" "--help --json"
expect "zantproxy wa" "watch"
expect "zantproxy watch --" "--help --json"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/proxy.conf"
expect "zantproxy verify --json $scratch/pro" "$scratch/proxy.conf"
expect "zantproxy verify $scratch/proxy.conf " ""
expect "zantproxy status --json=p" "pretty"
expect "zantproxy status --json=" "--json=short --json=pretty" $' \t\n'
expect "zantproxy pac --json=" ""
exit $status
