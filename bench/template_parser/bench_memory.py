"""Benchmark: the memory of parse_template and compile_template.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_parser/bench_memory.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_parser/bench_memory.py

Every figure comes from a fresh child process, so that one measurement does not
inherit the heap of another.

  small N MB    a page of N MB made of small elements (short texts, expressions,
                tags with an attribute or two, a loop now and then), the
                realistic shape that costs the most memory per byte of source;
  tiny 5 MB     `<p>x</p>` repeated: the smallest element with a body and
                a text in it;
  empty 5 MB    `<i></i>` repeated, an element without a body's content;
  void 5 MB     `<br>` repeated, a void element: 4 bytes of source each, the
                largest tree for its source there is
  corpus 1 MB   the realistic page of the parse benchmark.

For each it prints, in MiB and as a multiple of the input's size:
  parse peak      the growth of the peak resident set over one parse;
  retained        the growth of the resident set while the tree is alive;
  compile peak    the growth of the peak over parse + compile_template;
  compile own     the growth of the peak over compile_template alone, from the
                  memory in use just before it (the tree alive; after a
                  collection, the peak started afresh by writing 5 to
                  /proc/self/clear_refs), which is what the compile adds;
  source          the size of the compiled source against the input's.
Beside it, under CPython where Jinja2 is importable, the peak of one
`jinja2.Environment().parse` of the same content written for Jinja2.

  deep N        N nested elements, each with two expressions of its own: the
                used-variable lists of the levels share their tokens, so the
                tree grows with N, not with N squared;
  corpus 10 MB  a template of 10 MB (compile_template's largest case).

Last, the resident set after one parse, read of `elements` and compile of a
64 KB page (the interpreter's own baseline); after a long loop of 64 KB parses,
reads of `elements` (and of the bodies of their nodes, their attributes and used
variables) and compiles; after 200 reads of `elements` on one 64 KB tree of
small elements and on one of the corpus page; and the peak over 300 parses of a
1 MB page of plain text (a tree of one element that holds a megabyte). Under PyPy these show whether the
collector is told about the native memory that the objects handed out hold. The
loop is run under both interpreters where the other one's module is built
(build/python/pypy and build/python/cpython beside the one imported), and its
growth over the baseline is printed for both, with their ratio. The baseline
of that figure is a process that made one tree and still holds it, so on
CPython the growth is about one tree (two are alive while the next parse runs),
and on PyPy it is the garbage its collector lets build besides; the same loop is then also measured in one process, from before its first parse,
sampling the resident set after every iteration (the largest growth and the
mean over the last 50 iterations), under both interpreters, and once more
without the getter reads (parse and compile alone), which shows how much of
PyPy's growth is the trees waiting for its collector and how much the objects
that the getters hand out, and with the loop's body in a function, so that
nothing it made outlives an iteration (CPython then frees every tree before
the next parse). Each of these is also split at the first iteration: the
growth it leaves (the memory kept between calls, the first tree, the
interpreter's first-call costs) and the largest growth past it, which is what
piles up while the loop runs. Beside each, the time of an iteration and the
collector's part of it (PyPy's minor collections and the steps of its major
ones, from `gc.hooks`): the getters' reports pace those, trading collector
time for the memory above.

With `--fresh` every child runs without the memory that the module keeps from
one call to the next (it deletes the submodule's `_parse_memory`), as the
module ran before it kept any.
"""
import gc
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import corpus  # noqa: E402
from resident import reset_peak, status_kib  # noqa: E402


def small_page(size, z=True):
    """Small elements, `size` bytes or a little more."""
    parts = []
    n = 0
    i = 0
    while n < size:
        if z:
            if i % 10 == 9:
                s = '<ul><li z-for="x in xs_%d">{{ x }}</li></ul>\n' % i
            else:
                s = ('<p class="c%d">hi {{ name_%d }}</p><b>x</b>\n' % (i % 7, i % 50))
        else:
            if i % 10 == 9:
                s = "<ul>{%% for x in xs_%d %%}<li>{{ x }}</li>{%% endfor %%}</ul>\n" % i
            else:
                s = '<p class="c%d">hi {{ name_%d }}</p><b>x</b>\n' % (i % 7, i % 50)
        parts.append(s)
        n += len(s)
        i += 1
    return "".join(parts)


