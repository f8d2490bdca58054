"""urllib and requests, through the module, against stand-in servers."""

from __future__ import annotations

import base64
import urllib.error
import urllib.request
from collections.abc import Callable

import pytest
import requests

import zantproxy
from conftest import PROXY_VARIABLES, StandIn, proxy_config, write_config

PUBLIC = "198.51.100.1"


def via_handler(url: str) -> bytes:
    opener = urllib.request.build_opener(zantproxy.ProxyHandler())
    with opener.open(url, timeout=30) as r:
        return r.read()


def via_session(url: str) -> bytes:
    with zantproxy.Session() as s:
        r = s.get(url, timeout=30)
        r.raise_for_status()
        return r.content


def via_adapter(url: str) -> bytes:
    # On a plain Session, whose own proxy handling still runs around it.
    with requests.Session() as s:
        s.mount("http://", zantproxy.ProxyAdapter())
        s.mount("https://", zantproxy.ProxyAdapter())
        r = s.get(url, timeout=30)
        r.raise_for_status()
        return r.content


def via_urllib_mapping(url: str) -> bytes:
    opener = urllib.request.build_opener(urllib.request.ProxyHandler(zantproxy.proxies_for(url)))
    with opener.open(url, timeout=30) as r:
        return r.read()


def via_requests_mapping(url: str) -> bytes:
    r = requests.get(url, proxies=zantproxy.proxies_for(url), timeout=30)
    r.raise_for_status()
    return r.content


PER_REQUEST = [via_handler, via_session, via_adapter]
CLIENTS = PER_REQUEST + [via_urllib_mapping, via_requests_mapping]


@pytest.fixture
def decoy(stand_in: Callable[..., StandIn], monkeypatch: pytest.MonkeyPatch) -> StandIn:
    """A proxy named by every proxy variable, which must see nothing."""
    d = stand_in(name="decoy")
    for name in PROXY_VARIABLES[:-1]:
        monkeypatch.setenv(name, d.url.replace("//", "//decoy:secret@"))
        monkeypatch.setenv(name.upper(), d.url.replace("//", "//decoy:secret@"))
    return d


def fight_no_proxy(client: Callable[[str], bytes], monkeypatch: pytest.MonkeyPatch) -> None:
    """An environment no_proxy that names the public host. urllib's own
    ProxyHandler honours it whatever mapping it is given, so that client
    is spared."""
    if client is not via_urllib_mapping:
        monkeypatch.setenv("no_proxy", PUBLIC)
        monkeypatch.setenv("NO_PROXY", PUBLIC)


def basic(user: bytes, password: bytes) -> str:
    return "Basic " + base64.b64encode(user + b":" + password).decode()


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("where", ["public", "loopback", "private", "interface subnet"])
def test_each_client_goes_where_the_library_says(
    client, where, stand_in, decoy, veth, monkeypatch
) -> None:
    proxy = stand_in(name="proxy")
    write_config(**proxy_config(proxy.port, auth_enabled="yes", proxy_user="u", proxy_pwd="p"))
    fight_no_proxy(client, monkeypatch)
    if where == "public":
        url = f"http://{PUBLIC}/x"
    else:
        host = {"loopback": "127.0.0.1", "private": "10.1.2.3", "interface subnet": "203.0.113.1"}
        if where != "loopback":
            veth(host[where] + "/24")
        origin = stand_in(host[where])
        url = origin.url + "/x"

    body = client(url)

    assert decoy.seen == []
    if where == "public":
        assert body == f"proxy:{url}".encode()
        assert [(s.method, s.target) for s in proxy.seen] == [("GET", url)]
        assert proxy.seen[0].headers["Proxy-Authorization"] == basic(b"u", b"p")
    else:
        assert body == b"origin:/x"
        assert proxy.seen == []
        assert "Proxy-Authorization" not in origin.seen[0].headers


