"""Benchmark: parse_template over a realistic corpus, against Jinja2's parser.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_parser/bench_parse_template.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_parser/bench_parse_template.py

For each size (1 KB to 1 MB) it parses the same page content written in Zelvo's
syntax with `parse_template` and, where Jinja2 is importable (Debian's
python3-jinja2 under CPython), written in Jinja2's syntax with
`jinja2.Environment().parse`, and prints the throughput of both in MB/s (bytes of
template text per second) and their ratio. The two sides are timed in three
rounds in turn, and each keeps its best round, so that both see the same
machine (rates on a shared machine drift by up to 2x over minutes). Every parse builds the whole tree:
for parse_template the validated `Template` object, for Jinja2 its node tree.
Under PyPy each line also gives the share of parse_template's timing that
PyPy spent in its collector (`gc.get_stats().total_gc_time`): the major
collections paced by the native memory that the trees report. Last it reports
the peak memory of one parse of the 1 MB template (the growth of
the process's peak resident set, measured in a fresh child process), and the
peak resident set of a fresh process after 30 parses of it (where a collector
that frees dead trees late lets them pile up, as PyPy's would without being
told how much native memory a tree holds).

With `--fresh` every parse_template allocates its tree's blocks anew, as it did
before the module kept them from one parse to the next (the run deletes the
submodule's `_parse_memory` first), for a comparison of the two in turn.
"""
import gc
import os
import platform
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import corpus  # noqa: E402
from timing import measure, measure_pair  # noqa: E402

SIZES = [1 << 10, 10 << 10, 100 << 10, 1 << 20]


def parsers():
    import _native

    found = {"parse_template": _native.template_parser.parse_template}
    try:
        import jinja2
    except ImportError:
        return found
    env = jinja2.Environment()
    found["jinja2"] = env.parse
    return found


def source_for(name, size):
    return corpus.jinja_page(size) if name == "jinja2" else corpus.zelvo_page(size)


def collector_ms():
    """PyPy's time spent in its collector so far, in ms (None elsewhere)."""
    if platform.python_implementation() != "PyPy":
        return None
    return gc.get_stats().total_gc_time


def peak_rss_kib():
    # The process's own high-water mark (VmHWM starts afresh at exec, unlike
    # ru_maxrss, which a child inherits from its parent on Linux).
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def peak_memory(name):
    """The growth of the peak resident set over one parse of the 1 MB page, in MiB."""
    text = source_for(name, SIZES[-1])
    fn = parsers()[name]
    before = peak_rss_kib()
    tree = fn(text)
    after = peak_rss_kib()
    del tree
    return (after - before) / 1024.0


def peak_after_many(name, count=30):
    """The peak resident set after `count` parses of the 1 MB page, in MiB."""
    text = source_for(name, SIZES[-1])
    fn = parsers()[name]
    for _ in range(count):
        tree = fn(text)
    del tree
    return peak_rss_kib() / 1024.0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--peak":
        print("%.1f" % peak_memory(sys.argv[2]))
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--peak-many":
        print("%.1f" % peak_after_many(sys.argv[2]))
        return
    if "--fresh" in sys.argv[1:]:
        import _native

        del _native.template_parser._parse_memory
    print("interpreter:", platform.python_implementation(), platform.python_version(),
          "(fresh memory per parse)" if "--fresh" in sys.argv[1:] else "")
    found = parsers()
    names = list(found)
    print("%-10s" % "size" + "".join("%38s" % n for n in names) + ("%10s" % "ratio" if len(names) > 1 else ""))
    for size in SIZES:
        texts = [source_for(name, size) for name in names]
        if len(names) > 1:
            # Rounds of the two sides in turn, the best of each: both see the
            # same machine (this VM's rates drift by up to 2x over minutes).
            timings = measure_pair(lambda: found[names[0]](texts[0]),
                                   lambda: found[names[1]](texts[1]), rounds=3, min_seconds=0.3)
        else:
            timings = [measure(found[names[0]], texts[0])]
        gc_share = None
        if collector_ms() is not None:
            # The collector's share of parse_template's own timing, alone.
            gc_before, wall_before = collector_ms(), time.perf_counter()
            measure(found[names[0]], texts[0], min_seconds=0.3)
            gc_share = (collector_ms() - gc_before) / 1e3 / (time.perf_counter() - wall_before)
        rates = []
        cells = []
        for text, seconds in zip(texts, timings):
            rate = len(text.encode()) / seconds / 1e6
            rates.append(rate)
            cells.append("%9d B %8.2f MB/s %6.0f us" % (len(text.encode()), rate, seconds * 1e6))
        line = "%-10s" % ("%d KB" % (size >> 10)) + "".join("%38s" % c for c in cells)
        if len(rates) > 1:
            line += "%9.1fx" % (rates[0] / rates[1])
        if gc_share is not None:
            line += "   collector %4.1f%%" % (100 * gc_share)
        print(line)
    for name in names:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak", name],
                             capture_output=True, text=True, check=True)
        print("peak memory, one parse of the 1 MB page, %s: %s MiB" % (name, out.stdout.strip()))
    for name in names:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak-many", name],
                             capture_output=True, text=True, check=True)
        print("peak resident set after 30 parses of the 1 MB page, %s: %s MiB" % (
            name, out.stdout.strip()))


if __name__ == "__main__":
    main()
