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
    libzantproxy keeps in C(/etc/proxy.conf), through the C(zantproxy) tool.
  - Every option is optional; an option left out keeps its current value.
  - A run that changes no value writes nothing, so a second run with the same
    options reports no change and leaves C(/etc/proxy.conf) as it is.
  - The password reaches the tool on its standard input, never on its command
    line, and never appears in the module's result, diff or logs.
  - The settings are saved in one step, after the tool checked all of them;
    the password follows in a second step.
author:
  - zantproxy developers (dev@zantproxy.invalid)
requirements:
  - the C(zantproxy) tool (Debian package C(zantproxy)) on the managed host
  - root, or a user who may write C(/etc/proxy.conf)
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
      - The proxy password. An empty text sets the empty password.
      - It cannot hold a line feed or a NUL, nor end with a carriage return.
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
    description: The C(zantproxy) tool to run; found on C(PATH) when not given.
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Values are checked by the tool before anything is saved; a bad value fails
    the task with the tool's message and changes nothing.
  - I(http_port) and I(https_port) take a number as well as a text.
  - The tool's manual page, zantproxy(1), describes each setting.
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
"""

import json

from ansible.module_utils.basic import AnsibleModule

# Option name, the tool's name, and whether it is a switch.
SETTINGS = (
    ("proxy", "proxy", True),
    ("per_type", "per-type", True),
    ("bypass", "bypass", True),
    ("auth", "auth", True),
    ("user", "user", False),
    ("http_host", "http-host", False),
    ("http_port", "http-port", False),
    ("https_host", "https-host", False),
    ("https_port", "https-port", False),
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
    """The settings of `status --json` in the shape of set's before/after."""
    out = dict((k, status[k]) for k in ("proxy", "per_type", "bypass", "auth", "user"))
    out["password"] = status["password_set"]
    for server in ("http", "https"):
        out[server + "_host"] = status[server]["host"]
        out[server + "_port"] = status[server]["port"]
    return out


def shown(settings):
    """Settings for the result: the password as whether one is set."""
    out = dict(settings)
    out["password_set"] = bool(out.pop("password"))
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


def password_line(module, password):
    # The tool takes the first line and drops a carriage return before its
    # end: such a password would be stored as another one. A NUL it refuses,
    # but only after the other settings were saved.
    if "\n" in password or "\0" in password or password.endswith("\r"):
        module.fail_json(msg="the password cannot hold a line feed or a NUL, "
                             "nor end with a carriage return")
    return password.encode("utf-8", "surrogateescape") + b"\n"


def main():
    argument_spec = dict(
        proxy=dict(type="bool"),
        per_type=dict(type="bool"),
        bypass=dict(type="bool"),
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
    p = module.params
    tool = Tool(module, p["executable"] or module.get_bin_path("zantproxy", required=True))
    check = module.check_mode

    assignments = []
    for option, name, switch in SETTINGS:
        value = p[option]
        if value is None:
            continue
        if switch:
            value = "on" if value else "off"
        assignments.append("%s=%s" % (name, value))
    mode = ["--check"] if check else []
    # The password last: the tool checks every other value before it saves
    # any, so a bad one fails the task before anything is saved.
    steps = []
    if assignments:
        steps.append((mode + ["--diff", "--json", "--"] + assignments, None))
    if p["password"] is not None:
        steps.append((mode + ["--diff", "--json", "password"], password_line(module, p["password"])))

    # Each call's (before, after, changes, changed).
    views = []
    try:
        if p["reload"] and check:
            status = tool.json(["status", "--json"])
            views.append((flat_status(status), flat_status(status), [],
                          status.get("cache_differs") is True))
        elif p["reload"]:
            r = tool.json(["reload", "--json"])
            views.append((r["before"], r["after"], r["changes"], r["changed"]))
        for args, data in steps:
            r = tool.json(["set"] + args, data)
            views.append((r["before"], r["after"], r["changes"], r["changed"]))
        if not views:
            status = flat_status(tool.json(["status", "--json"]))
            views.append((status, status, [], False))
    except ToolError as e:
        module.fail_json(msg=str(e), changed=any(v[3] for v in views) and not check,
                         changes=[c for v in views for c in v[2]])

    before = views[0][0]
    after = dict(views[-1][1])
    changes = []
    if check:
        # Nothing was saved between the checks, so each started from the same
        # settings: what an earlier one would change is carried over.
        for _, v_after, v_changes, _ in views:
            after.update((k, v_after[k]) for k in v_changes)
        if p["reload"] and len(views) > 1:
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
