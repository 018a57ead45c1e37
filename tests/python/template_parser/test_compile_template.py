"""compile_template: its entry and exact outputs, and the round trip of a table of
templates: the generated source compiles, holds nothing but literals and node
constructor calls (checked with Python's own parser), and, run with stub node
constructors, rebuilds the text and structure the template describes."""
import os
import pathlib
import platform

import pytest

import _native
import compiled_template_runtime as runtime
from small_stack import on_thread_with_stack
from threads_at_once import run_at_once

tp = _native.template_parser
parse_template, compile_template = tp.parse_template, tp.compile_template
Template, TemplateElement, Node = tp.Template, tp.TemplateElement, tp.Node


def compiled(source, **kwargs):
    code = compile_template(parse_template(source), **kwargs)
    runtime.check_no_code(code)
    return code


def body_of(source):
    return runtime.run(compiled(source), source)


def failure(source, exc, **kwargs):
    template = parse_template(source)
    with pytest.raises(exc) as info:
        compile_template(template, **kwargs)
    assert type(info.value) is exc
    return str(info.value)


# ---- the entry ---------------------------------------------------------------------------


def test_entry_and_documentation():
    assert tp.__all__.index("compile_template") == tp.__all__.index("parse_template") + 1
    assert compile_template.__module__ == tp.__name__
    assert compile_template.__text_signature__ == "(template, lang=None)"
    assert compile_template.__doc__ == (
        "Compile a parsed Template AST into host-language source code.\n"
        "\n"
        "For Python (the default), the output is a `generate_template()` function\n"
        "that returns a list of runtime node objects.\n"
        "\n"
        "**Args:**\n"
        "\n"
        "- template (Template): The parsed AST from `parse_template`.\n"
        '- lang (str, optional): Target language. One of "python" (default),\n'
        '  "js", "php", "go", "rust".\n'
        "\n"
        "**Returns:**\n"
        "\n"
        "- str: The generated source code.\n"
        "\n"
        "**Raises:**\n"
        "\n"
        "- ValueError: If compilation fails or an unknown language is specified."
    )


def test_exact_outputs_and_languages():
    hi = parse_template("Hi")
    want = 'def generate_template():\n    body = ["""Hi""",]\n    return body\n'
    assert compile_template(hi) == want
    assert compile_template(hi, None) == want
    assert compile_template(hi, lang="python") == want
    assert compile_template(template=hi, lang=None) == want
    assert compile_template(hi) == want  # the same object twice
    assert hi == parse_template("Hi")  # and left unchanged
    assert compile_template(parse_template("")) == "def generate_template():\n    body = []\n    return body\n"

    with pytest.raises(ValueError) as info:
        compile_template(hi, lang="Python")
    assert str(info.value) == "Unknown language: 'Python'. Supported: python, js, php, go, rust"
    for lang, name in [("go", "Go"), ("php", "PHP"), ("js", "JavaScript"),
                       ("javascript", "JavaScript"), ("rust", "Rust")]:
        assert failure("Hi", ValueError, lang=lang) == f"Compile error: {name} code generation is not yet implemented"
    # A template the lowering refuses reports that error in every language.
    assert failure('<z-element is="br">x</z-element>', SyntaxError, lang="go") == \
        "Compile error: <z-element>: void element 'br' cannot have children"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: compile_template(), TypeError,
         "compile_template() missing 1 required positional argument: 'template'"),
        (lambda: compile_template(parse_template(""), None, 1), TypeError,
         "compile_template() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: compile_template(parse_template(""), language="python"), TypeError,
         "compile_template() got an unexpected keyword argument 'language'"),
        (lambda: compile_template({}), TypeError, "argument 'template': 'dict' object cannot be cast as 'Template'"),
        (lambda: compile_template(parse_template("<p/>").elements[0][0]), TypeError,
         "argument 'template': 'Node_SelfClosing' object cannot be cast as 'Template'"),
        (lambda: compile_template(parse_template(""), 1), TypeError,
         "argument 'lang': 'int' object cannot be cast as 'str'"),
        # The template is checked before the language.
        (lambda: compile_template(None, "nope"), TypeError,
         "argument 'template': 'NoneType' object cannot be cast as 'Template'"),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text


