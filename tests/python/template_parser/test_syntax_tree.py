"""The syntax-tree classes of template_parser: construction and its errors,
copying getters, value equality, repr, the tagged unions and class identity."""
import gc
import platform
import sys
import unicodedata
import weakref

import pytest

import _native
from small_stack import on_thread_with_stack

tp = _native.template_parser
Token, Comment, Expr, Text = tp.Token, tp.Comment, tp.Expr, tp.Text
ForeignSourcePart, HtmlAttr, HtmlAttrKind = tp.ForeignSourcePart, tp.HtmlAttr, tp.HtmlAttrKind
FillDataField, FillDataPattern = tp.FillDataField, tp.FillDataPattern
HtmlStartTag, HtmlEndTag, Node, TemplateElement = tp.HtmlStartTag, tp.HtmlEndTag, tp.Node, tp.TemplateElement
StaticNamedSlot, Template = tp.StaticNamedSlot, tp.Template

ON_PYPY = platform.python_implementation() == "PyPy"


def tok(content="x", start=0, line=1, column=1):
    return Token(content, start, start + len(content.encode()), (line, column))


def start_tag(name="div", attrs=(), self_closing=False):
    return HtmlStartTag(tok("<%s>" % name), tok(name, 1), list(attrs), self_closing, [])


def end_tag(name="div"):
    return HtmlEndTag(tok("</%s>" % name), tok(name, 2), [])


def attr(kind=HtmlAttrKind.Static, quote='"', **extra):
    return HtmlAttr(tok('a="v"'), tok("a"), tok('"v"', 2), tok("v", 3), quote, kind, [], [], **extra)


def with_body(body, contains_fills=False):
    return Node.WithBody(start_tag(), end_tag(), body, [], [], [], contains_fills)


def self_closing(contains_fills=False):
    return Node.SelfClosing(start_tag("img", self_closing=True), [], [], [], contains_fills)


def text_template(content="Hi"):
    return Template([TemplateElement.Text(Text(tok(content)))], None, [], None)


# ---- the texts the issue fixes --------------------------------------------------------


def test_fixed_texts():
    t = Token("{#a #}", 0, 6, (1, 1))
    assert repr(t) == "Token(content='{#a #}', start_index=0, end_index=6, line_col=(1, 1))"
    assert str(t) == repr(t)
    c = Comment(t, Token("a ", 2, 4, (1, 3)))
    assert repr(c) == (
        'Comment(token=Token { content: "{#a #}", start_index: 0, end_index: 6, line_col: (1, 1) }, '
        'value=Token { content: "a ", start_index: 2, end_index: 4, line_col: (1, 3) })'
    )
    e = TemplateElement.Text(Text(Token("Hi", 0, 2, (1, 1))))
    assert isinstance(e, TemplateElement) and type(e) is TemplateElement.Text
    assert len(e) == 1
    assert e[0] == e._0 and e[0] is not e._0
    with pytest.raises(IndexError, match=r"^tuple index out of range$"):
        e[1]
    assert repr(e) == (
        'TemplateElement::Text(Text { token: Token { content: "Hi", start_index: 0, end_index: 2, '
        "line_col: (1, 1) } })"
    )
    assert repr(Template([], None, [], None)) == "Template(elements=[], used_variables=[], slots=[])"
    assert repr(HtmlAttrKind.Template) == "HtmlAttrKind::Template"
    assert int(HtmlAttrKind.Meta) == 3


