"""Benchmark: parse_template on clauses and bindings of many names, which must
cost time in proportion to their length.

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_parser/bench_many_names.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_parser/bench_many_names.py

Each shape is parsed at 1x, 2x, 4x and 8x its base count of names (the 8x
texts are 0.4 to 1.3 MB); the table gives the seconds per parse and the ratio of
each time to the 1x time, which stays near the size ratio for a linear parse:
- `z-for` targets: `<z-for each="v0, v1, ..., vN in y">`
- `z-for` iterable: `<z-for each="v in [v0, ..., vN]">`
- `z-for` condition: targets v0..vN and a condition naming every one of them
- nested loops: two `<z-for>`s of N targets each, one inside the other
- `z-fill` fields: `<z-fill data="{ a0, ..., aN }">`

On a busy machine the wall-clock ratios wander with cache and memory effects;
the instructions of the native parse alone show the growth exactly:

    PYTHONPATH=build/python/cpython valgrind --tool=callgrind --collect-atstart=no \
        '--toggle-collect=*parse_template_ast*' /usr/bin/python3 \
        bench/template_parser/bench_many_names.py --once 'z-fill fields' 16000
"""
import os
import platform
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from timing import measure  # noqa: E402

BASE = 8000


def names(prefix, n):
    return ", ".join("%s%d" % (prefix, i) for i in range(n))


SHAPES = {
    "z-for targets": lambda n: '<z-for each="%s in y">x</z-for>' % names("v", n),
    "z-for iterable": lambda n: '<z-for each="v in [%s]">x</z-for>' % names("v", n),
    "z-for condition": lambda n: '<z-for each="%s in y if %s">x</z-for>' % (
        names("v", n), " and ".join("v%d" % i for i in range(n))),
    "nested loops": lambda n: '<z-for each="%s in y"><z-for each="%s in z">x</z-for></z-for>' % (
        names("a", n // 2), names("b", n // 2)),
    "z-fill fields": lambda n: '<z-card><z-fill name="a" data="{ %s }">x</z-fill></z-card>' % (
        names("a", n)),
}


def main():
    import _native

    parse = _native.template_parser.parse_template
    if len(sys.argv) == 4 and sys.argv[1] == "--once":
        parse(SHAPES[sys.argv[2]](int(sys.argv[3])))
        return
    print("interpreter:", platform.python_implementation(), platform.python_version())
    print("%-18s" % "shape" + "".join("%24s" % ("%dx" % k) for k in (1, 2, 4, 8)))
    for name, make in SHAPES.items():
        cells = []
        first = None
        for k in (1, 2, 4, 8):
            text = make(BASE * k)
            seconds = measure(parse, text, min_seconds=0.3)
            first = first or seconds
            cells.append("%8d B %7.4f s %4.1fx" % (len(text.encode()), seconds, seconds / first))
        print("%-18s" % name + "".join("%24s" % c for c in cells))


if __name__ == "__main__":
    main()