def test_refused_shapes():
    assert failure('<z-element is="br">x</z-element>', SyntaxError) == \
        "Compile error: <z-element>: void element 'br' cannot have children"
    assert failure('<z-element is="1x"></z-element>', SyntaxError) == \
        'Compile error: <z-element>: "1x" is not a valid HTML tag name'
    # With a name that is not void the same body compiles.
    assert body_of('<z-element is="div">x</z-element>') == ["<div>x</div>"]


def test_structure_of_metadata_and_groups():
    assert compiled('<p #z-ignore>x</p>') == \
        'def generate_template():\n    body = ["""<p data-zelvo-morph=\\"ignore\\">x</p>""",]\n    return body\n'
    [card] = body_of("<z-Card #z-ignore/>")
    assert card.kind == "ComponentNode" and card.args[4] == "card"
    assert card.args[6] == ("range", ("morph", "ignore"))
    [group] = body_of("<z-if cond='a'>A</z-if>\n\n<z-else>B</z-else>")
    assert group.kind == "IfNode" and len(group.args[0]) == 2


def test_group_lists_each_used_name_once_in_order():
    # Long chains take another path than short ones: the names are compared
    # with Python's own first-occurrence order (dict.fromkeys).
    for count in (3, 40):
        conds = ["n%d + n%d" % (i, (i * 7) % count) for i in range(count)]
        source = "<z-if cond='%s'>A</z-if>" % conds[0] + "".join(
            "<z-elif cond='%s'>B</z-elif>" % c for c in conds[1:])
        [group] = body_of(source)
        written = [name for c in conds for name in c.split(" + ")]
        assert group.kind == "IfNode" and group.args[1] == tuple(dict.fromkeys(written))


def test_deep_nesting():
    # The deepest nesting the parser accepts compiles.
    depth = 1024
    source = "<div>" * depth + "x" + "</div>" * depth
    template = parse_template(source)
    assert body_of(source) == [source]
    # A control-flow attribute wraps its tag in a level of its own: half as
    # many such tags reach the compiler's bound, which refuses them with an
    # ordinary error.
    depth = 560
    source = '<div z-if="a">' * depth + "x" + "</div>" * depth
    with pytest.raises(ValueError) as info:
        compile_template(parse_template(source))
    assert str(info.value) == "Compile error: template nesting is deeper than 1100 levels"


# Nested shapes, one level each: (opening, closing) of level i.
NESTED_SHAPES = {
    "z-if": lambda i: ('<z-if cond="a">', "</z-if>"),
    "div z-if": lambda i: ('<div z-if="a">', "</div>"),
    "z-for": lambda i: ('<z-for each="v%d in a">' % i, "</z-for>"),
    "li z-for": lambda i: ('<li z-for="v%d in a">' % i, "</li>"),
    "component": lambda i: ("<z-c>", "</z-c>"),
    "fill": lambda i: ('<z-c><z-fill name="s">', "</z-fill></z-c>"),
    "slot": lambda i: ('<z-slot name="s%d">' % i, "</z-slot>"),
    "mix": lambda i: ('<z-c x="1"><z-fill name="s"><p z-if="a"><z-for each="v%d in a">{{ a }}' % i,
                      "</z-for></p></z-fill></z-c>"),
}
# The deepest nesting of each that compiles: the parser's limit of 1,024
# elements, or the compiler's bound on levels for shapes that spend more than
# one level per element.
NESTED_LIMITS = {"div z-if": 549, "li z-for": 549, "fill": 512, "mix": 219}
LIMITED_BY_COMPILER = ("div z-if", "li z-for", "mix")


def nested_source(shape, depth):
    levels = [NESTED_SHAPES[shape](i) for i in range(depth)]
    return "".join(o for o, _ in levels) + "x" + "".join(c for _, c in reversed(levels))


