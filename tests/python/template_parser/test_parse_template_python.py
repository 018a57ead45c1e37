"""parse_template with its Python expression language: expressions, loop
clauses, <z-fill> data bindings, variable scopes, slot data and deep input."""
import pytest

import _native

tp = _native.template_parser
parse_template, TagRules = tp.parse_template, tp.TagRules


def message(source, **kwargs):
    with pytest.raises(SyntaxError) as info:
        parse_template(source, **kwargs)
    d = info.value.diagnostic
    assert d.message == str(info.value) and d.code == "zelvo.parse.syntax"
    return d.message.rsplit("\n  = ", 1)[1], (d.start_index, d.end_index)


def node(template, *path):
    n = template.elements[path[0]][0]
    for i in path[1:]:
        n = n.body.elements[i][0]
    return n


def names(tokens):
    return [t.content for t in tokens]


def shadowing(name, scope):
    return ("Cannot define variable '%s' in %s - variable name is already taken. "
            "Variable shadowing is not allowed, use a different name." % (name, scope))


def test_expressions_report_their_names_in_place():
    t = parse_template("<p>\n  {{ user.name + fmt(x) }}\n  {{ [y for y in ys] }}</p>")
    expr = node(t, 0).body.elements[1][0]
    assert [(v.content, v.start_index, v.line_col) for v in expr.used_variables] == [
        ("user", 9, (2, 6)), ("fmt", 21, (2, 18)), ("x", 25, (2, 22))]
    assert names(t.used_variables) == ["user", "fmt", "x", "ys"]
    # Comments inside an expression become comments of the template.
    t = parse_template("{{ a # the count\n }}")
    assert [c.value.content for c in t.comments] == [" the count"]
    assert t.comments[0].token.line_col == (1, 6)
    # An empty expression is accepted and uses nothing.
    assert parse_template("{{ }}").elements[0][0].used_variables == []


def test_expression_errors():
    text, place = message("<p>{{ a b }}</p>")
    assert text.startswith("Failed to parse expression: Parse error: ")
    assert place == (6, 10)
    text, place = message("{{ (yield x) }}")
    assert text.startswith("Failed to parse expression: ")


def test_loops_and_their_scopes():
    t = parse_template('<z-for each="k, v in pairs.items() if v">{{ k }}{{ w }}</z-for>')
    loop = node(t, 0)
    assert names(loop.introduced_variables) == ["k", "v"]
    assert names(loop.start_tag.attrs[0].used_variables) == ["pairs"]
    assert names(loop.used_variables) == ["w", "pairs"]
    assert loop.start_tag.attrs[0].kind == tp.HtmlAttrKind.Expression

    assert message('<z-for each="x in xs"><z-for each="x in ys"></z-for></z-for>') == (
        shadowing("x", "tag '<z-for>'"), (35, 36))
    # Full-width letters are the same name as their ASCII forms after NFKC.
    assert message('{{ item }}<z-for each="\uff49\uff54\uff45\uff4d in items"></z-for>') == (
        shadowing("\uff49\uff54\uff45\uff4d", "tag '<z-for>'"), (23, 35))
    assert message('<z-for each="a, (b, a) in xs"></z-for>')[0] == (
        "Cannot define variable 'a' more than once in a '<z-for>' clause. Use a distinct name for "
        "each loop target.")
    text, _ = message('<z-for each="[a, b] in rows"></z-for>')
    assert text.startswith("Failed to parse 'each' attribute: Invalid expression type in loop variable")
    # A condition that names a loop variable in another compatibility form
    # reads the loop variable: bound names compare after NFKC, as scopes do.
    for each in ["x in items if \uff58", "\uff58 in items if x", "x in items for y in \uff58"]:
        loop = node(parse_template('<z-for each="%s">{{ x }}</z-for>' % each), 0)
        assert names(loop.start_tag.attrs[0].used_variables) == ["items"], each
        assert names(loop.used_variables) == ["items"], each
    assert message('<z-if cond="a"></z-if><z-else x="1"></z-else>') == (
        "Tag '<z-else>' can only have the following attributes: ''. Found invalid attributes: x.", (22, 36))


def test_many_names_keep_their_places():
    # Clauses and bindings of many names on several lines: every name carries
    # its own line and column (each found without rescanning the value).
    count = 300
    names_text = ",\n ".join("\u00e9%d" % i for i in range(count))
    source = '<z-for each="%s in [\n %s]">x</z-for>' % (names_text, names_text)
    loop = node(parse_template(source), 0)
    lines = source.split("\n")
    for tokens in (loop.introduced_variables, loop.start_tag.attrs[0].used_variables):
        assert len(tokens) == count
        for i, t in enumerate(tokens):
            assert t.content == "\u00e9%d" % i
            assert source.encode()[t.start_index:t.end_index].decode() == t.content
            line, column = t.line_col
            assert lines[line - 1][column - 1:].startswith(t.content)
    fields = ",\n ".join("f%d as \u00e9%d" % (i, i) for i in range(count))
    source = '<z-card><z-fill name="a" data="{\n %s }">x</z-fill></z-card>' % fields
    fill = node(parse_template(source), 0, 0)
    lines = source.split("\n")
    pattern = fill.start_tag.attrs[1].fill_data_pattern
    assert len(pattern.fields) == count
    for field in pattern.fields:
        for t in (field.source, field.target):
            line, column = t.line_col
            assert lines[line - 1][column - 1:].startswith(t.content)


