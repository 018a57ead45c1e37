"""Benchmark: format_template over realistic messy pages, against Prettier 3's
HTML formatter under node.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_format/bench_format_template.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_format/bench_format_template.py

The pages are the parser benchmark's Zelvo pages with their layout undone
(block elements run together on one line, start tags with runs of blanks),
so the formatter has real work on every pass. For each size it prints the
throughput of `format_template` in MB/s and, where node and the pinned
`prettier` (tests/node) are installed, Prettier's throughput over the same
text (print width 100, tab width 2) and the ratio. Each format_template call
includes the whole verification. The two sides are timed in three rounds in
turn and each keeps its best round, so that both see the same machine.

Then it checks for shapes that could go quadratic: the time per byte of a
1 MB page against a 100 KB page, and of many attributes on one tag, deep
nesting and one long line of inline elements at two sizes each.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "template_parser"))
sys.path.insert(0, os.path.join(HERE, ".."))

import corpus  # noqa: E402
from timing import measure  # noqa: E402

import _native  # noqa: E402

fmt = _native.template_formatter.format_template
SIZES = [10 << 10, 100 << 10, 1 << 20]
ROUNDS = 3


def messy_page(size):
    """A realistic page as an author leaves it: indentation off by a few
    columns on every line, stray blank lines, block tags run together on one
    line, and runs of blanks inside start tags."""
    rng = random.Random(size)
    lines = corpus.zelvo_page(size).split("\n")
    out = []
    for line in lines:
        line = " " * rng.randrange(0, 9) + line.lstrip(" ")
        if rng.random() < 0.2:
            line = re.sub(r"<(div|section|ul|li|p|article|tr|td|h2|h3|form|label) ", r"<\1   ", line)
        if rng.random() < 0.1:
            line = re.sub(r'" ', '"  ', line)
        if out and rng.random() < 0.15 and line.lstrip().startswith(("<p", "<div", "<section", "<tr")):
            out[-1] += " " + line.lstrip()
            continue
        out.append(line)
        if rng.random() < 0.1:
            out.append("")
    return "\n".join(out)


def prettier_rates(pages):
    node = shutil.which("node")
    module = os.path.join(ROOT, "tests", "node", "node_modules", "prettier")
    if not node or not os.path.isdir(module):
        return {}
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for size, text in pages.items():
            path = os.path.join(tmp, "page_%d.html" % size)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append((size, path))
        out = subprocess.run([node, os.path.join(HERE, "prettier_html.mjs")] + [p for _, p in paths],
                             capture_output=True, text=True, timeout=1800)
        if out.returncode != 0:
            print("prettier failed:", out.stderr.strip()[:300])
            return {}
        seconds = dict(line.rsplit(" ", 1) for line in out.stdout.splitlines())
        return {size: float(seconds[path]) for size, path in paths}


def scaling(name, make, small, large):
    a, b = make(small), make(large)
    ta, tb = measure(fmt, a, min_seconds=0.3), measure(fmt, b, min_seconds=0.3)
    # Per byte of input and output together: deep nesting writes indentation
    # that grows with depth, so its output outgrows its input.
    sa, sb = len(a) + len(fmt(a)), len(b) + len(fmt(b))
    print("  %-28s %8d B %9.2f ms  %8d B %9.2f ms   time/byte x%.2f" %
          (name, sa, ta * 1e3, sb, tb * 1e3, (tb / sb) / (ta / sa)))


def many_attributes(n):
    return "<div>" + "<input" + "".join(' a%d = "%d" ' % (i, i) for i in range(n)) + "></div>"


def deep_nesting(n):
    return "<div>" * n + "x" + "</div>" * n


def long_line(n):
    return "<p>" + " ".join('<b  class="c">w%d</b>' % i for i in range(n)) + "</p>"


def main():
    print("%s %s" % (sys.implementation.name, sys.version.split()[0]))
    pages = {size: messy_page(size) for size in SIZES}
    for text in pages.values():
        out = fmt(text)
        assert fmt(out) == out
    best = {size: float("inf") for size in SIZES}
    peer = {}
    for _ in range(ROUNDS):
        for size, text in pages.items():
            best[size] = min(best[size], measure(fmt, text, min_seconds=0.5))
        for size, seconds in prettier_rates(pages).items():
            peer[size] = min(peer.get(size, float("inf")), seconds)
    rates = {size: len(pages[size].encode()) / best[size] / 1e6 for size in SIZES}
    print("%10s %16s %16s %8s" % ("size", "format_template", "prettier", "ratio"))
    for size in SIZES:
        line = "%10d %11.2f MB/s" % (size, rates[size])
        if size in peer:
            prate = len(pages[size].encode()) / peer[size] / 1e6
            line += " %11.2f MB/s %7.1fx" % (prate, rates[size] / prate)
        print(line)
    print("scaling (bytes of input and output; time per byte, larger against smaller):")
    scaling("1 MB page vs 100 KB page", messy_page, 100 << 10, 1 << 20)
    scaling("attributes on one tag", many_attributes, 500, 5000)
    scaling("nesting depth", deep_nesting, 100, 1000)
    scaling("inline elements on one line", long_line, 1000, 10000)


if __name__ == "__main__":
    main()
