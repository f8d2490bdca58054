"""edit() and file_state() at the sandbox's real paths."""

from __future__ import annotations

import errno
import os
import pathlib
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from contextlib import contextmanager

import pytest

import zantproxy
from conftest import CACHE, MASTER, proxy_config, write_config

LOCK = pathlib.Path("/etc/.proxy.conf.lock")

def test_one_edit_sets_every_key_and_says_what_changed() -> None:
    write_config(**proxy_config(3128, proxy_user="alice"))
    pw = bytearray("pa ss€".encode())
    changes = {
        "proxy_enabled": True,
        "http_host": "192.0.2.7",
        "http_port": 3130,
        "https_host": "192.0.2.8",
        "proxy_user": "alice",
        "proxy_pwd": pw,
    }
    before = MASTER.stat()

    assert zantproxy.edit(changes, dry_run=True) == [
        "http_host", "http_port", "https_host", "proxy_pwd"
    ]
    assert MASTER.stat().st_ino == before.st_ino and MASTER.stat().st_mtime_ns == before.st_mtime_ns
    assert zantproxy.server("http").host == "127.0.0.1"

    assert zantproxy.edit(changes) == ["http_host", "http_port", "https_host", "proxy_pwd"]
    assert zantproxy.server("http") == zantproxy.Server("http", "192.0.2.7", "3130")
    assert zantproxy.server("https").host == "192.0.2.8"
    assert zantproxy.password() == pw
    assert zantproxy.settings().user == "alice"
    # Again: nothing changes, nothing is written.
    after = MASTER.stat()
    assert zantproxy.edit(changes) == []
    assert MASTER.stat().st_ino == after.st_ino


def test_a_dry_run_on_no_configuration_makes_no_file() -> None:
    assert zantproxy.edit({"proxy_enabled": "yes", "bypass_enabled": True}, dry_run=True) == [
        "proxy_enabled"
    ]
    assert not MASTER.exists() and not LOCK.exists()


@pytest.mark.parametrize(
    ("changes", "named"),
    [
        ({"http_port": "99999", "proxy_user": "u"}, ["http_port takes a port from 1 to 65535"]),
        ({"proxy_enabled": "on"}, ["proxy_enabled takes yes or no"]),
        ({"http_host": "proxy.example:3128"}, ["http_host takes a name of letters"]),
        ({"proxy_pwd": "first\nsecond"}, ["proxy_pwd takes one line"]),
        ({"proxy_pwd": bytearray(b"first\0second")}, ["proxy_pwd takes one line"]),
        ({"http_prot": "80", "https_port": 0}, ["http_prot is no key", "https_port takes"]),
    ],
)
def test_a_refused_value_is_named_and_nothing_is_written(changes, named) -> None:
    write_config(**proxy_config(3128))
    before = MASTER.read_bytes()
    with pytest.raises(zantproxy.Error) as refused:
        zantproxy.edit(changes)
    assert refused.value.errno == errno.EINVAL
    for text in named:
        assert text in str(refused.value)
    assert "second" not in str(refused.value)
    assert MASTER.read_bytes() == before


@contextmanager
def read_only_etc() -> Iterator[None]:
    subprocess.run(["mount", "-o", "remount,bind,ro", "/etc"], check=True)
    try:
        yield
    finally:
        subprocess.run(["mount", "-o", "remount,bind,rw", "/etc"], check=True)


@contextmanager
def full_etc() -> Iterator[None]:
    filler = pathlib.Path("/etc/zp-filler")
    try:
        with filler.open("wb") as f:
            chunk = bytes(1 << 20)
            while True:
                f.write(chunk)
                f.flush()
    except OSError as e:
        assert e.errno == errno.ENOSPC
    try:
        yield
    finally:
        filler.unlink()


@pytest.mark.parametrize(
    ("fault", "err", "text"),
    [
        (read_only_etc, errno.EROFS, "Read-only file system"),
        (full_etc, errno.ENOSPC, "No space left on device"),
    ],
)
def test_a_failed_save_carries_its_cause(fault, err, text) -> None:
    write_config(**proxy_config(3128))
    before = MASTER.read_bytes()
    # The lock file first, so that a full disk fails the save itself.
    zantproxy.edit({"http_port": "3128"})
    with fault(), pytest.raises(zantproxy.Error) as failed:
        zantproxy.edit({"http_port": "3129", "proxy_pwd": "Zq9pw0rdQ"})
    assert failed.value.errno == err
    assert str(failed.value) == f"cannot change the proxy configuration: {text}"
    assert MASTER.read_bytes() == before


