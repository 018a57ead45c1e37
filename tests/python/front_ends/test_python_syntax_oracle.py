"""Differential tests of the Python front end (src/python_syntax) against the
reference parser on this machine, CPython 3.11's `ast` module.

The build's python_syntax_dump tool parses each expression with our parser
(through parse_python_expression) and writes our tree as JSON; these tests
convert it to the shape of `ast` and compare node kinds, fields and byte
ranges (CPython's UTF-8 column offsets turned into byte offsets of the text).

Corpus: every maximal expression of the standard library's sources that the
reference accepts in 3.10 syntax (see python_syntax_corpus.py), and for
acceptance a set of invalid expressions (hand-written cases plus mutations of
corpus expressions).

Intended differences from the reference, not compared:
- CPython 3.11 gives the string pieces and replacement fields inside an
  f-string (and their format specs) the range of the whole f-string, and an
  unparenthesized tuple directly inside a replacement field the range of the
  braces; ours are the pieces' own ranges, so those ranges are skipped.
- CPython normalises identifiers with NFKC; our tree keeps names as written,
  so names are compared after NFKC.
- Template strings (t"...") and the f-string syntax of later versions (the
  enclosing quote reused inside a replacement field, backslashes, comments
  and line breaks in replacement fields, as in f'{a<LF>}') are accepted by
  our parser; 3.11 refuses them. A replacement field is read as the
  expression it holds, and inside brackets an expression may span lines, so
  the line break is accepted in single-quoted f-strings too (Python 3.12
  accepts it; 3.11 tokenizes the f-string as one string and ends it there).
- Our expression mode accepts white space and indentation before the
  expression; the reference's eval mode refuses leading indentation.
- Nesting deeper than the parser's limits is refused by our parser where the
  reference may still accept it (unary operators beyond about 250 levels) or
  fail with RecursionError/MemoryError.
- Repeated keyword arguments (f(a=1, a=2)) are accepted by `ast` and refused
  by parse_python_expression, which adds that check on purpose.
- Repeated lambda parameters (lambda a, a: 0) are accepted by `ast.parse` but
  refused by CPython's compiler; our parser refuses them at once.
"""
import ast
import platform
import random
import unicodedata
import warnings

import pytest

import python_syntax_corpus as corpus

pytestmark = pytest.mark.skipif(
    platform.python_implementation() != "CPython", reason="the reference parser is CPython's ast"
)


@pytest.fixture(scope="module")
def tool():
    path = corpus.find_dump_tool()
    if path is None:
        pytest.fail("python_syntax_dump is not built (set ZELVO_BUILD_DIR)")
    return path


@pytest.fixture(scope="module")
def expressions():
    return corpus.stdlib_expressions()


@pytest.fixture(scope="module")
def results(tool, expressions):
    return corpus.run_dump(tool, expressions)


# ---- CPython's tree in a plain, comparable shape ----------------------------

SKIP = object()  # a range that is not compared


