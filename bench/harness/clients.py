"""The HTTP clients of the figures, each run as a process of its own (several
run at once beside a load, and Python threads of one process would share one
interpreter lock). Each takes its options as one JSON object and prints its
figures as one JSON object:

  probe      one request after another, a fresh connection each, as a browser's
             first request: requests, failures (no answer in time, refused,
             reset, a status other than 200, a body without EXPECT), p50, p90,
             p99 and max in ms; for SECONDS, or COUNT requests
  keepalive  COUNT requests one after another on one keep-alive connection
             after WARMUP untimed ones: p50 and p99 ms to the whole answer and
             the answer's "total"; fails at the first status other than 200
  flood      COUNT idle connections that send nothing for SECONDS; with REOPEN
             one the server closes is opened again at once: open at the end,
             closed by the server, failed connects
  burst      COUNT connections at once, one request each (of PATH, or of PATHS in
             turn): seconds to the last answer, thumbnails (image/jpeg),
             placeholders (image/png), failures
  storm      CONNECTIONS asking for PATH again and again for SECONDS: answers
  page       PATHS over CONNECTIONS, each taking the next one not yet asked, as a
             browser fetches a page of thumbnails: seconds, slowest, median, failures
  checks     one file answered right on one keep-alive connection: GET gives its
             bytes, Range its second half with 206, HEAD its length and no body,
             If-None-Match 304 (ONLY_GET keeps the first)
Clients that take SOURCE connect from that loopback address: the server tells
clients apart by address."""
import errno
import http.client
import json
import os
import selectors
import socket
import subprocess
import sys
import threading
import time

HOST = {"Host": "127.0.0.1"}
PROBE_PERCENTILES = ("p50", "p90", "p99", "max")  # a probe's figures, in ms


