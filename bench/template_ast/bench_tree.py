"""Benchmark: the syntax-tree classes of template_parser on a tree of a few
thousand elements, the size of a large page.

Run with the module built by scripts/test, under either interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_ast/bench_tree.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_ast/bench_tree.py

It measures, per whole tree:
  construct  building the tree bottom-up through the constructors (each
             constructor copies its arguments, so a body is copied once per
             enclosing level);
  walk       reading every field of every element through the getters, nested
             bodies included (each getter hands out a copy, so reading `body`
             copies that whole subtree);
  elements   one read of `Template.elements` (a copy of the whole tree as new
             element objects);
  equal      `==` between two trees built alike (every field compared);
  repr       `repr()` of the tree (the debug text of every element).
"""
import os
import platform
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import _native  # noqa: E402
from timing import measure  # noqa: E402

tp = _native.template_parser
Token, Comment, Expr, Text = tp.Token, tp.Comment, tp.Expr, tp.Text
HtmlAttr, HtmlAttrKind, HtmlStartTag, HtmlEndTag = tp.HtmlAttr, tp.HtmlAttrKind, tp.HtmlStartTag, tp.HtmlEndTag
Node, TemplateElement, Template, StaticNamedSlot = tp.Node, tp.TemplateElement, tp.Template, tp.StaticNamedSlot

SECTIONS = 60
ROWS = 10


class Source:
    """Hands out tokens at increasing offsets, as a parser would."""

    def __init__(self):
        self.offset = 0
        self.line = 1

    def tok(self, content):
        t = Token(content, self.offset, self.offset + len(content), (self.line, self.offset % 80 + 1))
        self.offset += len(content)
        if self.offset // 80 >= self.line:
            self.line += 1
        return t


def attr(src, key, value, kind):
    whole = src.tok('%s="%s"' % (key, value))
    return HtmlAttr(whole, src.tok(key), src.tok('"%s"' % value), src.tok(value), '"', kind, [], [])


def row(src, i):
    name = src.tok("img")
    img = Node.SelfClosing(
        HtmlStartTag(src.tok("<img/>"), name, [attr(src, "src", "/a%d.png" % i, HtmlAttrKind.Static),
                                               attr(src, "alt", "item.title", HtmlAttrKind.Expression)], True, []),
        [src.tok("item")], [], [], False)
    body = Template(
        [
            TemplateElement.Text(Text(src.tok("Row %d: " % i))),
            TemplateElement.Expr(Expr(src.tok("{{ item.name }}"), src.tok(" item.name "), [src.tok("item")], [])),
            TemplateElement.Node(img),
            TemplateElement.Text(Text(src.tok("\n"))),
        ],
        None, [src.tok("item")], None)
    return Node.WithBody(
        HtmlStartTag(src.tok('<li class="row">'), src.tok("li"), [attr(src, "class", "row", HtmlAttrKind.Static)], False, []),
        HtmlEndTag(src.tok("</li>"), src.tok("li"), []),
        body, [src.tok("item")], [], [], False)


def section(src, s):
    comment = Comment(src.tok("{# section #}"), src.tok(" section "))
    rows = [TemplateElement.Node(row(src, s * ROWS + r)) for r in range(ROWS)]
    body = Template(rows, [comment], [src.tok("item")], [StaticNamedSlot(src.tok("footer"), None)])
    return Node.WithBody(
        HtmlStartTag(src.tok("<ul>"), src.tok("ul"), [attr(src, "z-if", "items", HtmlAttrKind.Expression)], False, []),
        HtmlEndTag(src.tok("</ul>"), src.tok("ul"), []),
        body, [src.tok("items")], [src.tok("item")], [comment], True)


def build():
    src = Source()
    return Template([TemplateElement.Node(section(src, s)) for s in range(SECTIONS)], None, [src.tok("items")], None)


def walk(elements):
    """Reads every field of every element; returns the number of elements."""
    count = 0
    for e in elements:
        count += 1
        payload = e._0
        if isinstance(payload, Node):
            tag = payload.start_tag
            tag.token.content, tag.name.content, tag.is_self_closing, tag.comments, tag.foreign_parts
            for a in tag.attrs:
                a.token, a.key.content, a.value, a.inner_value, a.quote_char, a.kind, a.comments, a.used_variables
            payload.used_variables, payload.introduced_variables, payload.comments, payload.contains_fills
            if isinstance(payload, Node.WithBody):
                payload.end_tag.name.content
                body = payload.body
                body.comments, body.used_variables, body.slots
                count += walk(body.elements)
        elif isinstance(payload, Expr):
            payload.token.content, payload.value.line_col, payload.used_variables, payload.comments
        else:
            payload.token.content, payload.token.start_index, payload.token.end_index
    return count


def main():
    print("interpreter:", platform.python_implementation(), platform.python_version())
    tree, other = build(), build()
    elements = walk(tree.elements)
    print("elements in the tree: %d, repr length: %d characters" % (elements, len(repr(tree))))
    assert tree == other
    for label, fn in [
        ("construct", build),
        ("walk", lambda: walk(tree.elements)),
        ("elements", lambda: tree.elements),
        ("equal", lambda: tree == other),
        ("repr", lambda: repr(tree)),
    ]:
        seconds = measure(fn)
        print("%-10s %9.3f ms  %7.1f ns/element" % (label, seconds * 1e3, seconds * 1e9 / elements))


if __name__ == "__main__":
    main()