def reference_tree(text):
    source = text.encode("utf-8")
    starts = corpus.line_starts(source)
    tree = ast.parse(text, mode="eval")

    def rng(node):
        return (starts[node.lineno - 1] + node.col_offset, starts[node.end_lineno - 1] + node.end_col_offset)

    def conv(node, in_fstring=False):
        if node is None:
            return None
        if isinstance(node, list):
            return [conv(n, in_fstring) for n in node]
        if isinstance(node, ast.JoinedStr):
            values = []
            for v in node.values:
                if isinstance(v, ast.Constant):
                    values.append(("Constant", SKIP, _constant(v.value)))
                else:
                    spec = None
                    if v.format_spec is not None:
                        spec = ("JoinedStr", SKIP, conv(v.format_spec, True)[2])
                    inner = conv(v.value)
                    if isinstance(v.value, ast.Tuple) and not _tuple_has_parens(text, source, starts, v.value):
                        inner = (inner[0], SKIP) + inner[2:]
                    values.append(("FormattedValue", SKIP, inner, v.conversion, spec))
            return ("JoinedStr", SKIP if in_fstring else rng(node), values)
        if isinstance(node, ast.expr):
            fields = []
            for name, value in ast.iter_fields(node):
                if name == "ctx":
                    fields.append(type(value).__name__)
                elif name == "kind":
                    fields.append(value)
                elif name == "value" and isinstance(node, ast.Constant):
                    fields.append(_constant(value))
                elif name in ("id", "attr"):
                    fields.append(value)
                elif name == "op":
                    fields.append(type(value).__name__)
                elif name == "ops":
                    fields.append([type(o).__name__ for o in value])
                else:
                    fields.append(conv(value))
            return (type(node).__name__, rng(node), *fields)
        if isinstance(node, ast.comprehension):
            return ("comprehension", conv(node.target), conv(node.iter), conv(node.ifs), node.is_async)
        if isinstance(node, ast.keyword):
            return ("keyword", rng(node), node.arg, conv(node.value))
        if isinstance(node, ast.arguments):
            return (
                "arguments",
                conv(node.posonlyargs),
                conv(node.args),
                conv(node.vararg),
                conv(node.kwonlyargs),
                conv(node.kw_defaults),
                conv(node.kwarg),
                conv(node.defaults),
            )
        if isinstance(node, ast.arg):
            return ("arg", rng(node), node.arg)
        raise AssertionError(f"unexpected node {node!r}")

    return conv(tree.body)


def _tuple_has_parens(text, source, starts, node):
    start = starts[node.lineno - 1] + node.col_offset
    return source[start:start + 1] == b"(" and not isinstance(node, ast.GeneratorExp)


def _constant(value):
    # Keep the type: 1, 1.0 and True are equal in Python but not the same literal.
    return (type(value).__name__, repr(value) if isinstance(value, float) else value)


# ---- Our tree in the same shape -----------------------------------------------


def nfkc(name):
    return unicodedata.normalize("NFKC", name)


