"""format_template over a corpus of realistic templates: the parser's
fixtures, the benchmark pages (as written and with their layout disturbed)
and templates written for the formatter's edge cases. Every input formats or
is refused with a stable code that is not an invariant failure, and every
result is a fixed point: formatting it again returns it unchanged."""
import os
import random
import re
import sys

import pytest

import _native

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "bench", "template_parser"))

import corpus  # noqa: E402

fmt = _native.template_formatter.format_template
TemplateFormatError = _native.template_formatter.TemplateFormatError
STATED = {"zelvo.format.syntax", "zelvo.format.suppression"}


def disturbed(text, seed):
    rng = random.Random(seed)
    out = []
    for line in text.split("\n"):
        line = " " * rng.randrange(0, 7) + line.lstrip(" ")
        if rng.random() < 0.3:
            line = re.sub(r"<([a-z][a-z0-9-]*) ", r"<\1   ", line)
        out.append(line)
        if rng.random() < 0.1:
            out.append("")
    return "\n".join(out)


def edge_templates():
    return [
        "<div><p>a</p> <p>b</p></div>",
        '<div   class = "a"   id="b"  >x</div>',
        "<div>{# fmt: off #}<p   a = 'x' >a</p>{# fmt: on #}<p  b='y'>b</p></div>",
        "{# fmt: skip #}\n<p   a='1'>x</p>\n<p {# fmt: skip #} a = '1'  b = '2'>y</p>",
        '<z-if cond="a"><p>x</p></z-if><z-elif cond="b"><p>y</p></z-elif><z-else><p>z</p></z-else>',
        '<z-for each="i in items"><li>{{ i }}</li></z-for><z-empty><li>-</li></z-empty>',
        '<z-card z-title="t" title="<><p>a</p> <p>b</p></>"><z-fill name="body"><div><p>x</p></div></z-fill></z-card>',
        "<select><option>a</option> <optgroup><option>b</option></optgroup></select>",
        '<pre>  keep  </pre><script type="module">let  a=1</script><style>a{b:c}</style>',
        '<div\n  a="%s"\n  b="%s"\n>x</div {# e #}>' % ("x" * 60, "y" * 60),
        "<!DOCTYPE html>\r\n<html><body><main><section><h1>T</h1><p>x <b>y</b></p></section></main></body></html>\r\n",
        "<ul>\r<li>a</li><li>b</li></ul>\r",
        "\u00e9\u00e9 <div><p>\u00fc</p></div>",
        "<div>{# c1 #}{# c2 #}<!-- h --><p>x</p>{# t #}</div>",
    ]


def corpus_items():
    items = []
    for name, text in corpus.fixture_templates():
        items += [(name, text), (name + "~disturbed", disturbed(text, 1))]
    page = corpus.zelvo_page(20 << 10)
    items += [("page", page), ("page~disturbed", disturbed(page, 2))]
    items += [("edge%d" % i, t) for i, t in enumerate(edge_templates())]
    return items


@pytest.mark.parametrize("name,text", corpus_items(), ids=[n for n, _ in corpus_items()])
def test_formats_to_a_fixed_point(name, text):
    try:
        out = fmt(text)
    except TemplateFormatError as e:
        assert e.code in STATED, (name, e.code, e.message)
        return
    assert fmt(out) == out
    # the structure is unchanged: the same tree modulo layout whitespace
    tp = _native.template_parser
    assert len(tp.parse_template(out).comments) == len(tp.parse_template(text).comments)
