"""Expressions, data and a pass-through runtime for the safe_eval tests and
benchmark.

EXPRESSIONS are valid Python (3.9 syntax, so that PyPy evaluates them too)
over the names of `make_data()`; evaluating one directly and evaluating its
rewrite with `runtime(source)` must give the same value and leave the same
variables behind. REWRITE_ONLY are valid expressions (of later syntax, or with
values that cannot be compared) whose rewrites are only checked for their
structure.

`structure_problem(rewritten)` is the structural oracle, built on CPython's
`ast` and `symtable`: the rewrite must compile, call nothing but the runtime
functions (and `str.format` on a string literal, which the rewrite of a
t-string's format spec uses) and read no free name but `context`, `source` and
the runtime functions.
"""
import ast
import builtins

RUNTIME_FUNCTIONS = (
    "variable", "attribute", "subscript", "slice", "call",
    "assign", "format", "template", "interpolation",
)
ALLOWED_FREE_NAMES = frozenset(RUNTIME_FUNCTIONS) | {"context", "source"}


class Obj:
    def __init__(self, **fields):
        self.__dict__.update(fields)

    def method(self, x, *rest, k=0, **more):
        return (x, rest, k, sorted(more.items()))

    def __repr__(self):
        return "Obj(%s)" % ", ".join("%s=%r" % kv for kv in sorted(self.__dict__.items()))


def make_data():
    """Fresh variables for one evaluation (shared objects stay shared)."""
    return {
        "x": 3,
        "y": 4.5,
        "s": "hello",
        "name": "Ada",
        "price": 12.3456,
        "flag": True,
        "n": None,
        "items": [1, 2, 3, 4],
        "t": (1, 2, 3),
        "words": ["pear", "fig", "apple"],
        "pairs": {"a": 1, "b": 2},
        "kw": {"k": 7},
        "matrix": [[1, 2], [3, 4]],
        "b": b"bytes",
        "obj": Obj(attr=5, name="n", inner=Obj(val=[10, 20])),
        "f": lambda *a, **k: (a, sorted(k.items())),
        "nested": {"list": [{"deep": "yes"}]},
    }


EXPRESSIONS = [
    # Operators and literals.
    "x + 1",
    "x * y - 2 ** x // 2 % 5",
    "-x + +y - ~x",
    "not flag",
    "x if flag else y",
    "x < y <= 10 != x",
    "x and y or n",
    "x in items and 9 not in t and n is None and s is not n",
    "1",
    "'a' 'b'",
    "b'x' + b",
    "...",
    "None",
    "(x, y)",
    "x, y",
    "[x, [y, [s]]]",
    "{x, y}",
    "{'k': x, **pairs, **kw}",
    "[*items, *t]",
    "(*t, x)",
    "1 / (x - 3)",
    "'%s-%d' % (name, x)",
    # Attributes, subscripts, slices, calls.
    "obj.attr",
    "obj.inner.val[1]",
    "nested['list'][0]['deep']",
    "obj.method(1, 2, k=3, z=4)",
    "obj.method(*items, **kw)",
    "f(1, *t, a=2, **pairs)",
    "f(a=1, *t)",
    "f(*items, *t, **kw, **pairs)",
    "items[1:3]",
    "items[::-1]",
    "items[:]",
    "items[x - 2:]",
    "s[1:-1:2]",
    "matrix[1][0]",
    "pairs['a']",
    "x.bit_length()",
    "s.upper().lower()[0]",
    "len(s) + max(items, default=0)",
    "sorted(words, key=len)",
    "isinstance(x, int)",
    "getattr(obj, 'attr')",
    "dict(a=1)['a']",
    "tuple(x * 2 for x in items)",
    "sum(i for i in items if i % 2)",
    "obj.missing",
    "items[10]",
    # Lambdas and comprehensions.
    "(lambda a, b=x: a + b)(1)",
    "(lambda a, /, b, *c, d=y, **e: (a, b, c, d, sorted(e)))(1, 2, 3, z=4)",
    "(lambda *a, **k: (a, sorted(k)))(1, z=2)",
    "sorted(words, key=lambda w: w[::-1])",
    "[(lambda: i)() for i in items]",
    "(lambda: [z * x for z in items])()",
    "(lambda q: (lambda: q + x)())(5)",
    "[i * 2 for i in items if i > 1]",
    "[x for x in items]",
    "[x for x in [x, x]]",
    "{k: v * x for k, v in pairs.items()}",
    "{i % 2 for i in items}",
    "list(i + j for i in items for j in t if i < j)",
    "[y for x in matrix for y in x]",
    "[a + b + c for a, (b, c) in [(1, (2, 3)), (4, (5, 6))]]",
    "[[j for j in range(i)] for i in t]",
    "[k for k in pairs if pairs[k] > 1]",
    # Assignment expressions.
    "(z := x + 1) + z",
    "[(j := i) for i in items] + [j]",
    "[w for i in items if (w := i * 2) > 4]",
    "(m := obj.attr, m)",
    # f-strings.
    "f'{x}'",
    "f'{price:.2f}'",
    "f'{name!r:>10}'",
    "f'{s!a}{s!s}'",
    "f'{x=}'",
    "f'{x = :>5}'",
    "f'{price=:.1f}'",
    "f'{name=!s}'",
    "f'{{}}{x}{{'",
    "'a{' f'{x}' '}b' f'{y}'",
    "f'{price:{x}.{x}}'",
    "f'{x:{x!r}}'",
    "f'{x:\\x7b>{x}}'",
    "f'{x:\\x7b>5}'",
    "f'{items[0]:{\"<\"}{x}}'",
    "f'{f\"{x}\" * 2}'",
    "f'{[i for i in items]}'",
    "f'{obj.attr + x:0{x + 1}d}'",
    "f'''multi\n{x}\nline'''",
    "f'{ {x: y} }'",
    # Layout: comments and line breaks.
    "(x +  # first\n y)",
    "x # trailing comment",
    "[\n  x,\n  y,\n]",
]

