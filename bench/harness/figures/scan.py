"""The initial scan against find(1), warm cache, and resident memory per record.

Every file of the generated library is an image, so that records equal
files. Each round runs `find -printf '%s %T@ %p\\n'` and bin/scan_main of each
build (the scan alone, no server), all on the server cores, the order turning:
wall and CPU time (user + system), and each round's ratio to find. Memory:
(resident size after the scan and a first snapshot - the same for an empty
directory) / records."""
from ..data import empty, library
from ..machine import timed
from ..tables import Table, median, ratio_text, turn

ROUNDS = 5


def options(p):
    p.add_argument("--files", type=int, default=1_000_000, help="files in the library (default %(default)s)")


def run(bench):
    lib = library(bench.data, bench.args.files)
    scanners = {b.label: b.helper("scan_main") for b in bench.builds}
    contenders = {"find": ["find", lib, "-printf", r"%s %T@ %p\n"]}
    contenders.update({label: [path, "--quiet", lib] for label, path in scanners.items()})
    bench.header(f"initial scan of {bench.args.files} files vs find, warm cache")
    for argv in contenders.values():  # warms the caches
        timed(bench.server_cores.pin(argv))
    runs = {name: [] for name in contenders}
    for r in range(bench.rounds):
        for name in turn(contenders, r):
            runs[name].append(timed(bench.server_cores.pin(contenders[name])))
        bench.noise(f"round {r + 1}")
    table = Table("", "wall s", "CPU s", "wall / find's", "walls")
    for name, done in runs.items():
        ratios = [a.wall / f.wall for a, f in zip(done, runs["find"])]
        table.add(name, median(d.wall for d in done), median(d.cpu for d in done),
                  ratio_text(ratios) if name != "find" else "-", " ".join(f"{d.wall:.2f}" for d in done))
    table.print(f"{bench.args.files} files, {bench.rounds} rounds: medians")

    memory = Table("", "empty library MB", "after the scan MB", "records", "B per record")
    for label, path in scanners.items():
        base = figures(timed(bench.server_cores.pin([path, empty(bench.work)])).output)
        after = figures(timed(bench.server_cores.pin([path, lib])).output)
        memory.add(label, base["rss_after"] / 2**20, after["rss_after"] / 2**20, after["records"],
                   (after["rss_after"] - base["rss_after"]) // max(after["records"], 1))
    memory.print("resident memory per record")


def figures(output):
    """scan_main's last line, records=N rss_before=B ..., as numbers."""
    return {k: int(v) for k, v in (f.split("=") for f in output.strip().splitlines()[-1].split())}
