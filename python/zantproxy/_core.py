"""Decisions, client strings and read-only views over the C library.

Imports only what a decision needs: URL and address helpers are loaded
where a proxy URL is built.
"""

from __future__ import annotations

import ctypes
import enum
import errno as _errno
import os

from . import _native as n
from ._native import lib


class Error(OSError):
    """A failure the library reports, or a configuration that cannot be
    used, and why.

    ``errno`` is the cause the library gave (``errno.EACCES``,
    ``errno.EROFS``, ...) and ``strerror`` its text, both None where there
    is none; ``status`` is one of the library's status codes
    (``ZANT_PROXY_ERR_*``) or None. ``str()`` says what failed and why; no
    error of this module holds the password.
    """

    def __init__(
        self, message: str, status: int | None = None, *, errno: int | None = None
    ) -> None:
        super().__init__(message)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno else None
        self.status = status

    @classmethod
    def from_status(cls, status: int, what: str) -> Error:
        return cls(f"{what}: {n.status_text(status)}", status)

    def __str__(self) -> str:
        # OSError would show "[Errno 13] Permission denied" alone.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (str(self), self.status), {"errno": self.errno})

    def __setstate__(self, state: dict[str, object]) -> None:
        err = state.get("errno")
        self.errno = err
        self.strerror = os.strerror(err) if isinstance(err, int) and err else None


# What a reader can do about a cause, where it is the reader's to fix.
_READ_HINTS = {
    _errno.EACCES: "root and the members of the group zantproxy may read it "
    "(adduser USER zantproxy)",
}
_READ = "cannot read the proxy configuration"


def failure(what: str, err: int, status: int, hints: dict[int, str] | None = None) -> Error:
    """An Error for what failed with errno err, status where err is 0 (a
    library that sets no errno)."""
    if not err:
        return Error(f"{what}: {n.status_text(status)}", status)
    hint = (hints or {}).get(err)
    text = os.strerror(err) + (f"; {hint}" if hint else "")
    return Error(f"{what}: {text}", status, errno=err)


def read_failure(err: int) -> Error:
    return failure(_READ, err, n.ERR_READ, _READ_HINTS)


class UndecidedError(Error):
    """The library could make no decision for a URL (a host that cannot be
    told or does not resolve, a configuration that cannot be read, a failed
    interface enumeration)."""


class Outcome(enum.StrEnum):
    """Where a request goes."""

    PROXY = "proxy"
    DIRECT = "direct"
    UNDECIDED = "undecided"


class _Record:
    """An immutable record of the fields named in ``__slots__``, compared,
    hashed and shown by them, as a frozen dataclass would be (without
    loading dataclasses, whose import costs more than the whole module).
    Subclasses set each field once, in ``__init__``, through ``_set``."""

    __slots__: tuple[str, ...] = ()

    def _set(self, *values: object) -> None:
        for name, value in zip(self.__slots__, values, strict=True):
            object.__setattr__(self, name, value)

    def _values(self) -> tuple[object, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r} of {type(self).__name__}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r} of {type(self).__name__}")

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._values() == other._values()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"{type(self).__name__}({fields})"

    def __reduce__(self) -> tuple[object, tuple[object, ...]]:
        return (type(self), self._values())


class Reason(_Record):
    """Why the library decided so: a stable keyword such as
    ``"private-range"``, ``"interface-subnet"``, ``"public"`` or
    ``"unresolved"`` (``zantproxy(3)`` lists them all), and its facts as
    (key, value) pairs in the library's order, such as
    ``(("address", "10.1.2.3"), ("range", "10.0.0.0/8"))``.

    Facts hold addresses, numbers, error names and escaped interface names,
    never the URL's host nor anything from the configuration.
    ``str(reason)`` is the library's line.
    """

    __slots__ = ("code", "facts")
    __match_args__ = __slots__
    code: str
    facts: tuple[tuple[str, str], ...]

    def __init__(self, code: str, facts: tuple[tuple[str, str], ...] = ()) -> None:
        self._set(code, facts)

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