def our_tree(node):
    def conv(n):
        if n is None:
            return None
        if isinstance(n, list):
            return [conv(x) for x in n]
        kind = n["kind"]
        r = tuple(n["range"])
        if kind == "BoolOp":
            return ("BoolOp", r, n["op"], conv(n["values"]))
        if kind == "Named":
            return ("NamedExpr", r, conv(n["target"]), conv(n["value"]))
        if kind == "BinOp":
            return ("BinOp", r, conv(n["left"]), n["op"], conv(n["right"]))
        if kind == "UnaryOp":
            return ("UnaryOp", r, n["op"], conv(n["operand"]))
        if kind == "Lambda":
            return ("Lambda", r, arguments(n["parameters"]), conv(n["body"]))
        if kind == "If":
            return ("IfExp", r, conv(n["test"]), conv(n["body"]), conv(n["orelse"]))
        if kind == "Dict":
            return ("Dict", r, [conv(i["key"]) for i in n["items"]], [conv(i["value"]) for i in n["items"]])
        if kind == "Set":
            return ("Set", r, conv(n["elts"]))
        if kind in ("ListComp", "SetComp", "Generator"):
            name = "GeneratorExp" if kind == "Generator" else kind
            return (name, r, conv(n["elt"]), comprehensions(n["generators"]))
        if kind == "DictComp":
            return ("DictComp", r, conv(n["key"]), conv(n["value"]), comprehensions(n["generators"]))
        if kind in ("Await", "Yield", "YieldFrom"):
            return (kind, r, conv(n["value"]))
        if kind == "Compare":
            return ("Compare", r, conv(n["left"]), n["ops"], conv(n["comparators"]))
        if kind == "Call":
            args = [conv(a["value"]) for a in n["arguments"] if a["kind"] == "positional"]
            keywords = [
                ("keyword", tuple(a["range"]), nfkc(a["name"]) if a["kind"] == "keyword" else None, conv(a["value"]))
                for a in n["arguments"]
                if a["kind"] != "positional"
            ]
            return ("Call", r, conv(n["func"]), args, keywords)
        if kind == "FString":
            return ("JoinedStr", r, joined_values(n["parts"]))
        if kind == "StringLiteral":
            prefix = n["parts"][0]["prefix"] if n["parts"] else ""
            return ("Constant", r, ("str", n["value"]), "u" if "u" in prefix.lower() else None)
        if kind == "BytesLiteral":
            return ("Constant", r, ("bytes", n["value"].encode("latin-1")), None)
        if kind == "NumberLiteral":
            return ("Constant", r, _constant(ast.literal_eval(n["text"])), None)
        if kind == "BooleanLiteral":
            return ("Constant", r, _constant(n["value"]), None)
        if kind == "NoneLiteral":
            return ("Constant", r, _constant(None), None)
        if kind == "EllipsisLiteral":
            return ("Constant", r, _constant(...), None)
        if kind == "Attribute":
            return ("Attribute", r, conv(n["value"]), nfkc(n["attr"]), n["ctx"])
        if kind == "Subscript":
            return ("Subscript", r, conv(n["value"]), conv(n["slice"]), n["ctx"])
        if kind == "Starred":
            return ("Starred", r, conv(n["value"]), n["ctx"])
        if kind == "Name":
            return ("Name", r, nfkc(n["id"]), n["ctx"])
        if kind in ("List", "Tuple"):
            return (kind, r, conv(n["elts"]), n["ctx"])
        if kind == "Slice":
            return ("Slice", r, conv(n["lower"]), conv(n["upper"]), conv(n["step"]))
        raise AssertionError(f"unexpected kind {kind}")

    def comprehensions(gens):
        return [("comprehension", conv(g["target"]), conv(g["iter"]), conv(g["ifs"]), int(g["is_async"])) for g in gens]

    def arg(p):
        return None if p is None else ("arg", tuple(p["name_range"]), nfkc(p["name"]))

    def arguments(params):
        if params is None:
            return ("arguments", [], [], None, [], [], None, [])
        positional = params["posonlyargs"] + params["args"]
        return (
            "arguments",
            [arg(p) for p in params["posonlyargs"]],
            [arg(p) for p in params["args"]],
            arg(params["vararg"]),
            [arg(p) for p in params["kwonlyargs"]],
            [conv(p["default"]) for p in params["kwonlyargs"]],
            arg(params["kwarg"]),
            [conv(p["default"]) for p in positional if p["default"] is not None],
        )

    def joined_values(parts):
        values = []
        text = []

        def flush():
            if text:
                values.append(("Constant", SKIP, ("str", "".join(text))))
                text.clear()

        def elements(elems):
            for el in elems:
                if el["kind"] == "literal":
                    if el["value"]:
                        text.append(el["value"])
                    continue
                if el["debug_text"]:
                    text.append(el["debug_text"])
                flush()
                conversion = el["conversion"]
                spec = el["format_spec"]
                if conversion:
                    code = ord(conversion)
                elif el["debug_text"] and spec is None:
                    code = ord("r")
                else:
                    code = -1
                spec_value = None
                if spec is not None:
                    saved = values[:]
                    values.clear()
                    elements(spec["elements"])
                    flush()
                    spec_value = ("JoinedStr", SKIP, values[:])
                    values[:] = saved
                values.append(("FormattedValue", SKIP, conv(el["expression"]), code, spec_value))

        for part in parts:
            if part["kind"] == "str":
                if part["value"]:
                    text.append(part["value"])
            else:
                elements(part["elements"])
        flush()
        return values

    return conv(node)


