#!/usr/bin/env python3
"""Checks that a server answers one file correctly before its speed means anything.

    python3 bench/file_checks.py --port P --path /image/0/photo.jpg --file FILE [--only-get]

On one keep-alive connection: GET gives the file's bytes exactly; a Range
request for the second half gives 206 with that half and its Content-Range;
HEAD gives 200 with the file's length and no body (the next answer on the same
connection parses, so no stray body bytes followed); a GET with the ETag
just received in If-None-Match gives 304 and no body. Prints one line; exits
non-zero on any failure. --only-get keeps the first check (a server that
answers everything with the whole file).
"""
import argparse
import http.client
import sys


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--path", required=True)
    a.add_argument("--file", required=True)
    a.add_argument("--only-get", action="store_true")
    args = a.parse_args()
    data = open(args.file, "rb").read()
    half = len(data) // 2
    conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=10)
    host = {"Host": "127.0.0.1"}
    failures, passed = [], []

    def request(method, extra=None):
        conn.request(method, args.path, headers={**host, **(extra or {})})
        r = conn.getresponse()
        return r, r.read()

    def check(name, ok):
        (passed if ok else failures).append(name)

    r, body = request("GET")
    check("GET identical", r.status == 200 and body == data)
    etag = r.getheader("ETag")
    if not args.only_get:
        r, body = request("GET", {"Range": f"bytes={half}-"})
        check("Range second half", r.status == 206 and body == data[half:] and
              r.getheader("Content-Range") == f"bytes {half}-{len(data) - 1}/{len(data)}")
        r, body = request("HEAD")
        check("HEAD", r.status == 200 and body == b"" and r.getheader("Content-Length") == str(len(data)))
        if etag:
            r, body = request("GET", {"If-None-Match": etag})
            check("304", r.status == 304 and body == b"")
        else:
            failures.append("304 (no ETag)")
        r, body = request("GET")
        check("GET after HEAD and 304", r.status == 200 and body == data)
    print(f"ok: {', '.join(passed)}" + (f"; FAILED: {', '.join(failures)}" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