class Decision(_Record):
    """The library's answer for one URL.

    ``address`` is the HTTP proxy's ``host:port``, whatever the URL's scheme
    (the library decides per host and names the HTTP server), with
    ``Outcome.PROXY`` only, and None there when no HTTP proxy host is set.
    ``reason`` is why the library decided so (a ``Reason``); None with a
    library older than ZANTProxyExplainUrl.
    """

    __slots__ = ("outcome", "address", "reason")
    __match_args__ = __slots__
    outcome: Outcome
    address: str | None
    reason: Reason | None

    def __init__(
        self, outcome: Outcome, address: str | None = None, reason: Reason | None = None
    ) -> None:
        self._set(outcome, address, reason)


class Settings(_Record):
    """The switches and the user name, as the library reads them (the
    defaults where the configuration lacks them, is missing or cannot be
    read). The password is not here: see ``password()``."""

    __slots__ = ("proxy", "per_type", "bypass", "auth", "user", "password_set")
    __match_args__ = __slots__
    proxy: bool
    per_type: bool
    bypass: bool
    auth: bool
    user: str
    password_set: bool

    def __init__(
        self, proxy: bool, per_type: bool, bypass: bool, auth: bool, user: str, password_set: bool
    ) -> None:
        self._set(proxy, per_type, bypass, auth, user, password_set)


class Server(_Record):
    """One proxy server as configured: its texts as they stand, unchecked
    (host "" and port "80" where absent)."""

    __slots__ = ("scheme", "host", "port")
    __match_args__ = __slots__
    scheme: str
    host: str
    port: str

    def __init__(self, scheme: str, host: str, port: str) -> None:
        self._set(scheme, host, port)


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
    raw, _ = _address_or_errno(type_)
    return raw


def _address_or_errno(type_: int) -> tuple[bytes | None, int]:
    rc, text, err = n.filled(lambda buf, size: int(lib.ZANTProxyGetAddr(type_, buf, size)))
    return (None, err) if rc < 0 else (bytes(text), 0)


def _require_readable() -> None:
    """Raises Error when the configuration exists but cannot be read.

    The records load their defaults from a configuration they cannot read;
    ZANTProxyGetAddr, answering from the same reading without the
    password, fails there and says why.
    """
    raw, err = _address_or_errno(n.TYPE_HTTP)
    if raw is None:
        raise read_failure(err)


class _ConfKV(ctypes.Structure):
    _fields_ = [
        ("szKey", ctypes.c_void_p),
        ("szValue", ctypes.c_void_p),
        ("pNext", ctypes.c_void_p),
    ]

BYPASS_HOSTS_KEY = b"bypass_hosts"


def bypass_entries(text: str) -> list[str]:
    """The entries of an exceptions list as written: split at commas,
    blanks and tabs around each left out, empty ones dropped."""
    return [e.strip(" \t") for e in text.split(",") if e.strip(" \t")]


def bypass_hosts() -> list[str]:
    """The exceptions (``bypass_hosts`` in proxy.conf(5)): the hosts that go
    direct while the proxy is on, whatever the bypass switch says, as their
    entries are written; empty where there are none. ``decide()`` and every
    client of this module follow them.

    Raises Error when the configuration exists but cannot be read.
    """
    _require_readable()
    value = b""
    head = lib.ConfFile2List(None)
    try:
        at = head
        while at:
            kv = _ConfKV.from_address(at)
            if kv.szKey and kv.szValue and ctypes.string_at(kv.szKey) == BYPASS_HOSTS_KEY:
                value = ctypes.string_at(kv.szValue)
            at = kv.pNext
    finally:
        if head:
            lib.ConfListFree(head)
    return bypass_entries(n.decode(value))


def address(scheme: str = "http") -> str | None:
    """The ``host:port`` of the proxy that requests of scheme use, as
    ZANTProxyGetAddr gives it; None when no proxy applies (the proxy is off,
    or the chosen server has no host).

    Raises Error when the configuration exists but cannot be read.
    """
    raw, err = _address_or_errno(_type_of(scheme))
    if raw is None:
        raise read_failure(err)
    return n.decode(raw) if raw else None


def credentials() -> bytearray | None:
    """``user:password`` as the proxy is to be sent it; None when nothing is
    to be sent: the proxy or authentication is off, or the password is
    empty. The caller wipes the bytearray when done
    (``buf[:] = bytes(len(buf))``).

    Raises Error when the configuration exists but cannot be read.
    """
    rc, text, err = n.filled(lib.ZANTProxyGetAuth)
    if rc < 0:
        raise read_failure(err)
    if rc != 1:
        return None
    # "user:" is an empty password or one that ends with a colon: the
    # record tells which.
    if text.endswith(b":") and not settings().password_set:
        n.wipe(text)
        return None
    return text


