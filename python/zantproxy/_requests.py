"""A requests transport adapter and Session that ask the library for every
request. Imported only when used, so that the module needs nothing beyond
the standard library otherwise."""

from __future__ import annotations

import base64
from collections.abc import Mapping
from typing import Any
from urllib.parse import unquote_to_bytes, urlsplit

import requests
import requests.adapters
import requests.exceptions

from . import _core
from ._native import wipe

_HEADER = "Proxy-Authorization"


class ProxyAdapter(requests.adapters.HTTPAdapter):
    """An HTTPAdapter that sends each request (each redirect too: requests
    sends every hop through its adapter) as the library decides, whatever
    proxies the environment, the session or the call name.

    Mount it on any session for http:// and https://, or use
    ``zantproxy.Session``. Credentials reach the proxy byte for byte as the
    library holds them (requests itself would encode them as Latin-1 and
    drop an empty user); none are sent where the password is empty. A URL
    the library cannot decide, or an address that cannot be used, raises
    requests.exceptions.ConnectionError caused by the zantproxy.Error (an
    UndecidedError for no decision).
    """

    def send(
        self,
        request: requests.PreparedRequest,
        stream: bool = False,
        timeout: Any = None,
        verify: bool | str = True,
        cert: Any = None,
        proxies: Mapping[str, str] | None = None,
    ) -> requests.Response:
        # requests copies headers into redirects, and may have set this one
        # from a proxy in the environment.
        request.headers.pop(_HEADER, None)
        try:
            # Credentials in the one form that proxy_headers takes apart.
            proxies = _core.mapping_for(request.url or "", requests_keys=False)
        except _core.Error as e:
            raise requests.exceptions.ConnectionError(str(e), request=request) from e
        return super().send(request, stream, timeout, verify, cert, proxies)

    def proxy_headers(self, proxy: str) -> dict[str, str]:
        parts = urlsplit(proxy)
        if parts.username is None:
            return {}
        creds = bytearray(unquote_to_bytes(parts.username))
        creds += b":" + unquote_to_bytes(parts.password or "")
        try:
            return {_HEADER: "Basic " + base64.b64encode(creds).decode("ascii")}
        finally:
            wipe(creds)

    def proxy_manager_for(self, proxy: str, **proxy_kwargs: Any) -> Any:
        # Managers are kept per proxy URL, credentials included: once these
        # change, the one holding the former ones is of no more use.
        if proxy not in self.proxy_manager:
            endpoint = _endpoint(proxy)
            for key in [k for k in self.proxy_manager if _endpoint(k) == endpoint]:
                self.proxy_manager.pop(key).clear()
        return super().proxy_manager_for(proxy, **proxy_kwargs)  # type: ignore[no-untyped-call]


def _endpoint(proxy: str) -> str:
    return urlsplit(proxy).netloc.rpartition("@")[2]


class Session(requests.Session):
    """A requests.Session whose http:// and https:// requests go as the
    library decides per request, redirects included::

        with zantproxy.Session() as s:
            s.get("http://198.51.100.1/")
    """

    def __init__(self) -> None:
        super().__init__()
        self.mount("http://", ProxyAdapter())
        self.mount("https://", ProxyAdapter())

    def rebuild_proxies(
        self, prepared_request: requests.PreparedRequest, proxies: Mapping[str, str] | None
    ) -> dict[str, str]:
        # The adapter chooses; the environment's proxies are not consulted.
        prepared_request.headers.pop(_HEADER, None)
        return {}