@pytest.mark.parametrize(
    "make, exc, text",
    [
        (lambda: Token("a", 0, 1, [1, 1]), TypeError, "argument 'line_col': 'list' object cannot be cast as 'tuple'"),
        (lambda: Token("a", 0, 1, (1, 1, 1)), TypeError,
         "argument 'line_col': expected tuple of length 2, but got tuple of length 3"),
        (lambda: Token("a", 0, 1, (1, "x")), TypeError, "argument 'line_col': 'str' object cannot be interpreted as an integer"),
        (lambda: Comment(), TypeError, "Comment.__new__() missing 2 required positional arguments: 'token' and 'value'"),
        (lambda: Comment(tok(), tok(), tok()), TypeError, "Comment.__new__() takes 2 positional arguments but 3 were given"),
        (lambda: Comment(tok(), "a"), TypeError, "argument 'value': 'str' object cannot be cast as 'Token'"),
        (lambda: attr(quote=""), ValueError, "expected a string of length 1"),
        (lambda: attr(quote="ab"), ValueError, "expected a string of length 1"),
        (lambda: attr(quote=34), TypeError, "argument 'quote_char': 'int' object cannot be cast as 'str'"),
        (lambda: attr(kind=2), TypeError, "argument 'kind': 'int' object cannot be cast as 'HtmlAttrKind'"),
        (lambda: attr(kind="Template"), TypeError, "argument 'kind': 'str' object cannot be cast as 'HtmlAttrKind'"),
        (lambda: attr(fill_data_pattern=tok()), TypeError,
         "argument 'fill_data_pattern': 'Token' object cannot be cast as 'FillDataPattern'"),
        (lambda: attr(foreign_parts=None), TypeError, "argument 'foreign_parts': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: Expr(tok(), tok(), {1}, []), TypeError, "argument 'used_variables': 'set' object cannot be cast as 'Sequence'"),
        (lambda: Expr(tok(), tok(), ["a"], []), TypeError, "argument 'used_variables': 'str' object cannot be cast as 'Token'"),
        (lambda: Expr(tok(), tok(), [], (x for x in [])), TypeError, "argument 'comments': 'generator' object cannot be cast as 'Sequence'"),
        (lambda: HtmlStartTag(tok(), tok(), [], 1, []), TypeError, "argument 'is_self_closing': 'int' object cannot be cast as 'bool'"),
        (lambda: HtmlStartTag(1, tok(), "abc", False, []), TypeError, "argument 'token': 'int' object cannot be cast as 'Token'"),
        (lambda: StaticNamedSlot(tok(), 1), TypeError, "argument 'required': 'int' object cannot be cast as 'bool'"),
        (lambda: ForeignSourcePart(tok(), "p", 0, 1), TypeError, "argument 'may_control_body': 'int' object cannot be cast as 'bool'"),
        (lambda: Template(None, None, [], None), TypeError, "argument 'elements': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: Template([], None, None, None), TypeError, "argument 'used_variables': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: Template([with_body(text_template())], None, [], None), TypeError,
         "argument 'elements': 'Node_WithBody' object cannot be cast as 'TemplateElement'"),
        (lambda: Template([], None, [], [tok()]), TypeError, "argument 'slots': 'Token' object cannot be cast as 'StaticNamedSlot'"),
        (lambda: TemplateElement.Node(TemplateElement.Node(self_closing())), TypeError,
         "argument '_0': 'TemplateElement_Node' object cannot be cast as 'Node'"),
        (lambda: TemplateElement.Node(), TypeError, "TemplateElement_Node.__new__() missing 1 required positional argument: '_0'"),
        (lambda: Node.SelfClosing(start_tag(), [], [], None, False), TypeError,
         "argument 'comments': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: Node.SelfClosing(start_tag(), [], [], [], 1), TypeError,
         "argument 'contains_fills': 'int' object cannot be cast as 'bool'"),
    ],
)
def test_argument_errors(make, exc, text):
    with pytest.raises(exc) as info:
        make()
    assert str(info.value) == text


def test_str_for_a_list_is_refused_with_the_argument_named():
    for make, name in [
        (lambda: Expr(tok(), tok(), "ab", []), "used_variables"),
        (lambda: HtmlStartTag(tok(), tok(), "ab", False, []), "attrs"),
        (lambda: Template("ab", None, [], None), "elements"),
        (lambda: FillDataPattern(tok(), None, "ab", None), "fields"),
    ]:
        with pytest.raises(TypeError, match=r"^argument '%s': " % name):
            make()


def test_unsigned_integer_conversions():
    assert Token("a", True, 1, (1, 1)).start_index == 1
    # Positions are 32-bit (no parsed text reaches 4 GiB); other integers are 64-bit.
    assert Token("a", 2**32 - 1, 0, (2**32 - 1, 1)).start_index == 2**32 - 1
    for make in (lambda: Token("a", 2**32, 0, (1, 1)), lambda: Token("a", 0, 2**32, (1, 1)),
                 lambda: Token("a", 0, 0, (1, 2**32))):
        with pytest.raises(OverflowError, match="32 bits"):
            make()
    assert ForeignSourcePart(tok(), "p", 2**64 - 1).ordinal == 2**64 - 1
    with pytest.raises(OverflowError) as info:
        Token("a", 0, -1, (1, 1))
    assert not str(info.value).startswith("argument")
    with pytest.raises(OverflowError):
        ForeignSourcePart(tok(), "p", 2**64)
    with pytest.raises(TypeError, match=r"^argument 'start_index': "):
        Token("a", 2.5, 1, (1, 1))
    with pytest.raises(OverflowError):
        Token("a", 0, 1, (-1, 1))  # an item of the pair fails as an unsigned integer does


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError, match=r"^argument 'token'"):
        HtmlStartTag(None, tok(), "not a list", 1, None)


def test_an_error_raised_by_iteration_passes_through():
    class Exploding(list):
        def __iter__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        Expr(tok(), tok(), Exploding([tok()]), [])

    class BadIter(list):
        def __iter__(self):
            raise TypeError("bad iter")

    with pytest.raises(TypeError, match=r"^argument 'comments': bad iter$"):
        Expr(tok(), tok(), [], BadIter())


# ---- values: copies, equality, hashing --------------------------------------------------


def test_getters_return_equal_copies():
    used = [tok("a"), tok("b", 4)]
    e = Expr(tok("{{ a }}"), tok(" a ", 2), used, [Comment(tok("{#c#}"), tok("c", 2))])
    used.append(tok("c"))  # the argument list is not kept
    first, second = e.used_variables, e.used_variables
    assert first == second == [tok("a"), tok("b", 4)]
    assert first is not second and first[0] is not second[0]
    first.clear()
    assert len(e.used_variables) == 2
    assert e.token == e.token and e.token is not e.token
    assert e.comments[0].value.content == "c"
    # a tuple is accepted where a list is, and read back as a list
    assert Expr(tok(), tok(), tuple(used), ()).used_variables == used


def test_objects_read_from_a_tree_outlive_it():
    # What a getter hands out stays whole after every object it came from is
    # gone, at every depth; and a value built from it is independent of it.
    source = '<ul z-if="show"><li z-for="x in xs">{{ x.name }} <b>{# c #}</b></li></ul><br>'
    t = tp.parse_template(source)
    expected = repr(t.elements)
    elements = t.elements
    node = elements[0]._0
    body = node.body
    li = body.elements[0]
    used = node.used_variables
    attrs = node.start_tag.attrs
    del t, elements, node
    gc.collect()
    assert repr(tp.parse_template(source).elements) == expected
    inner = li._0.body.elements
    del body, li
    gc.collect()
    assert [type(e).__name__ for e in inner] == ["TemplateElement_Expr", "TemplateElement_Text",
                                                 "TemplateElement_Node"]
    assert inner[0]._0.value.content == "x.name "
    assert sorted(u.content for u in used) == ["show", "xs"]
    assert attrs[0].key.content == "z-if" and attrs[0].inner_value.content == "show"
    rebuilt = Template(inner, None, [], None)
    del inner
    gc.collect()
    assert rebuilt.elements[2]._0.name == "b"
    assert rebuilt.elements[2]._0.end_tag.token.content == "</b>"


