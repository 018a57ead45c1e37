"""safe_eval at its limits: deep shapes, small thread stacks, identifiers.

- Every rewrite that safe_eval returns compiles on the running interpreter
  (the suite runs under PyPy and CPython): a shape whose rewrite Python could
  not compile (each rewritten access adds a level of brackets, and CPython
  refuses the 201st) is refused with the sandbox's "too deeply nested"
  message instead. The table walks each shape across the limit.
- The same table, at the parser's own limits, runs in a thread whose stack is
  512 KB, with the results of the main thread (under a sanitizer, whose frames
  are larger, a walk that runs short of stack refuses instead).
- Identifiers (the running interpreter's `str.isidentifier` and `compile` are
  the oracle): every code point is accepted as the start and as a
  continuation of a name exactly when the interpreter accepts it (CPython
  3.11 reads names by Unicode 14.0, PyPy 3.9 by 13.0), and a name reaches the
  runtime in its NFKC form, the form in which Python binds it.
- Large inputs: a rewrite of megabytes, which reaches Python in pieces, is
  whole (checked against the rewrite written out element by element), and
  one that does not fit the memory the process may take is a MemoryError.
"""
import os
import platform
import unicodedata

import pytest

import _native
from small_stack import on_thread_with_stack

safe_eval = _native.safe_eval.safe_eval

IS_CPYTHON = platform.python_implementation() == "CPython"
TOO_DEEP = "Validation Error: Expression is too deeply nested"


def nested(open_, close, n, inner="x"):
    return open_ * n + inner + close * n


# Shapes whose depth grows with n; each is tried across the limit.
SHAPES = {
    "attribute chain": lambda n: "x" + ".a" * n,
    "call chain": lambda n: "f" + "()" * n,
    "subscript chain": lambda n: "x" + "[0]" * n,
    "slice chain": lambda n: "x" + "[1:2]" * n,
    "mixed chain": lambda n: "x" + "".join(".a" if i % 2 else "(b)" for i in range(n)),
    "nested calls": lambda n: nested("f(", ")", n),
    "nested keyword calls": lambda n: nested("f(k=", ")", n),
    "nested lists": lambda n: nested("[", "]", n),
    "nested tuples": lambda n: nested("(", ",)", n),
    "nested dicts": lambda n: nested("{1: ", "}", n),
    "nested sets": lambda n: nested("{", "}", n),
    "parentheses": lambda n: nested("(", ")", n),
    "nested generators": lambda n: nested("(x for x in ", ")", n, "y"),
    "nested comprehensions": lambda n: nested("[a for a in ", "]", n, "b"),
    "lambdas": lambda n: "".join("lambda a%d=d: " % i for i in range(n)) + "z",
    "lambdas in calls": lambda n: nested("f(lambda: ", ")", n),
    "f-strings": lambda n: "f'{" * n + "x" + "}'" * n,
    "f-string specs": lambda n: nested("[", "]", n, "f'{x:{y}}'"),
    "t-strings": lambda n: "t'{" * n + "x" + "}'" * n,
    "walruses": lambda n: nested("(a := ", ")", n, "b"),
    "prefix operators": lambda n: "-" * n + "x.a",
    "not": lambda n: "not " * n + "x",
    "conditionals": lambda n: "a if b else " * n + "x",
    "deep operators in brackets": lambda n: nested("f(-a + not_ * (", "))", n),
    "long operator chains": lambda n: "+".join("a.b" for _ in range(n * 5)),
}
SIZES = (1, 50, 98, 99, 100, 101, 150, 190, 197, 198, 199, 200, 201, 240, 260, 400, 990)


def outcome(source):
    try:
        rewritten = safe_eval(source)
    except SyntaxError as e:
        message = e.args[0]
        assert message == TOO_DEEP or message.startswith("Parse error: "), message
        return None
    compile(rewritten, "<rewrite>", "eval")  # SyntaxError, RecursionError or MemoryError fail the test
    return rewritten


@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_deep_shapes_are_refused_or_compile(shape):
    make = SHAPES[shape]
    accepted = [n for n in SIZES if outcome(make(n)) is not None]
    assert 1 in accepted  # each shape is an ordinary expression when shallow


