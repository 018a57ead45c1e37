"""template_formatter.format_template: the structural formatter end to end.

Expected texts are written by hand from the layout rules: block bodies are
re-broken one item per line two columns deeper, inline content keeps its
spacing, start tags get single spaces (or one item per line past 100
columns), and suppression directives protect their regions."""
import pytest

import _native

tf = _native.template_formatter
tp = _native.template_parser
fmt = tf.format_template
TemplateFormatError = tf.TemplateFormatError


def test_signature_docstring_and_export():
    assert "format_template" in tf.__all__
    assert fmt.__text_signature__ == "(source, *, options=None)"
    assert fmt.__doc__ == (
        "Format authored Zelvo template text without app discovery or global state.\n\n"
        "Raises `TemplateFormatError` with a stable `code`, optional UTF-8 byte\n"
        "`range`, and optional parser `diagnostic` when the formatter refuses the\n"
        "input."
    )


def test_argument_binding():
    assert fmt("<p>a</p>", options=None) == fmt("<p>a</p>") == fmt(source="<p>a</p>")
    with pytest.raises(TypeError):
        fmt("<p>a</p>", None)  # options is keyword-only
    with pytest.raises(TypeError):
        fmt()
    for bad in (b"<p></p>", 3, None):
        with pytest.raises(TypeError) as info:
            fmt(bad)
        assert not isinstance(info.value, TemplateFormatError)
        assert "argument 'source'" in str(info.value)
    with pytest.raises(TypeError) as info:
        fmt("x", options=3)
    assert "argument 'options'" in str(info.value)


CASES = [
    # (input, output)
    ("<div><p>a</p> <p>b</p></div>", "<div>\n  <p>a</p>\n  <p>b</p>\n</div>"),
    ("<div><b>x</b> text</div>", "<div><b>x</b> text</div>"),
    ("<span><p>a</p></span>", "<span><p>a</p></span>"),
    ('<div   class = "a"   id="b"  >x</div>', '<div class="a" id="b">x</div>'),
    ("<br   />", "<br/>"),
    # "/>" after an unquoted value keeps one blank, else it would join the value
    ("<i l=b   />", "<i l=b />"),
    ("<i  l='b'   />", "<i l='b'/>"),
    ("<ul>\n\n\n  <li>a</li>\n\n  <li>b</li></ul>\n\n", "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>\n"),
    # nested blocks indent two columns per level
    ("<section><div><p>x</p></div></section>",
     "<section>\n  <div>\n    <p>x</p>\n  </div>\n</section>"),
    # verbatim bodies keep their bytes
    ("<pre>  <p>a</p>   </pre>", "<pre>  <p>a</p>   </pre>"),
    ("<div><script>  let a  =  1;</script></div>", "<div>\n  <script>  let a  =  1;</script>\n</div>"),
    # a z-if without z-else may render nothing: the parent is not re-broken
    ('<div><p>a</p> <z-if cond="x"><p>b</p></z-if></div>',
     '<div><p>a</p> <z-if cond="x"><p>b</p></z-if></div>'),
    # with a z-else and block branches the chain is block
    ('<div><z-if cond="x"><p>a</p></z-if><z-else><p>b</p></z-else></div>',
     '<div>\n  <z-if cond="x">\n    <p>a</p>\n  </z-if>\n  <z-else>\n    <p>b</p>\n  </z-else>\n</div>'),
    # options inside select are block
    ("<select><option>a</option> <option>b</option></select>",
     "<select>\n  <option>a</option>\n  <option>b</option>\n</select>"),
    # a doctype at the top is block
    ("<!DOCTYPE html><html><body><p>x</p></body></html>",
     "<!DOCTYPE html>\n<html>\n  <body>\n    <p>x</p>\n  </body>\n</html>"),
    # multi-byte text before an element counts one column per character
    ("", ""),
    ("   \n  ", "   \n  "),
]


@pytest.mark.parametrize("source,expected", CASES)
def test_layout(source, expected):
    assert fmt(source) == expected
    assert fmt(expected) == expected


def test_crlf_line_endings_are_kept():
    out = fmt("<div>\r\n<p>a</p><p>b</p></div>\n")
    assert out == "<div>\r\n  <p>a</p>\r\n  <p>b</p>\r\n</div>\r\n"
    assert fmt("<div><p>a</p></div>\r") == "<div>\r  <p>a</p>\r</div>\r"