def test_built_values_own_their_texts():
    # A value built from Python strings, or from records of a parsed tree,
    # reads back its texts after the strings and the tree are gone (the texts
    # are copied, nothing of the arguments is kept), and compiles.
    def text(i):
        return "é%d " % i + "x" * (40 + i)

    tokens = [tok(text(i), start=3 * i) for i in range(20)]
    parsed = tp.parse_template("<p>{{ %s }}</p>" % ("v" * 50))
    elements = [TemplateElement.Text(Text(t)) for t in tokens] + parsed.elements
    built = Template(elements, None, parsed.used_variables, None)
    expected = repr(built)
    del tokens, parsed, elements
    gc.collect()
    gc.collect()
    assert [e._0.token.content for e in built.elements[:20]] == [text(i) for i in range(20)]
    assert built.elements[20]._0.body.elements[0]._0.value.content == "v" * 50 + " "
    assert [v.content for v in built.used_variables] == ["v" * 50]
    assert repr(built) == expected
    assert text(19) in tp.compile_template(built)


def test_fields_read_back_as_built():
    t = Token("", 9, 3, (0, 0))  # nothing relates content, offsets and position
    assert (t.content, t.start_index, t.end_index, t.line_col) == ("", 9, 3, (0, 0))
    assert type(t.line_col) is tuple
    a = attr(quote="\U0001F600", fill_data_pattern=FillDataPattern(tok(), None, [FillDataField(tok("k"), tok("v"))], tok("r")))
    assert a.quote_char == "\U0001F600"
    assert a.fill_data_pattern.fields[0].target == tok("v")
    assert a.fill_data_pattern.rest == tok("r") and a.fill_data_pattern.whole is None
    assert a.foreign_parts == []
    boolean = HtmlAttr(tok("disabled"), tok("disabled"), None, None, None, HtmlAttrKind.Static, [], [])
    assert (boolean.value, boolean.inner_value, boolean.quote_char, boolean.fill_data_pattern) == (None,) * 4
    assert "value=None, inner_value=None, quote_char=None, kind=Static" in repr(boolean)
    assert boolean == HtmlAttr(tok("disabled"), tok("disabled"), None, None, None, HtmlAttrKind.Static, [], [], None, [])
    part = ForeignSourcePart(tok(), "p")
    assert (part.provider, part.ordinal, part.may_control_body) == ("p", 0, False)
    assert part == ForeignSourcePart(tok(), "p", 0, False) and part != ForeignSourcePart(tok(), "p", 1)
    assert StaticNamedSlot(tok(), None).required is None
    assert StaticNamedSlot(tok(), True).required is True


def _line_col(source, offset):
    """1-based line and column (in characters) of a byte offset: the oracle."""
    before = source.encode()[:offset].decode()
    return before.count("\n") + 1, len(before) - (before.rfind("\n") + 1) + 1


def test_names_keys_and_inner_values_lie_where_the_source_has_them():
    # A tag's name, an attribute's key and an attribute's inner value are kept
    # as places in the token they lie in; each must read back as the source's
    # own slice, with its offsets and line and column, after the tree is gone.
    source = ('<p class="c">x</p>\n  <b  id=\'q\' hidden data-x=y>\u00e9</b>\n'
              '<ul z-if="a">\n<li z-for="v in vs">{{ v }}</li></ul><img src="\u00e9\u00e9">')
    data = source.encode()
    tree = tp.parse_template(source)
    tokens = []
    work = list(tree.elements)
    while work:
        node = work.pop()._0
        if not isinstance(node, Node):
            continue
        tokens.append((node.start_tag.token, node.start_tag.name))
        for a in node.start_tag.attrs:
            tokens.append((a.token, a.key))
            if a.value is not None:
                tokens.append((a.value, a.inner_value))
        if isinstance(node, Node.WithBody):
            tokens.append((node.end_tag.token, node.end_tag.name))
            work.extend(node.body.elements)
    del tree, work, node
    gc.collect()
    assert len(tokens) == 22  # 9 tag names, 8 keys, 5 values
    for outer, inner in tokens:
        for t in (outer, inner):
            assert data[t.start_index:t.end_index].decode() == t.content
            assert t.line_col == _line_col(source, t.start_index)
        assert outer.start_index <= inner.start_index <= inner.end_index <= outer.end_index
    names = sorted(inner.content for outer, inner in tokens if outer.content.startswith("<"))
    assert names == ["b", "b", "img", "li", "li", "p", "p", "ul", "ul"]


