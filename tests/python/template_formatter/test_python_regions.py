"""format_template on the Python regions of a template: template expressions,
expression attributes, `#z-key`, loop clauses and `z-fill` bindings.

Oracle: CPython's `ast` (also under PyPy): every Python region of the output
parses to the same tree as the region it came from (`ast.dump` without
positions), and formatting the output again changes nothing. Expected texts
are written out only for the shapes the formatter must produce exactly.
"""
import ast

import pytest

import _native

tf = _native.template_formatter
tp = _native.template_parser


def python_regions(text):
    """The Python texts of a template, in document order, tagged by kind."""
    out = []

    def walk(elements):
        for e in elements:
            if isinstance(e, tp.TemplateElement.Expr):
                out.append(("expr", e[0].value.content))
                continue
            if not isinstance(e, tp.TemplateElement.Node):
                continue
            node = e[0]
            tag = node.start_tag
            for a in tag.attrs:
                if a.inner_value is None:
                    continue
                key = a.key.content.lower()
                name = tag.name.content.lower()
                if (name == "z-for" and key == "each") or key == "z-for":
                    out.append(("clause", a.inner_value.content))
                elif a.kind == tp.HtmlAttrKind.Expression or key == "#z-key":
                    out.append(("expr", a.inner_value.content))
            if isinstance(node, tp.Node.WithBody):
                walk(node.body.elements)

    walk(tp.parse_template(text).elements)
    return out


def tree(kind, text):
    source = f"[None for {text}\n]" if kind == "clause" else f"(\n{text}\n)"
    return ast.dump(ast.parse(source, mode="eval"))


def check_same_python(before, after):
    a, b = python_regions(before), python_regions(after)
    assert [k for k, _ in a] == [k for k, _ in b]
    for (kind, x), (_, y) in zip(a, b):
        assert tree(kind, x) == tree(kind, y), (x, y)


@pytest.mark.parametrize("source, expected", [
    ("{{user.name}}", "{{ user.name }}"),
    ("<p>{{ f(a, b,) }}</p>", "<p>{{\n  f(\n    a,\n    b,\n  )\n}}</p>"),
    ("<p>{{\n  a+b\n}}</p>", "<p>{{\n  a + b\n}}</p>"),
    # Nested: the closing delimiter's indentation is no part of the Python text.
    ("<div>\n<p>{{ f(a, b,) }}</p>\n</div>\n", "<div>\n  <p>{{\n    f(\n      a,\n      b,\n    )\n  }}</p>\n</div>\n"),
    ("<p>{{\r\n  a+b\r\n}}</p>\r\n", "<p>{{\r\n  a + b\r\n}}</p>\r\n"),
    ("{{ f(a,b)  # fmt: skip\n}}", "{{ f(a,b)  # fmt: skip\n}}"),
])
def test_template_expressions(source, expected):
    out = tf.format_template(source)
    assert out == expected
    assert tf.format_template(out) == out
    check_same_python(source, out)


def test_expressions_after_text_on_their_line_break_under_the_line_indentation():
    # Under their own column, a run of expressions on one long line would step
    # right with each one and settle one per pass.
    run = " ".join("{{a%d+b}}" % i for i in range(40))
    out = tf.format_template(f"<div>\n<p>{run}</p>\n</div>\n")
    assert out.startswith("<div>\n  <p>{{\n    a0 + b\n  }} {{\n    a1 + b\n  }} {{\n")
    assert tf.format_template(out) == out
    long = "compute_a_rather_long_summary_name(row.first_field, row.second_field, row.third_field, x)"
    out = tf.format_template(f"<div>\n<td>Total: {{{{ {long} }}}}</td>\n</div>\n")
    assert out == ("<div>\n  <td>Total: {{\n    compute_a_rather_long_summary_name(\n"
                   "      row.first_field, row.second_field, row.third_field, x\n    )\n  }}</td>\n</div>\n")


def test_string_over_two_lines_is_kept_as_written():
    source = "<p>{{ f('''a\n    b''',c) }}</p>"
    assert tf.format_template(source) == source


def test_loop_clause_and_key():
    out = tf.format_template('<z-for each="x  in   items"><li #z-key="x . id">{{x}}</li></z-for>')
    assert 'each="x in items"' in out and '#z-key="x.id"' in out and "{{ x }}" in out
    assert tf.format_template(out) == out


def test_loop_clause_on_an_ordinary_element_stays_a_clause():
    long = "item in some_function_with_a_rather_long_name(first_argument, second_argument, third_argument)"
    source = f'<ul>\n  <li z-for="{long}">{{{{ item }}}}</li>\n</ul>\n'
    out = tf.format_template(source)
    assert tf.format_template(out) == out
    (kind, clause), _ = python_regions(out)
    assert kind == "clause" and not clause.lstrip().startswith(("(", "for "))
    check_same_python(source, out)


def test_fill_binding():
    page = '<z-card>\n  <z-fill name="body" data="{ a,b as c,**rest }">x</z-fill>\n</z-card>\n'
    out = tf.format_template(page)
    assert 'data="{a, b as c, **rest}"' in out
    names = ", ".join(f"field_number_{i} as target_{i}" for i in range(5))
    page = f'<z-card>\n  <z-fill name="body" data="{{{names}, **rest}}">x</z-fill>\n</z-card>\n'
    out = tf.format_template(page)
    expected = "{\n" + "".join(f"      field_number_{i} as target_{i},\n" for i in range(5)) + "      **rest,\n    }"
    assert f'data="{expected}"' in out
    assert tf.format_template(out) == out


def test_attribute_values_keep_their_quoting():
    # Strings keep their quote characters, so a value fits its attribute's
    # quotes as before (the guard against the attribute's own quote is in the
    # C++ tests).
    out = tf.format_template("<div z-title='f( \"a\" )' z-alt=\"g( 'b' )\"></div>\n")
    assert out == "<div z-title='f(\"a\")' z-alt=\"g('b')\"></div>\n"


CORPUS = [
    "<div>\n  {{ [x for x in range(10) if x%2] }}\n</div>\n",
    '<button @click="count=count+1" z-class="{\'on\':on,\'off\':not on}">{{count}}</button>\n',
    '<input z-value="a+b" #z-key="x . id" z-disabled=not_ready>\n',
    "<ul>\n  <z-for each=\"(k,v) in d.items()\">\n    <li>{{k}}: {{v|default('-')}}</li>\n  </z-for>\n</ul>\n",
    "<p>{{ very_long_function_name(argument_number_one, argument_number_two, argument_number_three, four) }}</p>\n",
    "<p>{{ a if b else c }} and {{ lambda y: y*2 }} and {{ {'k': [1,2,3]} }}</p>\n",
    "<p>{{ f(a,  # why\n  b) }}</p>\n",
]


@pytest.mark.parametrize("source", CORPUS)
def test_corpus_keeps_python_and_reaches_a_fixed_point(source):
    out = tf.format_template(source)
    assert tf.format_template(out) == out
    check_same_python(source, out)