def test_refusal_is_the_depth_message():
    # 199 attributes need 201 levels of brackets once rewritten.
    with pytest.raises(SyntaxError) as info:
        safe_eval("x" + ".a" * 199)
    assert info.value.args == (TOO_DEEP,)
    assert safe_eval("x" + ".a" * 197).count("(") == 2 * 198


def test_limits_in_a_thread_with_a_small_stack():
    # The deepest shapes each front end accepts, on a 512 KB thread stack.
    sources = [SHAPES[shape](n) for shape in sorted(SHAPES) for n in (197, 198, 240, 990)]
    sources += ["(" * 200 + "x" + ")" * 200, "f'{" * 100 + "x" + "}'" * 100,
                "-" * 1000 + "x", "[" * 100000, "a" + ".b" * 100000]

    def run():
        results = []
        for source in sources:
            try:
                results.append(safe_eval(source))
            except SyntaxError as e:
                results.append(e)
        return results

    results = on_thread_with_stack(512 * 1024, run)
    assert len(results) == len(sources)
    # A sanitizer's larger frames may leave a walk short of stack: it then
    # refuses the expression as too deeply nested rather than overflow.
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
    for source, result in zip(sources, results):
        expected = outcome(source)
        if expected is None:
            assert isinstance(result, SyntaxError), source[:40]
        elif sanitized and isinstance(result, SyntaxError):
            message = result.args[0]
            assert message == TOO_DEEP or (message.startswith("Parse error: ") and "too deeply nested" in message), source[:40]
        else:
            assert result == expected, source[:40]


def accepted(source):
    try:
        safe_eval(source)
        return True
    except SyntaxError:
        return False


def compiles(text):
    try:
        compile(text, "<name>", "eval")
        return True
    except SyntaxError:
        return False