def test_start_tag_width_limit():
    def tag(value_len):
        return f'<br data-x="{"v" * value_len}"/>'

    fits = tag(85)
    assert len(fits) == 100
    assert fmt(fits) == fits
    too_wide = tag(86)
    assert fmt(too_wide) == f'<br\n  data-x="{"v" * 86}"\n/>'
    # at indent 4 the items go to column 6 and the delimiter to column 4
    nested = f'<div>\n  <div>\n    <input a="{"x" * 40}" b="{"y" * 40}">\n  </div>\n</div>'
    assert fmt(nested) == (
        f'<div>\n  <div>\n    <input\n      a="{"x" * 40}"\n      b="{"y" * 40}"\n    >\n  </div>\n</div>'
    )
    # with two items, one longer than 50 characters forces one item per line
    long_item = f'<a b="{"z" * 48}" c>x</a>'
    assert fmt(long_item) == f'<a\n  b="{"z" * 48}"\n  c\n>x</a>'
    # a single long attribute stays on the line while the tag fits
    single = f'<a b="{"z" * 60}">x</a>'
    assert fmt(single) == single


def test_start_tag_comments_are_laid_out_like_attributes():
    assert fmt('<div  {# note #}   id="a"  >x</div>') == '<div {# note #} id="a">x</div>'


def test_canonical_input_is_unchanged():
    page = (
        "<!DOCTYPE html>\n"
        "<html>\n"
        "  <body>\n"
        '    <ul class="menu">\n'
        '      <li z-for="item in items">{{ item.label }}</li>\n'
        "    </ul>\n"
        "    <p>Hello <b>world</b>, {{ user.name }}!</p>\n"
        "  </body>\n"
        "</html>\n"
    )
    assert fmt(page) == page


# ---- suppression ----------------------------------------------------------------


def raises_format_error(source, **kwargs):
    with pytest.raises(TemplateFormatError) as info:
        fmt(source, **kwargs)
    e = info.value
    assert str(e) == e.message
    assert isinstance(e, ValueError)
    return e


SUPPRESSION_ERRORS = [
    ("{# fmt: on #}", "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope", (0, 13)),
    ("{# fmt: skip #}", "'fmt: skip' must be followed by a node, expression, or rendered text", (0, 15)),
    ("{# fmt: skip #}\n   \n", "'fmt: skip' must be followed by a node, expression, or rendered text", (0, 15)),
    ("{# fmt: off #}<div>{# fmt: off #}</div>",
     "nested 'fmt: off' directives are not allowed in an inherited disabled scope", (19, 33)),
    ("<div {# fmt: skip #}></div>", "'fmt: skip' inside a start tag must be followed by an attribute", (5, 20)),
    ("<div></div {# fmt: skip #}>", "'fmt: skip' inside an end tag has no formatting target", (11, 26)),
]


@pytest.mark.parametrize("source,message,range_", SUPPRESSION_ERRORS)
def test_suppression_errors(source, message, range_):
    e = raises_format_error(source)
    assert (e.code, e.message, e.range, e.diagnostic) == ("zelvo.format.suppression", message, range_, None)


def test_fmt_off_region_is_untouched():
    src = "<div>{# fmt: off #}<p   a = 'x' >a</p>   <p>b</p>{# fmt: on #}<p   id='y'>c</p></div>"
    out = fmt(src)
    assert "<p   a = 'x' >a</p>   <p>b</p>" in out
    assert "<p id='y'>c</p>" in out
    assert fmt(out) == out


def test_fmt_off_without_on_runs_to_end_of_body():
    src = "<div>{# fmt: off #}<p   a='x'>a</p></div>\n<p   b='y'>b</p>"
    out = fmt(src)
    assert "<p   a='x'>a</p>" in out
    assert "<p b='y'>b</p>" in out


def test_fmt_skip_protects_the_next_element_only():
    src = "<div>\n  {# fmt: skip #}\n\n  {# other #}\n  <p   a='1'>x</p>\n  <p   a='2'>y</p>\n</div>"
    out = fmt(src)
    assert "<p   a='1'>x</p>" in out
    assert "<p a='2'>y</p>" in out
    # inside a start tag it protects exactly the next attribute
    assert fmt("<p {# fmt: skip #} a = '1'   b = '2'>x</p>") == "<p {# fmt: skip #} a = '1' b='2'>x</p>"


def test_directive_spelling_is_exact():
    for comment in ("{# FMT: off #}", "{# fmt:off #}", "<!-- fmt: off -->"):
        assert fmt(f"<div>{comment}<p   a='1'>x</p></div>") == f"<div>\n  {comment}\n  <p a='1'>x</p>\n</div>"


# ---- parse failures and foreign spans ---------------------------------------------


