"""Speed of safe_eval against the least a Python implementation needs for the
same rewrite: ast.parse, a NodeTransformer with the same rules (scopes of
lambdas and comprehensions, runtime calls with byte ranges, f-strings,
assignment expressions, refusals) and ast.unparse.

The build's bench_safe_eval_native driver, when present, also times the
same corpus without the interpreter: the Python expression language's
parse_expression (what the template parser runs on every expression), the
rewrite with names, and safe_eval's rewrite to source.

Corpus: the safe_eval test corpus plus every maximal expression of the
standard library (tests/python/python_syntax_corpus.py); the short ones (up to
40 bytes, like most template expressions) are also timed on their own. Run
with CPython after a build:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/safe_eval/bench_safe_eval.py [--rounds 3]
"""
import argparse
import ast
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import _native  # noqa: E402
import python_syntax_corpus  # noqa: E402
import safe_eval_corpus  # noqa: E402


class Refused(Exception):
    pass


class SandboxRewriter(ast.NodeTransformer):
    """The sandbox's rewrite on CPython's tree, for comparison."""

    def __init__(self, starts):
        self.starts = starts  # byte offset of each line of the wrapped text
        self.bound = []

    def where(self, node):
        start = self.starts[node.lineno - 1] + node.col_offset - 2
        end = self.starts[node.end_lineno - 1] + node.end_col_offset - 2
        return ast.Tuple([ast.Constant(max(start, 0)), ast.Constant(max(end, 0))], ast.Load())

    def runtime(self, fn, node, args, keywords=()):
        head = [ast.Name("context", ast.Load()), ast.Name("source", ast.Load()), self.where(node)]
        return ast.Call(ast.Name(fn, ast.Load()), head + list(args), list(keywords))

    def is_bound(self, name):
        return any(name in scope for scope in self.bound)

    def visit_Name(self, node):
        if self.is_bound(node.id):
            return node
        return self.runtime("variable", node, [ast.Constant(node.id)])

    def visit_Attribute(self, node):
        value = self.visit(node.value)
        return self.runtime("attribute", node, [value, ast.Constant(node.attr)])

    def visit_Subscript(self, node):
        value = self.visit(node.value)
        key = self.visit(node.slice)
        return self.runtime("subscript", node, [value, key])

    def visit_Slice(self, node):
        parts = [self.visit(p) if p else ast.Constant(None) for p in (node.lower, node.upper, node.step)]
        return self.runtime("slice", node, parts)

    def visit_Call(self, node):
        func = self.visit(node.func)
        args = [self.visit(a) for a in node.args]
        keywords = [ast.keyword(k.arg, self.visit(k.value)) for k in node.keywords]
        return self.runtime("call", node, [func] + args, keywords)

    def visit_NamedExpr(self, node):
        value = self.visit(node.value)
        name = node.target.id
        if self.is_bound(name):
            raise Refused("SyntaxError: assignment expression cannot rebind '%s'" % name)
        return self.runtime("assign", node, [ast.Constant(name), value])

    def visit_Lambda(self, node):
        a = node.args
        a.defaults = [self.visit(d) for d in a.defaults]
        a.kw_defaults = [self.visit(d) if d else None for d in a.kw_defaults]
        params = {p.arg for p in a.posonlyargs + a.args + a.kwonlyargs}
        params |= {p.arg for p in (a.vararg, a.kwarg) if p}
        self.bound.append(params)
        node.body = self.visit(node.body)
        self.bound.pop()
        return node

    def targets(self, target, names):
        if isinstance(target, ast.Name):
            names.add(target.id)
        elif isinstance(target, ast.Tuple):
            for elt in target.elts:
                self.targets(elt, names)
        else:
            raise Refused("Validation Error: Unsupported target type in comprehension")

    def comprehension(self, node, parts):
        if any(g.is_async for g in node.generators):
            raise Refused("Validation Error: Async comprehensions are not allowed for security reasons")
        names = set()
        for g in node.generators:
            self.targets(g.target, names)
        for i, g in enumerate(node.generators):
            if i == 0:
                g.iter = self.visit(g.iter)
                self.bound.append(names)
            else:
                g.iter = self.visit(g.iter)
            g.ifs = [self.visit(c) for c in g.ifs]
        for part in parts:
            setattr(node, part, self.visit(getattr(node, part)))
        self.bound.pop()
        return node

    def visit_ListComp(self, node):
        return self.comprehension(node, ("elt",))

    visit_SetComp = visit_GeneratorExp = visit_ListComp

    def visit_DictComp(self, node):
        return self.comprehension(node, ("key", "value"))

    def refuse(self, node):
        raise Refused("Validation Error: Unsupported expression: " + ast.dump(node))

    visit_Await = visit_Yield = visit_YieldFrom = refuse

    def spec(self, spec):
        if spec is None:
            return ast.Constant("")
        text, values = [], []
        for v in spec.values:
            if isinstance(v, ast.Constant):
                text.append(v.value)
            else:
                text.append("{}")
                values.append(self.visit(v.value))
        if not values:
            return ast.Constant("".join(text))
        return ast.Tuple([ast.Constant("".join(text))] + values, ast.Load())

    def visit_JoinedStr(self, node):
        template, fields = [], []
        for v in node.values:
            if isinstance(v, ast.Constant):
                template.append(v.value.replace("{", "{{").replace("}", "}}"))
                continue
            value = self.visit(v.value)
            conversion = ast.Constant(chr(v.conversion) if v.conversion > 0 else None)
            fields.append(ast.Tuple([value, conversion, self.spec(v.format_spec)], ast.Load()))
            template.append("{}")
        return self.runtime("format", node, [ast.Constant("".join(template))] + fields)


