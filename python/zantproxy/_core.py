"""Decisions, client strings and read-only views over the C library."""

from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass
from urllib.parse import quote_from_bytes

from . import _native as n
from ._native import lib


class Error(Exception):
    """A failure the library reports, with its status code and message.

    ``status`` is one of the library's status codes (``ZANT_PROXY_ERR_*``)
    or None where the library gives none; ``str()`` of the exception holds
    the library's message for it.
    """

    def __init__(self, message: str, status: int | None = None) -> None:
        super().__init__(message)
        self.status = status

    @classmethod
    def from_status(cls, status: int, what: str) -> Error:
        return cls(f"{what}: {n.status_text(status)}", status)


class UndecidedError(Error):
    """The library could make no decision for a URL (a host that cannot be
    told or does not resolve, a configuration that cannot be read, a failed
    interface enumeration)."""


class Outcome(enum.StrEnum):
    """Where a request goes."""

    PROXY = "proxy"
    DIRECT = "direct"
    UNDECIDED = "undecided"


@dataclass(frozen=True, slots=True)
class Reason:
    """Why the library decided so: a stable keyword such as
    ``"private-range"``, ``"interface-subnet"``, ``"public"`` or
    ``"unresolved"`` (``zantproxy(3)`` lists them all), and its facts as
    (key, value) pairs in the library's order, such as
    ``(("address", "10.1.2.3"), ("range", "10.0.0.0/8"))``.

    Facts hold addresses, numbers, error names and escaped interface names,
    never the URL's host nor anything from the configuration.
    ``str(reason)`` is the library's line.
    """

    code: str
    facts: tuple[tuple[str, str], ...] = ()

    def get(self, key: str, default: str | None = None) -> str | None:
        """The value of the fact key, or default."""
        return next((v for k, v in self.facts if k == key), default)

    def as_dict(self) -> dict[str, str]:
        """The facts as a dict."""
        return dict(self.facts)

    @classmethod
    def parse(cls, line: str) -> Reason | None:
        """The library's line taken apart; None for the empty line."""
        if not line:
            return None
        code, *facts = line.split(" ")
        pairs = []
        for fact in facts:
            key, _, value = fact.partition("=")
            pairs.append((key, value))
        return cls(code, tuple(pairs))

    def __str__(self) -> str:
        return " ".join([self.code, *(f"{k}={v}" for k, v in self.facts)])


@dataclass(frozen=True, slots=True)
class Decision:
    """The library's answer for one URL.

    ``address`` is the HTTP proxy's ``host:port``, whatever the URL's scheme
    (the library decides per host and names the HTTP server), with
    ``Outcome.PROXY`` only, and None there when no HTTP proxy host is set.
    ``reason`` is why the library decided so (a ``Reason``); None with a
    library older than ZANTProxyExplainUrl.
    """

    outcome: Outcome
    address: str | None = None
    reason: Reason | None = None


@dataclass(frozen=True, slots=True)
class Settings:
    """The switches and the user name, as the library reads them (the
    defaults where the configuration lacks them, is missing or cannot be
    read). The password is not here: see ``password()``."""

    proxy: bool
    per_type: bool
    bypass: bool
    auth: bool
    user: str
    password_set: bool


@dataclass(frozen=True, slots=True)
class Server:
    """One proxy server as configured: its texts as they stand, unchecked
    (host "" and port "80" where absent)."""

    scheme: str
    host: str
    port: str


_SCHEMES = {"http": n.TYPE_HTTP, "https": n.TYPE_HTTPS}


def _type_of(scheme: str) -> int:
    try:
        return _SCHEMES[scheme.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"scheme must be 'http' or 'https', not {scheme!r}") from None


