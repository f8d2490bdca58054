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
    requests_session.mount("https://", zantproxy.ProxyAdapter())

The settings are read with ``settings()`` and ``server("https")``, the
hosts that always go direct with ``bypass_hosts()``, the password only
with ``password()``, as a bytearray to wipe; ``edit({...})``
changes several keys, the password among them, in one save (root only),
``edit({...}, dry_run=True)`` tells what would change, and ``file_state()``
how the files stand. Failures raise ``zantproxy.Error``, an OSError whose
``errno`` is the library's cause (EACCES for a configuration the caller may
not read, EROFS for a save on a read-only /etc) and whose text says what
failed and why, never the password. Importing the module raises
``zantproxy.LibraryNotFoundError`` (an ImportError) when the library is
missing; it loads neither urllib.request nor requests until ProxyHandler,
Session or ProxyAdapter is first used.
"""

from __future__ import annotations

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
    bypass_hosts,
    credentials,
    decide,
    password,
    proxies_for,
    server,
    settings,
)
from ._edit import FileState, edit, file_state

# The project's version, which the build checks against its own.
__version__ = "6.2.0"

__all__ = [
    "Decision",
    "Error",
    "FileState",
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
    "bypass_hosts",
    "credentials",
    "decide",
    "edit",
    "file_state",
    "password",
    "proxies_for",
    "server",
    "settings",
]

# The client classes, each imported on first use of its name: urllib.request
# costs more than the rest of the module, and requests is optional.
_LAZY = {"ProxyHandler": "_urllib", "ProxyAdapter": "_requests", "Session": "_requests"}


def __getattr__(name: str) -> object:
    where = _LAZY.get(name)
    if where is None:
        raise AttributeError(f"module 'zantproxy' has no attribute {name!r}")
    from importlib import import_module

    value = getattr(import_module(f".{where}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    names = set(globals()) | set(_LAZY)
    if _missing_requests():
        names -= {"ProxyAdapter", "Session"}
    return sorted(names)


def _missing_requests() -> bool:
    # help() and dir() list what can be had: without requests, the two
    # classes that need it would fail them.
    from importlib.util import find_spec

    return find_spec("requests") is None
