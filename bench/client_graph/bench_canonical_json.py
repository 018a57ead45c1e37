"""Benchmark: canonical_json_and_revision against json.dumps + hashlib.sha256.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/client_graph/bench_canonical_json.py
    PYTHONPATH=build/python/pypy pypy3 bench/client_graph/bench_canonical_json.py

Both sides produce the same text for these values (sorted keys, compact
separators, no ASCII escaping) and hash it; the ratio is baseline time over
native time, so above 1 means the native function is faster.
"""
import hashlib
import json
import os
import platform
import sys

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


def baseline(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text, hashlib.sha256(text.encode("utf-8")).hexdigest()


def main():
    print("interpreter:", platform.python_implementation(), platform.python_version())
    for label, value in (("small", small_value()), ("large", large_value())):
        assert canonical_json_and_revision(value) == baseline(value)
        for _ in range(3):  # warm-up (lets PyPy's JIT settle)
            measure(baseline, value, min_seconds=0.2)
            measure(canonical_json_and_revision, value, min_seconds=0.2)
        base = measure(baseline, value)
        native = measure(canonical_json_and_revision, value)
        print(
            "%-6s native %10.2f us   json.dumps+sha256 %10.2f us   ratio %.2fx"
            % (label, native * 1e6, base * 1e6, base / native)
        )


if __name__ == "__main__":
    main()