def test_fill_data_bindings():
    t = parse_template('<z-card><z-fill name="row" data="{ a, b as c, **rest }" fallback="f">'
                       '{{ a }}{{ c }}{{ z }}</z-fill></z-card>')
    fill = node(t, 0, 0)
    assert names(fill.introduced_variables) == ["a", "c", "rest", "f"]
    pattern = fill.start_tag.attrs[1].fill_data_pattern
    assert [(f.source.content, f.target.content) for f in pattern.fields] == [("a", "a"), ("b", "c")]
    assert pattern.rest.content == "rest" and pattern.whole is None
    assert (pattern.fields[1].target.start_index, pattern.fields[1].target.line_col) == (43, (1, 44))
    assert names(t.used_variables) == ["z"]

    cases = [
        ('data="{ }"', "Invalid <z-fill> data binding. Use a variable name or one-level destructuring "
                       "such as '{ root_attrs, table_attrs as inner_table_attrs, **rest }'."),
        ('data="class"', "<z-fill> data bindings require valid Python identifiers, got class."),
        ('data="{ a, a as b }"', "Cannot read slot-data field 'a' more than once in a <z-fill> data binding."),
        ('data="{ a, b as a }"', "Cannot define variable 'a' more than once in a <z-fill> data binding."),
        ('data="{ **r, a }"', "The '**rest' binding must be the last item in a <z-fill> data binding."),
        ('data="x" fallback="x"', "Cannot define variable 'x' more than once in tag '<z-fill>'. Use a "
                                   "distinct name for each binding."),
    ]
    for attrs, expected in cases:
        assert message('<z-card><z-fill name="s" %s></z-fill></z-card>' % attrs)[0] == expected, attrs


def test_repeated_fill_data_bindings_are_placed_at_each_use():
    # A page repeats one binding text on every card (and a parse reads it once):
    # each pattern and its variables must still stand at their own occurrence,
    # on other lines and columns, checked against the source itself.
    binding = "{ a,\n b as c, **r }"
    source = "".join('%s<z-card><z-fill name="s" data="%s">{{ c }}</z-fill></z-card>\n'
                     % (" " * i, binding) for i in range(3))
    t = parse_template(source)
    data = source.encode()
    lines = source.split("\n")
    placed = []
    for k in range(3):
        fill = t.elements[2 * k][0].body.elements[0][0]
        pattern = fill.start_tag.attrs[1].fill_data_pattern
        tokens = [f.source for f in pattern.fields] + [f.target for f in pattern.fields] + [pattern.rest]
        tokens += list(fill.introduced_variables)
        for tok in tokens:
            assert data[tok.start_index:tok.end_index].decode() == tok.content
            line, column = tok.line_col
            assert lines[line - 1][column - 1:].startswith(tok.content)
        placed.append(pattern.fields[1].target.start_index)
        assert names(fill.introduced_variables) == ["a", "c", "r"]
    assert placed == [m + binding.index("c") for m in
                      [source.index(binding, i and placed[i - 1]) for i in range(3)]]


def test_slot_data_fields():
    rules = {"z-card": TagRules(slot_data_fields={"a": ["x", "y"], "e": []})}
    ok = '<z-card><z-fill name="a" data="{ x, y as z }"></z-fill></z-card>'
    assert parse_template(ok, user_rules=rules)
    assert message('<z-card><z-fill name="a" data="{ x, w }"></z-fill></z-card>', user_rules=rules) == (
        "Slot 'a' on tag '<z-card>' does not expose a slot-data field named 'w'. Available fields: x, y.",
        (36, 37))
    assert message('<z-card><z-fill name="e" data="{ q }"></z-fill></z-card>', user_rules=rules)[0] == (
        "Slot 'e' on tag '<z-card>' does not expose a slot-data field named 'q'. "
        "This slot's declared data shape has no fields.")
    # A spread written after the data binding leaves the fields unchecked.
    assert parse_template('<z-card><z-fill name="e" data="{ q }" z-bind="d"></z-fill></z-card>',
                          user_rules=rules)


def test_deeply_nested_expressions_fail_cleanly():
    for opening, closing in ["()", "[]", "{}"]:
        source = "{{ x" + opening * 100000 + closing * 100000 + " }}"
        with pytest.raises(SyntaxError):
            parse_template(source)
    with pytest.raises(SyntaxError):
        parse_template('<z-for each="x in ' + "(" * 50000 + "y" + ")" * 50000 + '"></z-for>')
    with pytest.raises(SyntaxError):
        parse_template("{{ " + "-" * 100000 + "x }}")
