"""Decisions, views and failures of the module, at the sandbox's real paths."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import urllib.error
import urllib.request

import pytest
import requests

import zantproxy
from zantproxy import Decision, Outcome, Reason, Server, Settings
from zantproxy._native import LibraryNotFoundError, open_library
from conftest import MASTER, proxy_config, write_config

PUBLIC = "http://198.51.100.1/"
LONG_HOST = "h" * 2000
PUBLIC_WHY = Reason("public", (("addresses", "198.51.100.1"),))
PRIVATE_WHY = Reason("private-range", (("address", "10.1.2.3"), ("range", "10.0.0.0/8")))

DECISIONS = [
    ("no configuration", {}, PUBLIC, Decision(Outcome.DIRECT, None, Reason("proxy-off"))),
    (
        "public host",
        proxy_config(3128),
        PUBLIC,
        Decision(Outcome.PROXY, "127.0.0.1:3128", PUBLIC_WHY),
    ),
    # The library leaves the buffer as it was: a direct answer must not read
    # as a proxy without a host.
    (
        "private host",
        proxy_config(3128),
        "http://10.1.2.3/",
        Decision(Outcome.DIRECT, None, PRIVATE_WHY),
    ),
    (
        "loopback",
        proxy_config(3128),
        "http://127.0.0.1:8080/",
        Decision(
            Outcome.DIRECT,
            None,
            Reason("loopback-range", (("address", "127.0.0.1"), ("range", "127.0.0.0/8"))),
        ),
    ),
    (
        "no proxy host",
        proxy_config(3128, http_host=""),
        PUBLIC,
        Decision(Outcome.PROXY, None, PUBLIC_WHY),
    ),
    (
        "bypass off",
        proxy_config(3128, bypass_enabled="no"),
        "http://10.1.2.3/",
        Decision(Outcome.PROXY, "127.0.0.1:3128", Reason("bypass-off")),
    ),
    (
        "https names the HTTP server",
        proxy_config(3128, adv_enabled="yes", https_host="192.0.2.9", https_port="443"),
        "https://198.51.100.1/",
        Decision(Outcome.PROXY, "127.0.0.1:3128", PUBLIC_WHY),
    ),
    (
        "address longer than the first buffer",
        proxy_config(3128, http_host=LONG_HOST),
        PUBLIC,
        Decision(Outcome.PROXY, LONG_HOST + ":3128", PUBLIC_WHY),
    ),
    (
        "unresolvable",
        proxy_config(3128),
        "http://no-such.invalid/",
        Decision(Outcome.UNDECIDED, None, Reason("unresolved", (("error", "EAI_NONAME"),))),
    ),
    (
        "host not told",
        proxy_config(3128),
        "http://a\\b@c/",
        Decision(Outcome.UNDECIDED, None, Reason("bad-url")),
    ),
]


@pytest.mark.parametrize(
    ("case", "config", "url", "expected"), DECISIONS, ids=[d[0] for d in DECISIONS]
)
def test_decide(case, config, url, expected) -> None:
    write_config(**config)
    # Asked after a proxied answer too: nothing of one answer leaks into the next.
    zantproxy.decide(PUBLIC)
    assert zantproxy.decide(url) == expected


def test_reason_facts_and_line() -> None:
    write_config(**proxy_config(3128))
    why = zantproxy.decide("http://[::ffff:10.1.2.3]/").reason
    assert why is not None
    assert str(why) == "private-range address=::ffff:10.1.2.3 mapped=10.1.2.3 range=10.0.0.0/8"
    assert why.get("mapped") == "10.1.2.3"
    assert why.get("interface") is None
    assert why.as_dict() == {
        "address": "::ffff:10.1.2.3",
        "mapped": "10.1.2.3",
        "range": "10.0.0.0/8",
    }


def test_a_library_without_reasons_still_decides(monkeypatch) -> None:
    class OlderLibrary:
        def __init__(self, lib: object) -> None:
            self._lib = lib

        def __getattr__(self, name: str) -> object:
            if name == "ZANTProxyExplainUrl":
                raise AttributeError(name)
            return getattr(self._lib, name)

    monkeypatch.setattr(zantproxy._core, "lib", OlderLibrary(zantproxy._core.lib))
    write_config(**proxy_config(3128))
    assert zantproxy.decide(PUBLIC) == Decision(Outcome.PROXY, "127.0.0.1:3128")
    assert zantproxy.decide("http://10.1.2.3/") == Decision(Outcome.DIRECT)


def test_proxies_for_gives_each_scheme_its_server_and_no_proxy_otherwise() -> None:
    write_config(
        **proxy_config(
            3128,
            adv_enabled="yes",
            https_host="192.0.2.9",
            https_port="8443",
            auth_enabled="yes",
            proxy_user="u@x",
            proxy_pwd="p:w",
        )
    )
    assert zantproxy.proxies_for(PUBLIC) == {
        "http": "http://u%40x:p%3Aw@127.0.0.1:3128",
        "https": "http://u%40x:p%3Aw@192.0.2.9:8443",
        "no_proxy": "*",
    }
    assert zantproxy.proxies_for("http://10.1.2.3/") == {"no_proxy": "*"}
    with pytest.raises(zantproxy.UndecidedError):
        zantproxy.proxies_for("http://no-such.invalid/")


@pytest.mark.parametrize(
    ("address", "expected"),
    [("::1", "http://[::1]:3128"), ("proxy.example", "http://proxy.example:3128")],
)
def test_proxy_urls_hold_ipv6_hosts_in_brackets(address, expected) -> None:
    write_config(**proxy_config(3128, http_host=address, bypass_enabled="no"))
    assert zantproxy.proxies_for(PUBLIC)["http"] == expected


def assert_both_clients_fail(url: str, cause: type[Exception]) -> None:
    """The urllib handler and the requests session each fail the request,
    with the module's error as its reason."""
    with pytest.raises(urllib.error.URLError) as failed:
        urllib.request.build_opener(zantproxy.ProxyHandler()).open(url, timeout=30)
    assert isinstance(failed.value.reason, cause)
    with pytest.raises(requests.ConnectionError) as failed, zantproxy.Session() as s:
        s.get(url, timeout=30)
    assert isinstance(failed.value.__cause__, cause)


