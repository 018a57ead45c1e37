"""Parsing speed of the Python front end against the reference parser.

Parses the expression corpus (every maximal expression of the standard
library's sources, see tests/python/python_syntax_corpus.py) with our parser
(parse_python_expression, run in-process by the build's python_syntax_dump
tool) and with CPython's ast.parse(mode="eval"), and prints expressions per
second for both. Run with CPython:

    /usr/bin/python3 bench/python_syntax/bench_python_syntax.py [--build build] [--rounds 5]
"""
import argparse
import ast
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import build_tools  # noqa: E402
import python_syntax_corpus as corpus  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    args = build_tools.parse_bench_args(parser, rounds=5)
    tool = build_tools.require_tool(corpus.find_dump_tool(), "python_syntax_dump")

    texts = corpus.stdlib_expressions()
    size = sum(len(t.encode("utf-8")) for t in texts)
    print(f"corpus: {len(texts)} expressions, {size / 1e6:.1f} MB")

    ours = corpus.run_bench(tool, texts, args.rounds)
    ours_rate = ours["per_second"]

    best = None
    for _ in range(max(1, args.rounds // 2)):
        start = time.perf_counter()
        for text in texts:
            ast.parse(text, mode="eval")
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    reference_rate = len(texts) / best

    print(f"ours (parse_python_expression): {ours_rate:12.0f} expressions/s")
    print(f"reference (ast.parse, eval):     {reference_rate:12.0f} expressions/s")
    print(f"ratio: {ours_rate / reference_rate:.1f}x")


if __name__ == "__main__":
    main()
