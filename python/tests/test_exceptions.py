"""The administrator's exceptions (bypass_hosts) through every client of the
module: each form of entry sends its host direct with bypass off."""

from __future__ import annotations

import pathlib

import pytest

import zantproxy
from conftest import MASTER, proxy_config, write_config
from test_clients import CLIENTS

HOSTS = pathlib.Path("/etc/hosts")
NAMES = "named.example a.corp.example ranged.example other.example"


@pytest.fixture
def hosts_file() -> None:
    """Names that only the sandbox's own /etc/hosts knows, all on loopback."""
    before = HOSTS.read_bytes() if HOSTS.exists() else None
    HOSTS.write_text(f"127.0.0.1 localhost {NAMES}\n")
    yield
    if before is None:
        HOSTS.unlink()
    else:
        HOSTS.write_bytes(before)


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize(
    "entry, host, direct",
    [
        ("named.example", "named.example", True),
        (".corp.example", "a.corp.example", True),
        ("*.corp.example", "a.corp.example", True),
        ("127.0.0.1", "127.0.0.1", True),
        ("127.0.0.0/8", "ranged.example", True),
        (".corp.example", "other.example", False),
        ("not an entry", "named.example", False),
    ],
)
def test_an_exception_goes_direct_with_bypass_off(
    client, entry, host, direct, stand_in, hosts_file
) -> None:
    proxy = stand_in(name="proxy")
    origin = stand_in()
    write_config(**proxy_config(proxy.port, bypass_enabled="no", bypass_hosts=entry))
    url = f"http://{host}:{origin.port}/x"

    d = zantproxy.decide(url)
    assert d.outcome is (zantproxy.Outcome.DIRECT if direct else zantproxy.Outcome.PROXY)
    assert (d.reason.code == "exception") is direct
    body = client(url)

    if direct:
        assert body == b"origin:/x"
        assert proxy.seen == []
    else:
        assert body == f"proxy:{url}".encode()
        assert origin.seen == []


def test_the_list_is_read_and_written_as_its_entries() -> None:
    write_config(proxy_enabled="yes", bypass_hosts=" a.example,, 10.0.0.0/8 ,", keep="me")
    assert zantproxy.bypass_hosts() == ["a.example", "10.0.0.0/8"]

    assert zantproxy.edit({"bypass_hosts": ["b.example", ".corp.example"]}) == ["bypass_hosts"]
    assert zantproxy.bypass_hosts() == ["b.example", ".corp.example"]
    assert zantproxy.edit({"bypass_hosts": "b.example,.corp.example"}) == []
    assert b"keep=me\n" in MASTER.read_bytes()

    with pytest.raises(TypeError):
        zantproxy.edit({"bypass_hosts": ["a.example", 5]})
    write_config(proxy_enabled="yes")
    assert zantproxy.bypass_hosts() == []