@pytest.mark.parametrize("address", ["evil.example/x", "a@b", "sp ace"])
def test_an_address_that_would_change_the_url_is_refused(address) -> None:
    write_config(**proxy_config(3128, http_host=address, bypass_enabled="no"))
    with pytest.raises(zantproxy.Error, match="cannot be put in a URL"):
        zantproxy.proxies_for(PUBLIC)
    assert_both_clients_fail(PUBLIC, zantproxy.Error)


def test_no_decision_fails_the_request() -> None:
    write_config(**proxy_config(3128))
    assert_both_clients_fail("http://no-such.invalid/", zantproxy.UndecidedError)


VIEWS = [
    ("defaults", {}, Settings(False, False, True, False, "", False), ("", "80"), ("", "80")),
    (
        "every key",
        {
            "proxy_enabled": "YES",
            "adv_enabled": "Yes",
            "bypass_enabled": "no",
            "auth_enabled": "yes",
            "proxy_user": "ädmin",
            "proxy_pwd": "s3cret",
            "http_host": "192.0.2.7",
            "http_port": "3128",
            "https_host": "192.0.2.8",
            "https_port": "",
        },
        Settings(True, True, False, True, "ädmin", True),
        ("192.0.2.7", "3128"),
        ("192.0.2.8", ""),
    ),
    (
        "last occurrence, nothing trimmed",
        {"proxy_enabled": "yes ", "proxy_user": " u ", "http_host": "h\t"},
        Settings(False, False, True, False, " u ", False),
        ("h\t", "80"),
        ("", "80"),
    ),
]


@pytest.mark.parametrize(
    ("case", "config", "settings", "http", "https"), VIEWS, ids=[v[0] for v in VIEWS]
)
def test_views(case, config, settings, http, https) -> None:
    write_config(**config)
    assert zantproxy.settings() == settings
    assert zantproxy.server("http") == Server("http", *http)
    assert zantproxy.server("HTTPS") == Server("https", *https)
    pwd = zantproxy.password()
    assert isinstance(pwd, bytearray)
    assert pwd == config.get("proxy_pwd", "").encode()


def test_views_are_read_only_and_hold_no_password() -> None:
    write_config(proxy_pwd="s3cret")
    s = zantproxy.settings()
    with pytest.raises(AttributeError):
        s.user = "x"  # type: ignore[misc]
    assert "s3cret" not in repr(s)
    with pytest.raises(ValueError):
        zantproxy.server("ftp")
    with pytest.raises(ValueError):
        zantproxy.decide("http://a\0b/")
    for not_text in (None, b"http://198.51.100.1/", 5):
        with pytest.raises(TypeError, match="must be str"):
            zantproxy.decide(not_text)  # type: ignore[arg-type]


