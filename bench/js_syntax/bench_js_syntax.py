"""Speed of the JavaScript front end against acorn, meriyah and acorn +
eslint-scope, in one run.

Corpus: the module files under tests/node/node_modules that acorn parses as
modules (the differential test's corpus). Our side runs in-process in the
build's js_syntax_dump tool (parse only, then parse plus semantic model); the
peers run under node (tests/node, installed by scripts/bootstrap), each after
a warm-up round. Prints MB/s for each and the ratios that the goals name
(parse: ours over meriyah; analysis: ours over acorn + eslint-scope).

    python3 bench/js_syntax/bench_js_syntax.py [--build build] [--rounds 5]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import build_tools  # noqa: E402
import test_js_syntax_oracle as oracle  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    args = build_tools.parse_bench_args(parser, rounds=5)
    tool = oracle.find_dump_tool()
    if tool is None or oracle.NODE is None:
        sys.exit("js_syntax_dump and node (with tests/node/node_modules) are needed")

    listing = subprocess.run([oracle.NODE, str(oracle.NODE_DIR / "js_oracle.js"), "--list",
                              str(oracle.NODE_DIR / "node_modules")], check=True, capture_output=True)
    files = [pathlib.Path(p).read_bytes() for p in listing.stdout.decode().split("\n") if p]
    sources = [s for s, r in zip(files, oracle.theirs(files)) if r["ok"]]
    size = sum(map(len, sources))
    print(f"corpus: {len(sources)} modules, {size / 1e6:.2f} MB, {args.rounds} rounds")

    records = oracle._records(sources)
    try:
        def ours(mode):
            subprocess.run([str(tool), "--bench", mode, "1", records], check=True, capture_output=True)
            out = subprocess.run([str(tool), "--bench", mode, str(args.rounds), records],
                                 check=True, capture_output=True).stdout
            r = json.loads(out)
            assert r["failed"] == 0, r
            return r["seconds"]
        parse_s = ours("parse")
        analyze_s = ours("analyze")
        peers = json.loads(subprocess.run([oracle.NODE, str(pathlib.Path(__file__).with_name("bench_peers.js")),
                                           str(args.rounds), records], check=True, capture_output=True).stdout)
    finally:
        os.unlink(records)

    total = size * args.rounds / 1e6
    rate = {"ours parse": total / parse_s, "ours parse + scopes": total / analyze_s,
            "acorn": total / peers["acorn"], "meriyah": total / peers["meriyah"],
            "acorn + eslint-scope": total / peers["acorn_eslint_scope"]}
    for name, r in rate.items():
        print(f"{name:24s} {r:8.1f} MB/s")
    print(f"parse: {rate['ours parse'] / rate['meriyah']:.1f}x meriyah (goal 3x); "
          f"analysis: {rate['ours parse + scopes'] / rate['acorn + eslint-scope']:.1f}x acorn + eslint-scope (goal 10x)")


if __name__ == "__main__":
    main()