@pytest.mark.parametrize("client", PER_REQUEST)
def test_every_redirect_is_decided_anew(client, stand_in, decoy, monkeypatch) -> None:
    proxy = stand_in(name="proxy")
    origin = stand_in()
    write_config(**proxy_config(proxy.port, auth_enabled="yes", proxy_user="u", proxy_pwd="p"))
    fight_no_proxy(client, monkeypatch)
    # loopback, redirected to a public host, redirected back to loopback
    origin.redirects["/start"] = f"http://{PUBLIC}/middle"
    proxy.redirects[f"http://{PUBLIC}/middle"] = origin.url + "/end"

    assert client(origin.url + "/start") == b"origin:/end"

    assert [s.target for s in origin.seen] == ["/start", "/end"]
    assert [s.target for s in proxy.seen] == [f"http://{PUBLIC}/middle"]
    assert proxy.seen[0].headers["Proxy-Authorization"] == basic(b"u", b"p")
    assert all("Proxy-Authorization" not in s.headers for s in origin.seen)
    assert decoy.seen == []


@pytest.mark.parametrize("client", CLIENTS)
def test_https_tunnels_through_the_https_server(client, stand_in, decoy, monkeypatch) -> None:
    http_proxy = stand_in(name="http proxy")
    https_proxy = stand_in(name="https proxy")
    write_config(
        **proxy_config(
            http_proxy.port,
            adv_enabled="yes",
            https_host="127.0.0.1",
            https_port=str(https_proxy.port),
            auth_enabled="yes",
            proxy_user="u",
            proxy_pwd="p",
        )
    )
    fight_no_proxy(client, monkeypatch)

    with pytest.raises((OSError, requests.RequestException)):
        client(f"https://{PUBLIC}/")  # the stand-in refuses the tunnel

    assert [(s.method, s.target) for s in https_proxy.seen] == [("CONNECT", f"{PUBLIC}:443")]
    assert https_proxy.seen[0].headers["Proxy-Authorization"] == basic(b"u", b"p")
    assert http_proxy.seen == [] and decoy.seen == []


HOSTILE = [
    ("colons", "us:er", "pa:ss:"),
    ("at signs", "a@b", "@p@"),
    ("percent", "%41%", "%%2541"),
    ("slashes", "dom/user", "pa/ss?#"),
    ("spaces", "with space", " lead and trail "),
    ("non-ASCII", "ünïcødé", "пароль€"),
    ("Latin-1 range", "é", "ÿ\xa0"),
    ("not UTF-8", b"\xffu", b"p\xfe\x80"),
    ("control characters", "ctl\tx", "p\x01\x7f\r"),
    ("empty user", "", "pw"),
    # Nothing is sent without a password, whoever the user.
    ("empty password", "user", ""),
    ("empty both", "", ""),
    ("user ends with a colon, empty password", "u:", ""),
]


def client_limits(client: Callable[[str], bytes], case: str) -> str | None:
    """Why a client cannot send these credentials exactly, if it cannot."""
    if client is via_urllib_mapping and case == "not UTF-8":
        return "urllib decodes the credentials of a proxy URL as UTF-8"
    if client in (via_urllib_mapping, via_requests_mapping) and case == "empty user":
        return "urllib and requests send no credentials from a proxy URL without a user"
    return None


def raw(text: str | bytes) -> bytes:
    return text if isinstance(text, bytes) else text.encode()


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize(("case", "user", "password"), HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_credentials_round_trip(client, case, user, password, stand_in) -> None:
    why = client_limits(client, case)
    if why:
        pytest.skip(why)
    proxy = stand_in(name="proxy")
    u, p = raw(user), raw(password)
    write_config(**proxy_config(proxy.port, auth_enabled="yes", proxy_user=u, proxy_pwd=p))

    client(f"http://{PUBLIC}/")

    sent = proxy.seen[0].headers.get("Proxy-Authorization")
    assert sent == (basic(u, p) if p else None)
    assert zantproxy.settings().user == u.decode("utf-8", "surrogateescape")
    assert zantproxy.password() == bytearray(p)
    assert zantproxy.credentials() == (bytearray(u + b":" + p) if p else None)
