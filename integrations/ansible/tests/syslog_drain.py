"""Copies what is logged on the sandbox's /dev/log (the descriptor in
ZANTPROXY_SYSLOG_FD) to a file, a line per message, until a message holds
the end marker. Read as it comes: a sender blocks once a few unread
messages are queued.

    syslog_drain.py FILE MARKER
"""
import os
import select
import sys


def main(path, marker):
    fd = int(os.environ["ZANTPROXY_SYSLOG_FD"])
    with open(path, "ab", buffering=0) as out:
        while True:
            select.select([fd], [], [])
            try:
                message = os.read(fd, 65536)
            except BlockingIOError:
                continue
            out.write(message.rstrip(b"\n") + b"\n")
            if marker.encode() in message:
                return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
