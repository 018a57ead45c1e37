"""Benchmark: Journal.retire_output against the same retirement written plainly
in Python (tests/python/ownership_reference.py) over the same rows.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/ownership/bench_retire_output.py
    PYTHONPATH=build/python/pypy pypy3 bench/ownership/bench_retire_output.py

The owner graph is a component tree of n renders (each owned by its parent's
output), with n captures, n links, n/2 logical fills and n slot regions
(nested in runs of eight, some captured by newer renders); the retiring output
owns about a quarter of it. Both sides retire the same output from the same
rows and check that they agree; each call converts all rows, as the method
does. Every later call repeats the retirement on the changed rows, which
costs the same. The two sides are timed in alternating rounds (three unless
`--rounds N` comes first) and the best round of each is kept, so both see the
same machine load. Printed: time per call, cost per row (all rows of the
journal and the four tables), and the ratio Python time / native time.
"""
import os
import platform
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "python"))

import _native  # noqa: E402
import ownership_reference  # noqa: E402
from timing import measure_pair  # noqa: E402

Journal = _native.ownership.Journal
RecordTable = _native.ownership.RecordTable
STATES = ("captured", "retired", "queue_retired", "queue_failed", "region_retired")


def as_tuple(*fields):
    return fields


def build(n):
    rel = ["r%d" % i for i in range(n)]
    parent = lambda i: (i - 1) // 4 if i else 0  # noqa: E731
    invocations = [
        (i, i, rel[parent(i)], None, None, None, "cls", None, None, rel[i],
         i if i % 3 == 0 else None, None, (), "active")
        for i in range(n)
    ]
    queue_states = ["queue_failed" if i % 5 == 0 else "enqueued" for i in range(n)]
    captures = [(i, rel[i], "value%d" % i, None, None, rel[parent(i)], None, "active")
                for i in range(n)]
    links = [(i, i, rel[parent(i)], rel[i], "active") for i in range(n)]
    fills = [(j, j, None, "slot", None, rel[j], None, None, None, rel[(2 * j + 1) % n], None,
              None, "active") for j in range(n // 2)]
    limit = n - n // 10  # the newest tenth stays
    regions = [(i, i, i // 2, rel[i], None, None, None, i - 1 if i % 8 else None, None, None,
                "captured" if i % 2 else "done") for i in range(n)]
    inputs = ("r1", limit, {"r%d" % (n - 1 - k) for k in range(10)}, {"r2"}, {3})
    return invocations, queue_states, (captures, links, fills, regions), inputs


def native_world(invocations, queue_states, tables):
    journal = Journal(as_tuple, as_tuple, "active", "enqueued", "rendered")
    for n, inv in enumerate(invocations):
        journal.capture(inv[:12], n)
        journal.set_invocation(n, inv)
        journal.settle(n, None, queue_states[n])
    native_tables = tuple(RecordTable(as_tuple, w) for w in (8, 5, 13, 11))
    for table, rows in zip(native_tables, tables):
        for row in rows:
            table.append_values(row)
    return journal, native_tables


def main():
    print("interpreter:", platform.python_implementation(), platform.python_version())
    args = sys.argv[1:]
    rounds = 3
    if args[:1] == ["--rounds"]:
        rounds, args = int(args[1]), args[2:]
    sizes = [int(a) for a in args] or [1000, 10000, 100000, 1000000]
    for n in sizes:
        invocations, queue_states, tables, inputs = build(n)
        journal, native_tables = native_world(invocations, queue_states, tables)
        py_inv = [list(v) for v in invocations]
        py_queues = [[k, None, None, s] for k, s in enumerate(queue_states)]
        py_tables = [[list(r) for r in t] for t in tables]
        del invocations, tables
        rows = len(py_inv) + sum(len(t) for t in py_tables)

        def native():
            return journal.retire_output(native_tables, inputs, 0, STATES)

        def python():
            return ownership_reference.retire_output(
                py_inv, py_queues, py_tables, inputs, 0, STATES, "active")

        first = native()
        assert first == python(), "native and Python retirements disagree"
        t_native, t_python = measure_pair(native, python, rounds=rounds)
        print("rows %9d  retired invocations %7d  native %9.2f ms (%6.1f ns/row)"
              "   python %9.2f ms (%7.1f ns/row)   ratio %.1fx" % (
                  rows, sum(1 for v in journal.invocations() if v[13] == "retired"),
                  t_native * 1e3, t_native / rows * 1e9, t_python * 1e3,
                  t_python / rows * 1e9, t_python / t_native))
        del journal, native_tables, py_inv, py_queues, py_tables


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print("total %.1f s" % (time.perf_counter() - started))