@pytest.mark.parametrize("outer, inner", [
    (Token("<div>", 10, 15, (2, 4)), Token("div", 11, 14, (2, 5))),  # where the parser puts it
    (Token("<div>", 10, 15, (2, 4)), Token("div", 11, 14, (2, 6))),  # another column
    (Token("<div>", 10, 15, (2, 4)), Token("dix", 11, 14, (2, 5))),  # another text
    (Token("<div>", 10, 15, (2, 4)), Token("div", 11, 99, (2, 5))),  # another end
    (Token("<    div>", 0, 9, (1, 1)), Token("div", 5, 8, (1, 6))),  # further in
    (Token("<d>", 2**32 - 4, 2**32 - 1, (1, 2**32 - 3)), Token("d", 2**32 - 3, 2**32 - 2, (1, 2**32 - 2))),
    (Token("<d>", 0, 3, (1, 2**32 - 1)), Token("d", 1, 2, (1, 2**32 - 1))),
    (Token("", 0, 0, (0, 0)), Token("", 9, 3, (0, 0))),
])
def test_built_names_keys_and_inner_values_read_back_as_built(outer, inner):
    # However a name relates to its token, it reads back as given, equal
    # records compare equal, and the repr shows it.
    built = [
        (HtmlStartTag(outer, inner, [], False, []), lambda r: r.name),
        (HtmlEndTag(outer, inner, []), lambda r: r.name),
        (HtmlAttr(outer, inner, None, None, None, HtmlAttrKind.Static, [], []), lambda r: r.key),
        (HtmlAttr(tok(), tok(), outer, inner, '"', HtmlAttrKind.Static, [], []), lambda r: r.inner_value),
    ]
    for record, read in built:
        got = read(record)
        assert (got.content, got.start_index, got.end_index, got.line_col) == (
            inner.content, inner.start_index, inner.end_index, inner.line_col)
        assert 'content: "%s", start_index: %d, end_index: %d, line_col: (%d, %d)' % (
            inner.content, inner.start_index, inner.end_index, *inner.line_col) in repr(record)
        del got
        fields = {HtmlStartTag: ("token", "name", "attrs", "is_self_closing", "comments"),
                  HtmlEndTag: ("token", "name", "comments"),
                  HtmlAttr: ("token", "key", "value", "inner_value", "quote_char", "kind", "comments",
                             "used_variables")}[type(record)]
        copy = type(record)(*[getattr(record, f) for f in fields])
        assert copy == record and read(copy) == inner
    other = Token(inner.content + "z", inner.start_index, inner.end_index, inner.line_col)
    assert HtmlEndTag(outer, inner, []) != HtmlEndTag(outer, other, [])


def test_value_equality():
    t = tok("a")
    values = [
        t,
        Comment(t, t),
        Expr(t, t, [t], []),
        Text(t),
        ForeignSourcePart(t, "p"),
        FillDataField(t, t),
        FillDataPattern(t, t, [], None),
        attr(),
        start_tag(),
        end_tag(),
        StaticNamedSlot(t, None),
        text_template(),
    ]
    for v in values:
        again = type(v)(*[getattr(v, name) for name in _fields(v)])
        assert v == v and v == again and not (v != again)
        assert (v == 5) is False and (v != 5) is True
        with pytest.raises(TypeError):
            v < again
        with pytest.raises(TypeError):
            hash(v)
    assert tok("a", column=1) != tok("a", column=2)
    assert Comment(t, t) != t
    assert Expr(t, t, [tok("a"), tok("b")], []) != Expr(t, t, [tok("b"), tok("a")], [])
    assert attr(quote='"') != attr(quote="'")
    assert attr(kind=HtmlAttrKind.Static) != attr(kind=HtmlAttrKind.Meta)
    assert StaticNamedSlot(t, None) != StaticNamedSlot(t, False)


def _fields(value):
    sig = type(value).__text_signature__ or type(value).__doc__.split("\n")[0]
    inner = sig[sig.index("(") + 1 : sig.rindex(")")]
    return [p.split("=")[0].strip() for p in inner.split(",")]


def test_ne_uses_the_full_comparison_protocol():
    class AlwaysEqual:
        def __eq__(self, other):
            return True

    assert tok() == AlwaysEqual()
    assert not (tok() != AlwaysEqual())


def test_repr_texts():
    assert repr(Token("a\n'", 0, 3, (1, 1))) == "Token(content='a\n'', start_index=0, end_index=3, line_col=(1, 1))"
    assert 'content: "a\\n\'"' in repr(Comment(Token("a\n'", 0, 3, (1, 1)), tok()))
    assert repr(Text(tok("hi"))) == 'Text(token=Token { content: "hi", start_index: 0, end_index: 2, line_col: (1, 1) })'
    assert repr(ForeignSourcePart(tok(), "p")).endswith(', provider="p", ordinal=0, may_control_body=false)')
    assert repr(Expr(tok(), tok(), [], [])).endswith("used_variables=[], comments=[])")
    assert repr(start_tag(self_closing=True)).endswith("is_self_closing=true, comments=[], foreign_parts=[])")
    assert "quote_char=Some('\\'')" in repr(attr(quote="'"))
    assert "quote_char=Some('\"')" in repr(attr(quote='"'))
    assert repr(StaticNamedSlot(tok("foo", 16, 1, 17), True)) == (
        'StaticNamedSlot(token=Token { content: "foo", start_index: 16, end_index: 19, line_col: (1, 17) }, '
        "required=Some(true))"
    )
    assert repr(FillDataField(tok("k"), tok("v"))).startswith("FillDataField(source=Token { ")


# Other_Grapheme_Extend in the BMP (PropList.txt): with Mn and Me, the
# characters that have Grapheme_Extend.
OTHER_GRAPHEME_EXTEND = {0x09BE, 0x09D7, 0x0B3E, 0x0B57, 0x0BBE, 0x0BD7, 0x0CC2, 0x0CD5, 0x0CD6, 0x0D3E,
                         0x0D57, 0x0DCF, 0x0DDF, 0x1B35, 0x200C, 0x302E, 0x302F, 0xFF9E, 0xFF9F}


