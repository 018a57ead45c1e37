"""Benchmark: canonical_json_and_revision against json.dumps + hashlib.sha256.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/client_graph/bench_canonical_json.py
    PYTHONPATH=build/python/pypy pypy3 bench/client_graph/bench_canonical_json.py

Both sides produce the same text for these values (sorted keys, compact
separators, no ASCII escaping) and hash it; the ratio is baseline time over
native time, so above 1 means the native function is faster. Each figure is
the best of 200 short batches, the two sides taken in turn, so that a busy
machine slows both alike.

The second part times text made of lone surrogates (as json.loads makes from
escaped ones) at 1x, 2x, 4x and 8x a base length, with both keys and values of
that kind; the "growth" column is the time over the 1x time, which stays near
the size factor when the cost is linear. Its baseline escapes everything
non-ASCII (ensure_ascii=True), which gives the same text for these values.
glibc's adaptive mmap and trim thresholds make single sizes of the output
buffer slow under CPython; for steady figures fix them:

    MALLOC_TRIM_THRESHOLD_=2000000000 MALLOC_MMAP_THRESHOLD_=2000000000 ...
"""
import hashlib
import json
import os
import platform
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import _native  # noqa: E402
from timing import measure  # noqa: E402

canonical_json_and_revision = _native.client_graph.canonical_json_and_revision


def small_value():
    return {"id": 42, "name": "Ada", "tags": ["a", "b"], "active": True, "parent": None}


def large_value():
    rows = []
    for i in range(2000):
        rows.append(
            {
                "id": i,
                "title": "Item %d – überschrift" % i,
                "props": {"k%02d" % k: k * i for k in range(8)},
                "flags": [True, False, None],
                "children": [{"n": j, "label": "c%d" % j} for j in range(3)],
            }
        )
    return {"rows": rows, "meta": {"count": len(rows), "version": "1.0"}}


def surrogate_value(n):
    lone = "\ud800" * n
    return {"\udc00" * (n // 8) + "b": lone, "\udc00" * (n // 8) + "a": [lone + "x", lone]}


def ascii_baseline(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    return text, hashlib.sha256(text.encode("utf-8")).hexdigest()


def baseline(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text, hashlib.sha256(text.encode("utf-8")).hexdigest()


def batch_loop():
    # A loop of its own for each function, so that PyPy's JIT compiles each
    # call site for the one function it calls.
    def run(fn, value, n):
        start = time.perf_counter()
        for _ in range(n):
            fn(value)
        return (time.perf_counter() - start) / n
    return run


def best_of_interleaved(base_fn, native_fn, value, rounds=200, batch_seconds=0.005):
    """Seconds per call of each function: the best of many short batches,
    taken in turn, so that both see the same moments of a loaded machine."""
    runs = [batch_loop(), batch_loop()]
    fns = [base_fn, native_fn]
    sizes = []
    for run, fn in zip(runs, fns):
        run(fn, value, 1)
        n = 1
        while run(fn, value, n) * n < batch_seconds:
            n *= 2
        run(fn, value, n * 20)  # warm-up (lets PyPy's JIT settle)
        sizes.append(n)
    best = [float("inf"), float("inf")]
    for _ in range(rounds):
        for i in (0, 1):
            best[i] = min(best[i], runs[i](fns[i], value, sizes[i]))
    return best[0], best[1]


def main():
    print("interpreter:", platform.python_implementation(), platform.python_version())
    for label, value in (("small", small_value()), ("large", large_value())):
        assert canonical_json_and_revision(value) == baseline(value)
        base, native = best_of_interleaved(baseline, canonical_json_and_revision, value)
        print(
            "%-6s native %10.2f us   json.dumps+sha256 %10.2f us   ratio %.2fx"
            % (label, native * 1e6, base * 1e6, base / native)
        )
    first = None
    for factor in (1, 2, 4, 8):
        value = surrogate_value(16000 * factor)
        assert canonical_json_and_revision(value) == ascii_baseline(value)
        # best of five: the growth column is a ratio of two timings
        native = min(measure(canonical_json_and_revision, value, min_seconds=0.1) for _ in range(5))
        base = min(measure(ascii_baseline, value, min_seconds=0.1) for _ in range(5))
        first = first or native
        print(
            "lone surrogates %dx (%7d chars) native %10.2f us   growth %5.2fx   json.dumps+sha256 %10.2f us"
            % (factor, 16000 * factor, native * 1e6, native / first, base * 1e6)
        )


if __name__ == "__main__":
    main()
