# Copyright: 2026 zantproxy developers
# MIT License (see galaxy.yml)
# No interpreter line: Ansible runs the module with the managed host's
# Python all the same, and the file is never run by itself.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: proxy
short_description: Manage the appliance's proxy configuration
version_added: "6.1.0"
description:
  - Sets the proxy servers, the four switches and the proxy credentials that
    libzantproxy keeps in C(/etc/proxy.conf), through the library's Python
    module C(zantproxy).
  - Every option is optional; an option left out keeps its current value.
  - A run that changes no value writes nothing, so a second run with the same
    options reports no change and leaves C(/etc/proxy.conf) as it is.
  - All the options given, the password among them, are saved in one rewrite
    of C(/etc/proxy.conf) under the library's lock, after the library checked
    every value; a bad value fails the task and changes nothing.
  - Check mode and diff mode ask the library what would change; nothing is
    written.
  - The password goes to the library in memory, never on a command line, and
    never appears in the module's result, diff or logs.
author:
  - zantproxy developers (dev@zantproxy.invalid)
requirements:
  - the Python module C(zantproxy) (Debian package C(python3-zantproxy)) on
    the managed host, for the Python that runs the module
  - the C(zantproxy) tool (Debian package C(zantproxy)), for I(reload) only
  - root
options:
  proxy:
    description: Whether clients go through the proxy at all.
    type: bool
  per_type:
    description:
      - Whether HTTPS requests use the HTTPS server.
      - When off, the HTTP server serves both types.
    type: bool
  bypass:
    description: Whether local and private addresses, and the subnets of the
      appliance's interfaces, go direct.
    type: bool
  auth:
    description: Whether clients send the user name and password to the proxy.
    type: bool
  user:
    description: The proxy user name; no control characters.
    type: str
  password:
    description:
      - The proxy password. An empty text sets the empty password, and then no
        client sends credentials.
      - It cannot hold a line feed or a NUL; blanks are kept as they are.
      - Whether it changes is known exactly; the diff shows it masked.
    type: str
  http_host:
    description:
      - The host of the HTTP proxy server, a name or an IP address.
      - An empty text leaves the server unset.
    type: str
  http_port:
    description:
      - The port of the HTTP proxy server, 1 to 65535.
      - An empty text lets the library choose (80).
    type: str
  https_host:
    description:
      - The host of the HTTPS proxy server, a name or an IP address.
      - An empty text leaves the server unset.
    type: str
  https_port:
    description:
      - The port of the HTTPS proxy server, 1 to 65535.
      - An empty text lets the library choose (80, or 443 with I(per_type) on).
    type: str
  bypass_hosts:
    description:
      - Hosts that go direct while the proxy is on, whatever I(bypass) says
        (C(bypass_hosts) in proxy.conf(5)).
      - Each entry is a name (C(host.example), that name only), a domain
        (C(.corp.example) or C(*.corp.example), with every name under it), an
        address (C(192.0.2.5), C(2001:db8::5)) or a range (C(10.20.0.0/16),
        C(fd00:1::/64)); an entry of no such form fails the task.
      - An empty list removes every exception. The same entries in the same
        order are no change, however the file spells them.
      - An item with commas holds the entries between them, as in the file.
    type: list
    elements: str
  reload:
    description:
      - Bring the copy that the library reads (C(/tmp/zantproxy.conf)) up to
        date with C(/etc/proxy.conf) first. Programs that link the library
        follow a change of the master at their next call without it.
      - Reports a change when what programs read changes.
      - In check mode nothing is reloaded; a change is reported when the copy
        differed from the master at all (the check's own read of the
        configuration brings it up to date, as any reader's does).
    type: bool
    default: false
  executable:
    description: The C(zantproxy) tool that I(reload) runs; found on C(PATH)
      when not given.
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - A failure's message says why, in the system's words ("Read-only file
    system", "No space left on device", "Permission denied").
  - I(http_port) and I(https_port) take a number as well as a text.
  - The tool's manual page, zantproxy(1), describes each setting, and
    proxy.conf(5) each key.
seealso:
  - module: zantproxy.appliance.proxy_info
"""

EXAMPLES = r"""
- name: Send the appliance's clients through an authenticating proxy
  zantproxy.appliance.proxy:
    proxy: true
    http_host: 192.0.2.7
    http_port: 3128
    auth: true
    user: alice
    password: "{{ proxy_password }}"

- name: Use a separate server for HTTPS
  zantproxy.appliance.proxy:
    per_type: true
    https_host: 192.0.2.8
    https_port: 3129

- name: Pick up a hand edit of /etc/proxy.conf
  zantproxy.appliance.proxy:
    reload: true

- name: Turn the proxy off, keeping its servers for later
  zantproxy.appliance.proxy:
    proxy: false
"""

RETURN = r"""
changes:
  description: The settings that changed, or would change in check mode.
  returned: always
  type: list
  elements: str
  sample: [proxy, http_host, password]
settings:
  description:
    - Every setting after the run (in check mode, as it would be).
    - The password is given only as whether one is set.
  returned: always
  type: dict
  sample:
    proxy: true
    per_type: false
    bypass: true
    auth: true
    user: alice
    password_set: true
    http_host: 192.0.2.7
    http_port: "3128"
    https_host: ""
    https_port: "80"
    bypass_hosts: []
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zantproxy.appliance.plugins.module_utils.settings import (
    current, library, shown, zantproxy)

# Option name and its key in proxy.conf(5).
KEYS = (
    ("proxy", "proxy_enabled"),
    ("per_type", "adv_enabled"),
    ("bypass", "bypass_enabled"),
    ("auth", "auth_enabled"),
    ("user", "proxy_user"),
    ("password", "proxy_pwd"),
    ("http_host", "http_host"),
    ("http_port", "http_port"),
    ("https_host", "https_host"),
    ("https_port", "https_port"),
    ("bypass_hosts", "bypass_hosts"),
)

MASK = "********"


class ToolError(Exception):
    pass


class Tool(object):
    def __init__(self, module, path):
        self.module = module
        self.path = path

    def json(self, args, data=None):
        # binary_data: the line goes as given, the module adds no line feed
        # of its own.
        rc, out, err = self.module.run_command(
            [self.path] + args, data=data, binary_data=True, check_rc=False)
        if rc != 0:
            raise ToolError(err.strip() or "zantproxy %s failed with status %d" % (args[0], rc))
        try:
            return json.loads(out)
        except ValueError:
            raise ToolError("zantproxy %s printed no JSON: %s" % (args[0], out.strip()))


def flat_status(status):
    """The settings of `status --json` in the shape of current()."""
    out = dict((k, status[k]) for k in ("proxy", "per_type", "bypass", "auth", "user"))
    out["password"] = status["password_set"]
    for server in ("http", "https"):
        out[server + "_host"] = status[server]["host"]
        out[server + "_port"] = status[server]["port"]
    out["bypass_hosts"] = status.get("bypass_hosts", [])
    return out


def masked(before, after, changes):
    """before/after for the diff, the password as a mask that still tells a
    change of one set password for another."""
    b, a = dict(before), dict(after)
    b["password"] = MASK if before["password"] else ""
    a["password"] = MASK if after["password"] else ""
    if "password" in changes and before["password"] and after["password"]:
        a["password"] = MASK + " (changed)"
    return b, a


def edits_of(params):
    """The options given as proxy.conf(5) keys and the library's values;
    the password as a bytearray, wiped once saved."""
    edits = {}
    for option, key in KEYS:
        value = params[option]
        if value is None:
            continue
        if option == "password":
            value = bytearray(value.encode("utf-8", "surrogateescape"))
        if option == "bypass_hosts":
            # As readers split the list: an item with a comma is two entries.
            value = [e.strip(" \t") for item in value for e in item.split(",") if e.strip(" \t")]
        edits[key] = value
    return edits


def edit_view(params, edits, check):
    """One edit of every option given: (before, after, changes, changed)."""
    before = current()
    # The list as entries: another spelling of the same ones is no change.
    if edits.get("bypass_hosts") == before["bypass_hosts"]:
        del edits["bypass_hosts"]
    if not edits:
        return before, dict(before), [], False
    try:
        changed_keys = zantproxy.edit(edits, dry_run=check)
    finally:
        pwd = edits.get("proxy_pwd")
        if pwd is not None:
            pwd[:] = bytes(len(pwd))
    changes = [option for option, key in KEYS if key in changed_keys]
    after = dict(before)
    for option in changes:
        if option == "password":
            after[option] = bool(params[option])
        elif option == "bypass_hosts":
            after[option] = edits["bypass_hosts"]
        else:
            after[option] = params[option]
    return before, after, changes, bool(changes)


def main():
    argument_spec = dict(
        proxy=dict(type="bool"),
        per_type=dict(type="bool"),
        bypass=dict(type="bool"),
        bypass_hosts=dict(type="list", elements="str"),
        auth=dict(type="bool"),
        user=dict(type="str"),
        password=dict(type="str", no_log=True),
        http_host=dict(type="str"),
        http_port=dict(type="str"),
        https_host=dict(type="str"),
        https_port=dict(type="str"),
        reload=dict(type="bool", default=False),
        executable=dict(type="path"),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    library(module)
    p = module.params
    check = module.check_mode
    edits = edits_of(p)

    # Each step's (before, after, changes, changed).
    views = []
    try:
        if p["reload"]:
            tool = Tool(module, p["executable"] or module.get_bin_path("zantproxy", required=True))
            if check:
                status = tool.json(["status", "--json"])
                views.append((flat_status(status), flat_status(status), [],
                              status.get("cache_differs") is True))
            else:
                r = tool.json(["reload", "--json"])
                views.append((r["before"], r["after"], r["changes"], r["changed"]))
        if edits:
            views.append(edit_view(p, edits, check))
        if not views:
            now = current()
            views.append((now, now, [], False))
    except (ToolError, zantproxy.Error) as e:
        module.fail_json(msg=str(e), changed=any(v[3] for v in views) and not check,
                         changes=[c for v in views for c in v[2]])

    before = views[0][0]
    after = dict(views[-1][1])
    changes = []
    if check and p["reload"] and len(views) > 1:
        # A check reads the master itself, the reload's view of the copy.
        changes.extend(k for k in before if before[k] != views[1][0][k])
    for _, _, v_changes, _ in views:
        changes.extend(c for c in v_changes if c not in changes)
    changed = bool(changes) or any(v[3] for v in views)

    result = dict(changed=changed, changes=changes, settings=shown(after))
    if module._diff:
        b, a = masked(before, after, changes)
        result["diff"] = dict(before=b, after=a, before_header="/etc/proxy.conf",
                              after_header="/etc/proxy.conf")
    module.exit_json(**result)


if __name__ == "__main__":
    main()