def first_difference(ours, theirs, path="body"):
    """A description of the first place where the two shapes differ, or None."""
    if theirs is SKIP or ours is SKIP:
        return None
    if isinstance(theirs, (tuple, list)) and isinstance(ours, (tuple, list)):
        if len(theirs) != len(ours) or type(theirs) is not type(ours):
            return f"{path}: ours {ours!r:.200} reference {theirs!r:.200}"
        for i, (a, b) in enumerate(zip(ours, theirs)):
            label = f"{path}.{theirs[0]}[{i}]" if isinstance(theirs, tuple) and theirs and isinstance(theirs[0], str) else f"{path}[{i}]"
            diff = first_difference(a, b, label)
            if diff:
                return diff
        return None
    if ours != theirs:
        return f"{path}: ours {ours!r:.200} reference {theirs!r:.200}"
    return None


def test_corpus_trees_match_reference(expressions, results):
    assert len(expressions) > 50000
    failures = []
    for text, result in zip(expressions, results):
        if not result["ok"]:
            if result["error"]["message"].startswith("Duplicate keyword argument"):
                continue
            failures.append(f"{text!r:.120}: refused: {result['error']}")
            continue
        diff = first_difference(our_tree(result["tree"]), reference_tree(text))
        if diff:
            failures.append(f"{text!r:.120}: {diff}")
    assert not failures, f"{len(failures)} differences, first ones:\n" + "\n".join(failures[:15])


def test_corpus_round_trip(expressions, results):
    """The generator's output parses back to an equal comparable form (checked
    by the tool), compiles under CPython and gives CPython the same tree."""
    failures = []
    for text, result in zip(expressions, results):
        if not result["ok"]:
            continue
        generated = result["generated"]
        if result["roundtrip"] is not True:
            failures.append(f"{text!r:.120}: {result['roundtrip']}")
            continue
        try:
            compile(generated, "<generated>", "eval", flags=ast.PyCF_ONLY_AST)
            same = ast.dump(ast.parse(generated, mode="eval")) == ast.dump(ast.parse(text, mode="eval"))
        except SyntaxError as e:
            failures.append(f"{text!r:.120}: generated {generated!r:.120} does not compile: {e}")
            continue
        if not same:
            failures.append(f"{text!r:.120}: generated {generated!r:.120} has another tree")
    assert not failures, f"{len(failures)} failures, first ones:\n" + "\n".join(failures[:15])


# ---- Acceptance of invalid (and borderline valid) expressions ----------------

