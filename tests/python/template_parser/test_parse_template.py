"""parse_template: its arguments, the exceptions of a failed parse with their
diagnostics, projected parses, and the structural messages at their places."""
import platform
import sys

import pytest

import _native
from threads_at_once import run_at_once

tp = _native.template_parser
parse_template = tp.parse_template
TagRules, ForeignSpan, ParseOptions = tp.TagRules, tp.ForeignSpan, tp.ParseOptions


def failure(source, exc=SyntaxError, **kwargs):
    with pytest.raises(exc) as info:
        parse_template(source, **kwargs)
    return info.value


def first_node(template):
    return template.elements[0][0]


# ---- the entry ---------------------------------------------------------------------------


def test_entry_and_documentation():
    assert tp.__all__[0] == "parse_template"
    assert parse_template.__module__ == tp.__name__
    assert parse_template.__text_signature__ == "(input, lang=None, user_rules=None, *, options=None)"
    doc = parse_template.__doc__
    assert doc.startswith("Parse a Zelvo template string into a Template AST.\n\n**Args:**\n")
    assert '- lang (str, optional): Expression language. One of "python" (default),\n' \
           '  "js", "php", "go", "rust".\n' in doc
    assert doc.endswith("- ValueError: If an unknown language is specified or a semantic error occurs.")
    assert "options" not in doc


def test_plain_result():
    t = parse_template('<div class="a">hi</div>')
    assert type(t) is tp.Template
    node = first_node(t)
    assert type(node) is tp.Node.WithBody
    assert node.start_tag.name.content == "div"
    assert node.start_tag.attrs[0].inner_value.content == "a"
    assert node.body.elements[0][0].token.content == "hi"
    assert parse_template("") == tp.Template([], [], [], [])


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: parse_template(1), "argument 'input': 'int' object cannot be cast as 'str'"),
        (lambda: parse_template("", 1), "argument 'lang': 'int' object cannot be cast as 'str'"),
        (lambda: parse_template("", None, []), "argument 'user_rules': 'list' object cannot be cast as 'dict'"),
        (lambda: parse_template("", None, {1: TagRules()}), "argument 'user_rules': 'int' object cannot be cast as 'str'"),
        (lambda: parse_template("", None, {"a": {}}), "argument 'user_rules': 'dict' object cannot be cast as 'TagRules'"),
        # The rules are converted before the language name is looked at.
        (lambda: parse_template("", "Python", {"a": 1}), "argument 'user_rules': 'int' object cannot be cast as 'TagRules'"),
        (lambda: parse_template("", options=1), "argument 'options': 'int' object cannot be cast as 'ParseOptions'"),
        (lambda: parse_template("", None, None, ParseOptions()), "parse_template() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: parse_template(), "parse_template() missing 1 required positional argument: 'input'"),
    ],
)
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


def test_languages():
    for name in ["Python", "", "python3"]:
        with pytest.raises(ValueError) as info:
            parse_template("x", name)
        assert str(info.value) == "Unknown language: '%s'. Supported: python, js, php, go, rust" % name
        assert not hasattr(info.value, "diagnostic")
    # A template without expressions parses under every language.
    for name in [None, "python", "php", "javascript", "js", "go", "rust"]:
        assert parse_template("<p>x</p>", name) == parse_template("<p>x</p>")
    e = failure("{{ x }}", lang="php")
    assert e.diagnostic.message.endswith("= Failed to parse expression: PHP expression parsing is not yet implemented")
    e = failure("{{ x }}", lang="js")
    assert "JavaScript/TypeScript expression parsing is not yet implemented" in str(e)
    e = failure('<z-for each="x in y"></z-for>', lang="go")
    assert "Failed to parse 'each' attribute: Go for-loop variable extraction is not yet implemented." in str(e)


def test_user_rules():
    rules = {"my-tag": TagRules([["id", "z-id"]], [["id", "z-id"]], ["default"], ["default"], {})}
    t = parse_template('<my-tag id="test"></my-tag>', user_rules=rules)
    assert first_node(t).start_tag.name.content == "my-tag"
    e = failure('<my-tag class="x"></my-tag>', user_rules=rules)
    assert e.msg.endswith(
        "= Tag '<my-tag>' can only have the following attributes: 'id', 'z-id'. Found invalid attributes: class.")
    # Tag names are looked up in lower case; a key with capitals matches nothing.
    failure('<MY-TAG></MY-TAG>', user_rules=rules)
    assert parse_template('<my-tag></my-tag>', user_rules={"My-Tag": rules["my-tag"]})
    # An empty dict and None parse alike; a dict subclass is a dict.
    class Rules(dict):
        def items(self):
            raise AssertionError("not called")
    assert parse_template("<p></p>", user_rules={}) == parse_template("<p></p>", user_rules=None)
    failure('<my-tag></my-tag>', user_rules=Rules(rules))