# Valid expressions whose rewrite is checked for its structure only.
REWRITE_ONLY = [
    "t'Hello {name!r:>10}'",
    "t'{x:{w}.{p}}' t'{y=}'",
    "t'{x:\\x7b>{w}}'",
    "t'{x:{w!r}}'",
    "f'{x[\"key\"]}'",
    "items[*t]",
    "lambda: lambda: z",
    "(yield_ := 1)",
    "[\u00e9l\u00e8ve for \u00e9l\u00e8ve in caf\u00e9]",
    "lambda \uff58: x",
]


def runtime(source):
    """The pass-through runtime for one source text: each function does what
    the operation it replaces does. `variable` reads the context, then the
    builtins, and checks that its range holds the name."""
    text = source.encode("utf-8")

    def check_range(where):
        start, end = where
        assert 0 <= start <= end <= len(text), (where, source)

    def variable(context, source_, where, name, /):
        check_range(where)
        assert text[where[0]:where[1]].decode("utf-8") == name, (where, name, source)
        if name in context:
            return context[name]
        return getattr(builtins, name)

    def attribute(context, source_, where, obj, name, /):
        check_range(where)
        return getattr(obj, name)

    def subscript(context, source_, where, obj, key, /):
        check_range(where)
        return obj[key]

    def slice_(context, source_, where, lower, upper, step, /):
        check_range(where)
        return builtins.slice(lower, upper, step)

    def call(context, source_, where, fn, /, *args, **kwargs):
        check_range(where)
        return fn(*args, **kwargs)

    def assign(context, source_, where, name, value, /):
        check_range(where)
        context[name] = value
        return value

    def spec_text(spec):
        return spec[0].format(*spec[1:]) if isinstance(spec, tuple) else spec

    def format_(context, source_, where, template, /, *fields):
        check_range(where)
        texts = []
        for value, conversion, spec in fields:
            if conversion is not None:
                value = {"s": str, "r": repr, "a": ascii}[conversion](value)
            texts.append(builtins.format(value, spec_text(spec)))
        return template.format(*texts)

    def unsupported(*args):
        raise AssertionError("template strings are not evaluated here")

    return {
        "variable": variable,
        "attribute": attribute,
        "subscript": subscript,
        "slice": slice_,
        "call": call,
        "assign": assign,
        "format": format_,
        "template": unsupported,
        "interpolation": unsupported,
    }


def evaluate(code, names):
    """The value of `code` with `names` as its globals, or the exception type."""
    try:
        return ("value", eval(code, names))
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return ("raises", type(e))


def _is_literal_format(node):
    """`"...".format`: the t-string spec template's method, on a literal."""
    return (isinstance(node, ast.Attribute) and node.attr == "format"
            and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str))


def _free_names(table):
    names = set()
    for sym in table.get_symbols():
        if sym.is_referenced() and sym.is_global():
            names.add(sym.get_name())
    for child in table.get_children():
        names |= _free_names(child)
    return names


def structure_problem(rewritten):
    """None when the rewrite is safe by structure, else what is wrong."""
    try:
        tree = ast.parse(rewritten, mode="eval")
        compile(rewritten, "<safe_eval>", "eval")
    except SyntaxError as e:
        return "does not compile: %s" % e
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            func = node.func
            if isinstance(func, ast.Name) and func.id in RUNTIME_FUNCTIONS:
                continue
            if _is_literal_format(func):
                continue
            return "call of %s" % ast.unparse(func)
        if isinstance(node, ast.Attribute) and not _is_literal_format(node):
            return "attribute access %s" % ast.unparse(node)
        if isinstance(node, ast.Subscript):
            return "subscript %s" % ast.unparse(node)
    import symtable  # CPython's; the structural oracle runs there only

    free = _free_names(symtable.symtable(rewritten, "<safe_eval>", "eval")) - ALLOWED_FREE_NAMES
    if free:
        return "free names %s" % sorted(free)
    return None