def deep_page(levels, z=True):
    """`levels` nested elements, each with an expression before and after the next."""
    if z:
        return "".join('<div class="c">{{ a%d }}' % i for i in range(levels)) + "".join(
            "{{ b%d }}</div>" % i for i in reversed(range(levels)))
    return "".join('<div class="c">{{ a%d }}' % i for i in range(levels)) + "".join(
        "{{ b%d }}</div>" % i for i in reversed(range(levels)))


def page(kind, size, z=True):
    if kind == "tiny":
        return "<p>x</p>" * (size // 8)
    if kind == "empty":
        return "<i></i>" * (size // 7)
    if kind == "void":
        return "<br>" * (size // 4)
    if kind == "small":
        return small_page(size, z)
    if kind == "deep":
        return deep_page(size, z)
    return corpus.zelvo_page(size) if z else corpus.jinja_page(size)


def child(what, kind, size):
    size = int(size)
    if what == "jinja":
        import jinja2

        text = page(kind, size, z=False)
        env = jinja2.Environment()
        gc.collect()
        before = status_kib("VmHWM")
        tree = env.parse(text)
        peak = status_kib("VmHWM") - before
        del tree
        print("%d %d" % (len(text.encode()), peak))
        return
    tp = template_parser()
    text = page(kind, size)
    gc.collect()
    rss0 = status_kib("VmRSS")
    hwm0 = status_kib("VmHWM")
    tree = tp.parse_template(text)
    parse_peak = status_kib("VmHWM") - hwm0
    retained = status_kib("VmRSS") - rss0
    # The compile's own growth: over the memory in use just before it (the
    # tree alive, what the parse left for the collector gone), with the peak
    # started afresh there.
    parse_hwm = status_kib("VmHWM")
    gc.collect()
    fresh = reset_peak()
    rss1 = status_kib("VmRSS")
    out = tp.compile_template(tree)
    compile_hwm = status_kib("VmHWM")
    compile_peak = max(parse_hwm, compile_hwm) - hwm0
    compile_own = compile_hwm - rss1 if fresh else -1
    source = len(out)
    del out, tree
    print("%d %d %d %d %d %d" % (len(text.encode()), parse_peak, retained, compile_peak,
                                 compile_own, source))


def one_iteration(tp, text):
    """The loop's body as a function: what it made dies when it returns, as
    in a server's handler (under CPython no tree is left between iterations)."""
    tree = tp.parse_template(text)
    for _ in range(3):
        elements = tree.elements
    for e in elements:
        if isinstance(e, tp.TemplateElement.Node):
            n = e._0
            n.start_tag.attrs
            n.used_variables
            if isinstance(n, tp.Node.WithBody):
                n.body.elements
                n.body.used_variables
    tree.used_variables
    tp.compile_template(tree)


class CollectorTime:
    """The time PyPy's collector takes (its minor collections and the steps of
    its major ones, from `gc.hooks`); always 0 elsewhere."""

    def __init__(self):
        self.seconds = 0.0
        hooks = getattr(gc, "hooks", None)
        if hooks is not None:
            hooks.on_gc_minor = self.add
            hooks.on_gc_collect_step = self.add

    def add(self, stats):
        self.seconds += stats.duration


def template_parser():
    """The submodule; with ZELVO_BENCH_FRESH_MEMORY=1 (set by `--fresh`) without
    the memory that it keeps from one call to the next."""
    import _native

    tp = _native.template_parser
    if os.environ.get("ZELVO_BENCH_FRESH_MEMORY") == "1" and hasattr(tp, "_parse_memory"):
        del tp._parse_memory
    return tp


def loop(what):
    tp = template_parser()
    if what == "text":
        # Few elements and much text: a tree whose size is not in its count
        # of elements, which the collector must be told all the same.
        text = "x" * (1 << 20)
        for _ in range(300):
            tree = tp.parse_template(text)
        print(status_kib("VmHWM"))
        return
    text = page("corpus" if what == "corpus-elements" else "small", 64 << 10)
    if what == "base":
        tree = tp.parse_template(text)
        elements = tree.elements
        tp.compile_template(tree)
    elif what.endswith("elements"):
        tree = tp.parse_template(text)
        for _ in range(200):
            elements = tree.elements
        del elements
    elif what == "trace-function":
        gc.collect()
        base = status_kib("VmRSS")
        samples = []
        collector = CollectorTime()
        start = time.perf_counter()
        for _ in range(100):
            one_iteration(tp, text)
            samples.append(status_kib("VmRSS") - base)
        elapsed = time.perf_counter() - start
        half = samples[len(samples) // 2:]
        print(max(samples), sum(half) // len(half), samples[0], int(elapsed * 1e4),
              int(collector.seconds * 1e4))
        return
    elif what in ("trace", "trace-no-reads"):
        # In one process: the resident set before the first parse (the module
        # imported, the page built, a full collection), then after every
        # iteration of the same loop; the growth's largest value and its mean
        # over the second half, where both interpreters are in their steady
        # state (PyPy's collector frees in a sawtooth, CPython frees at once).
        gc.collect()
        base = status_kib("VmRSS")
        samples = []
        # (the loop body is the one below, written out again so that the
        # same variables keep the same objects alive between iterations)
        # "trace-no-reads" leaves out the getter reads: what the trees and
        # compiles alone cost, beside what the getters' objects add.
        reads = what == "trace"
        collector = CollectorTime()
        start = time.perf_counter()
        for _ in range(100):
            tree = tp.parse_template(text)
            if reads:
                for _ in range(3):
                    elements = tree.elements
                for e in elements:
                    if isinstance(e, tp.TemplateElement.Node):
                        n = e._0
                        n.start_tag.attrs
                        n.used_variables
                        if isinstance(n, tp.Node.WithBody):
                            n.body.elements
                            n.body.used_variables
                tree.used_variables
            tp.compile_template(tree)
            samples.append(status_kib("VmRSS") - base)
        elapsed = time.perf_counter() - start
        half = samples[len(samples) // 2:]
        print(max(samples), sum(half) // len(half), samples[0], int(elapsed * 1e4),
              int(collector.seconds * 1e4))
        return
    else:
        for _ in range(100):
            tree = tp.parse_template(text)
            for _ in range(3):
                elements = tree.elements
            for e in elements:
                if isinstance(e, tp.TemplateElement.Node):
                    n = e._0
                    n.start_tag.attrs
                    n.used_variables
                    if isinstance(n, tp.Node.WithBody):
                        n.body.elements
                        n.body.used_variables
            tree.used_variables
            tp.compile_template(tree)
    print(status_kib("VmRSS"))


def run(*args):
    out = subprocess.run([sys.executable, os.path.abspath(__file__)] + [str(a) for a in args],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return out.stdout.split()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--loop":
        loop(sys.argv[2])
        return
    if "--fresh" in sys.argv[1:]:
        os.environ["ZELVO_BENCH_FRESH_MEMORY"] = "1"
    print("interpreter:", platform.python_implementation(), platform.python_version(),
          "(fresh memory per call)" if "--fresh" in sys.argv[1:] else "")
    try:
        import jinja2  # noqa: F401
        have_jinja = True
    except ImportError:
        have_jinja = False
    print("%-12s %9s %20s %20s %20s %20s %7s %14s" % (
        "page", "bytes", "parse peak", "retained", "compile peak", "compile own", "source",
        "jinja2 peak"))
    for kind, size in (("small", 1 << 20), ("small", 5 << 20), ("tiny", 5 << 20),
                       ("empty", 5 << 20), ("void", 5 << 20), ("corpus", 1 << 20),
                       ("corpus", 10 << 20), ("deep", 250), ("deep", 1000)):
        r = run("--child", "zelvo", kind, size)
        if r is None:
            print("%-12s failed" % kind)
            continue
        n, peak, kept, cpeak, cown, source = (int(x) for x in r)
        mib = n / (1 << 20)

        def cell(kib):
            return "%7.1f MiB %5.1fx" % (kib / 1024, kib * 1024 / n)

        jcell = ""
        if have_jinja:
            j = run("--child", "jinja", kind, size)
            if j is not None:
                jcell = "%7.1f MiB" % (int(j[1]) / 1024)
        label = "deep %d" % size if kind == "deep" else "%s %.0f MB" % (kind, mib)
        print("%-12s %9d %20s %20s %20s %20s %6.1fx %14s" % (
            label, n, cell(peak), cell(kept), cell(cpeak), cell(cown) if cown >= 0 else "n/a",
            source / n, jcell))
    base = run("--loop", "base")
    print("resident set after one parse, elements and compile of 64 KB: %s MiB"
          % ("%.1f" % (int(base[0]) / 1024) if base else "failed"))
    mixed = run("--loop", "mixed")
    print("resident set after 100 x (parse, 3 x elements, bodies, compile) of 64 KB: %s MiB"
          % ("%.1f" % (int(mixed[0]) / 1024) if mixed else "failed"))
    r = run("--loop", "elements")
    print("resident set after 200 reads of elements on a 64 KB tree: %s MiB"
          % ("%.1f" % (int(r[0]) / 1024) if r else "failed"))
    r = run("--loop", "corpus-elements")
    print("resident set after 200 reads of elements on a 64 KB corpus tree: %s MiB"
          % ("%.1f" % (int(r[0]) / 1024) if r else "failed"))
    r = run("--loop", "text")
    print("peak resident set over 300 parses of a 1 MB page of text: %s MiB"
          % ("%.1f" % (int(r[0]) / 1024) if r else "failed"))
    loop_growth_both(base, mixed)


def other_interpreter():
    """The other interpreter and its module directory, or None."""
    import _native

    here = os.path.dirname(os.path.abspath(_native.__file__))
    if platform.python_implementation() == "PyPy":
        name, exe = "cpython", os.environ.get("ZELVO_CPYTHON", "/usr/bin/python3")
    else:
        name, exe = "pypy", os.environ.get("ZELVO_PYPY", "pypy3")
    moddir = os.path.join(os.path.dirname(here), name)
    if not os.path.isdir(moddir):
        return None
    return exe, moddir


def run_with(exe, moddir, *args):
    env = dict(os.environ, PYTHONPATH=moddir)
    try:
        out = subprocess.run([exe, os.path.abspath(__file__)] + [str(a) for a in args],
                             capture_output=True, text=True, env=env)
    except OSError:
        return None
    if out.returncode != 0:
        return None
    return out.stdout.split()


def loop_growth_both(base, mixed):
    """The loop's growth over the baseline under this interpreter and the other."""
    if not base or not mixed:
        return
    here = (int(mixed[0]) - int(base[0])) / 1024
    figures = {platform.python_implementation(): here}
    other = other_interpreter()
    if other is not None:
        ob = run_with(other[0], other[1], "--loop", "base")
        om = run_with(other[0], other[1], "--loop", "mixed")
        if ob and om:
            figures["CPython" if platform.python_implementation() == "PyPy" else "PyPy"] = (
                (int(om[0]) - int(ob[0])) / 1024)
    print("loop growth over the baseline: " + ", ".join(
        "%s %.1f MiB" % (k, v) for k, v in sorted(figures.items())))
    if "PyPy" in figures and "CPython" in figures:
        print("PyPy / CPython loop growth: %.2fx" % (figures["PyPy"] / max(figures["CPython"], 0.1)))
    # The same loop measured in one process from before its first parse, then
    # without its getter reads.
    for what, label in (("trace", "loop"), ("trace-no-reads", "loop without the getter reads"),
                        ("trace-function", "loop with its body in a function")):
        traces = {}
        here = run("--loop", what)
        if here:
            traces[platform.python_implementation()] = [int(x) for x in here]
        if other is not None:
            there = run_with(other[0], other[1], "--loop", what)
            if there:
                traces["CPython" if platform.python_implementation() == "PyPy" else "PyPy"] = [
                    int(x) for x in there]
        # The growth in MiB; the time of the 100 iterations and the
        # collector's part of it in units of 0.1 ms, as ms an iteration.
        traces = {k: [x / 1024 for x in v[:3]] + [x / 1000 for x in v[3:]]
                  for k, v in traces.items()}
        print("%s: growth in one process from before the first parse (largest / mean of the "
              "last 50): " % label + ", ".join("%s %.1f / %.1f MiB" % (k, v[0], v[1])
                                               for k, v in sorted(traces.items())))
        if "PyPy" in traces and "CPython" in traces:
            print("PyPy / CPython, largest / mean: %.2fx / %.2fx" % (
                traces["PyPy"][0] / max(traces["CPython"][0], 0.1),
                traces["PyPy"][1] / max(traces["CPython"][1], 0.1)))
        # The same samples split at the first iteration: what one iteration
        # leaves resident (the memory kept between calls, the first tree,
        # the interpreter's own first-call costs), and the largest growth
        # past it, which is what piles up while the loop runs.
        print("  after the first iteration / largest growth past it: " + ", ".join(
            "%s %.1f / %.1f MiB" % (k, v[2], v[0] - v[2]) for k, v in sorted(traces.items())))
        # The time of an iteration and the collector's part of it (PyPy's
        # minor collections and major steps; its reports pace the major
        # collections, which trades time for the memory above).
        print("  an iteration / the collector's part of it: " + ", ".join(
            "%s %.1f / %.1f ms" % (k, v[3], v[4])
            for k, v in sorted(traces.items())))

if __name__ == "__main__":
    main()