def decide(url: str) -> Decision:
    """Asks the library whether a request for url goes through the proxy,
    and why.

    One decision (ZANTProxyExplainUrl) gives the outcome and the reason;
    with ``Outcome.PROXY`` the address is read just after it, so a save in
    between may give the address that save wrote, or none when it turned
    the proxy off. Host names are resolved as the system resolves them.
    """
    raw = n.encode(url)
    if not hasattr(lib, "ZANTProxyExplainUrl"):
        return _decide_without_reason(raw)
    line = ctypes.create_string_buffer(n.REASON_MAX)
    rc = lib.ZANTProxyExplainUrl(raw, line, n.REASON_MAX)
    reason = Reason.parse(line.value.decode("ascii", "replace"))
    if rc == 0:
        return Decision(Outcome.DIRECT, reason=reason)
    if rc < 0:
        return Decision(Outcome.UNDECIDED, reason=reason)
    hostport = _address_bytes(n.TYPE_HTTP)
    if hostport is None:
        return Decision(Outcome.UNDECIDED)
    return Decision(Outcome.PROXY, n.decode(hostport) if hostport else None, reason)


def _decide_without_reason(raw: bytes) -> Decision:
    """decide() on a library without reasons: one call of
    ZANTProxyGetAddrByUrl, the outcome and the address from one reading of
    the configuration."""
    size = n.BUFFER_SIZES[0]
    for _ in n.BUFFER_SIZES:
        with n.wiped_buffer(size) as buf:
            # The library leaves the buffer alone for a direct answer and
            # writes "" for a proxy without a host: the first byte tells.
            buf[0] = b"\x01"
            rc = lib.ZANTProxyGetAddrByUrl(raw, buf, size)
            if rc > 0:
                return Decision(Outcome.PROXY, n.decode(buf.value))
            if rc == 0:
                return Decision(Outcome.PROXY if buf[0] == b"\0" else Outcome.DIRECT)
        # -1 is no decision, or an address longer than the buffer.
        needed = _address_bytes(n.TYPE_HTTP)
        if needed is None or len(needed) < size or len(needed) >= n.BUFFER_SIZES[-1]:
            break
        size = len(needed) + 1
    return Decision(Outcome.UNDECIDED)


def _address_bytes(type_: int) -> bytes | None:
    """ZANTProxyGetAddr: b"" when no proxy applies, None on failure."""
    rc, text = n.filled(lambda buf, size: int(lib.ZANTProxyGetAddr(type_, buf, size)))
    return None if rc < 0 else bytes(text)


def address(scheme: str = "http") -> str | None:
    """The ``host:port`` of the proxy that requests of scheme use, as
    ZANTProxyGetAddr gives it; None when no proxy applies (the proxy is off,
    or the chosen server has no host).

    Raises Error when the configuration exists but cannot be read.
    """
    raw = _address_bytes(_type_of(scheme))
    if raw is None:
        raise Error.from_status(n.ERR_READ, "cannot read the proxy configuration")
    return n.decode(raw) if raw else None


def credentials() -> bytearray | None:
    """``user:password`` as the proxy is to be sent it, when authentication
    applies; None when it does not. The caller wipes the bytearray when done
    (``buf[:] = bytes(len(buf))``).

    Raises Error when the configuration exists but cannot be read.
    """
    rc, text = n.filled(lib.ZANTProxyGetAuth)
    if rc < 0:
        raise Error.from_status(n.ERR_READ, "cannot read the proxy configuration")
    return text if rc == 1 else None


class _SettingRecord:
    """A settings record, freed (and its password wiped) on exit."""

    def __enter__(self) -> int:
        self.ptr: int | None = lib.ZANTProxySettingInit()
        if not self.ptr:
            raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy settings")
        return self.ptr

    def __exit__(self, *exc: object) -> None:
        lib.ZANTProxySettingFree(self.ptr)


def settings() -> Settings:
    """The proxy settings, read anew."""
    with _SettingRecord() as rec:
        switches = []
        for attr in (n.SETTING_ENABLED, n.SETTING_ADV, n.SETTING_BYPASS, n.SETTING_AUTH):
            value = ctypes.c_int(0)
            lib.ZANTProxySettingAttrBoolGet(rec, attr, ctypes.byref(value))
            switches.append(value.value != 0)
        user = n.borrowed_text(lib.ZANTProxySettingAttrStrGet(rec, n.SETTING_USER))
        pwd = lib.ZANTProxySettingAttrStrGet(rec, n.SETTING_PWD)
        if user is None or not pwd:
            raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy settings")
        password_set = ctypes.c_char.from_address(pwd).value != b"\0"
    proxy, per_type, bypass, auth = switches
    return Settings(proxy, per_type, bypass, auth, n.decode(user), password_set)