# ---- failures and their diagnostics --------------------------------------------------------


@pytest.mark.parametrize(
    "source, message, place",
    [
        ("<div></span>", "Mismatched tags: expected closing tag '</div>', found '</span>'", (5, 12, 1, 6, 1, 13)),
        ("</p>", "Unexpected closing tag '</p>': no matching opening tag", (0, 4, 1, 1, 1, 5)),
        ("<div><span>", "Unclosed tag <span>: expected </span> before end of template", (5, 11, 1, 6, 1, 12)),
        ('<div class="a" CLASS="b"></div>',
         "Duplicate attribute 'CLASS' found. Each attribute name can only appear once (except 'z-bind').",
         (15, 24, 1, 16, 1, 25)),
        ("<Z-Card></Z-Card>", "Zelvo component tag prefixes are lowercase. Write '<z-Card>' instead of '<Z-Card>'.",
         (1, 7, 1, 2, 1, 8)),
        ('\n<z-fill name="a"></z-fill>',
         "Tag '<z-fill>' must be inside a component tag (e.g., '<z-component>' or '<z-MyComp>').",
         (1, 18, 2, 1, 2, 18)),
        ("<p></p><z-else></z-else>",
         "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. Found '<p>' instead.", (7, 15, 1, 8, 1, 16)),
    ],
)
def test_syntax_errors(source, message, place):
    e = failure(source)
    text = str(e)
    assert text.startswith("Parse error: ") and text.endswith("  = " + message)
    d = e.diagnostic
    assert type(d) is tp.ParseDiagnostic
    assert d.code == "zelvo.parse.syntax" and d.message == text and e.msg == text
    assert (d.start_index, d.end_index, d.start_line, d.start_column, d.end_line, d.end_column) == place


def test_rendered_message():
    e = failure("<div>\n</span>")
    assert str(e) == (
        "Parse error:  --> 2:1\n"
        "  |\n"
        "2 | </span>\n"
        "  | ^-----^\n"
        "  |\n"
        "  = Mismatched tags: expected closing tag '</div>', found '</span>'")
    # A grammar failure is a position: empty range, equal start and end.
    e = failure("ab\n</ div>")
    d = e.diagnostic
    assert d.message == str(e) and d.message.endswith("= Failed to parse template: expected html_tag_name")
    assert (d.start_index, d.end_index, d.start_line, d.start_column, d.end_line, d.end_column) == (5, 5, 2, 3, 2, 3)


def test_value_errors_have_no_place():
    spans = [ForeignSpan(10, 20, "a"), ForeignSpan(19, 30, "b")]
    e = failure("x" * 40, ValueError, options=ParseOptions(spans))
    assert str(e) == "Parse error: Foreign spans overlap: provider a owns 10..20, provider b owns 19..30"
    d = e.diagnostic
    assert d.code == "zelvo.parse.value" and d.message == str(e)
    assert (d.start_index, d.end_index, d.start_line, d.start_column, d.end_line, d.end_column) == (None,) * 6
    assert repr(d) == ('ParseDiagnostic(code="zelvo.parse.value", start_index=None, end_index=None, '
                       'start_line=None, start_column=None, end_line=None, end_column=None)')


def test_deep_nesting_is_a_parse_error():
    e = failure("<div>" * 5000)
    assert e.diagnostic.message.endswith(
        "= Tag '<div>' is nested too deeply: a template may nest at most 1024 elements.")
    assert e.diagnostic.start_index == 5 * 1024
    deep = "<b>" * 1024 + "</b>" * 1024
    t = parse_template(deep)
    node = first_node(t)
    for _ in range(1023):
        node = node.body.elements[0][0]
    assert node.body.elements == []
    assert t == parse_template(deep)
    # Braces nested past the grammar's limit fail the parse too.
    failure("{{ " + "{" * 5000 + "}" * 5000 + " }}")


# ---- projected parses ------------------------------------------------------------------------


def test_projected_parse_positions():
    root = "l1\nl2\nl3\nabcdef<b>x</b>tail"
    text = "<b>x</b>"
    t = parse_template(text, options=ParseOptions(source_offset=root.index("<"), root_source=root))
    token = first_node(t).start_tag.token
    assert (token.start_index, token.line_col) == (15, (4, 7))
    # Options with all defaults parse exactly like no options.
    assert parse_template(text, options=ParseOptions()) == parse_template(text)
    assert parse_template(text, options=None) == parse_template(text)