def test_syntax_error_carries_the_parse_diagnostic():
    e = raises_format_error("{{ x }")
    assert e.code == "zelvo.format.syntax"
    d = e.diagnostic
    assert isinstance(d, tp.ParseDiagnostic)
    assert d.code == "zelvo.parse.syntax"
    assert e.message == d.message
    assert e.range == (d.start_index, d.end_index)


def test_foreign_span_outside_projection_is_a_value_failure():
    options = tp.ParseOptions([tp.ForeignSpan(0, 2, "p")], 5, "0123456789<p>x</p>")
    e = raises_format_error("56789", options=options)
    assert e.code == "zelvo.format.syntax"
    assert e.range is None
    assert e.diagnostic.code == "zelvo.parse.value"
    assert e.message == e.diagnostic.message
    assert e.message.startswith("Parse error: ")


def test_projected_source_formats_only_the_slice():
    root = "PREFIX<div><p>a</p></div>"
    options = tp.ParseOptions([], 6, root)
    assert fmt(root[6:], options=options) == "<div>\n  <p>a</p>\n</div>"


def test_elements_along_a_line_keep_the_line_indentation():
    # A start tag past the line width that does not begin its line is split at
    # the indentation of its line, not at its column, so long lines of inline
    # elements cannot push each other further right (intended difference from
    # indenting every element to its column).
    attrs = " ".join('a%d="%s"' % (i, "v" * 20) for i in range(4))
    src = "<p>\n  text <span %s>x</span> more</p>" % attrs
    out = fmt(src)
    assert out == "<p>\n  text <span\n    %s\n  >x</span> more</p>" % "\n    ".join(attrs.split(" "))
    line = "<p>" + " ".join('<b  class="c">w%d</b>' % i for i in range(2000)) + "</p>"
    out = fmt(line)
    assert len(out) < 2 * len(line)
    assert fmt(out) == out


def test_deepest_nesting_gives_a_result_or_a_format_error():
    for depth in (500, 1024, 1025):
        src = "<div>" * depth + "<p>x</p>" + "</div>" * depth
        try:
            out = fmt(src)
        except TemplateFormatError as e:
            assert e.code == "zelvo.format.syntax", e.message
            continue
        assert out.count("\n") == 2 * depth  # one line per tag, the paragraph on one
        assert fmt(out) == out


NESTED = [
    # a fragment's items go to the element's indentation + 4, the text around it stays
    ('<div>\n  <z-card z-title="<><p>a</p> <p   b=\'1\'>b</p></>"></z-card>\n</div>',
     '<div>\n  <z-card\n    z-title="<><p>a</p>\n      <p b=\'1\'>b</p></>"\n  ></z-card>\n</div>'),
    # a plain nested template is laid out from the element's indentation + 2
    ('<z-card z-title="<div><p>a</p> <p>b</p></div>"></z-card>',
     '<z-card\n  z-title="<div>\n    <p>a</p>\n    <p>b</p>\n  </div>"\n></z-card>'),
    # directives reach into nested templates, and from the start tag into them
    ('<z-card z-title="<>{# fmt: off #}<p   a=\'1\'>x</p></>" z-x="<p   a=\'1\'>{# c #}</p>"></z-card>',
     '<z-card z-title="<>{# fmt: off #}<p   a=\'1\'>x</p></>" z-x="<p a=\'1\'>{# c #}</p>"></z-card>'),
    ('<z-card {# fmt: off #} z-title="<><p>a</p> <p   b=\'1\'>b</p></>"></z-card>',
     '<z-card {# fmt: off #} z-title="<><p>a</p> <p   b=\'1\'>b</p></>"></z-card>'),
]


@pytest.mark.parametrize("source,expected", NESTED)
def test_nested_templates_in_attribute_values(source, expected):
    assert fmt(source) == expected
    assert fmt(expected) == expected


def test_end_tag_directives():
    # "fmt: off" in an end tag protects the rest of that end tag only
    src = "<div><p>a</p   {# fmt: off #}   ></div>\n<p   a='1'>b</p>"
    out = fmt(src)
    assert "<p>a</p   {# fmt: off #}   >" in out
    assert "<p a='1'>b</p>" in out
    # "fmt: on" in an end tag ends an inherited region for that end tag only:
    # the enclosing body is still disabled after it
    src = "{# fmt: off #}<div   a='1'><p>a</p></div {# fmt: on #}>\n<p   a='2'>b</p>"
    assert fmt(src) == src
    e = raises_format_error("{# fmt: off #}<div></div {# fmt: off #}>")
    assert e.message == "nested 'fmt: off' directives are not allowed in an inherited disabled scope"