@pytest.mark.skipif(ON_PYPY, reason="PyPy's Unicode database (13.0) gives some characters other "
                    "categories than ICU's")
def test_repr_escapes_follow_unicode_properties():
    """Checks the escaping of every assigned BMP character (surrogates apart)
    against the interpreter's own Unicode database: Cc, Cf, Co, Zl, Zp and Zs
    (but the space) and the characters with Grapheme_Extend are written as
    \\u{hex}; all other letters, marks, digits, punctuation and symbols are not.
    Unassigned code points are skipped: the two databases may differ in version."""
    named = {0: "\\0", 9: "\\t", 10: "\\n", 13: "\\r", 0x22: '\\"', 0x5C: "\\\\"}
    chars = [c for c in range(0x10000) if not 0xD800 <= c < 0xE000 and unicodedata.category(chr(c)) != "Cn"]
    content = "".join(map(chr, chars))
    text = repr(Comment(Token(content, 0, 0, (1, 1)), tok()))
    body = text[text.index('content: "') + len('content: "') : text.index('", start_index')]
    at = 0
    for c in chars:
        category = unicodedata.category(chr(c))
        escaped = "\\u{%x}" % c
        if c in named:
            want = named[c]
        elif category in ("Cc", "Cf", "Co", "Zl", "Zp", "Mn", "Me") or c in OTHER_GRAPHEME_EXTEND:
            want = escaped
        elif category == "Zs" and c != 0x20:
            want = escaped
        else:
            want = chr(c)
        assert body.startswith(want, at), (hex(c), category, body[at : at + 12])
        at += len(want)
    assert at == len(body)


# ---- HtmlAttrKind ------------------------------------------------------------------------


def test_html_attr_kind():
    members = [HtmlAttrKind.Static, HtmlAttrKind.Expression, HtmlAttrKind.Template, HtmlAttrKind.Meta]
    assert [int(m) for m in members] == [0, 1, 2, 3]
    assert [repr(m) for m in members] == ["HtmlAttrKind::" + n for n in ("Static", "Expression", "Template", "Meta")]
    assert HtmlAttrKind.Static is HtmlAttrKind.Static
    assert HtmlAttrKind.Static == HtmlAttrKind.Static and HtmlAttrKind.Static != HtmlAttrKind.Meta
    assert HtmlAttrKind.Static != 0 and bool(HtmlAttrKind.Static)
    with pytest.raises(TypeError):
        HtmlAttrKind()
    with pytest.raises(TypeError):
        HtmlAttrKind.Static < HtmlAttrKind.Meta
    with pytest.raises(TypeError):
        {HtmlAttrKind.Static}
    with pytest.raises(TypeError):
        [1, 2][HtmlAttrKind.Expression]
    kind = attr(kind=HtmlAttrKind.Template).kind
    assert kind == HtmlAttrKind.Template and kind is not HtmlAttrKind.Template
    assert "kind=Template," in repr(attr(kind=HtmlAttrKind.Template))


# ---- elements and nodes ----------------------------------------------------------------------


def test_union_classes():
    assert TemplateElement.Node.__name__ == "TemplateElement_Node"
    assert TemplateElement.Node.__bases__ == (TemplateElement,)
    assert Node.WithBody.__name__ == "Node_WithBody" and Node.SelfClosing.__bases__ == (Node,)
    for name in ("TemplateElement_Node", "TemplateElement_Text", "Node_WithBody", "Node_SelfClosing"):
        assert not hasattr(tp, name)
    for cls in (TemplateElement, Node):
        with pytest.raises(TypeError):
            cls()
    for variant in ("Node", "Expr", "Text", "Foreign"):
        assert getattr(TemplateElement, variant).__match_args__ == ("_0",)
    assert Node.WithBody.__match_args__ == (
        "start_tag", "end_tag", "body", "used_variables", "introduced_variables", "comments", "contains_fills")
    assert Node.SelfClosing.__match_args__ == (
        "start_tag", "used_variables", "introduced_variables", "comments", "contains_fills")
    assert TemplateElement.Expr.__text_signature__ == "(_0)"


def test_element_objects():
    t = Text(tok("hi"))
    e = TemplateElement.Text(t)
    assert e._0 == t and e._0 is not t
    assert list(e) == [t]
    (only,) = e
    assert only == t
    with pytest.raises(OverflowError):
        e[-1]
    with pytest.raises(TypeError, match=r"^argument 'idx': "):
        e["0"]
    # elements compare and hash by identity
    assert TemplateElement.Text(t) != TemplateElement.Text(t)
    assert len({TemplateElement.Text(t), TemplateElement.Text(t)}) == 2
    n = self_closing()
    wrapped = TemplateElement.Node(n)
    assert type(wrapped._0) is Node.SelfClosing and type(wrapped[0]) is Node.SelfClosing
    assert type(TemplateElement.Node(with_body(text_template()))._0) is Node.WithBody
    foreign = TemplateElement.Foreign(ForeignSourcePart(tok(), "p"))
    assert repr(foreign).startswith("TemplateElement::Foreign(ForeignSourcePart { token: Token {")
    assert repr(TemplateElement.Expr(Expr(tok(), tok(), [], []))).startswith("TemplateElement::Expr(Expr { token: ")


