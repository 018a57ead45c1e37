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