def password() -> bytearray:
    """The configured proxy password, read anew, as a bytearray the caller
    wipes when done (``buf[:] = bytes(len(buf))``). Its bytes are the
    configuration's; decode them as the password's user expects."""
    with _SettingRecord() as rec:
        secret = n.borrowed_secret(lib.ZANTProxySettingAttrStrGet(rec, n.SETTING_PWD))
    if secret is None:
        raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy password")
    return secret


def server(scheme: str) -> Server:
    """The HTTP or HTTPS proxy server as configured, read anew."""
    type_ = _type_of(scheme)
    rec = lib.ZANTProxyInfoInit(type_)
    if not rec:
        raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy server")
    try:
        host = n.borrowed_text(lib.ZANTProxyInfoAttrGet(rec, n.INFO_HOST))
        port = n.borrowed_text(lib.ZANTProxyInfoAttrGet(rec, n.INFO_PORT))
    finally:
        lib.ZANTProxyInfoFree(rec)
    if host is None or port is None:
        raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy server")
    return Server(scheme.lower(), n.decode(host), n.decode(port))


def basic_credentials(creds: bytearray) -> str:
    """The Proxy-Authorization value for user:password bytes, exactly those
    bytes (clients would re-encode them from text)."""
    import base64

    return "Basic " + base64.b64encode(creds).decode("ascii")


def url_hostport(hostport: str) -> str:
    """host:port as a URL's authority takes it: an IPv6 host in brackets.
    Raises Error for an address that would change the URL's meaning."""
    if any(c in "/?#@\\" or c.isspace() or not c.isprintable() for c in hostport):
        raise Error(f"the proxy address {hostport!r} cannot be put in a URL")
    host, sep, port = hostport.rpartition(":")
    if sep and ":" in host and not host.startswith("["):
        return f"[{host}]:{port}"
    return hostport


def proxy_url(hostport: str, creds: bytearray | None) -> str:
    """An http:// proxy URL for host:port, with the credentials
    percent-encoded byte for byte."""
    authority = url_hostport(hostport)
    if creds is None:
        return "http://" + authority
    user, _, pwd = creds.partition(b":")
    try:
        userinfo = quote_from_bytes(user, safe="") + ":" + quote_from_bytes(pwd, safe="")
        return f"http://{userinfo}@{authority}"
    finally:
        n.wipe(user)
        n.wipe(pwd)


# Every scheme not named goes direct, the environment's proxies included.
NO_PROXY = {"no_proxy": "*"}


def proxies_for(url: str) -> dict[str, str]:
    """The proxies mapping for a request to url, as requests and urllib take
    it: ``{"http": ..., "https": ..., "no_proxy": "*"}`` when the library
    sends url through the proxy (each scheme's proxy URL, user and password
    percent-encoded when authentication applies), ``{"no_proxy": "*"}`` when
    it goes direct.

    ``no_proxy: "*"`` keeps requests from taking any proxy from the
    environment (``ALL_PROXY`` too, which ``{"http": None}`` would let in),
    and holds no value that urllib's ProxyHandler cannot take. Proxies set on
    a requests Session object still apply, and urllib's ProxyHandler still
    honours the environment's ``no_proxy``. The mapping answers for url's
    host; a redirect elsewhere needs asking again. ``zantproxy.Session`` and
    ``zantproxy.ProxyHandler`` do all of this for every request.

    Raises UndecidedError when the library makes no decision, and Error when
    the configuration cannot be read.
    """
    d = decide(url)
    if d.outcome is Outcome.UNDECIDED:
        raise UndecidedError(f"no proxy decision for {url!r}")
    out = dict(NO_PROXY)
    if d.outcome is Outcome.DIRECT:
        return out
    creds = credentials()
    try:
        https = address("https")
        for scheme, hostport in (("http", d.address), ("https", https)):
            if hostport:
                out[scheme] = proxy_url(hostport, creds)
    finally:
        if creds is not None:
            n.wipe(creds)
    return out
