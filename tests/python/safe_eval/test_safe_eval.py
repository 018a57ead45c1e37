"""safe_eval: the rewritten form of expressions, its refusals and the binding."""
import pytest

import _native

safe_eval = _native.safe_eval.safe_eval


def V(start, end, name):
    return 'variable(context, source, (%d, %d), "%s")' % (start, end, name)


@pytest.mark.parametrize(
    "source, expected",
    [
        ("my_var + 1", V(0, 6, "my_var") + " + 1"),
        ("lambda x: x + my_var", "lambda x: x + " + V(14, 20, "my_var")),
        ("obj.attr", 'attribute(context, source, (0, 8), %s, "attr")' % V(0, 3, "obj")),
        (
            "obj[1:10:2]",
            "subscript(context, source, (0, 11), %s, slice(context, source, (4, 10), 1, 10, 2))"
            % V(0, 3, "obj"),
        ),
        (
            "foo(1, a=x)",
            "call(context, source, (0, 11), %s, 1, a=%s)" % (V(0, 3, "foo"), V(9, 10, "x")),
        ),
        (
            'f"Hello {price!r:.2f}"',
            'format(context, source, (0, 22), "Hello {}", (%s, "r", ".2f"))' % V(9, 14, "price"),
        ),
        (
            't"Hello {name!r:>10}"',
            'template(context, source, (0, 21), "Hello ", interpolation(context, source, (8, 20), '
            '%s, "", "r", ">10"))' % V(9, 13, "name"),
        ),
        ("[x for x in items]", "[x for x in %s]" % V(12, 17, "items")),
        ("", "()"),
        # The f-string template stays unambiguous.
        ('f"{{}}{x}"', 'format(context, source, (0, 10), "{{}}{}", (%s, None, ""))' % V(7, 8, "x")),
        ('"a{" f"{x=}"', 'format(context, source, (0, 12), "a{{x={}", (%s, "r", ""))' % V(8, 9, "x")),
        # Positions are UTF-8 byte offsets of the source.
        ("\u00e9t\u00e9 + x", V(0, 5, "\u00e9t\u00e9") + " + " + V(8, 9, "x")),
    ],
)
def test_rewrites(source, expected):
    assert safe_eval(source) == expected


@pytest.mark.parametrize(
    "source, message",
    [
        ("f(a=1, a=2)", "Parse error: Duplicate keyword argument a at byte range 7..10: 'a=2'"),
        # Python compares names in their NFKC form: the fullwidth letter repeats `a`.
        ("f(a=1, \uff41=2)", "Parse error: Duplicate keyword argument \uff41 at byte range 7..12: '\uff41=2'"),
        # Python's compiler refuses repeated parameters; the rewrite would not compile.
        ("lambda x, x: 1", "Parse error: duplicate argument in function definition at byte range 10..11: 'x'"),
        ("lambda x: (x := 1)", "SyntaxError: assignment expression cannot rebind lambda parameter 'x'"),
        (
            "[(i := 0) for i in a]",
            "SyntaxError: assignment expression cannot rebind comprehension iteration variable 'i'",
        ),
        ("[x async for x in a]", "Validation Error: Async comprehensions are not allowed for security reasons"),
        ("await a + await b", "Validation Error: Unsupported expression: Await(Name(b)@18..19)@12..19"),
        (
            "[a for [a, b] in c]",
            "Validation Error: Unsupported target type in comprehension: "
            "List([Name(a)@10..11,Name(b)@13..14])@9..15",
        ),
        (
            "[1 for o.a in c]",
            "Validation Error: Unsupported target type in comprehension: Attr(Name(o)@9..10,a)@9..12",
        ),
        (
            "(lambda call: f(1))(g)",
            "Validation Error: Cannot bind the reserved name 'call' as a lambda parameter",
        ),
        (
            "[x.y for context in [z]]",
            "Validation Error: Cannot bind the reserved name 'context' as a comprehension variable",
        ),
        (
            "(source := 1)",
            "Validation Error: Cannot bind the reserved name 'source' with an assignment expression",
        ),
        ("a b", "Parse error: invalid syntax. Perhaps you forgot a comma? at byte range 2..3: 'b'"),
        ("x)", "Parse error: unmatched ')' at byte range 3..4"),
    ],
)
def test_refusals_raise_syntax_error(source, message):
    with pytest.raises(SyntaxError) as info:
        safe_eval(source)
    assert info.type is SyntaxError
    assert info.value.args == (message,)


