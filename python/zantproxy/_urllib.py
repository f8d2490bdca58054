"""A urllib handler that asks the library for every request."""

from __future__ import annotations

import urllib.error
import urllib.request

from . import _core
from ._native import wipe

_HEADER = "Proxy-authorization"  # as urllib.request.Request capitalises it


class ProxyHandler(urllib.request.ProxyHandler):
    """Routes each http and https request (every redirect too) as the
    library decides, whatever the environment's proxy variables say::

        opener = urllib.request.build_opener(zantproxy.ProxyHandler())
        opener.open("http://198.51.100.1/")

    Being a urllib.request.ProxyHandler, it takes the place of the default
    one that build_opener would add from the environment. Credentials go to
    the proxy as the library holds them, byte for byte, also when the user
    is empty; none where the password is empty. A URL the library cannot decide, or an address that
    cannot be used, raises urllib.error.URLError whose reason is the
    zantproxy.Error (an UndecidedError for no decision).
    """

    def __init__(self) -> None:
        super().__init__({})

    def http_open(self, req: urllib.request.Request) -> None:
        self._route(req)

    def https_open(self, req: urllib.request.Request) -> None:
        self._route(req)

    def _route(self, req: urllib.request.Request) -> None:
        try:
            self._route_or_fail(req)
        except _core.Error as e:
            raise urllib.error.URLError(e) from e

    def _route_or_fail(self, req: urllib.request.Request) -> None:
        # A redirect copies the former request's headers: credentials meant
        # for a proxy must not reach an origin.
        req.headers.pop(_HEADER, None)
        req.unredirected_hdrs.pop(_HEADER, None)
        decision = _core.decide(req.full_url)
        if decision.outcome is _core.Outcome.UNDECIDED:
            raise _core.undecided(req.full_url, decision.reason)
        if decision.outcome is _core.Outcome.DIRECT:
            return
        hostport = decision.address if req.type == "http" else _core.address("https")
        if not hostport:
            return
        authority = _core.url_hostport(hostport)
        creds = _core.credentials()
        if creds is not None:
            try:
                req.add_unredirected_header(_HEADER, _core.basic_credentials(creds))
            finally:
                wipe(creds)
        req.set_proxy(authority, "http")
