#!/usr/bin/env python3
"""Latency of one client that opens a fresh connection for each request, as a
browser does for its first request, while something else loads the server.

    python3 bench/http_probe.py --port P --path /api/config [--seconds 20]
        [--pause-ms 20] [--timeout 5] [--expect TEXT]

Prints one line: requests, failures (no answer in time, connection refused or
reset, status other than 200, or a body without TEXT), p50/p90/p99/max in ms.
"""
import argparse
import socket
import time


def one_request(port, path, timeout):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    elapsed = (time.perf_counter() - start) * 1000
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.") else 0
    return elapsed, status, body


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--path", required=True)
    a.add_argument("--seconds", type=float, default=20)
    a.add_argument("--pause-ms", type=float, default=20)
    a.add_argument("--timeout", type=float, default=5)
    a.add_argument("--expect", default="")
    args = a.parse_args()
    latencies, failures = [], 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        try:
            elapsed, status, body = one_request(args.port, args.path, args.timeout)
            if status != 200 or args.expect.encode() not in body:
                failures += 1
            else:
                latencies.append(elapsed)
        except OSError:
            failures += 1
        time.sleep(args.pause_ms / 1000)
    if not latencies:
        print(f"{args.path}: requests {failures} failures {failures} (no answer at all)")
        return 1
    print(f"{args.path}: requests {len(latencies) + failures} failures {failures} "
          f"p50 {percentile(latencies, 50):.1f} p90 {percentile(latencies, 90):.1f} "
          f"p99 {percentile(latencies, 99):.1f} max {max(latencies):.1f} ms")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
