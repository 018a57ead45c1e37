"""The training run of the profile-guided build (see scripts/test).

Run with an instrumented module on PYTHONPATH. It does the work whose code
the profile lays out, each part about as often per byte as a server would:
parses and compiles of the benchmarks' realistic pages of 1 KB to 1 MB,
formats of the formatter benchmark's messy pages, and the sandbox's rewrite
of the expressions of its corpus. A few seconds.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
for folder in ("bench/template_format", "bench/template_parser", "bench", "tests/python"):
    sys.path.insert(0, os.path.join(ROOT, folder))

import corpus  # noqa: E402
import _native  # noqa: E402
from bench_format_template import messy_page  # noqa: E402
from safe_eval_corpus import EXPRESSIONS, REWRITE_ONLY  # noqa: E402

tp = _native.template_parser
for size, rounds in [(1 << 10, 3000), (10 << 10, 300), (100 << 10, 30), (1 << 20, 3)]:
    text = corpus.zelvo_page(size)
    for _ in range(rounds):
        tp.compile_template(tp.parse_template(text))

fmt = _native.template_formatter.format_template
for size, rounds in [(1 << 10, 200), (10 << 10, 20), (100 << 10, 2)]:
    page = messy_page(size)
    for _ in range(rounds):
        fmt(page)

safe_eval = _native.safe_eval.safe_eval
for _ in range(50):
    for source in EXPRESSIONS + REWRITE_ONLY:
        try:
            safe_eval(source)
        except (SyntaxError, ValueError):
            pass