def test_foreign_spans_in_the_tree():
    source = '<div class="{% a %}">x{% b %}y</div>'
    spans = [ForeignSpan(12, 19, "jinja", 1), ForeignSpan(22, 29, "jinja", 2, True)]
    t = parse_template(source, options=ParseOptions(spans))
    node = first_node(t)
    part = node.start_tag.attrs[0].foreign_parts[0]
    assert (part.token.content, part.provider, part.ordinal, part.may_control_body) == ("{% a %}", "jinja", 1, False)
    kinds = [type(e).__name__ for e in node.body.elements]
    assert kinds == ["TemplateElement_Text", "TemplateElement_Foreign", "TemplateElement_Text"]
    assert node.body.elements[1][0].may_control_body is True
    # A span nothing takes over is refused at its own place.
    e = failure("<p></p  {% x %}>", options=ParseOptions([ForeignSpan(8, 15, "jinja")]))
    assert e.diagnostic.message.endswith(
        "= FOREIGN_SPAN_UNSUPPORTED_POSITION: provider jinja span 8..15 has no supported Zelvo source owner")
    assert (e.diagnostic.start_index, e.diagnostic.end_index) == (8, 15)


# ---- memory kept between parses ---------------------------------------------------------


def mixed_page(lines):
    """A page of every kind of node: elements with bodies and attributes, loops,
    void and self-closing tags, raw elements, text containers with expressions,
    comments and an attribute holding a template."""
    kinds = [
        '<p class="c{n}">hi {{{{ name{n} }}}}</p><b>x</b>\n',
        '<ul><li z-for="x in xs{n}">{{{{ x }}}} {{{{ y }}}}</li></ul>\n',
        '<img src="a.png"><br/><z-if cond="c{n}">{{{{ c }}}}</z-if>\n',
        '<script>var a = {{{{ data{n} }}}};</script><!-- note {n} -->\n',
        '<z-raw>{{{{ not parsed }}}}<b></z-raw>\n',
        '<z-card z-x="<><b>{{{{ t{n} }}}}</b></>">body</z-card>\n',
    ]
    return "".join(kinds[i % 6].format(n=i) for i in range(lines))


def outcome(text):
    """The tree of `text` as plain data, or the failure's type and message."""
    import tree_dump

    try:
        return tree_dump.dump(parse_template(text))
    except (SyntaxError, ValueError) as e:
        return type(e).__name__, str(e)


def outcome_of_call(*args, **kwargs):
    """outcome() of one call, with the diagnostic's place of a failure."""
    import tree_dump

    try:
        return tree_dump.dump(parse_template(*args, **kwargs))
    except (SyntaxError, ValueError, TypeError) as e:
        d = getattr(e, "diagnostic", None)
        return type(e).__name__, str(e), d and (d.start_index, d.end_index, d.start_line,
                                                d.start_column, d.end_line, d.end_column)


class Text(str):
    pass


@pytest.mark.parametrize("text", [
    # From 256K characters on, PyPy's entry hands a positional str over as a
    # memoryview of its UTF-8; below that, a plain call parses outside the C
    # API (through cffi; its tree copies up to 32 KB of UTF-8 and views a
    # longer text), and any other call gets bytes: the same trees and
    # failures as the keyword (and CPython's) route, with characters of every
    # UTF-8 length before the places that count.
    "<p title=\"\u00e9\u4e2d\U0001f600\">{{ name }} \u00e9\u4e2d\U0001f600</p>\n" * 8000,
    "<p>\u4e2d</p>\n" * 30000 + "<div>\n</span>",
    "\U0001f600" * 270000 + "{{ a. }}",
    "x" * 262143 + "\u00e9",
    "x" * 270000 + "\ud800",  # a lone surrogate: the str's own route
    "<p title=\"\u00e9\u4e2d\U0001f600\">{{ name }} \u00e9\u4e2d\U0001f600</p>\n" * 40,
    "<p>\u4e2d</p>\n" * 30 + "<div>\n</span>",
    "\U0001f600" * 9000 + "{{ a. }}",  # 36 KB of UTF-8, viewed where it lies
    "x" * 262142 + "\u00e9",  # the longest below the memoryview route
    "<p>\ud800</p>",
    "\u00e9" * 16380 + "{{ a. }}",  # 32 KB of UTF-8: the longest a tree copies
    "x" + "\u00e9" * 16380 + "{{ a. }}",  # a byte more: viewed
], ids=["unicode", "mismatched-tags", "bad-expression", "shortest", "surrogate", "short-unicode",
        "short-mismatched-tags", "short-bad-expression", "longest-short", "short-surrogate",
        "longest-outside", "shortest-viewed"])
