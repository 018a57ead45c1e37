"""template_formatter.prepare_embedded_format / finish_embedded_format: the
protocol through which a caller formats script and style bodies with
formatters of its own.

Oracles: hashlib for the plan identity; the byte positions of a request are
checked against the formatted text itself. Replies are checked in full before
their count, and nothing is composed unless every reply is valid.
"""
import hashlib

import pytest

import _native

tf = _native.template_formatter
SCRIPT_PAGE = "<div>\n  <script>\n    stmt;\n  </script>\n</div>"


def plan_id(text):
    return "sha256:" + hashlib.sha256(b"zelvo-embedded-format-plan-v1\x00" + text.encode()).hexdigest()


def fmt(plan, region, text, provider=None):
    return ("formatted", plan.id, region, text, provider, None)


def refusal(plan, results):
    with pytest.raises(tf.TemplateFormatError) as info:
        tf.finish_embedded_format(plan, results)
    err = info.value
    assert err.code == "zelvo.format.provider-invalid"
    assert err.diagnostic is None
    return err


def test_functions_and_class_are_published():
    for name in ("prepare_embedded_format", "finish_embedded_format", "_EmbeddedFormatPlan"):
        assert name in tf.__all__
    assert tf.prepare_embedded_format.__text_signature__ == "(source)"
    assert tf.finish_embedded_format.__text_signature__ == "(plan, results)"
    assert tf.prepare_embedded_format.__doc__ == (
        "Prepare structural Zelvo output and discover safe embedded provider regions.")
    assert tf.finish_embedded_format.__doc__ == "Validate provider replies and atomically compose the prepared plan."
    with pytest.raises(TypeError):
        tf._EmbeddedFormatPlan()


def test_template_without_bodies_round_trips():
    plan = tf.prepare_embedded_format("<p>{{user.name}}</p>")
    assert isinstance(plan, tf._EmbeddedFormatPlan)
    assert plan.formatted_source == tf.format_template("<p>{{user.name}}</p>")
    assert plan.requests == [] and plan.notices == []
    assert plan.id == plan_id(plan.formatted_source)
    assert tf.finish_embedded_format(plan, []) == (plan.formatted_source, [], [])
    # Inputs that format to the same text share the identity.
    assert tf.prepare_embedded_format("<p>{{ user.name }}</p>").id == plan.id


def test_script_request_and_reply_splice():
    plan = tf.prepare_embedded_format(SCRIPT_PAGE)
    assert plan.formatted_source == SCRIPT_PAGE
    assert plan.requests == [
        ("script-body-0", "javascript", "script-body", "\n    stmt;\n  ", "stmt;", (16, 29), 4, "\n")]
    assert plan.notices == []
    assert plan.id == plan_id(SCRIPT_PAGE)
    composed, notices, providers = tf.finish_embedded_format(plan, [fmt(plan, "script-body-0", "a;\n\nb;", "js@1")])
    assert composed == "<div>\n  <script>\n    a;\n    \n    b;\n  </script>\n</div>"
    assert notices == [] and providers == ["js@1"]
    # The plan does not change and may be finished again.
    unchanged = ("unchanged", plan.id, "script-body-0", None, None, None)
    assert tf.finish_embedded_format(plan, [unchanged]) == (SCRIPT_PAGE, [], [])


def test_region_ids_count_every_body_in_document_order():
    page = "<style>\n  a { b: c; }\n</style>\n<script>\n  x();\n</script>\n<script></script>\n"
    plan = tf.prepare_embedded_format(page)
    assert [(r[0], r[1], r[2]) for r in plan.requests] == [
        ("style-body-0", "css", "style-body"), ("script-body-1", "javascript", "script-body")]
    for r in plan.requests:
        start, end = r[5]
        assert plan.formatted_source.encode()[start:end].decode() == r[3]
    replies = [fmt(plan, "script-body-1", "x()", "b-js"), fmt(plan, "style-body-0", "A { B: C; }", "a-css"),]
    composed, notices, providers = tf.finish_embedded_format(plan, replies)
    assert providers == ["a-css", "b-js"]
    assert "<style>\n  A { B: C; }\n</style>" in composed and "<script>\n  x()\n</script>" in composed


@pytest.mark.parametrize("page, code, message, language", [
    ("{# fmt: off #}\n<script type=\"text/x-template\">\n  x();\n</script>\n{# fmt: on #}\n",
     "zelvo.format.embedded-suppressed", "embedded body is protected by a formatter directive", None),
    ("<script type=\"text/x-template\">\n  x();\n</script>\n",
     "zelvo.format.embedded-language-unsupported", "embedded body has an alternate or dynamic language", None),
    ("<script>\n  x({{ a }});\n</script>\n", "zelvo.format.embedded-interpolation-unsupported",
     "embedded body contains Zelvo interpolation or comment syntax without a context-safe placeholder adapter",
     "javascript"),
    ("<style>\n  a::before { content: 'x\\\n y'; }\n</style>\n", "zelvo.format.embedded-language-unsupported",
     "embedded body contains a multiline whitespace-sensitive token that cannot be reindented safely", "css"),
    ("<script>\n  #!/usr/bin/env node\n</script>\n", "zelvo.format.embedded-language-unsupported",
     "embedded body starts with a position-sensitive language sentinel that cannot be reframed safely",
     "javascript"),
])
def test_bodies_held_back_get_a_notice(page, code, message, language):
    plan = tf.prepare_embedded_format(page)
    kind = "style-body" if "<style>" in page else "script-body"
    assert plan.requests == []
    assert plan.notices == [(code, message, kind + "-0", language)]
    assert tf.finish_embedded_format(plan, []) == (plan.formatted_source, plan.notices, [])


