#!/usr/bin/env python3
"""Sends exactly COUNT requests one after another on one keep-alive connection,
for figures per request that need a known number of requests.

    python3 bench/keepalive_requests.py --port P --path /api/config --count N [--pause-ms MS]

Exits non-zero at the first answer other than 200.
"""
import argparse
import http.client
import sys
import time


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--path", required=True)
    a.add_argument("--count", type=int, required=True)
    a.add_argument("--pause-ms", type=float, default=0, help="between an answer and the next request")
    args = a.parse_args()
    conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=30)
    for i in range(args.count):
        conn.request("GET", args.path, headers={"Host": "127.0.0.1"})
        r = conn.getresponse()
        r.read()
        if r.status != 200:
            print(f"request {i + 1}: status {r.status}", file=sys.stderr)
            return 1
        time.sleep(args.pause_ms / 1000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