def test_node_objects():
    body = text_template()
    n = Node.WithBody(start_tag("section"), end_tag("section"), body, (tok("u"),), [tok("i")], [], True)
    assert n.name == "section" == n.start_tag.name.content
    assert n.body == body and n.body is not n.body
    assert n.used_variables == [tok("u")] and n.introduced_variables == [tok("i")] and n.contains_fills is True
    assert self_closing().name == "img"
    with pytest.raises(TypeError):
        len(n)
    with pytest.raises(TypeError):
        n[0]
    assert n != Node.WithBody(start_tag("section"), end_tag("section"), body, (tok("u"),), [tok("i")], [], True)
    # contains_fills shows in the element's debug text, not in the node's repr
    a, b = self_closing(False), self_closing(True)
    assert repr(a) == repr(b)
    assert repr(a).startswith("Node::SelfClosing(start_tag=HtmlStartTag { ")
    assert repr(TemplateElement.Node(a)) != repr(TemplateElement.Node(b))
    assert repr(TemplateElement.Node(n)).startswith("TemplateElement::Node(WithBody { start_tag: ")
    assert repr(n).startswith("Node::WithBody(start_tag=")
    assert ", body=Template { elements: [Text(Text { token: " in repr(n)


@pytest.mark.skipif(sys.version_info < (3, 10), reason="match statements need Python 3.10")
def test_class_patterns_bind_fields():
    code = """
def fields_of(e):
    match e:
        case TemplateElement.Node(Node.SelfClosing(tag, used, introduced, comments, fills)):
            return tag.name.content, used, fills
        case TemplateElement.Text(Text(token=t)):
            return t.content
"""
    scope = {"TemplateElement": TemplateElement, "Node": Node, "Text": Text}
    exec(code, scope)
    assert scope["fields_of"](TemplateElement.Node(self_closing(True))) == ("img", [], True)
    assert scope["fields_of"](TemplateElement.Text(Text(tok("hi")))) == "hi"


# ---- Template ----------------------------------------------------------------------------------


def test_template():
    comment = Comment(tok("{#c#}"), tok("c", 2))
    slot = StaticNamedSlot(tok("foo"), True)
    elements = [
        TemplateElement.Node(with_body(text_template("inner"))),
        TemplateElement.Expr(Expr(tok("{{a}}"), tok("a", 2), [tok("a", 2)], [])),
        TemplateElement.Text(Text(tok("t"))),
        TemplateElement.Foreign(ForeignSourcePart(tok("f"), "p")),
    ]
    t = Template(tuple(elements), [comment], [tok("a", 2)], [slot])
    assert [type(e) for e in t.elements] == [type(e) for e in elements]
    assert t.comments == [comment] and t.slots == [slot] and t.used_variables == [tok("a", 2)]
    assert t.elements is not t.elements
    t.elements.append(elements[2])
    assert len(t.elements) == 4
    same = Template(elements, [comment], [tok("a", 2)], [slot])
    assert t == same and t.elements[0] != same.elements[0]
    no_comments = Template(elements, None, [tok("a", 2)], [slot])
    assert t != no_comments and repr(t) == repr(no_comments)
    deeper = Template(
        [TemplateElement.Node(with_body(text_template("other")))] + elements[1:], [comment], [tok("a", 2)], [slot])
    assert t != deeper
    assert t.elements[0]._0.body == text_template("inner")
    empty = Template([], None, [], None)
    assert (empty.elements, empty.comments, empty.used_variables, empty.slots) == ([], [], [], [])


# ---- classes -------------------------------------------------------------------------------------

VALUE_CLASSES = [Token, Comment, Expr, Text, ForeignSourcePart, FillDataField, FillDataPattern, HtmlAttr,
                 HtmlStartTag, HtmlEndTag, StaticNamedSlot, Template]


def test_class_identity_and_documentation():
    for cls in VALUE_CLASSES + [HtmlAttrKind, TemplateElement, Node, TemplateElement.Text, Node.WithBody]:
        assert cls.__module__ == "builtins"
        assert cls.__qualname__ == cls.__name__
    assert Template.__text_signature__ == "(elements, comments, used_variables, slots)"
    assert Template.__doc__ == "Represents a complete parsed template"
    assert HtmlAttr.__text_signature__ == (
        "(token, key, value, inner_value, quote_char, kind, comments, used_variables, "
        "fill_data_pattern=None, foreign_parts=...)")
    assert Token.__doc__.startswith("Represents a section in the template string.\n\n")
    assert TemplateElement.__doc__ == "Represents a single element in a template"
    assert TemplateElement.__text_signature__ is None
    assert Node.__doc__.startswith("Represents a node in the template tree (AST version)\n\nA node can be:\n")
    assert not TemplateElement.Expr.__doc__
    assert StaticNamedSlot.__doc__.count("\n") == 27


@pytest.mark.skipif(ON_PYPY, reason="PyPy does not expose the docstrings of native getters")
def test_getter_docstrings():
    assert Token.content.__doc__ == "String content of the token"
    assert HtmlStartTag.foreign_parts.__doc__ == (
        "Foreign source ranges between attributes. Foreign ranges inside\n"
        "attribute values live on the corresponding `HtmlAttr`.")
    assert Node.name.__doc__ == "Get the name of the node"
    assert StaticNamedSlot.required.__doc__.split("\n")[0] == "Whether this slot is required"
    assert ForeignSourcePart.provider.__doc__ is None
    assert TemplateElement.Text._0.__doc__ is None


def test_subclassing_and_attributes():
    for cls in VALUE_CLASSES + [HtmlAttrKind, TemplateElement.Text, Node.WithBody]:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    type("SubElement", (TemplateElement,), {})
    type("SubNode", (Node,), {})
    t = tok("a")
    with pytest.raises(AttributeError):
        t.content = "b"
    with pytest.raises(AttributeError):
        t.other = 1
    assert t.content == "a"
    if not ON_PYPY:  # on PyPy every object reports a __dict__
        assert not hasattr(t, "__dict__")


