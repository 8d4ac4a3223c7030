"""wrk runs, read through bench/wrk_report.lua, with the server's CPU time
beside them: a server that keeps well below its cores busy is waiting for the
client. wrk runs where the harness runs, on the client cores."""
import os
import subprocess
import time

from .builds import BENCH
from .machine import TICKS, cpu_ticks
from .servers import BenchFailure

REPORT = os.path.join(BENCH, "wrk_report.lua")
# The columns of a wrk table, for Rounds.table.
WRK_COLUMNS = [("req/s", "rps"), ("p50 ms", "p50_ms"), ("p99 ms", "p99_ms"), ("errors", "errors"),
               ("B/req", "bytes"), ("MB/s", "mb_s"), ("CPU us/req", "cpu_us"), ("cores", "cores")]


def command(url, threads, connections, seconds, paths, timeout_s):
    """wrk's arguments and environment; PATHS, when given, are asked in turn, each thread from the first."""
    env = dict(os.environ)
    if paths:
        env["QL_WRK_PATHS"] = " ".join(paths)
    return ["wrk", f"-t{threads}", f"-c{connections}", f"-d{max(1, round(seconds))}s", "--timeout", f"{timeout_s}s",
            "-s", REPORT, url], env


def figures(output, url, server=None):
    """{rps, p50_ms, p99_ms, errors, bytes, mb_s, mean_ms} of wrk's output."""
    line = next((l.split() for l in output.splitlines() if l.startswith("wrk_report")), None)
    if not line:
        alive = f"; {server.name} {'runs' if server.popen.poll() is None else 'has ended'}" if server else ""
        raise BenchFailure(f"wrk gave no figures for {url}{alive}:\n{output[-2000:]}")
    rps, size = float(line[1]), int(line[5])
    return {"rps": rps, "p50_ms": int(line[2]) / 1000, "p99_ms": int(line[3]) / 1000, "errors": int(line[4]),
            "bytes": size, "mb_s": rps * size / 1e6, "mean_ms": float(line[6]) / 1000}


def wrk(url, threads, connections, seconds, server=None, paths=None, timeout_s=10):
    """One wrk run: its figures, and with SERVER the server's CPU time per
    request (cpu_us) and the server cores it kept busy (cores)."""
    argv, env = command(url, threads, connections, seconds, paths, timeout_s)
    ticks0 = cpu_ticks(server.pid) if server else 0
    started = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wall = time.monotonic() - started
    result = figures(done.stdout, url, server)
    if server:
        cpu = (cpu_ticks(server.pid) - ticks0) / TICKS
        result["cpu_us"] = cpu * 1e6 / (result["rps"] * wall) if result["rps"] > 0 else None
        result["cores"] = cpu / wall
    return result


def start(processes, url, threads, connections, seconds, paths=None, timeout_s=10):
    """A wrk run in the background; finish() takes its figures."""
    argv, env = command(url, threads, connections, seconds, paths, timeout_s)
    popen, _ = processes.spawn(argv, "wrk", env=env, pin=False, stdout=subprocess.PIPE)
    return popen


def finish(processes, popen):
    return figures(processes.finish(popen).decode(), popen.args[-1])
