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
  enclosing quote reused inside a replacement field, backslashes and comments
  in replacement fields) are accepted by our parser; 3.11 refuses them.
- Our expression mode accepts white space and indentation before the
  expression; the reference's eval mode refuses leading indentation.
- Nesting deeper than the parser's limits is refused by our parser where the
  reference may still accept it (unary operators beyond about 250 levels) or
  fail with RecursionError/MemoryError.
- Repeated keyword arguments (f(a=1, a=2)) are accepted by `ast` and refused
  by parse_python_expression, which adds that check on purpose.
"""
import ast
import platform
import random
import unicodedata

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
