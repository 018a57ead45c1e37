"""html_transform: mark_html, transform_html and scan_alpine_html from Python.

The scanning rules themselves are tested case by case natively
(src/html_markup/tests); here: the documented examples exactly, the argument
rules, the errors that reach Python, and two properties of mark_html over random
markup (it never fails, and with no root attributes its pieces join back into the
input byte for byte)."""
import random

import pytest

import _native

h = _native.html_transform
mark_html, transform_html, scan_alpine_html = h.mark_html, h.transform_html, h.scan_alpine_html


def test_submodule_lists_its_functions_in_order():
    assert h.__all__ == ["transform_html", "mark_html", "scan_alpine_html"]
    assert transform_html.__text_signature__ == (
        "(html, root_attributes, all_attributes, *, check_end_names=False, "
        "track_added_attributes_for_tags_with_this_attribute=None)")
    assert transform_html.__doc__.endswith("Transform given HTML string.")
    assert scan_alpine_html.__doc__.endswith(
        "Find actual Alpine attributes in a batch of HTML fragments.")


def test_documented_examples():
    assert mark_html('<div><template z-render-id="c2"></template></div>', ["data-cid-c1"],
                     "z-render-id") == (
        ['<div data-cid-c1="">', "</div>"],
        [("c2", '<template z-render-id="c2"></template>', [])])
    assert mark_html("", ["a"], "x") == ([""], [])
    assert mark_html("<img src=x/>", ["a"], "x") == (['<img src=x/ a="">'], [])
    assert mark_html("<!--><p>", ["a"], "x") == (["<!--><p>"], [])
    assert transform_html('<div data-id="123"><p>Hello</p></div>', ["data-root-id"],
                          ["data-v-123"],
                          track_added_attributes_for_tags_with_this_attribute="data-id") == (
        '<div data-id="123" data-root-id="" data-v-123=""><p data-v-123="">Hello</p></div>',
        {"123": ["data-root-id", "data-v-123"]})
    assert scan_alpine_html(["<div X-Data>", "<p data-x-y>", "<!-- <a @click> -->",
                             "<script>x-data</script>", '<script x-init="a">', "<i x->"]) == [
        True, False, False, False, True, True]
    assert scan_alpine_html([]) == []


@pytest.mark.parametrize("html, out", [
    ("<br></br>", "<br/>"),
    ("<!doctype   html>", "<!DOCTYPE html>"),
    ("a & b &nbsp; <!-- c --><![CDATA[d]]><?pi e?>", "a & b &nbsp; <!-- c --><![CDATA[d]]><?pi e?>"),
    ("<script>if (a < b && c > d) {}</script>", "<script>if (a < b && c > d) {}</script>"),
    ("", ""),
])
def test_transform_writes_markup_back(html, out):
    assert transform_html(html, [], []) == (out, {})


@pytest.mark.parametrize("html, kwargs, message", [
    ("</p>", {}, "ill-formed document: close tag `</p>` does not match any open tag"),
    ("a < b", {}, "syntax error: tag not closed: `>` not found before end of input"),
    ("<!DOCTYPE >", {}, "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"),
    ("<div><br></div>", {"check_end_names": True},
     "ill-formed document: expected `</br>`, but `</div>` was found"),
])
def test_transform_raises_the_readers_error(html, kwargs, message):
    with pytest.raises(ValueError) as info:
        transform_html(html, ["r"], ["a"], **kwargs)
    assert str(info.value) == message


def test_transform_keeps_the_last_list_under_the_first_position():
    out, captured = transform_html('<i k="2"></i><i k="1"></i><i k="2"></i>', ["r"], ["a"],
                                   track_added_attributes_for_tags_with_this_attribute="k")
    assert list(captured.items()) == [("2", ["r", "a"]), ("1", ["r", "a"])]
    assert transform_html("<br></br><p>", ["r"], [], check_end_names=None) == ('<br r=""/><p r="">', {})


@pytest.mark.parametrize("call, exc, message", [
    (lambda: mark_html(1, [], ""), TypeError, "argument 'html': 'int' object cannot be cast as 'str'"),
    (lambda: mark_html("", "ab", ""), TypeError, "argument 'root_attributes': Can't extract `str` to `Vec`"),
    (lambda: mark_html("", [1], ""), TypeError, "argument 'root_attributes': 'int' object cannot be cast as 'str'"),
    (lambda: mark_html("", {1}, ""), TypeError, "argument 'root_attributes': 'set' object cannot be cast as 'Sequence'"),
    (lambda: mark_html("", [], None), TypeError, "argument 'placeholder_attr': 'NoneType' object cannot be cast as 'str'"),
    (lambda: transform_html("", [], [], True), TypeError, "transform_html() takes 3 positional arguments but 4 were given"),
    (lambda: transform_html("", [], [], check_end_names=1), TypeError,
     "argument 'check_end_names': 'int' object cannot be cast as 'bool'"),
    (lambda: transform_html("", [], "x"), TypeError, "argument 'all_attributes': Can't extract `str` to `Vec`"),
    (lambda: scan_alpine_html("<a :x>"), TypeError, "argument 'html_fragments': Can't extract `str` to `Vec`"),
    (lambda: scan_alpine_html(["", 2]), TypeError, "argument 'html_fragments': 'int' object cannot be cast as 'str'"),
])
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


def test_text_that_is_not_utf8_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        mark_html("\ud800", [], "")
    with pytest.raises(UnicodeEncodeError):
        scan_alpine_html(["<a>", "\udfff"])


def test_keywords_and_byte_offsets_of_non_ascii_text():
    segments, placeholders = mark_html(html="é<p>ü<template id=ß></template>", root_attributes=["r"],
                                       placeholder_attr="ID")
    assert segments == ['é<p r="">ü', ""]
    assert placeholders == [("ß", "<template id=ß></template>", [])]


def random_markup(rng, size):
    pieces = ["<", ">", "/", "</", "<!--", "-->", "<![CDATA[", "]]>", "<!", "<?", "?>", "=", '"', "'",
              " ", "\n", "a", "p", "br", "template", "script", "style", "title", "x-", ":", "@",
              "id", "é", "</template>", "<template id=", "<script>", "</script>"]
    return "".join(rng.choice(pieces) for _ in range(size))


def test_mark_html_never_fails_and_loses_nothing():
    rng = random.Random(7)
    for _ in range(3000):
        html = random_markup(rng, rng.randrange(40))
        segments, placeholders = mark_html(html, [], "id")
        assert len(segments) == len(placeholders) + 1
        joined = segments[0] + "".join(p[1] + s for p, s in zip(placeholders, segments[1:]))
        assert joined == html
        scan_alpine_html([html])
        try:
            transform_html(html, ["r"], ["a"], track_added_attributes_for_tags_with_this_attribute="id")
        except ValueError:
            pass