class _SettingRecord:
    """A settings record, freed (and its password wiped) on exit."""

    def __enter__(self) -> int:
        self.ptr: int | None
        self.ptr, err = n.call(lib.ZANTProxySettingInit)
        if not self.ptr:
            raise failure("cannot load the proxy settings", err, n.ERR_ALLOC)
        return self.ptr

    def __exit__(self, *exc: object) -> None:
        lib.ZANTProxySettingFree(self.ptr)


def settings() -> Settings:
    """The proxy settings, read anew; the defaults where the configuration
    cannot be read (``password()`` and ``server()`` raise there)."""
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
    configuration's; decode them as the password's user expects.

    Raises Error when the configuration exists but cannot be read.
    """
    _require_readable()
    with _SettingRecord() as rec:
        secret = n.borrowed_secret(lib.ZANTProxySettingAttrStrGet(rec, n.SETTING_PWD))
    if secret is None:
        raise Error.from_status(n.ERR_ALLOC, "cannot load the proxy password")
    return secret


def server(scheme: str) -> Server:
    """The HTTP or HTTPS proxy server as configured, read anew.

    Raises Error when the configuration exists but cannot be read.
    """
    type_ = _type_of(scheme)
    _require_readable()
    rec, err = n.call(lib.ZANTProxyInfoInit, type_)
    if not rec:
        raise failure("cannot load the proxy server", err, n.ERR_ALLOC)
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


# What a URL's authority takes as a host name unencoded, as the tool's
# env and pac exports take it.
_NAME_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~")


def _host_problem(host: str) -> str | None:
    if not host:
        return "the host is empty"
    if ":" in host:
        import ipaddress

        # A zone (fe80::1%eth0) would need escaping that clients disagree on.
        try:
            if "%" not in host:
                ipaddress.IPv6Address(host)
                return None
        except ValueError:
            pass
        return "the host is not an IPv6 address"
    if not _NAME_CHARS.issuperset(host):
        return (
            "the host is neither an IP address nor a name of letters, digits, "
            "'-', '.', '_' and '~'"
        )
    return None


def _port_problem(port: str) -> str | None:
    if not (port.isascii() and port.isdigit() and len(port) <= 5 and 1 <= int(port) <= 65535):
        return "the port is not a number from 1 to 65535"
    return None


def _shown(text: str, limit: int = 200) -> str:
    """text for a message: escaped, and cut where it is long."""
    shown = ascii(text[:limit])[1:-1]
    return shown + "..." if len(text) > limit else shown


def url_hostport(hostport: str) -> str:
    """host:port, as ZANTProxyGetAddr writes it, as a URL's authority takes
    it: an IPv6 host in brackets. Raises Error, naming only host and port,
    where either could not be used or would change the URL's meaning."""
    host, sep, port = hostport.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    problem = _host_problem(host) if sep else "there is no port"
    problem = problem or _port_problem(port)
    if problem:
        # Credentials written into the host are not shown, as in a URL.
        at = hostport.rfind("@")
        shown = _shown(hostport if at < 0 else "***" + hostport[at:])
        raise Error(f"the proxy address {shown} cannot be put in a URL: {problem}")
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


def _userinfo(creds: bytearray, latin1: bool) -> str:
    """user:password percent-encoded for a URL: byte for byte, or (latin1)
    each byte as the character of that code, as requests reads it back."""
    from urllib.parse import quote, quote_from_bytes

    user, _, pwd = creds.partition(b":")
    try:
        if latin1:
            parts = [quote(part.decode("latin-1"), safe="") for part in (user, pwd)]
        else:
            parts = [quote_from_bytes(part, safe="") for part in (user, pwd)]
        return ":".join(parts)
    finally:
        n.wipe(user)
        n.wipe(pwd)


def proxy_url(authority: str, creds: bytearray | None, latin1: bool = False) -> str:
    """An http:// proxy URL for a checked authority (url_hostport), with
    the credentials percent-encoded (see _userinfo)."""
    if creds is None:
        return "http://" + authority
    return f"http://{_userinfo(creds, latin1)}@{authority}"


