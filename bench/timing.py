"""Timing shared by the Python benchmarks."""
import time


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
