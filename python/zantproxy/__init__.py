"""The appliance's proxy configuration for Python programs.

A thin layer over libzantproxy.so.6 (``zantproxy(3)``): every call asks the
library anew, so answers follow changes of the configuration and of the
network interfaces at once. Ask per URL::

    import zantproxy
    zantproxy.decide("http://198.51.100.1/")    # Decision(outcome=PROXY, ...)
    requests.get(url, proxies=zantproxy.proxies_for(url))

or let a client ask for every request and redirect::

    opener = urllib.request.build_opener(zantproxy.ProxyHandler())
    session = zantproxy.Session()                # needs python3-requests

The settings are read-only here (``settings()``, ``server("https")``); the
password comes only from ``password()``, as a bytearray to wipe. Failures the
library reports raise ``zantproxy.Error``. Importing the module raises
``zantproxy.LibraryNotFoundError`` (an ImportError) when the library is
missing.
"""

from __future__ import annotations

from typing import Any

from ._native import LibraryNotFoundError
from ._core import (
    Decision,
    Error,
    Outcome,
    Reason,
    Server,
    Settings,
    UndecidedError,
    address,
    credentials,
    decide,
    password,
    proxies_for,
    server,
    settings,
)
from ._urllib import ProxyHandler

__all__ = [
    "Decision",
    "Error",
    "LibraryNotFoundError",
    "Outcome",
    "ProxyAdapter",
    "ProxyHandler",
    "Reason",
    "Server",
    "Session",
    "Settings",
    "UndecidedError",
    "address",
    "credentials",
    "decide",
    "password",
    "proxies_for",
    "server",
    "settings",
]


def __getattr__(name: str) -> Any:
    # requests is optional: imported on first use of what needs it.
    if name in ("ProxyAdapter", "Session"):
        from . import _requests

        return getattr(_requests, name)
    raise AttributeError(f"module 'zantproxy' has no attribute {name!r}")
