#!/usr/bin/env python3
"""Clients for decode_storm.sh, each from a loopback address of its own (the
server tells clients apart by address), over keep-alive connections.

    fair_share.py burst --port P --count N --path PATH [--source ADDR]
        N connections at once, one request each; prints the seconds until the
        last answer and how many were thumbnails (image/jpeg) and how many
        the placeholder.
    fair_share.py storm --port P --connections N --path PATH --seconds S [--source ADDR]
        N connections asking for PATH again and again for S seconds; prints
        how many answers came.
    fair_share.py page --port P --connections N --paths FILE [--source ADDR]
        the paths of FILE (one a line) over N connections, each taking the
        next path not yet asked for, as a browser fetches a page of
        thumbnails; prints the seconds until the last answer, the slowest
        and the median answer in seconds, and the failures.
"""
import argparse
import socket
import threading
import time


def connect(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(120)
    s.connect(("127.0.0.1", port))
    return s


def exchange(s, path):
    """One request on a keep-alive connection: (status, content type, body length)."""
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(fields.get("content-length", "0"))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        body += chunk
    return int(lines[0].split(" ")[1]), fields.get("content-type", ""), length


def burst(args):
    results = []
    lock = threading.Lock()
    sockets = [connect(args.port, args.source) for _ in range(args.count)]
    start = time.perf_counter()

    def one(s):
        try:
            outcome = exchange(s, args.path)
        except OSError:
            outcome = (0, "", 0)
        with lock:
            results.append(outcome)
        s.close()

    threads = [threading.Thread(target=one, args=(s,)) for s in sockets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - start
    thumbs = sum(1 for status, kind, _ in results if status == 200 and kind == "image/jpeg")
    placeholders = sum(1 for status, kind, _ in results if status == 200 and kind == "image/png")
    print(f"{took:.1f} s, {thumbs} thumbnails, {placeholders} placeholders, "
          f"{len(results) - thumbs - placeholders} failures")


def storm(args):
    end = time.monotonic() + args.seconds
    answered = [0]
    lock = threading.Lock()

    def loop():
        s = connect(args.port, args.source)
        while time.monotonic() < end:
            try:
                exchange(s, args.path)
            except OSError:
                s.close()
                s = connect(args.port, args.source)
                continue
            with lock:
                answered[0] += 1
        s.close()

    threads = [threading.Thread(target=loop) for _ in range(args.connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{answered[0]} answers in {args.seconds:.0f} s")


def page(args):
    paths = [line.strip() for line in open(args.paths) if line.strip()]
    latencies, failures = [], [0]
    lock = threading.Lock()
    next_path = [0]

    def loop():
        s = connect(args.port, args.source)
        while True:
            with lock:
                if next_path[0] == len(paths):
                    break
                path = paths[next_path[0]]
                next_path[0] += 1
            t0 = time.perf_counter()
            try:
                status, kind, _ = exchange(s, path)
                ok = status == 200 and kind == "image/jpeg"
            except OSError:
                ok = False
                s.close()
                s = connect(args.port, args.source)
            with lock:
                latencies.append(time.perf_counter() - t0)
                failures[0] += 0 if ok else 1
        s.close()

    start = time.perf_counter()
    threads = [threading.Thread(target=loop) for _ in range(args.connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - start
    latencies.sort()
    print(f"page {took:.2f} s, slowest {latencies[-1]:.2f} s, median {latencies[len(latencies) // 2]:.2f} s, "
          f"{failures[0]} not thumbnails")


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("mode", choices=["burst", "storm", "page"])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--source", default="127.0.0.1")
    a.add_argument("--path")
    a.add_argument("--paths")
    a.add_argument("--count", type=int, default=60)
    a.add_argument("--connections", type=int, default=20)
    a.add_argument("--seconds", type=float, default=20)
    args = a.parse_args()
    {"burst": burst, "storm": storm, "page": page}[args.mode](args)


if __name__ == "__main__":
    main()