def as_nobody(code: str) -> list[str]:
    return subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
         textwrap.dedent(code)],
        check=True, capture_output=True, text=True,
    ).stdout.splitlines()


def test_a_caller_without_root_is_told_that_changing_needs_root() -> None:
    write_config(**proxy_config(3128))
    MASTER.chmod(0o644)
    out = as_nobody(
        """
        import zantproxy
        try:
            zantproxy.edit({"http_port": "3129"})
        except zantproxy.Error as e:
            print(e.errno, e)
        print(zantproxy.file_state())
        """
    )
    assert out == [
        "13 cannot change the proxy configuration: Permission denied; changing the settings "
        "needs root",
        "FileState(master='readable', master_errno=None, others_read=True, link=False, "
        "copy='absent', copy_errno=None)",
    ]


def test_file_state_tells_each_state() -> None:
    assert zantproxy.file_state().master == "absent"
    write_config(**proxy_config(3128))
    state = zantproxy.file_state()
    assert (state.master, state.others_read, state.link) == ("readable", False, False)
    assert state.copy == "absent"
    zantproxy.decide("http://198.51.100.1/")
    assert zantproxy.file_state().copy == "current"
    MASTER.chmod(0o600)
    out = as_nobody("import zantproxy; s = zantproxy.file_state(); print(s.master, s.master_errno)")
    assert out == [f"unreadable {errno.EACCES}"]


def test_file_state_tells_why_a_copy_stays_in_place() -> None:
    write_config(**proxy_config(3128))
    MASTER.chmod(0o644)
    CACHE.mkdir()
    state = zantproxy.file_state()
    assert (state.copy, state.copy_errno) == ("untrusted", errno.EISDIR)
    CACHE.rmdir()
    # root's copy, made stale by a hand edit: root's next read replaces it,
    # another user's cannot in the sticky /tmp and reads the master.
    zantproxy.decide("http://198.51.100.1/")
    with MASTER.open("a") as master:
        master.write("https_port=8443\n")
    state = zantproxy.file_state()
    assert (state.copy, state.copy_errno) == ("stale", None)
    out = as_nobody("import zantproxy; s = zantproxy.file_state(); print(s.copy, s.copy_errno)")
    assert out == [f"stale {errno.EPERM}"]
    assert zantproxy.file_state().copy == "stale"


def test_a_master_linked_into_a_directory_others_may_write_is_refused() -> None:
    target = pathlib.Path("/tmp/persist.conf")
    target.write_bytes(b"proxy_enabled=no\n")
    target.chmod(0o600)
    os.symlink(target, MASTER)
    CACHE.unlink(missing_ok=True)
    assert zantproxy.file_state().link
    with pytest.raises(zantproxy.Error) as refused:
        zantproxy.edit({"proxy_enabled": True})
    assert refused.value.errno == errno.EPERM
    assert "only root may write" in str(refused.value)
    assert target.read_bytes() == b"proxy_enabled=no\n" and MASTER.is_symlink()


@pytest.mark.parametrize("planted", ["directory", "fifo"])
def test_a_master_that_is_no_regular_file_blames_no_value(planted) -> None:
    MASTER.unlink(missing_ok=True)
    if planted == "directory":
        MASTER.mkdir()
    else:
        os.mkfifo(MASTER)
    try:
        with pytest.raises(zantproxy.Error) as failed:
            zantproxy.edit({"proxy_enabled": True, "http_port": "3128"})
    finally:
        MASTER.rmdir() if planted == "directory" else MASTER.unlink()
    assert failed.value.errno == errno.EINVAL
    assert str(failed.value) == (
        "cannot change the proxy configuration: Invalid argument; /etc/proxy.conf and its "
        "lock file /etc/.proxy.conf.lock must be regular files"
    )
