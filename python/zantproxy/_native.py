"""The C library through ctypes: loading it, its prototypes, wiped buffers."""

from __future__ import annotations

import ctypes
from collections.abc import Callable
from errno import ERANGE

SONAME = "libzantproxy.so.6"
PACKAGE = "libzantproxy6"

TYPE_HTTP = 0
TYPE_HTTPS = 1
INFO_HOST = 0
INFO_PORT = 1
SETTING_ENABLED = 0
SETTING_ADV = 1
SETTING_BYPASS = 2
SETTING_AUTH = 3
SETTING_USER = 0
SETTING_PWD = 1

ERR_PARAM = 1
ERR_ALLOC = 3
ERR_READ = 8
ERR_WRITE = 9

# ZANT_PROXY_EDIT_DRY_RUN
EDIT_DRY_RUN = 1

# ZANTPROXY_REASON_MAX: every reason line fits, its NUL included.
REASON_MAX = 512

# The texts have no length limit; few steps, since a -1 whose cause a
# library without errno does not tell repeats the whole call each time.
BUFFER_SIZES = (1024, 1 << 16, 1 << 24)


class LibraryNotFoundError(ImportError):
    """libzantproxy.so.6 could not be loaded."""


_Buf = ctypes.POINTER(ctypes.c_char)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "ZANTProxyStrError": (ctypes.c_char_p, [ctypes.c_int]),
    "ZANTProxySettingInit": (ctypes.c_void_p, []),
    "ZANTProxySettingFree": (ctypes.c_int, [ctypes.c_void_p]),
    # Raw pointers, not c_char_p: ctypes would copy the password into an
    # immutable bytes object that nobody can wipe.
    "ZANTProxySettingAttrStrGet": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
    "ZANTProxySettingAttrBoolGet": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)],
    ),
    "ZANTProxyInfoInit": (ctypes.c_void_p, [ctypes.c_int]),
    "ZANTProxyInfoFree": (ctypes.c_int, [ctypes.c_void_p]),
    "ZANTProxyInfoAttrGet": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
    "ZANTProxyGetAddr": (ctypes.c_int, [ctypes.c_int, _Buf, ctypes.c_int]),
    "ZANTProxyGetAuth": (ctypes.c_int, [_Buf, ctypes.c_int]),
    "ZANTProxyGetAddrByUrl": (ctypes.c_int, [ctypes.c_char_p, _Buf, ctypes.c_int]),
    # CONF_KV lists, walked by address (_core.py): the password's entry is
    # never copied out.
    "ConfFile2List": (ctypes.c_void_p, [ctypes.c_char_p]),
    "ConfListFree": (None, [ctypes.c_void_p]),
}

# Newer than the library's first version: used where present.
_OPTIONAL_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "ZANTProxyExplainUrl": (ctypes.c_int, [ctypes.c_char_p, _Buf, ctypes.c_int]),
    # ZANT_PROXY_EDIT array, count, flags; ZANT_PROXY_FILE_STATE (_edit.py)
    "ZANTProxyEditApply": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint]),
    "ZANTProxyFileState": (ctypes.c_int, [ctypes.c_void_p]),
}


def open_library(name: str = SONAME) -> ctypes.CDLL:
    """Loads the library by its SONAME, as the dynamic linker finds it.

    Raises LibraryNotFoundError, naming the Debian package that ships it,
    when it cannot be loaded or lacks one of the functions used here.
    """
    try:
        # use_errno: every failure of the library sets errno to its cause.
        lib = ctypes.CDLL(name, use_errno=True)
        for fn, (restype, argtypes) in _PROTOTYPES.items():
            f = getattr(lib, fn)
            f.restype = restype
            f.argtypes = argtypes
        for fn, (restype, argtypes) in _OPTIONAL_PROTOTYPES.items():
            if hasattr(lib, fn):
                f = getattr(lib, fn)
                f.restype = restype
                f.argtypes = argtypes
    except (OSError, AttributeError) as e:
        raise LibraryNotFoundError(
            f"zantproxy needs {name}, which the package {PACKAGE} installs "
            f"(apt install {PACKAGE}): {e}"
        ) from e
    return lib


lib = open_library()

# For the length of a borrowed text without copying it into bytes.
_strlen = ctypes.CDLL(None).strlen
_strlen.restype = ctypes.c_size_t
_strlen.argtypes = [ctypes.c_void_p]


def call(fn: Callable[..., int], *args: object) -> tuple[int, int]:
    """fn(*args) and the errno it left; 0 where it set none (an older
    library, or success)."""
    ctypes.set_errno(0)
    rc = fn(*args)
    return rc, ctypes.get_errno()


def status_text(code: int) -> str:
    """The library's message for a status code."""
    raw: bytes = lib.ZANTProxyStrError(code)
    return raw.decode("utf-8", "replace")


def decode(raw: bytes) -> str:
    """Configuration bytes as str; bytes that are not UTF-8 survive as
    surrogates, so that encode() gives them back."""
    return raw.decode("utf-8", "surrogateescape")


def encode(text: str) -> bytes:
    """The bytes the library takes for text; a NUL would cut it short."""
    if not isinstance(text, str):
        raise TypeError(f"a text for the library must be str, not {type(text).__name__}")
    raw = text.encode("utf-8", "surrogateescape")
    if b"\0" in raw:
        raise ValueError("a text for the library must not hold a NUL")
    return raw


def borrowed_text(ptr: int | None) -> bytes | None:
    """A copy of a text the library owns; None for NULL."""
    return None if not ptr else ctypes.string_at(ptr)


def borrowed_secret(ptr: int | None) -> bytearray | None:
    """A text the library owns, copied straight into a bytearray."""
    if not ptr:
        return None
    n = _strlen(ptr)
    out = bytearray(n)
    if n:
        ctypes.memmove((ctypes.c_char * n).from_buffer(out), ptr, n)
    return out


def wipe(buf: bytearray | ctypes.Array) -> None:  # type: ignore[type-arg]
    """Clears every byte of buf in place."""
    if isinstance(buf, bytearray):
        buf[:] = bytes(len(buf))
    else:
        ctypes.memset(buf, 0, ctypes.sizeof(buf))


class wiped_buffer:
    """A buffer for the library to fill, wiped when the block ends::

    with wiped_buffer(size) as buf: ...
    """

    def __init__(self, size: int) -> None:
        self.buf = ctypes.create_string_buffer(size)

    def __enter__(self) -> ctypes.Array:  # type: ignore[type-arg]
        return self.buf

    def __exit__(self, *exc: object) -> None:
        wipe(self.buf)


Fill = Callable[[ctypes.Array, int], int]  # type: ignore[type-arg]


def filled(fill: Fill) -> tuple[int, bytearray, int]:
    """Calls fill(buf, size) with growing buffers while it gives -1.

    Returns the last result, for 1 the text written as a bytearray (the
    buffer itself is wiped; an empty one otherwise), and the errno of the
    last call.
    """
    rc, err = -1, 0
    for size in BUFFER_SIZES:
        with wiped_buffer(size) as buf:
            rc, err = call(fill, buf, size)
            if rc == 1:
                return rc, borrowed_secret(ctypes.addressof(buf)) or bytearray(), err
            if rc >= 0 or err not in (0, ERANGE):
                # A cause that no larger buffer cures; 0 from a library
                # that sets no errno.
                return rc, bytearray(), err
    return rc, bytearray(), err
