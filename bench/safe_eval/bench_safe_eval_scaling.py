"""How safe_eval's time and memory grow with its input.

Time: adversarial shapes at sizes 1x, 2x, 4x and 8x; the time per input byte
must stay flat (nothing quadratic). Peak memory: each large input, at 1x, 2x,
4x and 8x up to `--mb` megabytes, is rewritten in a fresh child process, which
reports the growth of its peak resident set (ru_maxrss) over the call against
the input's size; the rewrite of a name is some 13 times longer than the name
(of an attribute, 21 times), and the returned str must exist, so the growth is
also shown beyond the output (growth minus output, against the input).

Runs each interpreter it finds (PyPy and CPython) side by side:

    python3 bench/safe_eval/bench_safe_eval_scaling.py [--build build] [--mb 10] [--only memory]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))


def comprehension(n):
    return "[x0" + "".join(" for x%d in y%d" % (i, i) for i in range(n)) + "]"


def lambda_parameters(n):
    return "lambda " + ", ".join("a%d" % i for i in range(n)) + ": " + " + ".join("a%d" % i for i in range(0, n, 7)) + " + z"


def nested_scopes(n):
    # Comprehensions inside lambdas inside comprehensions, each binding names.
    inner = "v"
    for i in range(n // 4):
        inner = "[(lambda p%d: %s)(q) for q%d in r]" % (i, inner, i)
    return inner


def name_list(n):
    return "[" + ", ".join("n%d.a" % (i % 1000) for i in range(n)) + "]"


TIME_SHAPES = {
    "for clauses": (comprehension, 5000),
    "lambda parameters": (lambda_parameters, 5000),
    "nested scopes": (nested_scopes, 600),
    "attributes of names": (name_list, 20000),
}


def time_one(text):
    import _native

    fn = _native.safe_eval.safe_eval
    best = None
    for _ in range(3):
        start = time.perf_counter()
        try:
            fn(text)
        except SyntaxError:
            pass
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


MEMORY_SHAPES = {
    "list of numbers": lambda size: "[" + "1, " * (size // 3) + "]",
    "list of names": lambda size: "[" + "ab, " * (size // 4) + "]",
    "list of attributes": lambda size: "[" + "a.b, " * (size // 5) + "]",
    "string literals": lambda size: "[" + "'abcdefgh', " * (size // 12) + "]",
}


def memory_child(shape, size):
    import resource

    import _native

    text = MEMORY_SHAPES[shape](size)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    out = _native.safe_eval.safe_eval(text)
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"input": len(text), "output": len(out), "growth": (peak - before) * 1024,
                      "seconds": elapsed}))


def child(exe, moddir, *args):
    env = dict(os.environ, PYTHONPATH=str(moddir))
    out = subprocess.run([exe, __file__, "--child", *map(str, args)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1]}
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("ZELVO_BUILD_DIR", str(ROOT / "build")))
    parser.add_argument("--mb", type=int, default=10, help="size of the largest memory input")
    parser.add_argument("--only", choices=("time", "memory"))
    parser.add_argument("--child", nargs="+")
    args = parser.parse_args()
    if args.child:
        if args.child[0] == "time":
            shape, n = args.child[1], int(args.child[2])
            make = TIME_SHAPES[shape][0]
            text = make(n)
            print(json.dumps({"bytes": len(text), "seconds": time_one(text)}))
        else:
            memory_child(" ".join(args.child[1:-1]), int(args.child[-1]))
        return

    interpreters = []
    for name, exe in (("pypy", "pypy3"), ("cpython", "/usr/bin/python3")):
        moddir = pathlib.Path(args.build) / "python" / name
        if moddir.exists():
            interpreters.append((name, exe, moddir))

    if args.only != "memory":
        print_times(interpreters)
    if args.only != "time":
        print_memory(interpreters, args.mb)


def print_times(interpreters):
    print("time per input byte at 1x, 2x, 4x, 8x (flat is linear)")
    for shape, (_, base) in TIME_SHAPES.items():
        for name, exe, moddir in interpreters:
            rows = [child(exe, moddir, "time", shape, base * k) for k in (1, 2, 4, 8)]
            if any("error" in r for r in rows):
                print(f"  {shape:22} {name:8} failed: {rows}")
                continue
            per_byte = [r["seconds"] / r["bytes"] * 1e9 for r in rows]
            cells = "  ".join(f"{r['bytes'] / 1e3:7.0f} KB {r['seconds'] * 1e3:8.1f} ms" for r in rows)
            print(f"  {shape:22} {name:8} {cells}   ns/byte {per_byte[0]:.0f} -> {per_byte[-1]:.0f} "
                  f"(8x/1x {per_byte[-1] / per_byte[0]:.2f})")

def print_memory(interpreters, largest_mb):
    print("peak memory growth of one call at 1x, 2x, 4x, 8x (ru_maxrss in a fresh process)")
    for shape in MEMORY_SHAPES:
        for name, exe, moddir in interpreters:
            for k in (1, 2, 4, 8):
                size = largest_mb * 1000000 * k // 8
                r = child(exe, moddir, "memory", shape, size)
                if "error" in r:
                    print(f"  {shape:20} {name:8} {size / 1e6:6.2f} MB: {r['error']}")
                    continue
                beyond = r["growth"] - r["output"]
                print(f"  {shape:20} {name:8} {r['input'] / 1e6:6.2f} MB in, {r['output'] / 1e6:7.1f} MB out: "
                      f"peak +{r['growth'] / 1e6:7.1f} MB = {r['growth'] / r['input']:5.1f}x input, "
                      f"{beyond / r['input']:5.1f}x input beyond the output, {r['seconds']:.2f} s")


if __name__ == "__main__":
    main()
