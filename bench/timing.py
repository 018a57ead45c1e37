"""Timing shared by the Python benchmarks."""
import json
import os
import platform
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(fn, *args, min_seconds=0.5):
    """Seconds one call of fn(*args) takes, averaged over enough calls.

    One call runs first to warm up (and to let PyPy's JIT see the loop); the
    call count then doubles until a batch lasts at least min_seconds.
    """
    fn(*args)
    n = 1
    while True:
        start = time.perf_counter()
        for _ in range(n):
            fn(*args)
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / n
        n *= 2


def measure_pair(first, second, rounds=3, min_seconds=0.2):
    """Seconds one call of first() and of second() take, measured side by side.

    Both run once to warm up; then each round times a batch of first() calls
    and a batch of second() calls (each batch doubling its call count until it
    lasts min_seconds), so that both sides see the same machine load. The best
    round of each side is returned, as timeit advises for timings taken on a
    busy machine.
    """
    def batch(fn, n):
        start = time.perf_counter()
        for _ in range(n):
            fn()
        return time.perf_counter() - start

    best = [float("inf"), float("inf")]
    counts = [1, 1]
    for fn in (first, second):
        fn()
    for _ in range(rounds):
        for k, fn in enumerate((first, second)):
            while True:
                elapsed = batch(fn, counts[k])
                if elapsed >= min_seconds:
                    break
                counts[k] *= 2
            best[k] = min(best[k], elapsed / counts[k])
    return best[0], best[1]


def ns_per_item(fn, items, min_seconds=0.5):
    """Nanoseconds one call of fn(item) takes, averaged over a batch of items."""
    def batch():
        for item in items:
            fn(item)
    return measure(batch, min_seconds=min_seconds) * 1e9 / len(items)


def native_rows(driver, seconds):
    """The figures of a native benchmark driver, keyed by (locale, op).

    `driver` is its path below the build directory (build/, or ZELVO_BUILD_DIR);
    it is run with the seconds per case and prints one JSON object per line:
    {"locale": .., "op": .., "ns": ..}.
    """
    build = os.environ.get("ZELVO_BUILD_DIR", os.path.join(ROOT, "build"))
    exe = os.path.join(build, *driver.split("/"))
    out = subprocess.run([exe, str(seconds)], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        r = json.loads(line)
        rows[(r["locale"], r["op"])] = r["ns"]
    return rows


def native_beside_babel(driver, babel_rows, seconds):
    """The figures of the locale benchmarks, ours and Babel's, with the lines
    that open their tables printed: the interpreter, whether Babel is there,
    and the column heads. `babel_rows(seconds)` gives None without Babel."""
    print(f"{platform.python_implementation()} {platform.python_version()}")
    ours = native_rows(driver, seconds)
    theirs = babel_rows(seconds)
    if theirs is None:
        print("babel is not importable here: native figures only")
    print(f"{'locale':6} {'operation':15} {'zelvo ns':>9} {'babel ns':>9} {'icu ns':>8} {'x babel':>8} {'/ icu':>6}")
    return ours, theirs