def python_safe_eval(source):
    wrapped = "(\n" + source + "\n)"
    tree = ast.parse(wrapped, mode="eval")
    starts = python_syntax_corpus.line_starts(wrapped.encode("utf-8"))
    body = SandboxRewriter(starts).visit(tree.body)
    return ast.unparse(body)


def best_time(fn, texts, rounds):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        for text in texts:
            try:
                fn(text)
            except (SyntaxError, Refused):
                pass
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.environ.get("ZELVO_BUILD_DIR", str(ROOT / "build")))
    args = parser.parse_args()
    driver = pathlib.Path(args.build) / "bench" / "safe_eval" / "bench_safe_eval_native"

    texts = safe_eval_corpus.EXPRESSIONS + python_syntax_corpus.stdlib_expressions()
    short = [t for t in texts if len(t.encode("utf-8")) <= 40]
    ours_fn = _native.safe_eval.safe_eval
    for label, corpus in (("all", texts), ("short (<= 40 bytes)", short)):
        size = sum(len(t.encode("utf-8")) for t in corpus)
        ours = best_time(ours_fn, corpus, args.rounds)
        ref = best_time(python_safe_eval, corpus, max(1, args.rounds - 1))
        n = len(corpus)
        print(f"{label}: {n} expressions, {size / 1e6:.2f} MB")
        print(f"  safe_eval (native):                  {n / ours:12.0f} expressions/s  {ours / n * 1e6:7.2f} us each")
        print(f"  ast.parse + NodeTransformer + unparse: {n / ref:10.0f} expressions/s  {ref / n * 1e6:7.2f} us each")
        print(f"  ratio: {ref / ours:.1f}x")
        if driver.exists():
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "corpus.rec")
                python_syntax_corpus.write_records(corpus, path)
                out = subprocess.run([str(driver), path, str(args.rounds)], check=True,
                                     stdout=subprocess.PIPE).stdout
            native = json.loads(out)
            print(f"  native, no interpreter: parse_expression {native['parse_expression_ns'] / 1e3:.2f} us, "
                  f"rewrite with names {native['transform_ns'] / 1e3:.2f} us, "
                  f"safe_eval {native['safe_eval_ns'] / 1e3:.2f} us each")


if __name__ == "__main__":
    main()
