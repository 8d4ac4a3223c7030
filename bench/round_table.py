#!/usr/bin/env python3
"""Tables of alternating rounds, as the side-by-side scripts record them.

    python3 bench/round_table.py RESULTS --reference TARGET [--reference OTHER]

RESULTS has one tab-separated line per wrk run: test, round, target, requests/s,
p50 and p99 latency in microseconds, errors, bytes per request, the server's
CPU time per request in microseconds and the cores it kept busy. For each test
(in the order first seen) it prints requests/s round by round, then per target
the medians and the median of the per-round ratios to each TARGET given: a
ratio taken within one round compares runs seconds apart, which a shared
machine needs.
"""
import argparse
import statistics
from collections import OrderedDict


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("results")
    a.add_argument("--reference", action="append", required=True)
    args = a.parse_args()
    tests = OrderedDict()
    for line in open(args.results):
        test, rnd, target, rps, p50, p99, errors, size, cpu, cores = line.rstrip("\n").split("\t")
        runs = tests.setdefault(test, OrderedDict()).setdefault(target, {})
        runs[int(rnd)] = (float(rps), int(p50), int(p99), int(errors), int(size), float(cpu), float(cores))
    for test, targets in tests.items():
        rounds = sorted({r for runs in targets.values() for r in runs})
        names = list(targets)
        print(f"\n== {test}: requests/s by round")
        print("round " + "".join(f"{n:>14}" for n in names))
        for r in rounds:
            print(f"{r:<6}" + "".join(f"{targets[n][r][0]:>14.1f}" if r in targets[n] else f"{'-':>14}"
                                      for n in names))
        references = [r for r in args.reference if r in targets]
        print(f"{'':<10}{'req/s':>10}{'p50 ms':>9}{'p99 ms':>9}{'errors':>8}{'B/req':>10}{'CPU us/req':>12}"
              f"{'cores':>7}" + "".join(f"   ratio to {r} (median, min-max)" for r in references))
        for n in names:
            runs = targets[n]
            rps = statistics.median(v[0] for v in runs.values())
            p50 = statistics.median(v[1] for v in runs.values()) / 1000
            p99 = statistics.median(v[2] for v in runs.values()) / 1000
            errors = sum(v[3] for v in runs.values())
            size = statistics.median(v[4] for v in runs.values())
            cpu = statistics.median(v[5] for v in runs.values())
            cores = statistics.median(v[6] for v in runs.values())
            line = f"{n:<10}{rps:>10.1f}{p50:>9.2f}{p99:>9.2f}{errors:>8}{size:>10.0f}{cpu:>12.1f}{cores:>7.2f}"
            for reference in references:
                ref = targets[reference]
                ratios = [runs[r][0] / ref[r][0] for r in runs if r in ref and ref[r][0] > 0]
                ratio = (f"{statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})"
                         if ratios and n != reference else "-")
                line += f"   {ratio:<{len(reference) + 29}}"
            print(line.rstrip())


if __name__ == "__main__":
    main()
