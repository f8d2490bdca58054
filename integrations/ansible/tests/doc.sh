#!/bin/sh
# ansible-doc renders the module's documentation from the collection in the
# source tree, and ansible-galaxy takes the collection's metadata.
set -eu
collection=${1:?usage: doc.sh COLLECTION_DIR}
if ! command -v ansible-doc >/dev/null; then
  echo "ansible-doc not found (Debian package ansible-core): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/collections/ansible_collections/zantproxy" "$work/home"
ln -s "$(cd "$collection" && pwd)" "$work/collections/ansible_collections/zantproxy/appliance"
: >"$work/ansible.cfg"
export HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_LOCAL_TEMP="$work/local"
failed=0
# check NAME TEXT...: ansible-doc renders the module NAME without a
# warning, with each TEXT, and documents exactly the options it takes.
check() {
  name=$1
  shift
  if ! ansible-doc "zantproxy.appliance.$name" >"$work/doc.txt" 2>"$work/doc.err"; then
    cat "$work/doc.err"
    echo "ansible-doc $name failed"
    failed=1
    return
  fi
  # Warnings are how ansible-doc reports a part it could not read.
  if [ -s "$work/doc.err" ]; then
    cat "$work/doc.err"
    failed=1
  fi
  for text in "EXAMPLES:" "RETURN VALUES:" "check_mode:" "$@"; do
    grep -qF -- "$text" "$work/doc.txt" || {
      echo "ansible-doc $name's output lacks '$text'"
      failed=1
    }
  done
  # Markup that this ansible-doc does not know stays as it is in the text.
  if grep -nE '(^|[^A-Za-z])(E|O|V|RV)\(' "$work/doc.txt"; then
    echo "ansible-doc left markup it does not know in $name"
    failed=1
  fi
  ansible-doc --json "zantproxy.appliance.$name" >"$work/doc.json"
  /usr/bin/python3 - "$work/doc.json" "$collection/plugins/modules/$name.py" "$name" <<'PY' || failed=1
import ast, json, sys
doc = json.load(open(sys.argv[1]))["zantproxy.appliance." + sys.argv[3]]["doc"]
tree = ast.parse(open(sys.argv[2]).read())
call = next(n for n in ast.walk(tree)
            if isinstance(n, ast.Call) and getattr(n.func, "id", "") == "AnsibleModule")
options_node = next(k.value for k in call.keywords if k.arg == "argument_spec")
if isinstance(options_node, ast.Name):
    options_node = next(n.value for n in ast.walk(tree)
                        if isinstance(n, ast.Assign) and getattr(n.targets[0], "id", "") == options_node.id)
taken = {k.arg: {e.arg: ast.literal_eval(e.value) for e in k.value.keywords} for k in options_node.keywords}
documented = doc.get("options") or {}
if set(taken) != set(documented):
    sys.exit("options taken %s, documented %s" % (sorted(taken), sorted(documented)))
for name, option in taken.items():
    if option.get("type") != documented[name].get("type"):
        sys.exit("%s is %s but documented as %s" % (name, option.get("type"), documented[name].get("type")))
    if option.get("default") != documented[name].get("default"):
        sys.exit("%s defaults to %r but is documented with %r" % (name, option.get("default"), documented[name].get("default")))
PY
}
check proxy "ZANTPROXY.APPLIANCE.PROXY" "one rewrite" "diff_mode:" "reload" "executable" \
  "settings" "changes"
check proxy_info "ZANTPROXY.APPLIANCE.PROXY_INFO" "settings" "files" "password_set"
exit "$failed"
