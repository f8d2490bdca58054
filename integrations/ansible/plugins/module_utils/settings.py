# Copyright: 2026 zantproxy developers
# MIT License (see galaxy.yml)
# What the collection's modules share: the library's Python module, and the
# settings as both modules read and show them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import traceback

from ansible.module_utils.basic import missing_required_lib

try:
    import zantproxy
except ImportError:
    zantproxy = None
    IMPORT_ERROR = traceback.format_exc()
else:
    IMPORT_ERROR = None


def library(module):
    """The module zantproxy; fails the task where it cannot be imported."""
    if zantproxy is None:
        module.fail_json(msg=missing_required_lib("zantproxy (Debian package python3-zantproxy)"),
                         exception=IMPORT_ERROR)
    return zantproxy


def current():
    """Every setting as readers get it now, the password as whether one is
    set. Raises zantproxy.Error where the configuration cannot be read."""
    s = zantproxy.settings()
    out = dict(proxy=s.proxy, per_type=s.per_type, bypass=s.bypass, auth=s.auth, user=s.user,
               password=s.password_set)
    for scheme in ("http", "https"):
        server = zantproxy.server(scheme)
        out[scheme + "_host"] = server.host
        out[scheme + "_port"] = server.port
    out["bypass_hosts"] = zantproxy.bypass_hosts()
    return out


def shown(settings):
    """Settings for a result: the password as password_set, in its place."""
    return dict(("password_set", bool(v)) if k == "password" else (k, v)
                for k, v in settings.items())


def _errno_name(value):
    return errno.errorcode.get(value, str(value)) if value else None


def files():
    """The state of /etc/proxy.conf and of its copy, each errno as its name
    (EACCES), null where there is none. Raises zantproxy.Error where it
    cannot be had."""
    s = zantproxy.file_state()
    # A managed host's Python module older than the collection has no
    # copy_errno.
    return dict(master=s.master, master_errno=_errno_name(s.master_errno),
                others_read=s.others_read, link=s.link, copy=s.copy,
                copy_errno=_errno_name(getattr(s, "copy_errno", None)))