def test_input_routes_agree(text):
    expected = outcome_of_call(input=text)
    assert outcome_of_call(text) == expected
    assert outcome_of_call(Text(text)) == expected
    assert outcome_of_call(text, "python") == outcome_of_call(input=text, lang="python")
    assert outcome_of_call(text, "python", None, options=None) == expected
    assert outcome_of_call(text, "cobol") == outcome_of_call(input=text, lang="cobol")
    assert outcome_of_call(text, user_rules=[]) == outcome_of_call(input=text, user_rules=[])


@pytest.mark.skipif(platform.python_implementation() != "PyPy", reason="PyPy's entry only")
def test_pypy_plain_calls_parse_outside_the_c_api():
    """On PyPy a plain call's text reaches the parse through cffi, without the
    native copy that a call through the C API makes of it. A tree of a long
    text views it where cffi found it, and holds it for as long as it lives.
    Without cffi the entry parses through the C API, with the same outcomes."""
    import gc
    import os
    import subprocess

    import tree_dump

    text = mixed_page(20)
    expected = outcome(text)
    route = dict(zip(parse_template.__code__.co_freevars,
                     (c.cell_contents for c in parse_template.__closure__)))["route"]
    assert route and route[0] is not None  # opened, and in use

    long_text = mixed_page(800)  # viewed by its tree
    assert len(long_text.encode()) > route[4]
    long_expected = outcome(long_text)
    tree = parse_template(long_text)
    del long_text
    for _ in range(3):
        junk = [bytes(70_000) for _ in range(200)]  # other objects where it lay
        del junk
        gc.collect()
    assert tree_dump.dump(tree) == long_expected

    code = r"""
import sys
import _native
sys.modules["_cffi_backend"] = None  # the entry's import of it fails
parse = _native.template_parser.parse_template
print(repr(parse(sys.argv[1])))
try:
    parse("<p>{{ x }</p>")
except SyntaxError as e:
    print(e.diagnostic.start_index, e.diagnostic.end_index)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(_native.__file__)))
    out = subprocess.run([sys.executable, "-c", code, text], capture_output=True, text=True, env=env,
                         check=True)
    d = failure("<p>{{ x }</p>").diagnostic
    assert out.stdout.splitlines() == [repr(parse_template(text)), "%d %d" % (d.start_index, d.end_index)]
    assert outcome(text) == expected


def test_kept_memory_between_parses_and_threads():
    """parse_template keeps the blocks of its trees' records for the next parse
    (the submodule's `_parse_memory`, shared by every thread; a tree gives its
    blocks back when it dies, on whichever thread). Pages of very different
    sizes, refused texts among them, parsed in turn and from several threads at
    once, give the trees that memory of their own gives; trees outlive the
    attribute's deletion or replacement and may die on other threads."""
    import threading

    texts = [mixed_page(3000), mixed_page(1), "<p>{{ x }</p>", mixed_page(400), "",
             "<a></b>" + mixed_page(30), "<ul>" + mixed_page(1500) + "</ul>", "<z-if>"]
    kept = tp._parse_memory
    try:
        del tp._parse_memory
        expected = [outcome(t) for t in texts]  # every parse with memory of its own
    finally:
        tp._parse_memory = kept
    assert len(texts[0]) > 100_000 and isinstance(expected[0], dict)
    assert expected[2][0] == "SyntaxError" and expected[5][0] == "SyntaxError"
    for _ in range(2):
        for text, want in zip(reversed(texts), reversed(expected)):
            assert outcome(text) == want

    wrong, handed = [], []

    def run(order):
        for i in order:
            if outcome(texts[i]) != expected[i]:
                wrong.append(i)
            try:
                handed.append(parse_template(texts[i]))  # dropped by the main thread
            except SyntaxError:
                pass

    orders = [list(range(len(texts)))[k::3] * 2 for k in range(3)] + [[1, 3, 4, 6] * 2]
    run_at_once(run, orders)
    assert wrong == []

    held = parse_template(texts[3])
    try:
        for stand_in in (None, 5, "memory"):
            if stand_in is None:
                del tp._parse_memory
            else:
                tp._parse_memory = stand_in
            assert outcome(texts[3]) == expected[3]
            handed.append(parse_template(texts[0]))
    finally:
        tp._parse_memory = kept
    dropper = threading.Thread(target=handed.clear)
    dropper.start()
    dropper.join()
    import tree_dump

    assert tree_dump.dump(held) == expected[3]


