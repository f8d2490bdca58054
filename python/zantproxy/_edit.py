"""Changing the configuration in one save, and the state of its files."""

from __future__ import annotations

import ctypes
import errno as _errno
import os
from collections.abc import Mapping

from . import _native as n
from ._core import Error, _Record, failure
from ._native import lib

# The keys of proxy.conf(5) that edit() takes, by kind.
SWITCH_KEYS = ("proxy_enabled", "adv_enabled", "bypass_enabled", "auth_enabled")
PORT_KEYS = ("http_port", "https_port")
HOST_KEYS = ("http_host", "https_host")
TEXT_KEYS = ("proxy_user", "proxy_pwd", "bypass_hosts")
KEYS = SWITCH_KEYS + PORT_KEYS + HOST_KEYS + TEXT_KEYS

# What each kind takes, for a refused edit's message.
_TAKES = {
    **dict.fromkeys(SWITCH_KEYS, "yes or no (True or False)"),
    **dict.fromkeys(PORT_KEYS, "a port from 1 to 65535, or empty"),
    **dict.fromkeys(
        HOST_KEYS, "a name of letters, digits, '-', '.', '_' and '~', an IPv6 address, or empty"
    ),
    **dict.fromkeys(TEXT_KEYS, "one line, without a line feed or a NUL"),
    "bypass_hosts": "host names, domains (.corp.example), addresses and ranges "
    "(10.20.0.0/16), comma-separated",
}

_SAVE = "cannot change the proxy configuration"
_NEEDS_ROOT = "changing the settings needs root"
_LINKED = "a linked /etc/proxy.conf needs a target directory that only root may write"
# An EINVAL that no value caused.
_NOT_REGULAR = "/etc/proxy.conf and its lock file /etc/.proxy.conf.lock must be regular files"


def _save_hints() -> dict[int, str]:
    """What the caller can do about a failed save's cause."""
    root = os.geteuid() == 0
    return {
        _errno.EACCES: _NEEDS_ROOT,
        _errno.EPERM: _LINKED if root else f"{_NEEDS_ROOT}, and {_LINKED}",
        _errno.EINVAL: _NOT_REGULAR,
    }


Value = str | bytes | bytearray | bool | int | list[str] | tuple[str, ...]


class _Edit(ctypes.Structure):
    _fields_ = [
        ("szKey", ctypes.c_char_p),
        ("szValue", ctypes.c_void_p),
        ("bChanged", ctypes.c_int),
    ]


class _FileState(ctypes.Structure):
    _fields_ = [
        ("nMaster", ctypes.c_int),
        ("nMasterErrno", ctypes.c_int),
        ("bMasterOthersRead", ctypes.c_int),
        ("bMasterLink", ctypes.c_int),
        ("nCopy", ctypes.c_int),
        ("nCopyErrno", ctypes.c_int),
        ("anReserved", ctypes.c_int * 6),
    ]


def _require(name: str) -> object:
    fn = getattr(lib, name, None)
    if fn is None:
        raise Error(f"{name} needs libzantproxy.so.6 of version 6.2 or later", errno=_errno.ENOSYS)
    return fn


def _value_bytes(key: str, value: Value) -> bytes | bytearray:
    if key == "bypass_hosts" and isinstance(value, (list, tuple)):
        if not all(isinstance(e, str) for e in value):
            raise TypeError("the entries of bypass_hosts must be str")
        value = ",".join(value)
    if isinstance(value, bool):
        return b"yes" if value else b"no"
    if isinstance(value, int):
        return str(value).encode()
    if isinstance(value, (bytes, bytearray)):
        return value
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise TypeError(
        f"the value for {key} must be str, bytes, bool or int, not {type(value).__name__}"
    )


def _apply(edits: list[tuple[str, bytes | bytearray]], flags: int) -> tuple[int, int, list[bool]]:
    """One ZANTProxyEditApply over edits: its result, errno and bChanged.
    Every buffer that held a value is wiped before it returns."""
    fn = _require("ZANTProxyEditApply")
    array = (_Edit * len(edits))()
    buffers = []
    try:
        for i, (key, raw) in enumerate(edits):
            buf = ctypes.create_string_buffer(len(raw) + 1)
            buffers.append(buf)
            if raw:
                # Straight from the caller's memory: no copy to wipe.
                src = raw
                if isinstance(raw, bytearray):
                    src = (ctypes.c_char * len(raw)).from_buffer(raw)
                ctypes.memmove(buf, src, len(raw))
            array[i].szKey = key.encode()
            array[i].szValue = ctypes.addressof(buf)
        rc, err = n.call(fn, array, len(edits), flags)  # type: ignore[arg-type]
        return rc, err, [bool(e.bChanged) for e in array]
    finally:
        for buf in buffers:
            n.wipe(buf)


