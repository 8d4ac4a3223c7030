#!/usr/bin/env python3
"""Sends exactly COUNT requests one after another on one keep-alive connection,
for figures per request that need a known number of requests.

    python3 bench/keepalive_requests.py --port P --path /api/search --count N [--pause-ms MS]
        [--warmup W] [--latency]

With --latency, prints one line: the median and 99th percentile of the time from
sending a request to having read its whole answer, in ms, over the COUNT timed
requests (after W untimed ones), and the answer's "total" when it has one.
Exits non-zero at the first answer other than 200.
"""
import argparse
import http.client
import json
import sys
import time


def percentile(sorted_values, share):
    """The nearest-rank percentile: the smallest value with at least `share` of the values at or below it."""
    rank = max(1, -(-len(sorted_values) * share // 100))
    return sorted_values[int(rank) - 1]


def total_of(body):
    try:
        return json.loads(body)["data"]["total"]
    except (ValueError, KeyError, TypeError):
        return None


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--path", required=True)
    a.add_argument("--count", type=int, required=True)
    a.add_argument("--pause-ms", type=float, default=0, help="between an answer and the next request")
    a.add_argument("--warmup", type=int, default=0, help="untimed requests first")
    a.add_argument("--latency", action="store_true", help="print p50 and p99 of the timed requests")
    args = a.parse_args()
    conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=60)
    times = []
    body = b""
    for i in range(args.warmup + args.count):
        began = time.perf_counter()
        conn.request("GET", args.path, headers={"Host": "127.0.0.1"})
        r = conn.getresponse()
        body = r.read()
        elapsed = time.perf_counter() - began
        if r.status != 200:
            print(f"request {i + 1}: status {r.status}", file=sys.stderr)
            return 1
        if i >= args.warmup:
            times.append(elapsed * 1000)
        time.sleep(args.pause_ms / 1000)
    if args.latency:
        times.sort()
        total = total_of(body)
        print(f"p50_ms={percentile(times, 50):.2f} p99_ms={percentile(times, 99):.2f}"
              f" total={total if total is not None else '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