def test_identifiers_are_those_of_the_running_interpreter():
    # The oracle is the interpreter that runs the suite: CPython 3.11 reads
    # names by Unicode 14.0, PyPy 3.9 by 13.0, so a character assigned in
    # 14.0 (U+0870) is a name on one and a syntax error on the other.
    starts, continues = 0, 0
    for cp in range(0x80, 0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        assert accepted(c) == c.isidentifier(), hex(cp)
        assert accepted("a" + c) == ("a" + c).isidentifier(), hex(cp)
        starts += c.isidentifier()
        continues += ("a" + c).isidentifier()
        if cp % 97 == 0:  # the interpreter's tokenizer agrees with isidentifier
            for text in (c, "a" + c):
                assert compiles(text) == text.isidentifier(), hex(cp)
    assert starts > 100000 and continues > starts


# Characters first assigned in Unicode 14.0: identifier characters for
# CPython 3.11, invalid characters for PyPy 3.9.
NEWER_THAN_13 = ["\u0870", "\u08b5", "\u0c5d", "\U0001e290", "\U0002a6de", "\u1715"]


@pytest.mark.parametrize("char", NEWER_THAN_13)
def test_names_bind_only_where_the_interpreter_reads_them(char):
    # A rewrite that binds the name (lambda parameter, comprehension target,
    # keyword) must compile where it is returned; where the interpreter does
    # not know the character, the sandbox and the template parser refuse it
    # as that interpreter's tokenizer does.
    sources = ["lambda {0}: {0}", "[{0} for {0} in y]", "f({0}=1)", "({0} := 1)", "x.{0}"]
    for name in (char, "a" + char):
        for pattern in sources:
            source = pattern.format(name)
            if name.isidentifier():
                compile(safe_eval(source), "<rewrite>", "eval")
            else:
                assert not compiles(source), source
                with pytest.raises(SyntaxError, match="^Parse error: invalid character"):
                    safe_eval(source)
        template = '<p z-for="%s in items">{{ %s }}</p>' % (name, name)
        if name.isidentifier():
            tree = _native.template_parser.parse_template(template)
            compile(_native.template_parser.compile_template(tree), "<template>", "exec")
        else:
            with pytest.raises(SyntaxError, match="invalid character"):
                _native.template_parser.parse_template(template)
        # The formatter reads the template's names as the parser does.
        formatter = _native.template_formatter
        if name.isidentifier():
            assert formatter.format_template(template) == template
        else:
            with pytest.raises(formatter.TemplateFormatError) as refused:
                formatter.format_template(template)
            assert "invalid character" in str(refused.value)


@pytest.mark.parametrize(
    "source, expected",
    [
        # Python binds and looks up names in NFKC form; so does the runtime.
        ("\uff4c\uff45\uff4e(s)",
         'call(context, source, (0, 12), variable(context, source, (0, 9), "len"), '
         'variable(context, source, (10, 11), "s"))'),
        ("s.\uff55\uff50\uff50\uff45\uff52()",
         'call(context, source, (0, 19), attribute(context, source, (0, 17), '
         'variable(context, source, (0, 1), "s"), "upper"))'),
        ("x._\uff3fclass\uff3f\uff3f",
         'attribute(context, source, (0, 17), variable(context, source, (0, 1), "x"), "__class__")'),
        ("f(\uff4b=1)", 'call(context, source, (0, 8), variable(context, source, (0, 1), "f"), k=1)'),
        ("(\u210c := 1)", 'assign(context, source, (1, 9), "H", 1)'),
        # Bound names stay as written: Python binds them in NFKC form itself.
        ("lambda \uff58: x", "lambda \uff58: x"),
        ("[\u210c for H in y]", '[\u210c for H in variable(context, source, (14, 15), "y")]'),
    ],
)
def test_names_reach_the_runtime_in_nfkc_form(source, expected):
    assert safe_eval(source) == expected
    compile(expected, "<rewrite>", "eval")


@pytest.mark.parametrize(
    "source",
    ["x\u00b2", "\uff3f\uff3fclass\uff3f\uff3f", "lambda \uff3f\uff3fclass\uff3f\uff3f: 2", "x.\uff3fa",
     "a\u20ac", "\u00b7a"],
)
def test_names_python_refuses_are_refused(source):
    with pytest.raises(SyntaxError, match="^Parse error: invalid character"):
        safe_eval(source)


@pytest.mark.parametrize(
    "source",
    ["lambda __debug__: 1", "lambda *, __debug__=1: 1", "lambda **__debug__: 1",
     "[1 for __debug__ in x]", "[1 for a, (b, __debug__) in x]", "f(__debug__=1)",
     "(__debug__ := 1)", "lambda _\uff3fdebug\uff3f\uff3f: 1", "f(_\uff3fdebug\uff3f\uff3f=1)"],
)
def test_binding_debug_is_refused(source):
    # Python's compiler refuses these ("cannot assign to __debug__").
    with pytest.raises(SyntaxError) as info:
        safe_eval(source)
    assert info.value.args == ("SyntaxError: cannot assign to __debug__",)
    if IS_CPYTHON:
        with pytest.raises(SyntaxError):
            compile("(\n" + source + "\n)", "<source>", "eval")
    # Reading it is an ordinary lookup.
    assert safe_eval("__debug__") == 'variable(context, source, (0, 9), "__debug__")'


@pytest.mark.parametrize("item, rewrite", [
    # ASCII rewrites, and rewrites with other characters, which take another
    # way into the result's str: names of one and two bytes a character in
    # its storage, and strings of four.
    ("ab", lambda at: 'variable(context, source, (%d, %d), "ab")' % (at, at + 2)),
    ("\u00e9a", lambda at: 'variable(context, source, (%d, %d), "\u00e9a")' % (at, at + 3)),
    ("\u0436\u00e9", lambda at: 'variable(context, source, (%d, %d), "\u0436\u00e9")' % (at, at + 4)),
    ("'\u00e9\U0001f600'", lambda at: "'\u00e9\U0001f600'"),
])
def test_long_rewrites_are_whole(item, rewrite):
    # A rewrite of several megabytes reaches Python in pieces: the result is
    # the same text as the rewrite of each element, written out here.
    count = 120_000
    source = "[" + ", ".join([item] * count) + "]"
    step = len(item.encode("utf-8")) + 2
    expected = "[" + ", ".join(rewrite(1 + i * step) for i in range(count)) + "]"
    assert len(expected) > (2 << 20) or item.startswith("'")
    assert _native.safe_eval.safe_eval(source) == expected


def var(at, name="ab"):
    return 'variable(context, source, (%d, %d), "%s")' % (at, at + len(name), name)


def long_shape(kind, n):
    """A text with `n` elements of one kind of list in the parser (elements of
    displays, dict items, call arguments, operands of `and` and `<`, f-string
    fields, lambda parameters, comprehension clauses) and its rewrite."""
    if kind in ("list", "tuple", "set"):
        open_, close = {"list": "[]", "tuple": "()", "set": "{}"}[kind]
        return (open_ + ", ".join(["ab"] * n) + close,
                open_ + ", ".join(var(1 + 4 * i) for i in range(n)) + close)
    if kind == "dict":
        return ("{" + ", ".join(["ab: 1"] * n) + "}",
                "{" + ", ".join(var(1 + 7 * i) + ": 1" for i in range(n)) + "}")
    if kind == "call":
        source = "f(" + ", ".join(["ab"] * n) + ")"
        return (source, "call(context, source, (0, %d), %s, " % (len(source), var(0, "f"))
                + ", ".join(var(2 + 4 * i) for i in range(n)) + ")")
    if kind in ("and", "<"):
        sep = " %s " % kind
        return (sep.join(["ab"] * n), sep.join(var((4 + len(kind)) * i) for i in range(n)))
    if kind == "f-string":
        source = 'f"' + "{ab}" * n + '"'
        fields = ", ".join("(%s, None, \"\")" % var(3 + 4 * i) for i in range(n))
        return source, 'format(context, source, (0, %d), "%s", %s)' % (len(source), "{}" * n, fields)
    if kind == "lambda":
        text = "lambda " + ", ".join("a%d" % i for i in range(n)) + ": a0"
        return text, text
    if kind == "clauses":
        clause = " for x in y if x"
        return ("[x" + clause * n + "]",
                "[x" + "".join(" for x in %s if x" % var(12 + 16 * i, "y") for i in range(n)) + "]")
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["list", "tuple", "set", "dict", "call", "and", "<", "f-string",
                                  "lambda", "clauses"])