def outline(body):
    """The structure of a compiled body without places and names: node kinds,
    body texts and expressions, walked with a stack of its own (the deepest
    bodies are deeper than the interpreter's recursion limit)."""
    out, stack = [], [body]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            out.append(repr(item))
        elif isinstance(item, list):
            stack.extend(reversed(item))
        elif isinstance(item, tuple):  # a closing mark
            out.append(item[0])
        elif item.kind == "ExprNode":
            out.append("{%s}" % item.args[1])
        else:
            if item.kind in ("IfNode", "ForNode"):
                bodies = [member[2] for member in item.args[0]]
            elif item.kind in ("ComponentNode", "SlotNode", "FillNode"):
                bodies = [item.args[2]]
            else:
                bodies = []
            out.append(item.kind + "(")
            stack.append((")",))
            stack.extend(reversed(bodies))
    return " ".join(out)


@pytest.mark.parametrize("shape", sorted(NESTED_SHAPES))
def test_deeply_nested_shapes_compile_and_run(shape):
    """Nested shapes at every depth up to their limit compile with the running
    interpreter's compile() and, run with the test runtime, build the structure
    that the shallow renderings predict: depth d is the first level's opening
    d - 1 more times around the one-level structure, closed alike. Past a few
    levels the deeper lists are built into local variables first."""
    shallow = [outline(body_of(nested_source(shape, d))) for d in (1, 2)]
    # The one-level structure is `head core tail`; two levels put one more
    # head and tail around it.
    k = next(k for k in range(len(shallow[1]))
             if shallow[1][k:k + len(shallow[0])] == shallow[0])
    head, tail = shallow[1][:k], shallow[1][k + len(shallow[0]):]
    assert shallow[1] == head + shallow[0] + tail and head and tail
    limit = NESTED_LIMITS.get(shape, 1024)
    for depth in sorted({3, 12, 13, 50, 91, limit}):
        if depth > limit:
            continue
        source = nested_source(shape, depth)
        code = compile_template(parse_template(source))
        local_lists = runtime.check_no_code(code)
        lists = depth * {"fill": 2, "mix": 4}.get(shape, 1)  # body lists on the deepest path
        assert (local_lists > 0) == (lists > 12), (depth, local_lists)
        body = runtime.run(code, source)
        assert outline(body) == head * (depth - 1) + shallow[0] + tail * (depth - 1), depth
    if shape in LIMITED_BY_COMPILER:
        with pytest.raises(ValueError) as info:
            compile_template(parse_template(nested_source(shape, limit + 1)))
        assert str(info.value) == "Compile error: template nesting is deeper than 1100 levels"


def test_deepest_templates_on_a_small_thread_stack():
    # The interpreters may run a parse and a compile on a thread of a few
    # hundred kilobytes of stack: the deepest templates they accept must
    # parse and compile there (a crash would end the test run).
    sources = [nested_source(shape, NESTED_LIMITS.get(shape, 1024)) for shape in sorted(NESTED_SHAPES)]
    # A loop whose own clause uses its variable makes the parse recompute the
    # used names of everything below it.
    sources.append('<z-for each="x in x">' + "<b>" * 1023 + "{{ y }}" + "</b>" * 1023 + "</z-for>")
    sources.append('<div z-if="a">' + "<b>" * 1022 + "x" + "</b>" * 1022 + "</div>")
    # And the deepest expressions, in text and in a loop clause.
    for depth, opening, inner, closing in [
            (199, "(", "x", ")"), (199, "[", "x", "]"), (199, "{", "", "}"), (248, "-", "x", ""),
            (248, "not ", "x", ""), (248, "lambda: ", "x", ""), (248, "", "x", " if x else x"),
            (248, "", "x", "**x"), (999, "", "x", ".a"), (999, "", "x", "()"), (999, "", "x", "+x")]:
        expression = opening * depth + inner + closing * depth
        sources.append("{{ %s }}" % expression)
    sources.append('<z-for each="v in %sy%s">{{ v }}</z-for>' % ("(" * 199, ")" * 199))

    # Under a sanitizer, whose frames are several times larger, the deepest
    # expressions may be refused as too deeply nested instead: never a crash.
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")

    def work():
        codes = []
        for source in sources:
            try:
                codes.append(compile_template(parse_template(source)))
            except SyntaxError as e:
                if not (sanitized and "too deeply nested" in str(e)):
                    raise
                codes.append("def generate_template():\n")
        return codes

    codes = on_thread_with_stack(512 * 1024, work)
    assert len(codes) == len(sources) and all(c.startswith("def generate_template():\n") for c in codes)


