"""Alternating rounds and the tables they end in.

Every contender of a figure (the builds, and whatever they are set beside) has
its turn in every round, the order turning by one from round to round, so that
the load of a shared machine falls on all of them alike. Figures are medians
over the rounds, and a comparison is the median of the per-round ratios: a
ratio taken within one round compares runs seconds apart."""
import statistics
import unicodedata
from collections import OrderedDict


def turn(items, round_index):
    """ITEMS in the order of round ROUND_INDEX (from 0): turned by one each round."""
    items = list(items)
    k = round_index % max(len(items), 1)
    return items[k:] + items[:k]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio_text(ratios):
    ratios = [r for r in ratios if r is not None]
    if not ratios:
        return "-"
    return f"{statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})"


class Table:
    """Columns aligned to their widest cell; the first to the left, the others to the right."""

    def __init__(self, *headers):
        self.headers = list(headers)
        self.rows = []

    def add(self, *cells):
        self.rows.append([cell(c) for c in cells])

    def print(self, title=None):
        if title:
            print(f"\n== {title}")
        rows = [self.headers] + self.rows
        widths = [max(width(r[i]) if i < len(r) else 0 for r in rows) for i in range(len(self.headers))]
        for r in rows:
            padded = [c + " " * (w - width(c)) if i == 0 else " " * (w - width(c)) + c
                      for i, (c, w) in enumerate(zip(r, widths))]
            print("  ".join(padded).rstrip())
        print(flush=True)


def width(text):
    """Columns TEXT takes on a terminal: Chinese characters take two."""
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def cell(value):
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:.2f}" if abs(value) < 100 else f"{value:.1f}" if abs(value) < 10000 else f"{value:.0f}"
    return str(value)


class Rounds:
    """Figures by test, contender and round: record(test, rnd, who, rps=..., p50=...)."""

    def __init__(self):
        self.data = OrderedDict()  # test -> contender -> round -> {metric: value}

    def record(self, test, rnd, who, **metrics):
        self.data.setdefault(test, OrderedDict()).setdefault(who, {})[rnd] = metrics

    def values(self, test, who, metric):
        return [m.get(metric) for _, m in sorted(self.data[test][who].items())]

    def ratios(self, test, who, reference, metric):
        runs, ref = self.data[test][who], self.data[test].get(reference, {})
        return [runs[r][metric] / ref[r][metric] for r in runs
                if r in ref and runs[r].get(metric) is not None and ref[r].get(metric)]

    def table(self, test, columns, main, references=(), title=None):
        """Prints MAIN round by round, then per contender the median of each of
        COLUMNS ((header, metric) pairs) and the median ratio of MAIN to each reference."""
        contenders = self.data[test]
        rounds = sorted({r for runs in contenders.values() for r in runs})
        by_round = Table("round", *contenders)
        for r in rounds:
            by_round.add(r + 1, *[runs.get(r, {}).get(main) for runs in contenders.values()])
        by_round.print(f"{title or test}: {main} by round")
        refs = [r for r in references if r in contenders]
        summary = Table("", *[h for h, _ in columns], *[f"{main} / {r}" for r in refs])
        for who in contenders:
            summary.add(who, *[median(self.values(test, who, m)) for _, m in columns],
                        *[ratio_text(self.ratios(test, who, r, main)) if who != r else "-" for r in refs])
        summary.print()
