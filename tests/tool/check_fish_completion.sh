#!/bin/bash
# The fish completion of zantproxy, asked as fish asks it: complete -C with
# the line up to the cursor, the candidates out (sorted, as fish lists them).
set -u
fish=$1 completion=$2
status=0
expect() {
  local line=$1 want=$2 got
  got=$("$fish" --no-config -c "source \$argv[1]; complete -C \$argv[2]" "$completion" "$line" |
        cut -f1 | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$want" ]]; then
    echo "'$line': got '$got', want '$want'"
    status=1
  fi
}
expect "zantproxy " "addr auth check env export get interfaces pac reload set show status verify watch"
expect "zantproxy -" "--help --version"
expect "zantproxy st" "status"
expect "zantproxy show --" "--help --json --json= --show-password"
expect "zantproxy get --" "--help --json --json= --show-password"
expect "zantproxy get http-" "http-host http-port"
expect "zantproxy get proxy " ""
expect "zantproxy set pas" "password"
expect "zantproxy set by" "bypass bypass-hosts bypass-hosts= bypass="
expect "zantproxy set bypass o" "off on"
expect "zantproxy set user " ""
expect "zantproxy set proxy=o" "proxy=off proxy=on"
expect "zantproxy set http-host=192.0.2.7 https-" "https-host= https-port="
expect "zantproxy --json addr h" "http https"
expect "zantproxy interfaces " "all logical physical"
expect "zantproxy check --" "--explain --help --json --json="
expect "zantproxy env --" "--format --help --json --json= --no-credentials"
expect "zantproxy env --format " "apt fish json sh systemd"
expect "zantproxy env --no-credentials --format s" "sh systemd"
expect "zantproxy pac --" "--help"
expect "zantproxy set --" "--check --diff --help --json --json="
expect "zantproxy set --check --diff pro" "proxy proxy="
expect "zantproxy re" "reload"
expect "zantproxy ve" "verify"
expect "zantproxy verify --" "--help --json --json="
expect "zantproxy reload --" "--help --json --json="
expect "zantproxy wa" "watch"
expect "zantproxy watch --" "--help --json --json="
expect "zantproxy status --json=p" "--json=pretty"
expect "zantproxy status --json=" "--json=pretty --json=short"
expect "zantproxy pac --json=" ""
exit $status