def _refused(edits: list[tuple[str, bytes | bytearray]]) -> list[str]:
    """The keys the library refuses, each tried alone in a dry run; none
    where a dry run that no value can fail fails as well (a master that is
    no regular file fails every one)."""
    if _apply([("bypass_enabled", b"yes")], n.EDIT_DRY_RUN)[0] < 0:
        return []
    return [key for key, raw in edits if _apply([(key, raw)], n.EDIT_DRY_RUN)[0] < 0]


def edit(changes: Mapping[str, Value], dry_run: bool = False) -> list[str]:
    """Sets the keys of changes (proxy.conf(5) names: ``proxy_enabled``,
    ``http_host``, ``proxy_pwd``, ...) in /etc/proxy.conf, all in one save
    under the library's lock, and returns the keys whose value changed, in
    the order given; nothing is written when none changes. With dry_run
    nothing is written at all, and the keys that would change are returned.

    Switches take True or False ("yes", "no"), ports an int or a text
    (empty for the library's choice), hosts a name or an IPv6 address
    (empty: the server out of use), the password a bytearray (wiped by
    the caller), bytes or str, ``bypass_hosts`` a list of entries (or their
    text, comma-separated). Each key is compared with what readers get
    now, an absent key's default included.

    Raises Error with the library's errno: EINVAL naming each key whose
    value it refuses (never the password), EACCES and EPERM for a caller
    who may not change the settings, EROFS, ENOSPC, ... for a save that
    failed, after which the master is as it was (``zantproxy(3)``,
    ZANTProxyEditApply, tells what a failure can leave behind).
    """
    edits = [(key, _value_bytes(key, value)) for key, value in changes.items()]
    for key, raw in edits:
        if not isinstance(key, str):
            raise TypeError(f"a key must be str, not {type(key).__name__}")
        if b"\0" in raw:
            # The library would take the text before it.
            takes = _TAKES.get(key, "no NUL")
            raise Error(f"{_SAVE}: {key} takes {takes}", n.ERR_PARAM, errno=_errno.EINVAL)
    rc, err, changed = _apply(edits, n.EDIT_DRY_RUN if dry_run else 0)
    if rc < 0:
        if err == _errno.EINVAL:
            refused = _refused(edits)
            if refused:
                why = "; ".join(
                    f"{key} takes {_TAKES[key]}"
                    if key in _TAKES
                    else f"{key} is no key of proxy.conf(5)"
                    for key in refused
                )
                raise Error(f"{_SAVE}: {why}", n.ERR_PARAM, errno=err)
        raise failure(_SAVE, err, n.ERR_WRITE, _save_hints())
    return [key for (key, _), c in zip(edits, changed) if c]


MASTER_STATES = {0: "absent", 1: "readable", 2: "unreadable"}
COPY_STATES = {
    0: "current",
    1: "stale",
    2: "absent",
    3: "untrusted",
    4: "written-after",
    5: "unknown",
}


class FileState(_Record):
    """What stands at /etc/proxy.conf and at its copy, as this caller sees
    them (ZANTProxyFileState).

    ``master``: "absent" (the defaults apply), "readable" or "unreadable"
    (``master_errno`` says why: EACCES, EISDIR, ...). ``others_read``: users
    outside the master's owner and group may read it, the password with it.
    ``link``: /etc/proxy.conf is a symbolic link (saves write through it).
    ``copy``: the copy readers read is "current", "stale" (the next reader
    refreshes it), "absent", "untrusted" (readers replace it or read the
    master), "written-after" (differs, but was written after the master's
    last change, or holds entries while there is no master) or "unknown"
    (this caller cannot read both). ``copy_errno``, for a "stale" or
    "untrusted" copy, says why this caller's next read cannot put a new copy
    in its place, so that it reads the master itself: EPERM (another user's
    copy in the sticky /tmp), EISDIR (a directory); None when it can, and
    for every other state. ``os.strerror(state.copy_errno)`` gives its text.
    """

    __slots__ = ("master", "master_errno", "others_read", "link", "copy", "copy_errno")
    __match_args__ = __slots__
    master: str
    master_errno: int | None
    others_read: bool
    link: bool
    copy: str
    copy_errno: int | None

    def __init__(
        self,
        master: str,
        master_errno: int | None,
        others_read: bool,
        link: bool,
        copy: str,
        copy_errno: int | None = None,
    ) -> None:
        self._set(master, master_errno, others_read, link, copy, copy_errno)


def file_state() -> FileState:
    """The state of the master and of its copy; reads both, writes nothing."""
    state = _FileState()
    rc, err = n.call(_require("ZANTProxyFileState"), ctypes.byref(state))  # type: ignore[arg-type]
    if rc < 0:
        raise failure("cannot tell the state of the proxy configuration", err, n.ERR_READ)
    return FileState(
        MASTER_STATES.get(state.nMaster, "unreadable"),
        state.nMasterErrno or None,
        bool(state.bMasterOthersRead),
        bool(state.bMasterLink),
        COPY_STATES.get(state.nCopy, "unknown"),
        state.nCopyErrno or None,
    )