# Hand-written cases around every grammar rule that refuses something; valid
# neighbours are mixed in so that both directions are compared.
ACCEPTANCE_CASES = [
    'a b', 'a +', '+', '(a', 'a)', '[a', 'a]', '{a', 'a}', '(a]', 'f(a', 'f(a,', 'f(,)', 'f(a,,b)',
    '(,)', '[,]', '{,}', 'a if b', 'a if b else', 'lambda', 'lambda:', 'lambda x', 'lambda x=: 1',
    'lambda *: 1', 'lambda *, : 1', 'lambda **: 1', 'lambda a=1, b: 1', 'lambda a=1, /, b: 1',
    'lambda /: 1', 'lambda a, /, /: 1', 'lambda *a, /: 1', 'lambda *a, *b: 1', 'lambda **a, b: 1',
    'lambda *a=1: 1', 'lambda **a=1: 1', 'lambda (a): 1', 'lambda a: yield', 'lambda *, **k: 0',
    'lambda x=1, /, y: 0', 'lambda x=1, /, y=2: 0', 'lambda x, *, y: 0', 'lambda a, b, : 0',
    'lambda a b: 0', 'lambda *a, b, **c,: 0', 'lambda *, a: 0', 'lambda a, a: 0', '*a', '*a, b',
    '**a', 'a := 1', '(a.b := 1)', '(a[0] := 1)', '((a) := 1)', '(a, b := 1)', '(a := 1, b := 2)',
    '[a := 1, b := 2]', 'f(a := 1)', 'a[b := 1]', 'a[b := 1, c]', 'a[b := 1 : 2]', '{a := 1}',
    '{a := 1: 2}', '{a: b := 1}', '{a:=1}', 'yield', 'yield x', 'await', '(await)', 'await x',
    'await -x', 'await await x', '(yield from)', '(yield from a, b)', '(yield a, b)',
    '(yield *a, b)', '[x for x in]', '[x for in y]', '[x for x y]', '[x for 1 in y]',
    '[x for f() in y]', '[x for a + b in y]', '[x for (a) in y]', '[x for [a, b] in y]',
    '[x for a.b in y]', '[x for a[0] in y]', '[x for *a in y]', '[x for *a, b in y]',
    '[x for (*a) in y]', '[x for a, in y]', '[x for None in y]', '[x for True in y]',
    '[x for (yield) in y]', '[x for x in y if]', '[x async for]', '[x async for x in y]',
    '[x for x in y async for z in w]', '[x for x in y for]', '[*a for a in b]', '{**a for a in b}',
    '{*a: 1}', '{a: *b}', '{a: b for a in c, d}', '(x for x in y, z)', 'f(x for x in y, z)',
    'f(z, x for x in y)', 'f(x for x in y,)', 'f((x for x in y), z)', 'f(**a, *b)', 'f(a=1, b)',
    'f(**a, b)', 'f(a.b=1)', 'f((a)=1)', 'f(a=1 for a in b)', 'f(*)', 'f(**)', 'f(a=)', 'f(=1)',
    'f(True=1)', 'f(a, *b, c)', 'f(*a, b=1, *c)', 'f(a=1, *b)', 'f(**a, b=1)', 'f(a=1, a=2)',
    'a[]', 'a[::::]', 'a[1:2:3:4]', 'a[1:2, 3:4]', 'a[:, ::]', 'a[::, ]', 'a[,]', 'a[*b]',
    'a[*b:c]', 'a[*b, c]', 'a.1', 'a.', '.a', 'a..b', '1.a', '1 .a', '1.0.a', '1j.real', '....a',
    'None.a', 'True.a', '1__0', '0b2', '0o8', '0x', '0xg', '0x_', '0x_1', '1e', '1e+', '1e_1',
    '1e1_0', '0777', '1_', '09', '00', '0_0', '0_7', '1.2.3', '1jj', '1if x else y', '1else',
    '0x1for x in y', '1or 2', '1_000_000', '0e', '0j', '.e1', '1.e1', '1._1', "'abc", "'''abc",
    "b'é'", "'\\x4'", "'\\N{foo}'", "'\\N'", "'\\N{LATIN SMALL LETTER A}'", "'\\U00110000'",
    "'\\u12'", "b'\\x4'", "b'\\N{foo}'", "u'a' b'b'", "'a' b'b'", "f'a' b'b'",
    "rb'a' br'b' Rb'c' bR'd'", "bu'a'", "ur'a'", "fb'a'", "ft'a'", "f'{'", "f'}'", "f'{}'",
    "f'{ }'", "f'{a!x}'", "f'{a!}'", "f'{a! r}'", "f'{a!r }'", "f'{a:{b:{c:{d}}}}'",
    "f'{a:{b:{c}}}'", "f'{a=!}'", "f'{lambda x: 1}'", "f'{(lambda x: 1)}'", "f'{yield}'",
    "f'{*a}'", "f'{*a,}'", "f'{a}}'", "f'{{a}'", "f'{a'", "f'{a#}'", "f'{a b}'", "f'{a,}'",
    "f'{,}'", "f'{}}'", "f'}}'", "f'{{}}'", "f'{x:=10}'", "f'{x!r:}'", "f'{x!r=}'",
    "f'{x=!r:>10}'", "f'{x = }'", "f'{x:{y!r}}'", "f'{x:{{}}}'", "f'{a!r:{b}'", "f'{3!r}'",
    "f'{a:b}c}'", 'f\'{"a"}\'', 'a < < b', 'a not b', 'a is not not b', 'not', 'a not in',
    'a in not b', 'a not in b', 'a is not b', 'a = 1', 'a += 1', 'del a', 'import a', 'a; b', 'a',
    'b', '+b', 'a,,b', 'a, *b', '(*a)', '(*a,)', '[*a]', "print 'x'", 'a @', '@a', 'a **',
    'not not', 'a if else b', 'x = yield', '`a`', 'a $ b', 'a ? b', 'a -> b', 'a !b', 'a <> b',
    'a != b', '((yield) for x in y)', '{**a: 1}', '{a, **b}', '{a: 1, b}', '{a, b: 1}',
    '{**a, b: 1}', '[a for a in b if c else d]', '[a for a in lambda: b]', 'a or lambda: b',
    '-lambda: 1', 'not lambda: 1', 'await lambda: 1', 'a if b else lambda: c', 'lambda: (yield)',
    'lambda: lambda: 1', 'a if b else c if d', 'a if (b else c)', '{a:b:c}', 'a€', '€', 'x)',
    'x) + (y', '\\', 'a\\', 'a \\ b', '(a)(b)', '(a for a in b)(c)', 'a.b.c(d)[e]', 'f()()',
    'x for x in y', '()', '[]', '{}', '(a)', '((a, b))', '(a, b,)', '(a,)', 'a,', 'a, b', 'a, b,',
    'True', 'None', '...', '-1', '--1', '+-~a', 'a ** -b', '-a ** b', 'a ** b ** c',
    'a if b else c', 'a and b or c and d', 'not a and b', 'a | b ^ c & d << e + f * g ** h',
    'a @ b', 'a // b % c', '~~a', 'a < b <= c > d >= e == f != g in h not in i is j is not k',
    'x[a:b:c]', 'x[::2]', 'x[:]', 'x[a:]', 'x[:b]', 'f(*a, **b)', 'lambda: 0', 'lambda *a, **b: 0',
    'lambda a=1, *, b=2: 0', '{1: 2, **a}', '{*a, *b}', '[*a, *b]', '(*a, *b)', "'a' 'b'",
    "'a' f'b'", "f'a' 'b'", "b'a' b'b'", "u'a' 'b'", "r'\\n'", "'''a", "b'''", '"\\', '"',
    "f'{a!r}' f'{b}'", "'\\777'", "b'\\777'", "'\\x41'", "'\\101'", "'\\u0041'", "'\\U00000041'",
    "'\\N{DIGIT ONE}'", "'\\z'", 'ℕ', 'ﬁ', 'Ⅸ', 'x\\u200by', '١', 'a.ﬁ', 'a\nb', 'a\n+b', '"\\\n"',
    "'''a\nb'''", 'a\\\n+b', '(a\n+b)', "f'{a\n}'", "f'''{a\n}'''", "f'''{a # c\n}'''",
    "f'{a # c}'", "'a\\\nb'", '\\\na', "f'{'a'}'", 'f\'{"\\n".join(x)}\'', "t'{x}'", '  a', '\ta',
    # A last line of only white space: an unexpected indent unless a line break ends it.
    'a\n   ', 'a\n\t', 'a #c\n   ', 'a\r   ', 'a\r\n ', 'a\n  \n', 'a\n\f', 'a\n \f', 'a\n\f ',
    'a\n  #c', '(a\n   ', 'a\n\n  ', "f'{a}'\n ", 'a \\\n   ',
]