@pytest.mark.skipif(ON_PYPY, reason="every PyPy object accepts weak references")
def test_no_weak_references():
    with pytest.raises(TypeError):
        weakref.ref(tok())


def test_instance_without_a_record_is_refused():
    """A Python subclass of a union base can be given an instance through
    object.__new__ (PyPy allows it); such an instance holds no record and every
    operation refuses it instead of reading it."""
    element_sub = type("ElementSub", (TemplateElement,), {})
    node_sub = type("NodeSub", (Node,), {})
    try:
        element, node = object.__new__(element_sub), object.__new__(node_sub)
    except TypeError:
        pytest.skip("this interpreter refuses object.__new__ here")
    for obj in (element, node):
        with pytest.raises(TypeError, match="was not created by its constructor"):
            repr(obj)
    with pytest.raises(TypeError, match="was not created by its constructor"):
        node.name
    with pytest.raises(TypeError, match="was not created by its constructor"):
        Template([element], None, [], None)
    with pytest.raises(TypeError, match="was not created by its constructor"):
        TemplateElement.Node(node)
    del element, node


# ---- deep trees ------------------------------------------------------------------------------------

DEPTH = 1500


def run_on_small_stack(fn):
    """Runs fn in a thread whose stack is far too small for one native frame per
    level of a DEPTH-deep tree, so recursion in the native code would crash."""
    return on_thread_with_stack(64 * 1024, fn)


def test_deep_tree_copy_compare_repr_and_release():
    def work():
        leaf = Text(tok("leaf"))
        t = Template([TemplateElement.Text(leaf)], None, [], None)
        start, end = start_tag(), end_tag()
        for _ in range(DEPTH):
            t = Template([TemplateElement.Node(Node.WithBody(start, end, t, [], [], [], False))], None, [], None)
        copy = t.elements[0]._0.body  # a full copy, one level shorter
        rebuilt = Template([TemplateElement.Node(Node.WithBody(start, end, copy, [], [], [], False))], None, [], None)
        equal = t == rebuilt
        other = Template([TemplateElement.Node(Node.WithBody(start, end, text_template(), [], [], [], False))], None, [], None)
        text = repr(t)
        node_text = repr(t.elements[0]._0)
        del copy, rebuilt
        return equal, t == other, text.count("WithBody {"), node_text.count("WithBody {"), text.count('"leaf"')

    assert run_on_small_stack(work) == (True, False, DEPTH, DEPTH - 1, 1)


def test_nested_used_variables_read_and_rebuild_after_the_tree_is_gone():
    # The levels of a parsed tree share one store of used variables; each level
    # reads its own run of it, and a record built from them keeps copies that
    # outlive the parsed tree.
    depth = 60
    source = "".join("<div>{{ a%d }}" % i for i in range(depth)) + "".join(
        "{{ b%d }}</div>" % i for i in reversed(range(depth)))
    tree = tp.parse_template(source)

    def expected(level):
        return ["a%d" % i for i in range(level, depth)] + ["b%d" % i for i in reversed(range(level, depth))]

    assert [t.content for t in tree.used_variables] == expected(0)
    node, level = tree.elements[0]._0, 0
    while True:
        assert [t.content for t in node.used_variables] == expected(level)
        assert [t.content for t in node.body.used_variables] == expected(level)
        inner = [e._0 for e in node.body.elements if isinstance(e, TemplateElement.Node)]
        if not inner:
            break
        node, level = inner[0], level + 1
    assert level == depth - 1
    top = tree.elements[0]._0
    rebuilt = Node.WithBody(top.start_tag, top.end_tag, top.body, top.used_variables,
                            top.introduced_variables, top.comments, top.contains_fills)
    assert repr(rebuilt) == repr(top) and rebuilt.body == top.body
    del tree, top, node, inner
    gc.collect()
    gc.collect()
    assert [t.content for t in rebuilt.used_variables] == expected(0)
    assert [t.content for t in rebuilt.body.used_variables] == expected(0)
    assert rebuilt.used_variables[depth].start_index == source.index("b%d " % (depth - 1))


# The start of a child's code that records what is told to PyPy's collector
# (in `reported`), and `settle()`, which lets minor collections pass that the
# parses after them notice. Run in a child so that the module looks up the
# recording function.
REPORTS_RECORDED = r'''
import __pypy__
reported = []
real = __pypy__.add_memory_pressure
def record(n):
    reported.append(n)
    real(n)
__pypy__.add_memory_pressure = record
import _native
def settle():
    for _ in range(3):
        junk = [bytearray(65536) for _ in range(64)]
        del junk
        _native.template_parser.parse_template("")
'''


@pytest.mark.skipif(not ON_PYPY, reason="only PyPy's collector is told about native memory")
def test_every_object_handed_out_is_reported_to_pypys_collector():
    # PyPy frees a dead tree that outlived a minor collection only at its next
    # major collection, which comes as soon as the native memory it was told
    # about adds up. A parsed tree that outlives two minor collections reports
    # its size, and every object a getter hands out reports its own, small ones
    # included: a loop of small reads must count towards the next collection.
    # The getters' objects are told in batches of 64 KiB, so at most one batch
    # may still be pending.
    import os
    import subprocess

    code = REPORTS_RECORDED + r'''
trees = [_native.template_parser.parse_template("<p>{{ a }}</p>" * 100) for _ in range(20)]
tree = trees[0]
settle()
parsed = sum(reported)
del reported[:]
elements = tree.elements
for _ in range(1000):
    for e in elements:
        e._0
print(parsed, sum(reported))
'''
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(_native.__file__)))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    parsed, read = (int(x) for x in out.stdout.split())
    # 20 trees of 200 elements, each owning far more than 50 bytes
    assert parsed >= 20 * 100 * 100 - 64 * 1024
    # 100,001 objects handed out, each more than 64 bytes; at most one batch
    # (64 KiB) may still be pending.
    assert read >= 100_001 * 64 - 64 * 1024