def test_trees_outlive_their_kept_memory():
    """Trees that took their blocks from the module's kept memory read and die
    cleanly, on another thread too, once the memory itself is gone (deleted
    from the module and collected). In a process of its own, since the module
    does not get its memory back."""
    import os
    import subprocess
    import sys
    import textwrap

    code = textwrap.dedent("""
        import gc, threading
        import _native
        tp = _native.template_parser
        page = "".join('<p class="c%d">{{ x%d }}<b z-if="y">t</b></p>' % (i, i) for i in range(3000))
        trees = [tp.parse_template(page) for _ in range(3)]
        want = [e[0].start_tag.token.start_index for e in list(trees[0].elements)[::7]]
        del tp._parse_memory
        gc.collect()
        trees.append(tp.parse_template(page))
        for t in trees:
            assert [e[0].start_tag.token.start_index for e in list(t.elements)[::7]] == want
        dropper = threading.Thread(target=trees.clear)
        dropper.start()
        dropper.join()
        gc.collect()
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy())
    assert run.returncode == 0, run.stderr
    assert run.stdout == "ok\n"


@pytest.mark.parametrize("shape", ["ascii", "non-ascii", "subclass", "long", "long-non-ascii"])
def test_trees_outlive_their_source(shape):
    """A long source is viewed by its tree where the str (or, past 256K
    characters on PyPy, the bytes of its UTF-8) holds it, and held by the tree:
    the tree, the objects its getters hand out, a template built from its
    elements and its compiled source are the same once the source is deleted
    and its memory written over; the source's references are given back when
    the tree dies (CPython counts them)."""
    import gc
    import sys

    import tree_dump

    unit = {"ascii": '<p class="c{}">hi {{{{ n{} }}}} {}</p>\n',
            "non-ascii": '<p title="\u00e9\u4e2d{}">\U0001f600 {{{{ n{} }}}} {}</p>\n'}
    kind = "ascii" if shape in ("ascii", "subclass", "long") else "non-ascii"
    lines = 1800 if shape.startswith("long") else 250  # 40K and 290K characters or more
    filler = "w" * 150 if kind == "ascii" else "w\u00e9" * 150
    source = "".join(unit[kind].format(i, i % 50, filler) for i in range(lines))
    if shape == "subclass":
        source = Text(source)
    assert len(source) >= (262144 if shape.startswith("long") else 40000)
    counted = hasattr(sys, "getrefcount")
    before = sys.getrefcount(source) if counted else None

    tree = parse_template(source)
    want = tree_dump.dump(tree)
    want_compiled = tp.compile_template(tree)
    node = tree.elements[-2][0]
    held = [tree.elements, node, node.start_tag.token, node.body, node.used_variables,
            tp.Template(tree.elements, [], tree.used_variables, [])]
    want_held = [tree_dump.dump(x) for x in held]
    del tree
    gc.collect()
    if counted:
        assert sys.getrefcount(source) == before + (0 if shape == "subclass" else 1)
    del source
    for _ in range(3):
        gc.collect()
    # Freed text of the same size is taken again and written over.
    litter = ["\x01" * (len(want_compiled) // (k + 1)) for k in range(8)]
    assert [tree_dump.dump(x) for x in held] == want_held
    assert tp.compile_template(held[-1]) == want_compiled
    assert tree_dump.dump(held[-1])["elements"] == want["elements"]
    del held, litter
    gc.collect()


def test_source_references_are_given_back():
    """Every route of a long source gives its references back when the tree
    dies, and a failed parse holds nothing (CPython counts them)."""
    import gc
    import sys

    if not hasattr(sys, "getrefcount"):
        pytest.skip("reference counts are CPython's")
    page = "".join('<b z-if="c{}">\u00e9 {{{{ v }}}}</b>\n'.format(i) for i in range(3000))
    for source, kwargs in [(page, {}), (page, {"lang": "python"}), (page + "<p>", {}),
                           (page, {"options": ParseOptions(foreign_spans=[])})]:
        before = sys.getrefcount(source)
        try:
            trees = [parse_template(source, **kwargs) for _ in range(3)]
        except SyntaxError:
            trees = []
        del trees
        gc.collect()
        assert sys.getrefcount(source) == before
