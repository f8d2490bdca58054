"""Hostile configurations through every public call and client: whatever
fails, no exception's text, repr or traceback holds the password."""

from __future__ import annotations

import base64
import socket
import traceback
import urllib.parse
import urllib.request
from collections.abc import Callable, Iterator

import pytest
import requests

import zantproxy
from conftest import MASTER, CACHE

URL = "http://198.51.100.1/"
SECRET = "Zq9pw0rdQ"


def closed_port() -> int:
    """A loopback port that nothing listens on (connections are refused)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config(host: bytes, port: bytes, password: bytes) -> bytes:
    lines = [
        b"proxy_enabled=yes",
        b"bypass_enabled=yes",
        b"adv_enabled=yes",
        b"auth_enabled=yes",
        b"proxy_user=alice",
        b"proxy_pwd=" + password,
        b"http_host=" + host,
        b"http_port=" + port,
        b"https_host=" + host,
        b"https_port=" + port,
    ]
    return b"".join(line + b"\n" for line in lines)


PW = SECRET.encode()
EURO = "Zq9€pw0rdQ".encode()
# (case, configuration or None for one pointing at a closed port, whether
# proxies_for refuses the address)
HOSTILE = [
    ("port out of range", config(b"127.0.0.1", b"99999", PW), True),
    ("port zero", config(b"127.0.0.1", b"0", PW), True),
    ("port not a number", config(b"127.0.0.1", b"31x8", PW), True),
    ("host with a path", config(b"evil.example/x", b"3128", PW), True),
    ("host with an at sign", config(b"a@b", b"3128", PW), True),
    # Credentials put in the host by hand are user information as well.
    ("password in the host", config(b"alice:" + PW + b"@127.0.0.1", b"3128", b"other"), True),
    ("not an IPv6 address", config(b"1:2:3:4:5:6:7:8:9", b"3128", PW), True),
    ("IPv6 zone", config(b"fe80::1%lo", b"3128", PW), True),
    ("host not UTF-8", config(b"h\xff\xfe", b"3128", PW), True),
    ("password not UTF-8", config(b"127.0.0.1", b"99999", PW + b"\xff\x80"), True),
    ("carriage return after the port", config(b"127.0.0.1", b"3128\r", PW), True),
    ("carriage return in the password", config(b"127.0.0.1", b"99999", PW + b"\r"), True),
    ("NUL in the password", config(b"127.0.0.1", b"99999", PW + b"\0tail"), True),
    ("huge host", config(b"h" * 300000, b"3128", PW), False),
    ("huge password", config(b"127.0.0.1", b"99999", PW * 30000), True),
    ("euro, port out of range", config(b"127.0.0.1", b"99999", EURO), True),
    ("euro, nothing listening", None, False),
    ("nothing listening", None, False),
]


def hostile_text(case: str) -> bytes:
    text = next(h[1] for h in HOSTILE if h[0] == case)
    if text is None:
        password = EURO if case.startswith("euro") else PW
        text = config(b"127.0.0.1", str(closed_port()).encode(), password)
    return text


def secret_of(case: str) -> str:
    return EURO.decode() if case.startswith("euro") else SECRET


def forms(secret: str) -> list[str]:
    """The secret as an error could carry it: as it is, escaped, percent-
    encoded (either way a proxy URL holds it) and in base64 (the header)."""
    latin1 = secret.encode().decode("latin-1")
    out = {
        secret,
        ascii(secret)[1:-1],
        repr(secret.encode())[2:-1],
        urllib.parse.quote(secret, safe=""),
        urllib.parse.quote(latin1, safe=""),
        latin1,
    }
    for pad in range(3):
        enc = base64.b64encode(b"\0" * pad + secret.encode()).decode()
        out.add(enc[(4 * pad + 2) // 3 : len(enc) - 4])
    return sorted(f for f in out if len(f) >= 6)


def chain(e: BaseException) -> Iterator[BaseException]:
    """e, its causes and contexts, and the exceptions among their args."""
    seen: set[int] = set()
    todo = [e]
    while todo:
        x = todo.pop()
        if id(x) in seen:
            continue
        seen.add(id(x))
        yield x
        todo += [c for c in (x.__cause__, x.__context__) if c is not None]
        todo += [a for a in getattr(x, "args", ()) if isinstance(a, BaseException)]
        reason = getattr(x, "reason", None)
        if isinstance(reason, BaseException):
            todo.append(reason)


def texts(e: BaseException) -> list[str]:
    out = ["".join(traceback.format_exception(e))]
    for x in chain(e):
        out += [str(x), repr(x)]
    return out


def urllib_handler(url: str) -> object:
    return urllib.request.build_opener(zantproxy.ProxyHandler()).open(url, timeout=30)


def urllib_mapping(url: str) -> object:
    handler = urllib.request.ProxyHandler(zantproxy.proxies_for(url))
    return urllib.request.build_opener(handler).open(url, timeout=30)


def session(url: str) -> object:
    with zantproxy.Session() as s:
        return s.get(url, timeout=30)


def adapter(url: str) -> object:
    with requests.Session() as s:
        s.mount("http://", zantproxy.ProxyAdapter())
        return s.get(url, timeout=30)


def requests_mapping(url: str) -> object:
    return requests.get(url, proxies=zantproxy.proxies_for(url), timeout=30)


CALLS: list[tuple[str, Callable[[str], object]]] = [
    ("decide", zantproxy.decide),
    ("proxies_for", zantproxy.proxies_for),
    ("address http", lambda url: zantproxy.address("http")),
    ("address https", lambda url: zantproxy.address("https")),
    ("server", lambda url: (zantproxy.server("http"), zantproxy.server("https"))),
    ("settings", lambda url: zantproxy.settings()),
    ("urllib ProxyHandler", urllib_handler),
    ("urllib with proxies_for", urllib_mapping),
    ("Session", session),
    ("ProxyAdapter", adapter),
    ("requests with proxies_for", requests_mapping),
    # The password refused for its line feed, beside a port refused.
    ("edit", lambda url: zantproxy.edit({"http_port": "99999", "proxy_pwd": SECRET + "\n"})),
]


@pytest.mark.parametrize(("case", "refused"), [(h[0], h[2]) for h in HOSTILE])
def test_no_error_holds_the_password(case, refused) -> None:
    tmp = MASTER.with_name("proxy.conf.test")
    tmp.write_bytes(hostile_text(case))
    tmp.chmod(0o600)
    tmp.replace(MASTER)
    CACHE.unlink(missing_ok=True)
    failures: dict[str, BaseException] = {}
    for name, call in CALLS:
        try:
            call(URL)
        except Exception as e:  # noqa: BLE001 - every failure is searched
            failures[name] = e

    leaks = [
        f"{name}: {type(e).__name__} holds {form!r}"
        for name, e in failures.items()
        for text in texts(e)
        for form in forms(secret_of(case))
        if form in text
    ]
    assert leaks == []
    # Each case fails at least the requests that go through the proxy.
    assert {"Session", "urllib ProxyHandler", "edit"} <= failures.keys()
    if refused:
        # Refused before any URL is built, naming host and port alone.
        assert isinstance(failures["proxies_for"], zantproxy.Error)
        assert "cannot be put in a URL" in str(failures["proxies_for"])


# URLs the library makes no decision for, with a password of the caller's
# own in their user information, what the message shows of them, and
# whether the clients take them (they refuse no scheme, and a backslash
# before the '@', themselves).
UNDECIDED_URLS = [
    ("http://alice:Zq9pw0rdQ@no-such.invalid/a", "'http://***@no-such.invalid/a'", True),
    ("HTTP://alice:Zq9pw0rdQ@x@no-such.invalid:81/?q", "'HTTP://***@no-such.invalid:81/?q'", True),
    # An '@' after a backslash names no host at all.
    ("http://alice:Zq9pw0rdQ\\x@198.51.100.1/", "'http://***@198.51.100.1/'", False),
    ("alice:Zq9pw0rdQ@no-such.invalid/", "'***@no-such.invalid/'", False),
]


@pytest.mark.parametrize(("url", "shown", "clients"), UNDECIDED_URLS)
def test_no_decision_hides_the_urls_user_information(url, shown, clients) -> None:
    MASTER.write_bytes(config(b"127.0.0.1", b"3128", b"other"))
    CACHE.unlink(missing_ok=True)
    with pytest.raises(zantproxy.UndecidedError) as undecided:
        zantproxy.proxies_for(url)
    assert str(undecided.value).startswith(f"no proxy decision for {shown}: ")
    assert [t for t in texts(undecided.value) if SECRET in t or "alice" in t] == []
    if not clients:
        return
    for name, call in [("urllib ProxyHandler", urllib_handler), ("Session", session)]:
        with pytest.raises(Exception) as failed:  # noqa: PT011 - each client's own
            call(url)
        assert any(isinstance(e, zantproxy.UndecidedError) for e in chain(failed.value)), name
        assert [t for t in texts(failed.value) if SECRET in t or "alice" in t] == [], name
