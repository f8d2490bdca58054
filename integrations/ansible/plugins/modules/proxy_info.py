# Copyright: 2026 zantproxy developers
# MIT License (see galaxy.yml)
# No interpreter line: Ansible runs the module with the managed host's
# Python all the same, and the file is never run by itself.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: proxy_info
short_description: Read the appliance's proxy configuration
version_added: "6.2.0"
description:
  - Returns the proxy settings that libzantproxy keeps in C(/etc/proxy.conf),
    as the programs on the managed host read them, and the state of the
    master and of the copy that readers read.
  - Changes nothing and never reports a change; the password is given only
    as whether one is set.
author:
  - zantproxy developers (dev@zantproxy.invalid)
requirements:
  - the Python module C(zantproxy) (Debian package C(python3-zantproxy)) on
    the managed host, for the Python that runs the module
  - root or the group C(zantproxy) to read a configuration that others may
    not read
options: {}
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
notes:
  - A configuration that cannot be read fails the task with the reason
    ("Permission denied").
seealso:
  - module: zantproxy.appliance.proxy
"""

EXAMPLES = r"""
- name: Read the proxy settings of each appliance
  zantproxy.appliance.proxy_info:
  register: proxy

- name: Tell where the password sits in a file others can read
  ansible.builtin.debug:
    msg: "/etc/proxy.conf is readable by every user"
  when: proxy.files.others_read
"""

RETURN = r"""
settings:
  description:
    - Every setting as readers get it, the defaults for keys not set.
    - The password is given only as whether one is set.
  returned: success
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
    bypass_hosts: [intranet.example, .corp.example, 10.20.0.0/16]
files:
  description: The state of C(/etc/proxy.conf) and of its copy C(/tmp/zantproxy.conf).
  returned: success
  type: dict
  contains:
    master:
      description: C(absent) (the defaults apply), C(readable) or C(unreadable).
      type: str
    master_errno:
      description: Why an unreadable master cannot be read, as an errno name
        (C(EACCES)); null otherwise.
      type: str
    others_read:
      description: Whether users outside the master's owner and group may read
        it, the password with it.
      type: bool
    link:
      description: Whether C(/etc/proxy.conf) is a symbolic link (saves write
        through it).
      type: bool
    copy:
      description: C(current), C(stale) (the next reader refreshes it),
        C(absent), C(untrusted) (readers replace it or read the master),
        C(written-after) (written after the master's last change) or
        C(unknown) (the caller cannot read both). In a template, write
        C(files['copy']), since C(files.copy) is the dictionary's own method.
      type: str
    copy_errno:
      description:
        - For a C(stale) or C(untrusted) copy, why the caller's next read
          cannot put a new copy in its place, so that it reads the master
          itself, as an errno name, C(EPERM) (another user's copy in the
          sticky C(/tmp)) or C(EISDIR) (a directory).
        - null when it can, and for every other state.
      type: str
  sample:
    master: readable
    master_errno: null
    others_read: false
    link: false
    copy: current
    copy_errno: null
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zantproxy.appliance.plugins.module_utils.settings import (
    current, files, library, shown)


def main():
    module = AnsibleModule(argument_spec=dict(), supports_check_mode=True)
    zantproxy = library(module)
    try:
        state = files()
        settings = shown(current())
    except zantproxy.Error as e:
        module.fail_json(msg=str(e))
    module.exit_json(changed=False, settings=settings, files=state)


if __name__ == "__main__":
    main()
