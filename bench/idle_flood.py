#!/usr/bin/env python3
"""Holds COUNT idle connections open against a server: they connect and send
nothing. With --reopen, a connection that the server closes is opened again at
once, so the flood stays at COUNT for as long as it runs.

    python3 bench/idle_flood.py --port P [--count 2000] [--seconds 30] [--reopen]

Prints how many connections were open at the end, how many the server closed
and how many connects failed. Needs a descriptor limit above COUNT.
"""
import argparse
import errno
import selectors
import socket
import time


def open_one(selector, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    err = s.connect_ex(("127.0.0.1", port))
    if err not in (0, errno.EINPROGRESS):
        s.close()
        return False
    selector.register(s, selectors.EVENT_READ)
    return True


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--count", type=int, default=2000)
    a.add_argument("--seconds", type=float, default=30)
    a.add_argument("--reopen", action="store_true")
    args = a.parse_args()
    selector = selectors.DefaultSelector()
    closed_by_server = failed_connects = 0
    for _ in range(args.count):
        if not open_one(selector, args.port):
            failed_connects += 1
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            selector.unregister(s)
            s.close()
            closed_by_server += 1
            if args.reopen and not open_one(selector, args.port):
                failed_connects += 1
    print(f"idle flood: {len(selector.get_map())} open at the end, {closed_by_server} closed by the server, "
          f"{failed_connects} failed connects")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