def test_nested_bodies_render_as_shallow_ones():
    # The locals change where lists are built, not what they hold: a deep
    # chain renders as its text.
    depth = 60
    source = nested_source("div z-if", depth) + nested_source("component", depth)
    code = compiled(source)
    assert "    _nested_1 = [" in code
    want = "<div>" * depth + "x" + "</div>" * depth + "<c>" * depth + "x" + "</c>" * depth
    import sys
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 20000))
    try:
        assert runtime.render(runtime.run(code, source), {"a": True}) == want
    finally:
        sys.setrecursionlimit(limit)


# ---- the round trip ------------------------------------------------------------------------

INJECTION = '<z-fill name="a" fallback=\'x",__import__("os").system("id"),"\'>F</z-fill>'

# (template, context, rendered text)
ROUND_TRIPS = [
    ("", {}, ""),
    ("Hi", {}, "Hi"),
    # Text that a Python string literal must escape comes back unchanged.
    ('a "q" \\ b\\n """ \'\'\' \r\n\t\x00 end\\', {}, 'a "q" \\ b\\n """ \'\'\' \r\n\t\x00 end\\'),
    ('x"""', {}, 'x"""'),
    ('<p class="a" title=\'t\' hidden>ü 😀</p>\n<br/><BR/><img src=x>', {},
     '<p class="a" title=\'t\' hidden>ü 😀</p>\n<br/><BR/><img src=x/>'),
    ('<a href="" title=" "></a>', {}, '<a href title=" "></a>'),
    ('<div #z-ignore class="c">t</div>', {}, '<div class="c" data-zelvo-morph="ignore">t</div>'),
    ('<z-element is="br"> </z-element><z-element is="section">s</z-element>', {}, "<br/><section>s</section>"),
    ("<z-raw><b>{{ not evaluated }}</b> {# kept #}</z-raw>", {}, "<b>{{ not evaluated }}</b> {# kept #}"),
    ("<div>{# dropped #}<!-- kept -->x</div>", {}, "<div><!-- kept -->x</div>"),
    ('<z-card title="T"><z-fill name="body">F</z-fill></z-card>', {}, '<card title="T">F</card>'),
    ('<z-component is="box"><p>in</p></z-component>', {}, "<box><p>in</p></box>"),
    ('<div><z-slot name="s">fallback</z-slot></div>', {}, "<div>fallback</div>"),
    # The fallback of a fill stays a string, however it is written.
    ("<z-card>" + INJECTION + "</z-card>", {}, "<card>F</card>"),
    ('<p class="a">Hi {{ name }}!</p>', {"name": "Ann"}, '<p class="a">Hi Ann!</p>'),
    ("{{ ｘ + 1 }}", {"x": 1}, "2"),
    ('<ul><li z-for="x in xs">{{ x }}</li></ul>', {"xs": [1, 2]}, "<ul><li>1</li><li>2</li></ul>"),
    ('<z-for each="k, v in items">{{ k }}={{ v }};</z-for>\n<z-empty>none</z-empty>\n',
     {"items": [("a", 1), ("b", 2)]}, "a=1;b=2;\n"),
    ('<z-for each="x in xs">{{ x }}</z-for>\n<z-empty>none</z-empty>', {"xs": []}, "none"),
    ("<z-if cond='a'>A</z-if>\n\n<z-else>B</z-else>\n", {"a": False}, "B\n"),
    ("<z-if cond='a'>A</z-if>\n\n<z-else>B</z-else>\n", {"a": True}, "A\n"),
    ('<p z-if="n > 1">many</p>\n<p z-elif="n == 1">one</p>\n<p z-else>none</p>', {"n": 1}, "<p>one</p>"),
    ('<li z-for="x in xs" z-if="show">{{ x }}</li>', {"xs": "ab", "show": True}, "<li>a</li><li>b</li>"),
    ('<li z-if="show" z-for="x in xs">{{ x }}</li>', {"xs": "ab", "show": False}, ""),
    # Chains back to back: each looks ahead at the head of the next.
    ('<i z-if="a">1</i><i z-if="b">2</i> <z-else>3</z-else><b z-for="x in xs">{{ x }}</b>'
     '<z-empty>e</z-empty><z-if cond="a">4</z-if><u>u</u>', {"a": True, "b": False, "xs": []},
     "<i>1</i>3e4<u>u</u>"),
    ('<input z-value="v" disabled>', {"v": "x"}, '<input value="x" disabled/>'),
    ("<a z-href=\"url\" z-class=\"'on' if on else 'off'\" id=a>x</a>", {"url": "/u", "on": True},
     '<a href="/u" class="on" id="a">x</a>'),
    ('<li #z-key="k" class="c">x</li>', {"k": 3}, '<li class="c" data-key="3">x</li>'),
    ('<z-tabs z-panel="<><b>{{ t }}</b></>"/>', {}, '<tabs panel="<b>{{ t }}</b>"></tabs>'),
    ('<z-card z-title="t"><z-fill name="body">{{ x }}</z-fill></z-card>', {"t": "T", "x": 1},
     '<card title="T">1</card>'),
    ('<z-element z-is="tag">x</z-element>', {"tag": "p"}, '<element is="p">x</element>'),
]


