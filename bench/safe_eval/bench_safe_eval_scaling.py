"""How safe_eval's time and memory grow with its input.

Time: adversarial shapes at sizes 1x, 2x, 4x and 8x; the time per input byte
must stay flat (nothing quadratic). Peak memory: each large input, at 1x, 2x,
4x and 8x up to `--mb` megabytes, is rewritten in a fresh child process, which
reports the growth of its peak resident set over the call against the input's
size (after a collection, with the peak started afresh just before the call:
VmHWM after writing 5 to /proc/self/clear_refs; ru_maxrss where that is not
allowed), and what stays resident once the garbage is collected with the
returned str alive ("held", at the largest size); the rewrite of a name is
some 13 times longer than the name (of an attribute, 21 times), and the
returned str must exist, so the growth is also shown beyond the output
(growth minus output, against the input).

Memory shapes: lists, tuples, sets and dicts of numbers, lists of names (ASCII,
Latin-1, Cyrillic; sizes count characters, the native driver's bytes), of
attributes, of strings and of small lists, a call with many arguments, a long
chain of `+`, one long string, an f-string with many fields and a
comprehension with many clauses. The build's bench_safe_eval_memory driver,
when present, measures the same inputs without an interpreter ("native").

Runs each interpreter it finds (PyPy and CPython) side by side:

    python3 bench/safe_eval/bench_safe_eval_scaling.py [--build build] [--mb 10] [--only memory]
        [--shape "list of numbers" ...]

`--mb 80 --shape "list of numbers"` runs 10, 20, 40 and 80 MB.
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

from resident import reset_peak, status_kib  # noqa: E402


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


def repeat(item, size, head="[", tail="]"):
    """`head` + `item` repeated to about `size` bytes + `tail`."""
    return head + item * max(1, (size - len(head) - len(tail)) // len(item)) + tail


def fstring_fields(size):
    # One f-string whose fields are names: `f"{a0} {a1} ..."`.
    parts, n, i = [], 3, 0
    while n < size:
        field = "{a%d} " % (i % 1000)
        parts.append(field)
        n += len(field)
        i += 1
    return 'f"' + "".join(parts) + '"'


def comprehension_clauses(size):
    # `[x for x in y if x for x in y if x ...]`: one comprehension, many clauses.
    return repeat(" for x in y if x", size, "[x", "]")


MEMORY_SHAPES = {
    "list of numbers": lambda size: repeat("1, ", size),
    "tuple of numbers": lambda size: repeat("1, ", size, "(", ")"),
    "set of numbers": lambda size: repeat("1, ", size, "{", "}"),
    "dict of numbers": lambda size: repeat("1: 2, ", size, "{", "}"),
    "list of names": lambda size: repeat("ab, ", size),
    # The rewrite holds other characters than ASCII: one of Latin-1, one
    # above it (the str's kind on CPython; on PyPy a native copy of that kind).
    "list of Latin-1 names": lambda size: repeat("a\u00e9, ", size),
    "list of Cyrillic names": lambda size: repeat("\u0436\u044b, ", size),
    "list of attributes": lambda size: repeat("a.b, ", size),
    "string literals": lambda size: repeat("'abcdefgh', ", size),
    "nested small lists": lambda size: repeat("[1, 2], ", size),
    "call arguments": lambda size: repeat("1, ", size, "f(", ")"),
    "chain of +": lambda size: repeat("1 + ", size, "", "1"),
    "long string": lambda size: repeat("abcdefgh", size, "'", "'"),
    "f-string fields": fstring_fields,
    "comprehension clauses": comprehension_clauses,
}

def memory_child(shape, size):
    import gc
    import resource

    import _native

    text = MEMORY_SHAPES[shape](size)
    # What making the input left behind (PyPy's collector frees it late) is
    # not the call's: it goes first, and the peak of the process so far too,
    # so that the growth is that of the call over the memory in use before it.
    gc.collect()
    fresh = reset_peak()
    before = status_kib("VmRSS") if fresh else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    out = _native.safe_eval.safe_eval(text)
    elapsed = time.perf_counter() - start
    peak = status_kib("VmHWM") if fresh else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # What the call leaves behind with its result alive, once the garbage is
    # collected (PyPy's native copies of a str live as long as the str).
    gc.collect()
    held = status_kib("VmRSS") if fresh else None
    print(json.dumps({"input": len(text), "output": len(out), "growth": (peak - before) * 1024,
                      "held": None if held is None else (held - before) * 1024, "seconds": elapsed}))


def child(exe, moddir, *args):
    env = dict(os.environ, PYTHONPATH=str(moddir))
    out = subprocess.run([exe, __file__, "--child", *map(str, args)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1][:100]}
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("ZELVO_BUILD_DIR", str(ROOT / "build")))
    parser.add_argument("--mb", type=int, default=10, help="size of the largest memory input")
    parser.add_argument("--only", choices=("time", "memory"))
    parser.add_argument("--shape", action="append", choices=sorted(MEMORY_SHAPES),
                        help="memory shapes to run (default: all)")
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
        if any(moddir.glob("_native*")):
            interpreters.append((name, exe, moddir))

    if args.only != "memory":
        print_times(interpreters)
    if args.only != "time":
        driver = pathlib.Path(args.build) / "bench" / "safe_eval" / "bench_safe_eval_memory"
        print_memory(interpreters, args.mb, args.shape or list(MEMORY_SHAPES), driver)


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

def native_memory(driver, shape, size):
    import tempfile

    text = MEMORY_SHAPES[shape](size)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".py") as f:
        f.write(text)
        f.flush()
        out = subprocess.run([str(driver), f.name], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1][:100]}
    return json.loads(out.stdout)


def print_memory(interpreters, largest_mb, shapes, driver):
    print(f"peak memory growth of one call at 1x, 2x, 4x, 8x of {largest_mb / 8:g} MB, as multiples of the "
          "input (peak resident set over the call, in a fresh process); 'beyond' subtracts the returned text, "
          "which must exist")
    runners = [(name, lambda shape, size, exe=exe, moddir=moddir: child(exe, moddir, "memory", shape, size))
               for name, exe, moddir in interpreters]
    if driver.exists():
        runners.append(("native", lambda shape, size: native_memory(driver, shape, size)))
    for shape in shapes:
        for name, run in runners:
            rows = [run(shape, largest_mb * 1000000 * k // 8) for k in (1, 2, 4, 8)]
            errors = [r["error"] for r in rows if "error" in r]
            if errors:
                print(f"  {shape:22} {name:8} failed: {errors[0]}")
                continue
            peak = " ".join(f"{r['growth'] / r['input']:5.1f}" for r in rows)
            beyond = " ".join(f"{(r['growth'] - r['output']) / r['input']:5.1f}" for r in rows)
            out = rows[-1]["output"] / rows[-1]["input"]
            rate = " ".join(f"{r['seconds'] / r['input'] * 1e9:4.0f}" for r in rows if "seconds" in r)
            held = rows[-1].get("held")
            print(f"  {shape:22} {name:8} output {out:4.1f}x  peak {peak}  beyond {beyond}"
                  + (f"  held {held / rows[-1]['input']:5.1f}" if held is not None else "")
                  + (f"  ns/byte {rate}" if rate else ""))


if __name__ == "__main__":
    main()