def test_long_lists_of_every_kind_are_whole(kind):
    # Lists of tens of thousands of elements grow past the heap into pages
    # of their own: every element must come through, in order.
    source, expected = long_shape(kind, 70_000)
    assert _native.safe_eval.safe_eval(source) == expected


MEMORY_CHILD = r"""
import resource, sys
import _native
size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
source = "[" + "a.b, " * 10_000_000 + "]"   # 50 MB; its rewrite alone is 1 GB
resource.setrlimit(resource.RLIMIT_AS, (size + (600 << 20), resource.RLIM_INFINITY))
try:
    _native.safe_eval.safe_eval(source)
except MemoryError:
    print("MemoryError")
"""


def child_output(code):
    """The lines `code` prints in a child process of this interpreter, which
    must end normally (an abort would end it otherwise)."""
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ), timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    return out.stdout.split()


no_address_limit_under_sanitizer = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer's shadow memory does not fit an address-space limit")


@no_address_limit_under_sanitizer
def test_running_out_of_memory_is_a_memory_error():
    # A rewrite that does not fit the memory the process may take raises
    # MemoryError; the process goes on.
    assert child_output(MEMORY_CHILD) == ["MemoryError"]


MEMORY_SWEEP_CHILD = r"""
import gc, resource
import _native
def vm_size():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
# 2 MB of names, one above Latin-1: the rewrite is some 30 MB of text that
# the interpreter decodes, after a tree and chunks of as much.
source = "[" + "\u0436\u044b, " * 500_000 + "]"
expected = _native.safe_eval.safe_eval(source)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
for extra in range(0, 200, 8):
    gc.collect()
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (extra << 20), hard))
    try:
        out = "same" if _native.safe_eval.safe_eval(source) == expected else "different"
    except MemoryError:
        out = "MemoryError"
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(out)
"""


@no_address_limit_under_sanitizer
def test_memory_running_out_at_any_step_is_a_memory_error():
    # The memory a call may take grows step by step, so that it runs out while
    # parsing, printing and making the str in turn: every call either returns
    # the whole rewrite or raises MemoryError, and the process goes on.
    results = child_output(MEMORY_SWEEP_CHILD)
    assert set(results) == {"MemoryError", "same"}, results