def test_follows_changes_of_configuration_and_interfaces(stand_in, veth) -> None:
    tool = os.environ["ZANTPROXY_TOOL"]

    def zset(*args: str) -> None:
        subprocess.run([tool, "set", *args], check=True, capture_output=True)

    first, second = stand_in(name="first"), stand_in(name="second")
    zset("http-host=127.0.0.1", f"http-port={first.port}", "proxy=on")
    opener = urllib.request.build_opener(zantproxy.ProxyHandler())
    session = zantproxy.Session()

    def fetch(url: str) -> tuple[bytes, bytes]:
        with opener.open(url, timeout=30) as r:
            return r.read(), session.get(url, timeout=30).content

    assert fetch(PUBLIC) == (b"first:" + PUBLIC.encode(),) * 2
    zset(f"http-port={second.port}")
    assert fetch(PUBLIC) == (b"second:" + PUBLIC.encode(),) * 2
    zset("proxy=off")
    assert zantproxy.decide(PUBLIC) == Decision(Outcome.DIRECT, None, Reason("proxy-off"))
    zset("proxy=on")

    subnet_host = "http://203.0.113.1/"
    assert zantproxy.decide(subnet_host).outcome is Outcome.PROXY
    link = veth("203.0.113.1/24")
    subnet = (
        ("address", "203.0.113.1"),
        ("interface", link),
        ("subnet", "203.0.113.0/24"),
        ("own", "203.0.113.1"),
    )
    assert zantproxy.decide(subnet_host) == Decision(
        Outcome.DIRECT, None, Reason("interface-subnet", subnet)
    )
    origin = stand_in("203.0.113.1")
    assert fetch(origin.url + "/x") == (b"origin:/x",) * 2
    subprocess.run(["ip", "link", "set", link, "down"], check=True)
    assert zantproxy.decide(subnet_host).outcome is Outcome.PROXY
    session.close()


def test_a_configuration_the_caller_cannot_read_is_an_error() -> None:
    write_config(**proxy_config(3128, auth_enabled="yes", proxy_user="u", proxy_pwd="p"))
    assert MASTER.stat().st_mode & 0o077 == 0
    child = textwrap.dedent(
        """
        import zantproxy
        print(zantproxy.decide("http://198.51.100.1/").reason)
        calls = (zantproxy.address, zantproxy.credentials, zantproxy.password,
                 lambda: zantproxy.server("https"),
                 lambda: zantproxy.proxies_for("http://198.51.100.1/"))
        for call in calls:
            try:
                call()
                print("no error")
            except zantproxy.Error as e:
                print(type(e).__name__, isinstance(e, OSError), e.errno, e.strerror, e)
        print(zantproxy.settings().proxy)
        """
    )
    out = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        + [sys.executable, "-c", child],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.splitlines()
    why = (
        "cannot read the proxy configuration: Permission denied; root and the members of the "
        "group zantproxy may read it (adduser USER zantproxy)"
    )
    denied = f"Error True 13 Permission denied {why}"
    assert out == [
        "config-unreadable error=EACCES",
        denied,
        denied,
        denied,
        denied,
        f"UndecidedError True 13 Permission denied no proxy decision for "
        f"'http://198.51.100.1/': {why}",
        # The settings keep their documented defaults.
        "False",
    ]


def test_errors_carry_errno_and_text_and_survive_pickling() -> None:
    import errno
    import pickle

    e = zantproxy.Error("cannot save: Read-only file system", 9, errno=errno.EROFS)
    assert (e.errno, e.strerror, str(e)) == (errno.EROFS, "Read-only file system", e.args[0])
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), back.errno, back.status, str(back)) == (type(e), e.errno, 9, str(e))
    plain = zantproxy.Error("no cause")
    assert (plain.errno, plain.strerror, plain.status) == (None, None, None)


def test_import_loads_no_client_nor_typing() -> None:
    # -S: the interpreter's own start loads none of them either.
    child = "import sys, zantproxy; print(' '.join(sorted(sys.modules)))"
    loaded = subprocess.run(
        [sys.executable, "-S", "-c", child], check=True, capture_output=True, text=True
    ).stdout.split()
    assert "zantproxy._core" in loaded
    heavy = {"urllib.request", "http.client", "requests", "typing", "dataclasses"}
    assert heavy.isdisjoint(loaded)


def test_help_lists_the_clients_and_the_version_is_set() -> None:
    import pydoc

    text = pydoc.render_doc(zantproxy, renderer=pydoc.plaintext)
    for name in ("Session", "ProxyAdapter", "ProxyHandler"):
        assert f"class {name}(" in text, name
    assert f"VERSION\n    {zantproxy.__version__}\n" in text
    assert [int(part) for part in zantproxy.__version__.split(".")][0] == 6


@pytest.mark.parametrize("name", ["libzantproxy.so.0-missing", "libc.so.6"])
def test_a_missing_library_names_its_package(name) -> None:
    message = r"package libzantproxy6 installs \(apt install libzantproxy6\)"
    with pytest.raises(LibraryNotFoundError, match=message):
        open_library(name)
    assert issubclass(LibraryNotFoundError, ImportError)
