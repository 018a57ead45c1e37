"""Mutation fuzzing of the parse tree's records under the sanitizer build, run by hand.

    PYTHONPATH=build/python/cpython /usr/bin/python3 tools/fuzz/fuzz_tree_records.py \\
        [--seconds N] [--seed N]

Builds tools/fuzz/fuzz_tree_records.cc against the libraries of build-asan/
(g++ with ASan and UBSan, as that build is made) and feeds it the mutations of
tools/fuzz/fuzz_templates.py (the same fragments, deletions and copied runs over
the parser's fixtures and a benchmark page), framed on its standard input. The
native side parses each text and copies, compares, walks and drops its tree; a
sanitizer report or a failed check ends the run with the last inputs written to
the current folder as records_fault_*.html.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build-asan")
LIBS = ["template_parser", "template_grammar", "expression_lang", "safe_eval", "python_syntax",
        "template_ast", "json", "common"]


def build():
    out = os.path.join(BUILD, "fuzz_tree_records")
    src = os.path.join(ROOT, "tools", "fuzz", "fuzz_tree_records.cc")
    libs = [os.path.join(BUILD, "src", name, "libzelvo_%s.a" % name) for name in LIBS]
    if os.path.exists(out) and all(os.path.getmtime(out) > os.path.getmtime(p) for p in libs + [src]):
        return out
    subprocess.run(["g++", "-std=c++20", "-O1", "-g", "-fsanitize=address,undefined",
                    "-fno-sanitize-recover=undefined", "-I" + os.path.join(ROOT, "src"), src, *libs,
                    "-licuuc", "-licui18n", "-licudata", "-lcrypto", "-o", out], check=True)
    return out


def main():
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("--seconds", type=float, default=60)
    args.add_argument("--seed", type=int, default=1)
    args.add_argument("--max-edits", type=int, default=8)
    opts = args.parse_args()
    exe = build()
    # The mutations of the template fuzzer; its module import needs a built module.
    sys.path.insert(0, os.path.join(ROOT, "tools", "fuzz"))
    import fuzz_templates  # noqa: E402

    rng = random.Random(opts.seed)
    seeds = fuzz_templates.seed_texts()
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:halt_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    proc = subprocess.Popen([exe], stdin=subprocess.PIPE, env=env)
    recent = []
    count = 0
    end = time.time() + opts.seconds
    try:
        while time.time() < end:
            text = fuzz_templates.mutate(rng, rng.choice(seeds), opts.max_edits)
            data = text.encode("utf-8", "surrogatepass")
            recent = (recent + [data])[-20:]
            proc.stdin.write(struct.pack("<I", len(data)) + data)
            count += 1
    except BrokenPipeError:
        pass
    try:
        proc.stdin.close()
    except BrokenPipeError:
        pass
    code = proc.wait()
    if code != 0:
        for i, data in enumerate(recent):
            with open("records_fault_%d.html" % i, "wb") as f:
                f.write(data)
        print("fault: exit status %d; last inputs written" % code)
        sys.exit(1)
    print("%d inputs in %.0f s, no fault" % (count, opts.seconds))


if __name__ == "__main__":
    main()
