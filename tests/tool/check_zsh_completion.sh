#!/bin/bash
# The zsh completion of zantproxy, driven as a user drives it: an
# interactive zsh on a pseudo-terminal with compinit and the function's
# directory on fpath, the line and a tab typed, and every candidate that the
# function hands to compadd written down.
set -u
zsh=$1 dir=$2
status=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
# zsh -c CAPTURE zsh DIR LINE FILE: the candidates, sorted, on one line;
# FILE collects them meanwhile.
capture=$(cat <<'ZSH'
zmodload zsh/zpty || exit 1
# No trap here: the pseudo-terminal's child is a fork of this shell and would
# run it when the completing shell exits.
local hits=$3
: >$hits || exit 1
zpty z zsh -f -i
zpty -w z "PROMPT=; RPROMPT=; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w z "compadd () {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a found; builtin compadd -A found \"\$@\"; local r=\$?
  print -rl -- \$found >> ${(q)hits}
  builtin compadd \"\$@\"; return \$r
}"
# Written when the completion is over; \x03 when the shell has read all this.
zpty -w z "__done() { print -rn -- \$'\\x02'; exit }; comppostfuncs=(__done)"
zpty -w z "print -rn -- \$'\\x03'"
zpty -r z junk $'*\x03' || exit 1
zpty -w -n z "$2"$'\t'
zpty -r z junk $'*\x02' || exit 1
zpty -d z
print -r -- ${(j: :)${(ou)${(f)"$(<$hits)"}}}
ZSH
)
expect() {
  local line=$1 want=$2 got
  # A hang is a failure too, not a stuck suite.
  got=$(timeout 120 "$zsh" -f -c "$capture" zsh "$dir" "$line" "$scratch/hits") || {
    echo "'$line': zsh did not complete it"
    status=1
    return
  }
  if [[ $got != "$want" ]]; then
    echo "'$line': got '$got', want '$want'"
    status=1
  fi
}
expect "zantproxy " "addr auth check env export get interfaces pac reload set show status verify watch"
expect "zantproxy -" "--help --version"
expect "zantproxy st" "status"
expect "zantproxy show --" "--help --json --show-password"
expect "zantproxy get --" "--help --json --show-password"
expect "zantproxy get http-" "http-host http-port"
expect "zantproxy set pas" "password"
expect "zantproxy set by" "bypass bypass-hosts"
expect "zantproxy set bypass o" "off on"
expect "zantproxy set user " ""
expect "zantproxy set proxy=o" "off on"
expect "zantproxy set http-host=192.0.2.7 https-" "https-host https-port"
expect "zantproxy addr h" "http https"
expect "zantproxy interfaces " "all logical physical"
expect "zantproxy check --" "--explain --help --json"
expect "zantproxy env --" "--format --help --json --no-credentials"
expect "zantproxy env --format " "apt fish json sh systemd"
expect "zantproxy env --no-credentials --format s" "sh systemd"
expect "zantproxy pac --" "--help"
expect "zantproxy set --" "--check --diff --help --json"
expect "zantproxy set --check --diff pro" "proxy"
expect "zantproxy re" "reload"
expect "zantproxy ve" "verify"
expect "zantproxy verify --" "--help --json"
expect "zantproxy reload --" "--help --json"
expect "zantproxy wa" "watch"
expect "zantproxy watch --" "--help --json"
expect "zantproxy status --json=p" "pretty"
expect "zantproxy status --json=" "pretty short"
exit $status
