#!/bin/sh
# The collection's tests inside the tests' sandbox (zantproxy_sandbox_run),
# on the carried tool, library, Python module, collection and README:
# proxy.yml with -vvv, the README's example as written, one_save.yml while
# the renames onto /etc/proxy.conf are counted, then a search of everything
# Ansible wrote or logged for the passwords.
set -eu
carried=${ZANTPROXY_SANDBOX:?run through zantproxy_sandbox_run}
if ! command -v ansible-playbook >/dev/null; then
  echo "ansible-playbook not found (Debian package ansible-core): skipped"
  exit 77
fi
here=$carried/ansible/tests
work=$(mktemp -d /tmp/ansible.XXXXXX)
mkdir -p "$work/collections/ansible_collections/zantproxy" "$work/home" "$work/local" \
  "$work/remote" "$work/pw" "$work/readme"
ln -s "$carried/ansible" "$work/collections/ansible_collections/zantproxy/appliance"
: >"$work/ansible.cfg"
export HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" \
  ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_LOCAL_TEMP="$work/local" \
  ANSIBLE_REMOTE_TEMP="$work/remote" ANSIBLE_LOG_PATH="$work/ansible.log" \
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 \
  PATH="$carried:$PATH" LD_LIBRARY_PATH="$carried" PYTHONPATH="$carried/python" \
  PYTHONDONTWRITEBYTECODE=1
cd "$work"
# What the modules log to syslog, searched with the rest.
end_marker="zantproxy-ansible-tests-end-$$"
/usr/bin/python3 "$here/syslog_drain.py" syslog.txt "$end_marker" &
drain=$!

# Texts a template, a shell, JSON or a URL would each take apart.
printf '%s' "  Vq8pXz'\"\\{{ pw }}\$(id)%41:@/é✓	end" >pw/pw1
printf '%s' 'Kd3wLm-{% raw %}-"second"-%2F' >pw/pw2
/usr/bin/python3 -c 'import json, sys; print(json.dumps({"pw_dir": sys.argv[1]}))' "$work/pw" >vars.json

failed=0
if ! ansible-playbook -c local -i localhost, -e @vars.json -vvv "$here/proxy.yml" >playbook.out 2>&1; then
  tail -n 80 playbook.out
  echo "proxy.yml failed"
  failed=1
fi
# The password that was set last is the one saved, and the bad task's
# never reached the tool.
if [ "$(zantproxy get password --show-password)" != "$(cat pw/pw2)" ]; then
  echo "the saved password is not the second one"
  failed=1
fi

# The README's example: its first yaml block as proxy.yml, its first sh
# block run as it is, in a directory with the password file it reads.
readme_block() { # LANGUAGE: the first block of it under '## Ansible'
  awk -v fence="\`\`\`$1" '/^## Ansible/ {in_section = 1; next} /^## / {in_section = 0}
     in_section && $0 == fence && !done {grab = 1; next}
     grab && /^```$/ {grab = 0; done = 1}
     grab' "$carried/README.md"
}
readme_block yaml >readme/proxy.yml
readme_block sh >readme/run.sh
# Blanks at its end are the password's; the line feed after them is not.
{ cat pw/pw1; printf ' \t \n'; } >readme/proxy-password
rm -f /etc/proxy.conf
if [ ! -s readme/proxy.yml ] || [ ! -s readme/run.sh ]; then
  echo "README.md has no example under '## Ansible'"
  failed=1
elif ! (cd readme && sh ./run.sh) >readme.out 2>&1; then
  cat readme.out
  echo "the README's example failed"
  failed=1
elif ! zantproxy status --json | grep -q '"http":{"host":"192.0.2.7","port":"3128"}'; then
  zantproxy status
  echo "the README's example did not set the HTTP server"
  failed=1
elif [ "$(zantproxy get password --show-password)" != "$(cat pw/pw1; printf ' \t ')" ]; then
  echo "the README's example did not keep the password file's blanks"
  failed=1
fi
rm readme/proxy-password

# One task, one save: the renames onto the master while it runs.
/usr/bin/python3 "$here/count_renames.py" renames.ready >renames.txt &
counter=$!
while [ ! -e renames.ready ] && kill -0 "$counter" 2>/dev/null; do sleep 0.05; done
if ! ansible-playbook -c local -i localhost, -e @vars.json "$here/one_save.yml" >one_save.out 2>&1; then
  tail -n 40 one_save.out
  echo "one_save.yml failed"
  failed=1
fi
kill -TERM "$counter"
wait "$counter" || failed=1
if [ "$(cat renames.txt)" != 1 ]; then
  echo "one task changing servers, user and password renamed $(cat renames.txt) files onto /etc/proxy.conf, not 1"
  failed=1
fi

logger -u /dev/log "$end_marker"
wait "$drain"
if ! grep -q 'Invoked with' syslog.txt; then
  echo "no module logged its invocation on /dev/log"
  failed=1
fi
/usr/bin/python3 "$here/no_secret.py" pw/pw1 pw/pw2 -- "$work" || failed=1
exit "$failed"
