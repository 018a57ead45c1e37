"""Per-call time of analyze_browser_source and analyze_component_source
against acorn + eslint-scope doing the same resolution under node
(bench_peers.js; the component side is tests/node/component_oracle.js), in
one run. Run it under each interpreter with the module built for it:

    PYTHONPATH=build/python/pypy pypy3 bench/script_analysis/bench_script_analysis.py
    PYTHONPATH=build/python/cpython python3 bench/script_analysis/bench_script_analysis.py

Inputs: typical Alpine expressions and statements; component scripts of
about 1, 10 and 100 KB made of realistic initializers; and adversarial
shapes: one initializer with a 100 KB body, brackets nested to the parser's
limit, a parameter destructuring 2000 properties, 2000 initializers full of
free names, a 100 KB member chain split over statements, 5000 scope writes
with a reassignment at the end. Prints microseconds per call for ours and
the peer, and the ratio; the goal is at least 10 times faster per call.
Both sides count the CPU time of their process (the machine is shared, and
wall-clock figures vary with its load), each the fastest of five batches of
at least 0.1 s; node's includes its collector's threads. The two sides take
turns: PASSES times node measures every text, then we do, and each side's
figure for a text is its fastest over the passes, so that a burst of load on
the machine falls on both sides rather than on whichever ran through it.

    ... bench_script_analysis.py [PASSES]   # default 3
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import _native

HERE = pathlib.Path(__file__).resolve().parent

tp = _native.template_parser

ALPINE = [
    ("expression", "open = !open"),
    ("expression", "items.filter((i) => i.done).length > 0 && !loading"),
    ("expression", "`${user.first} ${user.last}`.trim() || $t('anonymous')"),
    ("expression", "await fetch(`/api/items/${id}`).then((r) => r.json())"),
    ("statement", "let total = 0; for (const row of rows) { total += row.price * row.qty } return total"),
    ("statement", "if (!form.valid) { errors.push('invalid'); return } $dispatch('save', { id, form })"),
]

INITIALIZER = """
$component(({ props, state, scope: s, data = {} }) => {
  s.count = props.start ?? 0;
  s.items = [];
  Object.assign(s, { open: false, label: props.label, total: () => s.items.length });
  s.toggle = () => { s.open = !s.open; state.touched = true };
  async function load() {
    const r = await fetch(`/api/${props.kind}?page=${state.page}`);
    s.items = (await r.json()).map((item, i) => ({ ...item, index: i, selected: data.selected === item.id }));
  }
  if (props.autoload) load(); else console.debug('deferred', props.kind);
});
"""


def component_script(kb):
    count = max(1, kb * 1024 // len(INITIALIZER))
    return "import { fmt } from './fmt.js';\n" + INITIALIZER * count


def adversarial():
    yield "one 100 KB body", ("$component(({ scope }) => {\n" +
                              "".join(f"  scope.v{i} = compute(v{i}, {i});\n" for i in range(3500)) + "})")
    yield "nested brackets", "$component(({ scope }) => " + "[" * 490 + "scope.a = 1" + "]" * 490 + ")"
    yield "2000 bindings", ("$component(({ " + ", ".join(f"p{i}: v{i}" for i in range(2000)) + " }) => " +
                            " + ".join(f"v{i}" for i in range(2000)) + ")")
    yield "2000 initializers", "".join(f"$component(() => g{i % 50} + h);\n" for i in range(2000))
    yield "member chains", ("$component(({ props }) => {\n" +
                            "".join(f"  props.a{i}.b.c.d.e.f.g.h;\n" for i in range(4000)) + "})")
    yield "5000 scope writes", ("$component(({ scope }) => {\n" +
                                "".join(f"  scope.w{i} = {i};\n" for i in range(5000)) + "  scope = {};\n})")


ROUNDS = 5
MIN_SECONDS = 0.1
PASSES = 3


def measure(fn, *args, min_seconds=MIN_SECONDS, rounds=ROUNDS):
    """CPU seconds of one call: the batch size doubles (after a warm-up call)
    until a batch lasts min_seconds, then the fastest of `rounds` such batches
    counts, so that a burst of load on the shared machine does not (the peer
    is measured the same way)."""
    fn(*args)

    def batch(n):
        start = time.process_time()
        for _ in range(n):
            fn(*args)
        return time.process_time() - start

    n = 1
    best = batch(n)
    while best < min_seconds:
        n *= 2
        best = batch(n)
    for _ in range(rounds - 1):
        best = min(best, batch(n))
    return best / n


def peer_times(records):
    node = shutil.which("node")
    if node is None or not (HERE.parents[1] / "tests" / "node" / "node_modules" / "eslint-scope").is_dir():
        return None
    fd, name = tempfile.mkstemp(suffix=".rec")
    with os.fdopen(fd, "wb") as f:
        for mode, text in records:
            b = text.encode()
            f.write(mode.encode() + b"\n%d\n" % len(b) + b + b"\n")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    try:
        out = subprocess.run([node, str(HERE / "bench_peers.js"), name, str(MIN_SECONDS), str(ROUNDS)], check=True,
                             capture_output=True, env=env).stdout
    finally:
        os.unlink(name)
    return json.loads(out)


def main():
    rows = [(f"alpine {mode}: {text[:40]}", mode, text) for mode, text in ALPINE]
    rows += [(f"component script {kb} KB", "component", component_script(kb)) for kb in (1, 10, 100)]
    rows += [(f"adversarial: {label}", "component", text) for label, text in adversarial()]
    for _, mode, text in rows:
        if mode == "component":
            assert tp.analyze_component_source(text)[0], text[:80]
        else:
            assert tp.analyze_browser_source(text, mode)[0], text
    passes = int(sys.argv[1]) if len(sys.argv) > 1 else PASSES
    theirs = None
    ours = [float("inf")] * len(rows)
    for _ in range(passes):
        peer = peer_times([(mode, text) for _, mode, text in rows])
        if peer is not None:
            theirs = peer if theirs is None else [min(a, b) for a, b in zip(theirs, peer)]
        for i, (_, mode, text) in enumerate(rows):
            if mode == "component":
                ours[i] = min(ours[i], measure(tp.analyze_component_source, text))
            else:
                ours[i] = min(ours[i], measure(tp.analyze_browser_source, text, mode))
    impl = sys.implementation.name
    print(f"{impl} {sys.version.split()[0]}: microseconds per call, fastest of {passes} passes "
          "(ours, acorn + eslint-scope under node)")
    for i, (label, mode, text) in enumerate(rows):
        peer = theirs[i] if theirs else None
        ratio = f"{peer / ours[i]:6.1f}x" if peer else "   n/a"
        peer_text = f"{peer * 1e6:10.1f}" if peer else "       n/a"
        print(f"  {label:52s} {len(text.encode()):7d} B {ours[i] * 1e6:10.1f} {peer_text} {ratio}")


if __name__ == "__main__":
    main()