def test_every_reserved_name_is_refused_as_a_binding():
    for name in ("context", "source", "variable", "attribute", "subscript", "slice", "call",
                 "assign", "format", "template", "interpolation"):
        for source in ("lambda %s: 1" % name, "[1 for %s in y]" % name, "(%s := 1)" % name):
            with pytest.raises(SyntaxError, match="reserved name '%s'" % name):
                safe_eval(source)
        # Reading them is an ordinary context lookup.
        assert safe_eval(name) == V(0, len(name), name)


def test_arguments():
    assert safe_eval(source="x") == V(0, 1, "x")

    class Text(str):
        pass

    assert safe_eval(Text("x")) == V(0, 1, "x")
    with pytest.raises(TypeError) as info:
        safe_eval(1)
    assert str(info.value) == "argument 'source': 'int' object cannot be cast as 'str'"
    # Text that has no UTF-8 form (a lone surrogate) is refused as str.encode refuses it.
    with pytest.raises(UnicodeEncodeError) as info:
        safe_eval("a + \udc80")
    assert (info.value.start, info.value.end, info.value.reason) == (4, 5, "surrogates not allowed")
    with pytest.raises(TypeError):
        safe_eval()
    with pytest.raises(TypeError):
        safe_eval("x", "y")
    with pytest.raises(TypeError):
        safe_eval(text="x")


def test_registration_and_documentation():
    module = _native.safe_eval
    assert module.__all__ == ["safe_eval"]
    assert safe_eval.__module__ == module.__name__
    assert safe_eval.__text_signature__ == "(source)"
    assert safe_eval.__doc__.startswith(
        "Transform a Python expression string to make it safe for evaluation.")
    for text in (
        '>>> safe_eval("my_var + 1")',
        "'variable(\"my_var\") + 1'",
        '`foo(1, 2, a=3, *args, **kwargs)` \u2192 `call(foo, 1, 2, a=3, *args, **kwargs)`',
        '`t"Hello {name!r:>10}"` \u2192 `template("Hello ", interpolation(variable("name"), "expr", "r", ">10"))`',
    ):
        assert text in safe_eval.__doc__


@pytest.mark.parametrize(
    "source, expected",
    [
        # What the README says reaches objects directly, and what goes through `assign` and `call`.
        ("k in y", V(0, 1, "k") + " in " + V(5, 6, "y")),
        ('"%(x)s" % d', '"%(x)s" % ' + V(10, 11, "d")),
        ("f(*a, **b)", "call(context, source, (0, 10), %s, *%s, **%s)" % (V(0, 1, "f"), V(3, 4, "a"), V(8, 9, "b"))),
        ("[x.a for x in y]", '[attribute(context, source, (1, 4), x, "a") for x in %s]' % V(14, 15, "y")),
        ("lambda: (y := 1)", 'lambda: assign(context, source, (9, 15), "y", 1)'),
        ("f(context=1)", "call(context, source, (0, 12), %s, context=1)" % V(0, 1, "f")),
        ('t"{x:{w}}"', 'template(context, source, (0, 10), interpolation(context, source, (2, 9), %s, "", None, '
                       '"{}".format(%s)))' % (V(3, 4, "x"), V(6, 7, "w"))),
    ],
)
def test_documented_boundary(source, expected):
    assert safe_eval(source) == expected


def test_keywords_reach_call_as_keywords():
    # A runtime whose leading parameters are positional-only receives a
    # keyword named like one of them as an ordinary keyword.
    def call(context, source, where, fn, /, *args, **kwargs):
        return fn(*args, **kwargs)

    def variable(context, source, where, name, /):
        return context[name]

    names = {"call": call, "variable": variable, "context": {"f": dict}, "source": ""}
    code = safe_eval("f(context=1, source=2, where=3, fn=4)")
    assert eval(code, {"__builtins__": {}}, names) == {"context": 1, "source": 2, "where": 3, "fn": 4}
