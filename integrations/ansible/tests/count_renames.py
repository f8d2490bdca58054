"""Counts the files renamed onto /etc/proxy.conf, each a save that readers
could see, from when READY_FILE appears until SIGTERM; then prints the
number.

    count_renames.py READY_FILE
"""
import ctypes
import os
import select
import signal
import struct
import sys

IN_MOVED_TO = 0x00000080
EVENT = struct.Struct("iIII")  # struct inotify_event without its name


def main(ready):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, b"/etc", IN_MOVED_TO) < 0:
        sys.exit("inotify on /etc: " + os.strerror(ctypes.get_errno()))
    # SIGTERM wakes the select through this pipe: every event queued before
    # it is read first.
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGTERM, lambda *_: None)
    open(ready, "w").close()
    renames = 0
    stopping = False
    while True:
        readable, _, _ = select.select([fd, wake_r], [], [])
        if wake_r in readable:
            stopping = True
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            data = b""
        while data:
            _, mask, _, length = EVENT.unpack_from(data)
            name = data[EVENT.size:EVENT.size + length].rstrip(b"\0")
            if mask & IN_MOVED_TO and name == b"proxy.conf":
                renames += 1
            data = data[EVENT.size + length:]
        if stopping:
            print(renames)
            return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