# Every scheme not named goes direct, the environment's proxies included.
NO_PROXY = {"no_proxy": "*"}


_SCHEME_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-")


def _redacted(url: str) -> str:
    """url for a message: its user information, which may hold a password,
    replaced by "***"; the rest as given. The authority is found as the
    library finds it (after the blanks and the scheme's "//", up to the
    first '/', '?' or '#' after its first character, the user information
    up to its last '@'); a backslash does not end it here, so that no
    reading of the URL leaves a password shown."""
    start = len(url) - len(url.lstrip(" \t\r\n"))
    colon = url.find(":", start)
    if colon > start and _SCHEME_CHARS.issuperset(url[start:colon]):
        if url.startswith("//", colon + 1):
            start = colon + 3
    elif url.startswith("//", start):
        start += 2
    end = next((i for i in range(start + 1, len(url)) if url[i] in "/?#"), len(url))
    at = url.rfind("@", start, end)
    return url if at < 0 else f"{url[:start]}***{url[at:]}"


def undecided(url: str, reason: Reason | None) -> UndecidedError:
    """The error for a URL the library made no decision for, with why; the
    URL's user information is not shown."""
    what = f"no proxy decision for {_redacted(url)!r}"
    if reason is not None and reason.code == "config-unreadable":
        cause = read_failure(getattr(_errno, reason.get("error") or "", 0))
        return UndecidedError(f"{what}: {cause}", cause.status, errno=cause.errno)
    return UndecidedError(f"{what}: {reason}" if reason else what)


def proxies_for(url: str) -> dict[str, str]:
    """The proxies mapping for a request to url, as requests and urllib take
    it: ``{"http": ..., "https": ..., "no_proxy": "*"}`` when the library
    sends url through the proxy (each scheme's proxy URL, user and password
    percent-encoded when credentials are to be sent), ``{"no_proxy": "*"}``
    when it goes direct.

    ``no_proxy: "*"`` keeps requests from taking any proxy from the
    environment (``ALL_PROXY`` too, which ``{"http": None}`` would let in),
    and holds no value that urllib's ProxyHandler cannot take. Proxies set on
    a requests Session object still apply, and urllib's ProxyHandler still
    honours the environment's ``no_proxy``. The mapping answers for url's
    host; a redirect elsewhere needs asking again. ``zantproxy.Session`` and
    ``zantproxy.ProxyHandler`` do all of this for every request.

    Credentials outside ASCII have no proxy URL that both clients read
    alike: urllib decodes its percent-encoding as UTF-8, requests as
    Latin-1. ``"http"`` and ``"https"`` hold the bytes percent-encoded as
    they are, and for such credentials ``"http://HOST"`` and
    ``"https://HOST"`` (url's host, which requests looks up first and urllib
    ignores) hold them as requests reads them back.

    Raises UndecidedError when the library makes no decision, and Error when
    the configuration cannot be read or a proxy address cannot be put in a
    URL (naming only its host and port).
    """
    return mapping_for(url, requests_keys=True)


def mapping_for(url: str, requests_keys: bool) -> dict[str, str]:
    """proxies_for(url), with the keys for requests only where asked."""
    d = decide(url)
    if d.outcome is Outcome.UNDECIDED:
        raise undecided(url, d.reason)
    out = dict(NO_PROXY)
    if d.outcome is Outcome.DIRECT:
        return out
    https = address("https")
    # Every address checked before the credentials are read.
    servers = [(s, url_hostport(a)) for s, a in (("http", d.address), ("https", https)) if a]
    creds = credentials()
    try:
        for scheme, authority in servers:
            out[scheme] = proxy_url(authority, creds)
        host = _requests_host(url) if requests_keys and creds and not creds.isascii() else None
        if host:
            for scheme, authority in servers:
                out[f"{scheme}://{host}"] = proxy_url(authority, creds, latin1=True)
    finally:
        if creds is not None:
            n.wipe(creds)
    return out


def _requests_host(url: str) -> str | None:
    """url's host as requests looks its proxy up."""
    from urllib.parse import urlsplit

    try:
        return urlsplit(url).hostname
    except ValueError:
        return None