@pytest.mark.skipif(not ON_PYPY, reason="only PyPy's collector is told about native memory")
def test_parsed_trees_dropped_young_are_not_told_to_pypys_collector():
    # A tree whose object dies in the nursery is freed at the next minor
    # collection: telling the collector of it would only bring on major
    # collections. Only the few trees alive at a minor collection (the one
    # the loop still holds) are told. Trees kept alive are told in full, which
    # gives the size of one.
    import os
    import subprocess

    code = REPORTS_RECORDED + r'''
parse = _native.template_parser.parse_template
page = "".join('<div class="c%d"><p z-if="x%d">{{ a%d.b }} text %d</p></div>' % (i, i, i, i)
               for i in range(1600))
kept = [parse(page) for _ in range(10)]
settle()
one = sum(reported) // 10
del kept[:]
del reported[:]
for _ in range(200):
    parse(page)
settle()
print(one, sum(reported))
'''
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(_native.__file__)))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    one, dropped = (int(x) for x in out.stdout.split())
    assert one > 100 * 1024  # a 100 KB page's tree
    assert dropped < 200 * one // 4, (one, dropped)


def resident_loop_in_child(code):
    """The two integers that `code` prints, run in a child process of this
    interpreter that finds the module under test and has `rss_kib()` (its
    resident set in KiB)."""
    import os
    import subprocess

    code = RSS_KIB + code
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(_native.__file__)))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    first, second = out.stdout.split()
    return int(first), int(second)


RSS_KIB = '''
def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
'''


@pytest.mark.skipif(not ON_PYPY, reason="only PyPy's collector is told about native memory")
def test_a_loop_of_small_parses_stays_bounded_under_pypy():
    # Small trees tell the collector only the blocks they allocate anew, not
    # those taken back from the module's kept memory. The report must still
    # pace the collections that free the dead trees: 3000 dead trees of a
    # 10 KB page hold about 400 MB, and told nothing PyPy lets them pile up;
    # told what is new, the resident set grows by a few tens of MB.
    code = r'''
import gc
import _native
page = "".join('<div class="c%d"><p z-if="x%d">{{ a%d.b }} text %d</p></div>' % (i, i, i, i)
               for i in range(160))
parse = _native.template_parser.parse_template
for _ in range(50):
    parse(page)
gc.collect()
before = rss_kib()
for _ in range(3000):
    parse(page)
print(len(page), rss_kib() - before)
'''
    size, growth_kib = resident_loop_in_child(code)
    assert 8000 < size < 12000
    assert growth_kib < 100 * 1024


@pytest.mark.skipif(not ON_PYPY, reason="only PyPy's collector is told about native memory")
def test_a_loop_over_fresh_long_sources_stays_bounded_under_pypy():
    # A source of 256K characters or more reaches native code as a memoryview
    # of its UTF-8 bytes. Left to the collector, each view kept its bytes
    # through the next major collection, which then counted them as surviving
    # and set the following one further off: parsing a fresh 270 KB source
    # 120 times grew about 50 MiB, and more the longer it ran.
    code = r'''
import _native
parse = _native.template_parser.parse_template
unit = "".join('<div class="c%d"><p z-if="x%d">{{ a%d.b }} text %d</p></div>\n' % (i, i, i, i)
               for i in range(100))
page = unit * (270_000 // len(unit) + 1)
for i in range(10):
    parse(" " * (i % 7) + page)
before = rss_kib()
growth = 0
for i in range(120):
    parse(" " * (i % 7) + page)
    growth = max(growth, rss_kib() - before)
print(len(page), growth)
'''
    size, growth_kib = resident_loop_in_child(code)
    assert size >= 262_144
    assert growth_kib < 24 * 1024


@pytest.mark.skipif(not ON_PYPY, reason="only PyPy's collector is told about native memory")
def test_a_loop_of_parses_and_reads_stays_bounded_under_pypy():
    # A pass of reads over a 64 KB page hands out some 35,000 objects; dead,
    # each waits for the end of a major collection with the tree it pins.
    # Their reports must pace those collections so that the garbage stays
    # within a few trees: told their plain size, the loop below grew 13.5-14
    # MiB (CPython 5.1), paced it grows 8.4-9.8.
    code = r'''
import gc
import _native
tp = _native.template_parser
page = "".join('<p class="c%d">hi {{ name_%d }}</p><b>x</b>\n<ul><li z-for="x in xs">{{ x }}</li></ul>\n'
               % (i % 7, i % 50) for i in range(800))
gc.collect()
before = rss_kib()
growth = 0
for _ in range(40):
    tree = tp.parse_template(page)
    for _ in range(3):
        elements = tree.elements
    for n in (e._0 for e in elements if isinstance(e, tp.TemplateElement.Node)):
        n.start_tag.attrs, n.used_variables
        if isinstance(n, tp.Node.WithBody):
            n.body.elements, n.body.used_variables
    tp.compile_template(tree)
    growth = max(growth, rss_kib() - before)
print(len(page), growth)
'''
    size, growth_kib = resident_loop_in_child(code)
    assert 60_000 < size < 70_000
    assert growth_kib < 11.5 * 1024
