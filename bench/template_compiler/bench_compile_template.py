"""Benchmark: parse_template + compile_template against Jinja2's compiler.

Run with the module built by scripts/test, under CPython (where Debian's
python3-jinja2 is importable) or PyPy (Zelvo alone):

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_compiler/bench_compile_template.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_compiler/bench_compile_template.py

For each size (1 KB to 1 MB) of the parse benchmark's corpus page it measures,
in the same process, the Zelvo page through `parse_template` and
`compile_template` (both, and compile alone on a parsed tree), and the same
content written for Jinja2 through `jinja2.Environment().compile(source,
raw=True)` (Jinja2's parse and code generation to Python source). Rates are MB
of template text per second; the ratio is Zelvo's parse+compile over Jinja2's,
the two timed side by side in alternating rounds (the best round of each), so
that a busy machine slows both alike.

When the build holds the native driver (build/bench/template_compiler/
bench_template_native; another build directory with ZELVO_BUILD_DIR), it also
prints the same rates without the interpreter, with the allocations of one
parse and one compile.

With `--fresh` every parse allocates its tree's blocks anew, as it did before
the module kept them from one parse to the next (the run deletes the
submodule's `_parse_memory`, and the native driver runs with `fresh`).
"""
import json
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "template_parser"))
sys.path.insert(0, os.path.join(HERE, ".."))

import corpus  # noqa: E402
from timing import measure, measure_pair  # noqa: E402

SIZES = [1 << 10, 10 << 10, 100 << 10, 1 << 20]


def main():
    import _native

    tp = _native.template_parser
    try:
        import jinja2
    except ImportError:
        jinja2 = None
    env = jinja2.Environment() if jinja2 else None
    fresh = "--fresh" in sys.argv[1:]
    if fresh:
        del tp._parse_memory

    print("interpreter:", platform.python_implementation(), platform.python_version(),
          "(fresh memory per parse)" if fresh else "")
    header = "%-8s %10s %16s %16s" % ("size", "bytes", "parse+compile", "compile only")
    if env:
        header += " %16s %8s" % ("jinja2 compile", "ratio")
    print(header)
    for size in SIZES:
        text = corpus.zelvo_page(size)
        nbytes = len(text.encode())
        tree = tp.parse_template(text)
        zelvo = lambda: tp.compile_template(tp.parse_template(text))  # noqa: E731
        if env:
            jtext = corpus.jinja_page(size)
            jbytes = len(jtext.encode())
            both, jinja = measure_pair(zelvo, lambda: env.compile(jtext, raw=True))
        else:
            both = measure(zelvo)
        alone = measure(lambda: tp.compile_template(tree))
        line = "%-8s %10d %11.2f MB/s %11.2f MB/s" % (
            "%d KB" % (size >> 10), nbytes, nbytes / both / 1e6, nbytes / alone / 1e6)
        if env:
            ratio = (nbytes / both) / (jbytes / jinja)
            line += " %11.2f MB/s %7.1fx" % (jbytes / jinja / 1e6, ratio)
        print(line)

    driver = os.path.join(os.environ.get("ZELVO_BUILD_DIR", os.path.join(ROOT, "build")),
                          "bench", "template_compiler", "bench_template_native")
    if not os.path.exists(driver):
        return
    print("native, no interpreter:")
    print("%-8s %16s %16s %16s %12s %12s" % ("size", "parse", "compile", "parse+compile",
                                            "allocs parse", "compile"))
    with tempfile.TemporaryDirectory() as tmp:
        for size in SIZES:
            path = os.path.join(tmp, "page.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(corpus.zelvo_page(size))
            rounds = str(max(5, (64 << 10) // size))
            args = [driver, path, rounds] + (["all", "fresh"] if fresh else [])
            out = json.loads(subprocess.run(args, check=True,
                                            stdout=subprocess.PIPE).stdout)
            print("%-8s %11.2f MB/s %11.2f MB/s %11.2f MB/s %12d %12d" % (
                "%d KB" % (size >> 10), out["parse_mb_s"], out["compile_mb_s"], out["both_mb_s"],
                out["parse_allocations"], out["compile_allocations"]))


if __name__ == "__main__":
    main()
