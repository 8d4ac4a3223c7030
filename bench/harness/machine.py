"""The machine under the figures: sets of cores, the CPU time and memory of a
process from /proc, runs timed with their CPU time and peak resident size, and
how busy the cores are (a figure taken on cores that something else shares
says little)."""
import collections
import os
import subprocess
import time

TICKS = os.sysconf("SC_CLK_TCK")


class Cores:
    """A set of processors, given as "4,5" or "4-6" or "11,12-13"."""

    def __init__(self, text):
        self.ids = []
        for part in str(text).split(","):
            low, _, high = part.strip().partition("-")
            self.ids += range(int(low), int(high or low) + 1)
        if not self.ids:
            raise ValueError(f"no cores in {text!r}")
        self.text = ",".join(map(str, self.ids))

    def pin(self, argv):
        return ["taskset", "-c", self.text] + [str(a) for a in argv]

    def first(self):
        return Cores(self.ids[0])

    def __len__(self):
        return len(self.ids)

    def __str__(self):
        return self.text


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command name (index 0 is the state)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_ticks(pid):
    """CPU time so far of a process, its threads and its child processes (nginx's workers)."""
    total = 0
    try:
        children = open(f"/proc/{pid}/task/{pid}/children").read().split()
    except OSError:
        children = []
    for p in [pid] + children:
        try:
            fields = proc_stat(p)
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def cpu_seconds(pid):
    return cpu_ticks(pid) / TICKS


def status_kb(pid, field):
    """A figure of /proc/PID/status in kB: VmRSS, VmHWM..."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Sets VmHWM back to the resident size now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Run:
    def __init__(self, wall, cpu, peak_kb, status, output):
        self.wall, self.cpu, self.peak_kb, self.status, self.output = wall, cpu, peak_kb, status, output


def timed(argv, stdin=None, cwd=None, check=True):
    """Runs ARGV to its end: its wall-clock and CPU seconds (user and system, its
    children included), its peak resident size and its standard output."""
    started = time.monotonic()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd)
    if stdin is not None:
        child.stdin.write(stdin.encode() if isinstance(stdin, str) else stdin)
    child.stdin.close()
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    if check and child.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} ended with status {child.returncode}")
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, child.returncode, output.decode())


def _cpu_times(names):
    out = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0] in names:
            v = list(map(int, f[1:]))
            out[f[0]] = (sum(v), v[3] + v[4])
    return out


def _task_times():
    out = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue  # the harness, measuring
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                text = open(f"/proc/{pid}/task/{tid}/stat").read()
                rest = text.rsplit(")", 1)[1].split()
                out[tid] = (int(rest[11]) + int(rest[12]), int(rest[36]), text[text.index("(") + 1:text.rindex(")")])
        except (OSError, ValueError, IndexError):
            pass
    return out


def busy(cores, seconds=1.0):
    """(busy share of CORES in %, a line saying so with what ran there and the
    whole machine's share) over SECONDS, from /proc/stat and each thread's last core."""
    names = {f"cpu{c}" for c in cores.ids} | {"cpu"}
    a, ta = _cpu_times(names), _task_times()
    time.sleep(seconds)
    b, tb = _cpu_times(names), _task_times()

    def share(keys):
        total = sum(b[k][0] - a[k][0] for k in keys)
        idle = sum(b[k][1] - a[k][1] for k in keys)
        return 100.0 * (total - idle) / max(total, 1)

    seen = collections.Counter()
    for tid, (ticks, cpu, comm) in tb.items():
        if cpu in cores.ids and tid in ta and ticks > ta[tid][0]:
            seen[comm] += ticks - ta[tid][0]
    others = ", ".join(f"{c} {100 * t / TICKS / seconds:.0f}% of a core" for c, t in seen.most_common(3))
    mine = share([n for n in names if n != "cpu"])
    return mine, (f"cores {cores} {mine:.0f}% busy ({others or 'nothing'}), "
                  f"whole machine {share(['cpu']):.0f}% busy; load {load_average()}")


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])