@pytest.mark.parametrize("source, context, want", ROUND_TRIPS)
def test_round_trip(source, context, want):
    assert runtime.render(body_of(source), context) == want


def test_fill_fallback_is_data():
    source = "<z-card>" + INJECTION + "</z-card>"
    [card] = body_of(source)
    [fill] = card.args[2]
    assert fill.kind == "FillNode"
    fallback = 'x",__import__("os").system("id"),"'
    assert [(a.args[1], a.args[2]) for a in fill.args[1]] == [("name", "a"), ("fallback", fallback)]
    assert fill.args[4] == (fallback,)


def test_fill_data_bindings():
    [card] = body_of('<z-card><z-fill name="r" data="{ a, b as ｃ, **rest }">{{ a }}{{ c }}</z-fill>'
                     '<z-fill name="s" data="row"/></z-card>')
    fields, whole = card.args[2]
    binding = fields.args[1][1].args[2]
    assert binding.kind == "FillDataBinding"
    assert binding.args == ((("a", "a"), ("b", "c")), "rest")
    assert fields.args[4] == ("a", "c", "rest")
    assert whole.args[1][1].args[2] == "row" and whole.args[4] == ("row",)


FIXTURES = pathlib.Path(__file__).parent.parent / "fixtures" / "parse_template"
FIXTURE_TEMPLATES = sorted(FIXTURES.glob("*.html"))


def _expressions(template, found):
    for element in template.elements:
        value = element[0]
        if type(element) is TemplateElement.Expr:
            found.append((value.token.start_index, value.token.end_index))
        elif type(element) is TemplateElement.Node and isinstance(value, Node.WithBody):
            if value.start_tag.name.content != "z-raw":
                _expressions(value.body, found)
    return found


def _expr_nodes(body, found):
    for item in body:
        if isinstance(item, runtime.Node):
            if item.kind == "ExprNode":
                found.append(item.args[0])
            for arg in item.args:
                _walk_arg(arg, found)
    return found


def _walk_arg(arg, found):
    if isinstance(arg, list):
        _expr_nodes(arg, found)
    elif isinstance(arg, tuple):
        for a in arg:
            _walk_arg(a, found)


@pytest.mark.parametrize("path", FIXTURE_TEMPLATES, ids=[p.stem for p in FIXTURE_TEMPLATES])
def test_fixture_templates(path):
    # Every realistic template compiles to source that runs, whose ranges all
    # lie where their constructs stand, and that keeps every expression of the
    # tree in document order.
    source = path.read_text(encoding="utf-8")
    template = parse_template(source)
    body = runtime.run(compiled(source), source)
    assert _expr_nodes(body, []) == _expressions(template, [])
    # The compiler only reads the tree: the same object compiles to the same
    # source again and stays equal to a fresh parse.
    assert compile_template(template) == compile_template(template)
    assert template == parse_template(source)


