"""Formatting speed of the Python expression formatter against the reference
formatter.

Formats a deterministic sample of the expression corpus (the standard
library's expressions, tests/python/python_syntax_corpus.py) through the
template formatter's adapter (format_python_expression: parse, wrap, format
the wrapper module, cut out, re-parse and check; run in-process by the build's
python_format_tool), and in the same CPython run through Black 23.1's
black.format_str on the same wrapper modules (indent patched to 2 columns, as
in the differential test), and prints expressions per second for both. Run
with CPython (the only interpreter that can import Black here):

    /usr/bin/python3 bench/python_format/bench_python_format.py [--build build] [--count 5000] [--width 80]
"""
import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import build_tools  # noqa: E402
import python_format_oracle as oracle  # noqa: E402
import python_syntax_corpus as corpus  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--width", type=int, default=80)
    args = build_tools.parse_bench_args(parser, rounds=20)
    tool = build_tools.require_tool(build_tools.find_build_tool("src/python_format/python_format_tool"),
                                    "python_format_tool")

    texts = corpus.stdlib_expressions()
    texts = random.Random(7).sample(texts, min(args.count, len(texts)))
    print(f"sample: {len(texts)} expressions, width {args.width}")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input.rec")
        corpus.write_records(texts, path)
        out = subprocess.run([str(tool), "--bench", str(args.rounds), "--width", str(args.width), path],
                             check=True, stdout=subprocess.PIPE).stdout
    ours = json.loads(out)
    ours_rate = ours["expressions"] * ours["rounds"] / ours["seconds"]

    with tempfile.TemporaryDirectory() as root:
        oracle.patch_black(root)
        black = oracle.import_black(root)
        mode = black.Mode(line_length=args.width + 2, string_normalization=False,
                          target_versions={black.TargetVersion.PY310})
        modules = ["x((\n" + t + "\n))\n" for t in texts]
        start = time.perf_counter()
        for m in modules:
            black.format_str(m, mode=mode)
        reference_rate = len(modules) / (time.perf_counter() - start)

    print(f"ours (format_python_expression, native): {ours_rate:12.0f} expressions/s")
    print(f"reference (black.format_str, module):    {reference_rate:12.0f} expressions/s")
    print(f"ratio: {ours_rate / reference_rate:.0f}x")


if __name__ == "__main__":
    main()