# Where our parser decides otherwise on purpose (see the module docstring).
INTENDED = {
    "f(a=1, a=2)": "repeated keyword argument, refused by parse_python_expression",
    "lambda a, a: 0": "repeated parameter: ast.parse accepts it, compile() refuses it",
    "f'{a!r }'": "later f-string syntax: white space after the conversion",
    "f'{a\n}'": "later f-string syntax: a line break inside a replacement field",
    "f'''{a # c\n}'''": "later f-string syntax: a comment inside a replacement field",
    "f'{'a'}'": "later f-string syntax: the enclosing quote inside a replacement field",
    'f\'{"\\n".join(x)}\'': "later f-string syntax: a backslash inside a replacement field",
    "t'{x}'": "template string",
    "  a": "white space before the expression",
    "\ta": "white space before the expression",
}


def reference_accepts(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ast.parse(text, mode="eval")
            return True
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return False


def describe(result):
    return "accepted" if result["ok"] else f"refused ({result['error']['message']})"


def test_acceptance_matches_reference(tool):
    results = corpus.run_dump(tool, ACCEPTANCE_CASES)
    assert set(INTENDED) <= set(ACCEPTANCE_CASES)
    failures = []
    for text, result in zip(ACCEPTANCE_CASES, results):
        expected = reference_accepts(text)
        if text in INTENDED:
            assert result["ok"] != expected, f"{text!r} no longer differs: {INTENDED[text]}"
        elif result["ok"] != expected:
            failures.append(f"{text!r}: reference {'accepts' if expected else 'refuses'}, ours {describe(result)}")
    assert not failures, "\n".join(failures)


def mutations(expressions, count, seed=20240):
    """Deterministic single-edit mutations of short corpus expressions."""
    rng = random.Random(seed)
    short = [e for e in expressions if len(e) < 120]
    inserts = ["(", ")", "[", "]", "{", "}", ",", ":", "=", "*", "**", " lambda ", " if ", " for ",
               " not ", " in ", "'", '"', "\\", "@", ".", "!", ":=", " await ", " yield ", " async ",
               "0x", "1_", "f'", 'f"', "#", "\n", " is ", "...", "-", "~", "<", "==", "/", "%", "|",
               " else ", " and ", "0", "_", "b'", "r'", "u'", "\t", ";"]
    out = set()
    while len(out) < count:
        text = rng.choice(short)
        op = rng.randrange(5)
        at = rng.randrange(len(text) + 1)
        if op == 0:
            mutated = text[:at] + text[at + 1:]
        elif op == 1:
            mutated = text[:at] + rng.choice(inserts) + text[at:]
        elif op == 2:
            mutated = text[:at]
        elif op == 3 and len(text) > 1:
            at = min(at, len(text) - 2)
            mutated = text[:at] + text[at + 1] + text[at] + text[at + 2:]
        else:
            mutated = text[:at] + text[at:at + 1] * 2 + text[at + 1:]
        if mutated[:1].isspace():
            continue  # leading white space: an intended difference
        out.add(mutated)
    return sorted(out)


def test_mutated_corpus_acceptance_matches_reference(tool, expressions):
    texts = mutations(expressions, 8000)
    results = corpus.run_dump(tool, texts, "--tokens")
    failures = []
    for text, result in zip(texts, results):
        expected = reference_accepts(text)
        if result["ok"] == expected:
            continue
        if result["ok"] and any(t[0] == "TStringStart" for t in result["tokens"]):
            continue  # a template string: the reference lacks them
        if not result["ok"] and result["error"]["message"].startswith("Duplicate keyword argument"):
            continue
        failures.append(f"{text!r}: reference {'accepts' if expected else 'refuses'}, ours {describe(result)}")
    assert not failures, f"{len(failures)} differences:\n" + "\n".join(failures[:20])


def test_deep_nesting_is_refused_without_a_crash(tool):
    texts = ["(" * 100000, "-" * 1000000 + "1", "[" * 5000 + "]" * 5000, "a" + ".b" * 100000,
             "a" + "+a" * 100000, "f'{" * 10000, "lambda:" * 10000 + "1"]
    for text, result in zip(texts, corpus.run_dump(tool, texts)):
        assert not result["ok"], text[:20]
        assert result["error"]["kind"] == "too_deep", (text[:20], result["error"])
    # The reference's own bracket limit is accepted.
    assert corpus.run_dump(tool, ["(" * 200 + ")" * 200])[0]["ok"]