# Units of each width of str (ASCII, Latin-1, the rest of the BMP, above it),
# with an odd number of bytes, so that the places where a large source is
# handed over in steps fall inside characters as well as between them.
LARGE_UNITS = [
    ('<p class="c">hi {{ x }}</p>\n', {"x": 1}),
    ("<b>\u00e9\u00ff{{ x }}</b>x", {"x": "\u00e0"}),
    ("<i>\u0100\u20ac{{ x }}</i>", {"x": "\u00e9"}),
    ("<u>\U0001f600 {{ x }}\u00e9</u>", {"x": "\u20ac"}),
    ("\u00e9" * 3 + "a", {}),  # one text literal of the whole page
]


@pytest.mark.parametrize("unit, context", LARGE_UNITS)
def test_large_source_of_every_width(unit, context):
    # A source of megabytes is written into pages of its own and handed to the
    # str a step at a time: it must run as the source of one unit repeated
    # runs, and be the same str whichever way it was made.
    count = (3 << 19) * 100 // len(compiled(unit * 100).encode())  # about 1.5 MiB of source
    page = unit * count
    code = compiled(page)
    assert len(code.encode()) > 1 << 20
    assert code == code.encode().decode()
    want = runtime.render(body_of(unit), context)
    assert runtime.render(runtime.run(code, page), context) == want * count


# Runs of plain markup (which joins into one text literal, written out in
# pieces as it grows) of some 33, 70 and 200 KB: alone, between expressions,
# inside a plain element's body and before a chain.
MARKUP_UNIT = '<p title="a\\b">q"\\\r\n\u00e9\U0001f600</p>'
LONG_MARKUP = [
    [5000],
    [1, "{{ x }}", 1100, "{{ x }}", 2300, "{{ x }}"],
    ["<div>", 2300, "</div>", 1, "<section><b>", 6000, "{{ x }}</b>", 1100, "</section>"],
    [1100, '<i z-if="x">', 1100, "</i>", 1100],
]


@pytest.mark.parametrize("layout", LONG_MARKUP)
def test_long_markup_runs(layout):
    page = "".join(MARKUP_UNIT * part if isinstance(part, int) else part for part in layout)
    code = compiled(page)
    assert runtime.render(runtime.run(code, page), {"x": "<X>"}) == page.replace(
        "{{ x }}", "<X>").replace('<i z-if="x">', "<i>")


def test_kept_source_buffer_between_compiles():
    """compile_template writes each source into a buffer that the module keeps
    from one compile to the next (in `_parse_memory`, taken by one call at a
    time; a buffer past 1 MiB is not kept). Sources of very different sizes and
    widths, refused templates between them, compiled in turn, from several
    threads at once and with the module's memory deleted or replaced, are the
    strs that buffers of their own give."""

    refused = '<z-element is="br">x</z-element>'
    pages = [LARGE_UNITS[0][0] * 90000, "<p>x</p>", LARGE_UNITS[2][0] * 4000, refused, "",
             LARGE_UNITS[1][0] * 20000, "<b>{{ y }}</b>", LARGE_UNITS[3][0] * 300]
    trees = [parse_template(p) for p in pages]

    def outcome(tree):
        try:
            return compile_template(tree)
        except SyntaxError as e:
            return str(e)

    kept = tp._parse_memory
    try:
        del tp._parse_memory
        expected = [outcome(t) for t in trees]
    finally:
        tp._parse_memory = kept
    assert len(expected[0].encode()) > 4 << 20 and expected[3].startswith("Compile error: ")
    for _ in range(2):
        for tree, want in zip(reversed(trees), reversed(expected)):
            assert outcome(tree) == want

    wrong = []

    def run(order):
        for i in order:
            if outcome(trees[i]) != expected[i]:
                wrong.append(i)

    orders = [[1, 2, 3, 4, 5, 6, 7] * 2, [7, 6, 5, 4, 3, 2, 1] * 2, [0, 1, 6], [2, 5, 1] * 2]
    run_at_once(run, orders)
    assert wrong == []

    try:
        for stand_in in (None, 5):
            if stand_in is None:
                del tp._parse_memory
            else:
                tp._parse_memory = stand_in
            assert outcome(trees[2]) == expected[2]
    finally:
        tp._parse_memory = kept