def percentile(values, share):
    """The nearest-rank percentile: the smallest value with SHARE % of the values at or below it."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * share // 100))
    return ordered[int(rank) - 1]


def fresh_request(port, path, timeout):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.") else 0
    return (time.perf_counter() - start) * 1000, status, body


def probe(port, path, seconds=None, count=None, pause_ms=20, timeout=5, expect=""):
    latencies, failures = [], 0
    end = time.monotonic() + (seconds or 1e9)
    while time.monotonic() < end and (count is None or len(latencies) + failures < count):
        try:
            ms, status, body = fresh_request(port, path, timeout)
            if status == 200 and expect.encode() in body:
                latencies.append(ms)
            else:
                failures += 1
        except OSError:
            failures += 1
        time.sleep(pause_ms / 1000)
    figures = {"requests": len(latencies) + failures, "failures": failures}
    if latencies:
        figures.update({f"p{p}": percentile(latencies, p) for p in (50, 90, 99)}, max=max(latencies))
    return figures


def keepalive(port, path, count, warmup=0, pause_ms=0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    times, body = [], b""
    for i in range(warmup + count):
        began = time.perf_counter()
        conn.request("GET", path, headers=HOST)
        answer = conn.getresponse()
        body = answer.read()
        if answer.status != 200:
            raise SystemExit(f"request {i + 1} of {path}: status {answer.status}")
        if i >= warmup:
            times.append((time.perf_counter() - began) * 1000)
        time.sleep(pause_ms / 1000)
    try:
        total = json.loads(body)["data"]["total"]
    except (ValueError, KeyError, TypeError):
        total = None
    return {"p50_ms": percentile(times, 50), "p99_ms": percentile(times, 99), "total": total}


def open_idle(selector, port):
    s = socket.socket()
    s.setblocking(False)
    if s.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
        s.close()
        return False
    selector.register(s, selectors.EVENT_READ)
    return True


def flood(port, count, seconds, reopen=False):
    selector = selectors.DefaultSelector()
    closed = 0
    failed = sum(not open_idle(selector, port) for _ in range(count))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.1):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            selector.unregister(key.fileobj)
            key.fileobj.close()
            closed += 1
            if reopen and not open_idle(selector, port):
                failed += 1
    return {"open": len(selector.get_map()), "closed_by_server": closed, "failed_connects": failed}


def connect(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(120)
    s.connect(("127.0.0.1", port))
    return s


def exchange(s, path):
    """One request on a keep-alive connection: (status, content type)."""
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += receive(s)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(fields.get("content-length", "0"))
    while len(body) < length:
        body += receive(s)
    return int(lines[0].split(" ")[1]), fields.get("content-type", "")


def receive(s):
    chunk = s.recv(65536)
    if not chunk:
        raise OSError("closed")
    return chunk


def in_threads(n, work):
    threads = [threading.Thread(target=work, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def burst(port, count, path=None, paths=None, source="127.0.0.1"):
    sockets = [connect(port, source) for _ in range(count)]
    paths = paths or [path]
    kinds = []
    start = time.perf_counter()

    def one(i):
        try:
            status, kind = exchange(sockets[i], paths[i % len(paths)])
            kinds.append(kind if status == 200 else "failed")
        except OSError:
            kinds.append("failed")
        sockets[i].close()

    in_threads(count, one)
    return {"seconds": time.perf_counter() - start, "thumbnails": kinds.count("image/jpeg"),
            "placeholders": kinds.count("image/png"),
            "failures": count - kinds.count("image/jpeg") - kinds.count("image/png")}


def storm(port, connections, path, seconds, source="127.0.0.1"):
    end = time.monotonic() + seconds
    answered = []

    def loop(_):
        s = connect(port, source)
        while time.monotonic() < end:
            try:
                exchange(s, path)
                answered.append(1)
            except OSError:
                s.close()
                s = connect(port, source)
        s.close()

    in_threads(connections, loop)
    return {"answers": len(answered)}


def page(port, connections, paths, source="127.0.0.1"):
    lock = threading.Lock()
    queue, latencies, failures = list(reversed(paths)), [], []

    def loop(_):
        s = connect(port, source)
        while True:
            with lock:
                if not queue:
                    break
                path = queue.pop()
            began = time.perf_counter()
            try:
                ok = exchange(s, path) == (200, "image/jpeg")
            except OSError:
                ok = False
                s.close()
                s = connect(port, source)
            latencies.append(time.perf_counter() - began)
            failures.extend([] if ok else [path])
        s.close()

    start = time.perf_counter()
    in_threads(connections, loop)
    return {"seconds": time.perf_counter() - start, "slowest": max(latencies),
            "median": sorted(latencies)[len(latencies) // 2], "failures": len(failures)}


def checks(port, path, file, only_get=False):
    data = open(file, "rb").read()
    half = len(data) // 2
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    passed, failed = [], []

    def ask(method, extra=None):
        conn.request(method, path, headers={**HOST, **(extra or {})})
        answer = conn.getresponse()
        return answer, answer.read()

    def check(name, ok):
        (passed if ok else failed).append(name)

    answer, body = ask("GET")
    check("GET identical", answer.status == 200 and body == data)
    etag = answer.getheader("ETag")
    if not only_get:
        answer, body = ask("GET", {"Range": f"bytes={half}-"})
        check("Range second half", answer.status == 206 and body == data[half:] and
              answer.getheader("Content-Range") == f"bytes {half}-{len(data) - 1}/{len(data)}")
        answer, body = ask("HEAD")
        check("HEAD", answer.status == 200 and body == b"" and answer.getheader("Content-Length") == str(len(data)))
        answer, body = ask("GET", {"If-None-Match": etag or '"none"'})
        check("304", etag is not None and answer.status == 304 and body == b"")
        answer, body = ask("GET")
        check("GET after HEAD and 304", answer.status == 200 and body == data)
    return {"passed": passed, "failed": failed}


MODES = {f.__name__: f for f in (probe, keepalive, flood, burst, storm, page, checks)}


def spawn(processes, mode, **options):
    """Starts a client in the background (on the harness's cores); collect() takes its figures."""
    popen, _ = processes.spawn([sys.executable, os.path.abspath(__file__), mode, json.dumps(options)],
                               f"client-{mode}", pin=False, stdout=subprocess.PIPE)
    return popen


def collect(processes, popen):
    out = processes.finish(popen)
    if popen.returncode != 0:
        raise RuntimeError(f"the {popen.args[2]} client ended with status {popen.returncode}")
    return json.loads(out)


def run(processes, mode, **options):
    return collect(processes, spawn(processes, mode, **options))


if __name__ == "__main__":
    print(json.dumps(MODES[sys.argv[1]](**json.loads(sys.argv[2]))))
