"""The sandbox's own proxy files and links, and stand-in servers.

These tests drive the library at its real paths, so they run only inside
the tests' sandbox (private mount and network namespaces, made by
zantproxy_sandbox_run under ctest), which sets ZANTPROXY_SANDBOX.
"""

from __future__ import annotations

import http.server
import os
import pathlib
import shutil
import subprocess
import threading
from collections.abc import Iterator
from dataclasses import dataclass, field

import pytest

SANDBOX = os.environ.get("ZANTPROXY_SANDBOX")
MASTER = pathlib.Path("/etc/proxy.conf")
CACHE = pathlib.Path("/tmp/zantproxy.conf")
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")


@pytest.fixture(scope="session", autouse=True)
def _loopback() -> None:
    if SANDBOX:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


@pytest.fixture(autouse=True)
def clean_slate(monkeypatch: pytest.MonkeyPatch) -> None:
    """No proxy files, an empty /tmp, no proxy variables; outside the
    sandbox the test is skipped, since it would touch the machine's files."""
    if not SANDBOX:
        pytest.skip("not inside the tests' sandbox (ctest runs these as python.module)")
    for p in (MASTER, pathlib.Path("/etc/proxy.conf_NEW"), pathlib.Path("/etc/.proxy.conf.lock")):
        p.unlink(missing_ok=True)
    for p in pathlib.Path("/tmp").iterdir():
        shutil.rmtree(p) if p.is_dir() and not p.is_symlink() else p.unlink()
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)


def write_config(**entries: str | bytes) -> None:
    """Replaces /etc/proxy.conf with key=value lines, as an administrator
    would, and drops the cache copy so that the next reader makes it anew."""
    text = b"".join(
        k.encode() + b"=" + (v if isinstance(v, bytes) else v.encode()) + b"\n"
        for k, v in entries.items()
    )
    tmp = MASTER.with_name("proxy.conf.test")
    tmp.write_bytes(text)
    tmp.chmod(0o600)
    tmp.replace(MASTER)
    CACHE.unlink(missing_ok=True)


def proxy_config(proxy_port: int, **more: str | bytes) -> dict[str, str | bytes]:
    entries: dict[str, str | bytes] = {
        "proxy_enabled": "yes",
        "bypass_enabled": "yes",
        "http_host": "127.0.0.1",
        "http_port": str(proxy_port),
    }
    entries.update(more)
    return entries


@dataclass
class Seen:
    method: str
    target: str
    headers: dict[str, str]


@dataclass
class StandIn:
    """An HTTP server that records what it is sent. As a proxy it answers
    absolute targets; CONNECT gets 403, since no TLS is spoken here.
    ``redirects`` maps a target to the Location it answers 302 with."""

    host: str
    name: str
    seen: list[Seen] = field(default_factory=list)
    redirects: dict[str, str] = field(default_factory=dict)
    port: int = 0

    def start(self) -> StandIn:
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args: object) -> None:
                pass

            def _answer(self) -> None:
                stand_in.seen.append(Seen(self.command, self.path, dict(self.headers.items())))
                if self.command == "CONNECT":
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    return
                location = stand_in.redirects.get(self.path)
                body = f"{stand_in.name}:{self.path}".encode()
                self.send_response(302 if location else 200)
                if location:
                    self.send_header("Location", location)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_CONNECT = _answer

        self.server = http.server.ThreadingHTTPServer((self.host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, args=(0.01,), daemon=True).start()
        return self

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self) -> str:
        return f"http://{self.host}:{self.port}"


@pytest.fixture
def stand_in() -> Iterator[object]:
    """stand_in(host, name): a started StandIn, stopped after the test."""
    started: list[StandIn] = []

    def make(host: str = "127.0.0.1", name: str = "origin") -> StandIn:
        s = StandIn(host, name).start()
        started.append(s)
        return s

    yield make
    for s in started:
        s.stop()


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True)


def running(link: str) -> bool:
    return pathlib.Path(f"/sys/class/net/{link}/operstate").read_text().strip() == "up"


@pytest.fixture
def veth() -> Iterator[object]:
    """veth(address/prefix): a veth pair zp0/zp1, up, zp0 holding the
    address; returns once the kernel reports zp0 running. Removed after."""
    made = []

    def make(cidr: str) -> str:
        ip("link", "add", "zp0", "type", "veth", "peer", "name", "zp1")
        made.append("zp0")
        ip("addr", "add", cidr, "dev", "zp0")
        ip("link", "set", "zp1", "up")
        ip("link", "set", "zp0", "up")
        # The carrier comes a moment after the links go up: a state to
        # reach, not a time to measure.
        for _ in range(10000):
            if running("zp0"):
                return "zp0"
            threading.Event().wait(0.005)
        raise AssertionError("zp0 never came to run")

    yield make
    for link in made:
        subprocess.run(["ip", "link", "del", link], check=False)