def test_unavailable_reply_adds_a_notice_and_keeps_the_body():
    plan = tf.prepare_embedded_format(SCRIPT_PAGE)
    reply = ("unavailable", plan.id, "script-body-0", None, None, "no node here")
    assert tf.finish_embedded_format(plan, [reply]) == (
        SCRIPT_PAGE, [("zelvo.format.provider-unavailable", "no node here", "script-body-0", "javascript")], [])


def test_refusals():
    plan = tf.prepare_embedded_format(SCRIPT_PAGE)
    two = tf.prepare_embedded_format("<script>\n  a();\n</script>\n<style>\n  b { c: d; }\n</style>\n")
    other = tf.prepare_embedded_format("<script>\n  other();\n</script>\n")
    cases = [
        (plan, [("unchanged", plan.id, "script-body-0", None, "p", None)],
         "an unchanged embedded result cannot carry output fields", None),
        # Every reply is checked before the count.
        (two, [("bogus", two.id, "script-body-0", None, None, None)], "unknown embedded result status bogus", None),
        (two, [fmt(two, "script-body-0", "a()")], "embedded result count 1 does not match request count 2", None),
        (two, [fmt(two, "script-body-0", "a()"), fmt(two, "script-body-0", "a()")],
         "duplicate embedded result for script-body-0", None),
        (plan, [fmt(other, "script-body-0", "a()")], "embedded result belongs to a different plan", None),
        (plan, [fmt(plan, "script-body-9", "a()")], "unknown embedded region ID script-body-9", None),
        (plan, [fmt(plan, "script-body-0", "x = '</SCRIPT>'")],
         "provider output for script-body-0 contains forbidden delimiter </script", (16, 29)),
        (plan, [fmt(plan, "script-body-0", "x = '{# {{'")],
         "provider output for script-body-0 contains forbidden Zelvo delimiter {{", (16, 29)),
        (plan, [fmt(plan, "script-body-0", "\ufeffx()")],
         "provider output for script-body-0 contains language bytes that cannot be reframed safely", (16, 29)),
        (plan, [fmt(plan, "script-body-0", "t = `a\nb`")],
         "provider output for script-body-0 contains language bytes that cannot be reframed safely", (16, 29)),
        (plan, [("error", plan.id, "script-body-0", None, None, "boom")],
         "provider failed for script-body-0: boom", (16, 29)),
    ]
    for p, results, message, rng in cases:
        err = refusal(p, results)
        assert (err.message, str(err), err.range) == (message, message, rng)
    # A closing script tag is no delimiter of a style body.
    style = tf.prepare_embedded_format("<style>\n  a { b: c; }\n</style>\n")
    out, _, _ = tf.finish_embedded_format(style, [fmt(style, "style-body-0", "/* </script> */ a { b: c; }")])
    assert "/* </script> */" in out
    # One bad reply among good ones: nothing is composed, the plan is intact.
    refusal(two, [fmt(two, "script-body-0", "a()"), ("error", two.id, "style-body-1", None, None, "x")])
    assert tf.finish_embedded_format(two, [fmt(two, "script-body-0", "a()"), fmt(two, "style-body-1", "b{}")])[0]


def test_binding_errors():
    plan = tf.prepare_embedded_format(SCRIPT_PAGE)
    with pytest.raises(TypeError, match="argument 'results'"):
        tf.finish_embedded_format(plan, "abc")
    with pytest.raises((TypeError, ValueError), match="argument 'results'.*expected tuple of length 6, but got tuple of length 5"):
        tf.finish_embedded_format(plan, [("unchanged", plan.id, "script-body-0", None, None)])
    with pytest.raises(TypeError, match="argument 'results'"):
        tf.finish_embedded_format(plan, [("unchanged", plan.id, "script-body-0", None, None, 5)])
    with pytest.raises(TypeError, match="argument 'plan'"):
        tf.finish_embedded_format("plan", [])
    with pytest.raises(TypeError, match="argument 'source'"):
        tf.prepare_embedded_format(b"<p></p>")
    with pytest.raises(TypeError):
        tf.prepare_embedded_format()
    assert tf.prepare_embedded_format(source="<p></p>").requests == []


def test_prepare_passes_formatter_failures_on():
    with pytest.raises(tf.TemplateFormatError) as info:
        tf.prepare_embedded_format("<div></span>")
    assert info.value.code == "zelvo.format.syntax"
