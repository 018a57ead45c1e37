"""Mutation fuzzing of parse_template, compile_template and format_template, run by hand.

    PYTHONPATH=build/python/cpython python3 tools/fuzz/fuzz_templates.py [--seconds N]
        [--seed N] [--max-edits N] [--spans] [--format] [--embedded]

Starts from the parser's test fixtures and a benchmark page, applies random
edits (inserted template fragments, deletions, copied runs), and parses and
compiles each result, then reads its pieces through the getters, each after
the objects above it are gone. Refusals (SyntaxError, ValueError) are expected; any
other exception, a crash or a sanitizer report is a fault. Inputs that raise
something else are written to the current folder as fault_*.html. With
--spans, random foreign-span options are fuzzed instead of the text. With
--embedded, each mutated text goes through prepare_embedded_format and then
finish_embedded_format with random replies (valid and broken statuses,
outputs with delimiters, line breaks and sentinels, wrong ids and counts);
refusals there are TemplateFormatError, and a composed text must format to
itself.

With --long, each mutated text is repeated to 40K characters or more (one in
eight to 300K, past the size from which PyPy's entry hands the text over as
its UTF-8 bytes), which the tree views where the str holds it instead of
copying it, and the text is dropped once parsed: the tree and the objects its
getters hand out are then all that keep it.

With --format, each input goes to format_template instead: a refusal must be a
TemplateFormatError, and a formatted result must format to itself. Refusals
with the code "zelvo.format.invariant" (a guarantee the formatter could not
keep, such as a Python expression the code formatter rejects) are counted by
message and the first inputs of each are kept as invariant_*.html.

For the sanitizer build, preload the runtime as scripts/test does:

    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \\
    PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \\
    PYTHONPATH=build-asan/python/cpython python3 tools/fuzz/fuzz_templates.py
"""
import argparse
import os
import random
import re
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "template_parser"))

import _native  # noqa: E402
import corpus  # noqa: E402

tp = _native.template_parser
tf = _native.template_formatter

FRAGMENTS = [
    "<", ">", "</", "/>", "{{", "}}", "{#", "#}", "{%", "%}", '"', "'", "=", " ", "\n", "\r", "\x00",
    '<z-if cond="a">', "</z-if>", "<z-else>", "</z-else>", '<z-elif cond="b">', '<z-for each="x in y">',
    "</z-for>", '<z-fill name="a" data="{ a, b as c, **r }">', "</z-fill>", '<z-slot name="s">',
    "</z-slot>", '<z-component is="x">', '<z-element is="div">', "<z-raw>", "</z-raw>", ' z-if="x"',
    ' z-for="i in j"', ' #z-key="k"', " #z-ignore", " z-else", ' z-elif="q"', "<>", "</>", "<script>",
    "</script>", "<style>", "<z-Card>", "</z-Card>", "<!--", "-->", "<!DOCTYPE html>", "lambda x: x",
    "(", ")", "[", "]", "\\", "\u00e9", "\u200b", "\uff41", '{{ f"{x!r:>{w}}" }}', "{{ (x := 1) }}",
    ' fallback="q"', ' z-data="{a: 1}"', ' :class="a"', ' @click="b"', ' x-data="{}"',
]


def seed_texts():
    texts = [text for _, text in corpus.fixture_templates()]
    texts.append(corpus.zelvo_page(4 << 10))
    texts.append('<>a</><z-if cond="x">y</z-if>\u00e9<b>\u00fc</b>{{ \u00f6 }}')
    return texts


def mutate(rng, text, max_edits):
    for _ in range(rng.randint(1, max_edits)):
        op, i = rng.random(), rng.randrange(len(text) + 1)
        if op < 0.4:
            text = text[:i] + rng.choice(FRAGMENTS) + text[i:]
        elif op < 0.7:
            text = text[:i] + text[min(len(text), i + rng.randint(1, 40)):]
        else:
            j, k = min(len(text), i + rng.randint(1, 200)), rng.randrange(len(text) + 1)
            text = text[:k] + text[i:j] + text[k:]
    return text


def random_options(rng, text):
    size = len(text.encode())
    spans = []
    for _ in range(rng.randint(0, 4)):
        a, b = rng.randint(0, size + 2), rng.randint(0, size + 2)
        if rng.random() < 0.7 and a > b:
            a, b = b, a
        spans.append(tp.ForeignSpan(a, b, rng.choice(["php", "jinja", "", "xxxxx"]),
                                    rng.randint(0, 3), rng.random() < 0.5))
    if rng.random() < 0.4:
        prefix, suffix = rng.choice(["", "ab", "<?php ?>", "\u00e9"]), rng.choice(["", "zz", "\n"])
        offset = max(0, len(prefix.encode()) + rng.choice([0, 0, 0, 1, -1]))
        return tp.ParseOptions(spans, source_offset=offset, root_source=prefix + text + suffix)
    return tp.ParseOptions(spans)


def walk_pieces(rng, tree):
    """Reads the tree through its getters, dropping each object once its parts
    are read, so that what a getter handed out outlives everything above it."""
    pending = [tree.elements]
    del tree
    seen = 0
    while pending and seen < 200:
        elements = pending.pop(rng.randrange(len(pending)))
        for e in elements:
            seen += 1
            payload = e[0]
            if isinstance(e, tp.TemplateElement.Node):
                tag = payload.start_tag
                for a in tag.attrs:
                    (a.key.content, a.inner_value, a.used_variables, a.fill_data_pattern)
                payload.used_variables, payload.comments, tag.name.line_col
                if isinstance(payload, tp.Node.WithBody):
                    body = payload.body
                    pending.append(body.elements)
                    body.used_variables, body.slots, payload.end_tag.token.content
            elif isinstance(e, tp.TemplateElement.Expr):
                payload.value.content, payload.used_variables
            else:
                payload.token.content
        del elements


EMBEDDED_OUTPUTS = [
    "", "\n\n", "a;", "a;\n\nb;", "a {\r\n  b: c;\r\n}", "x = '</SCRIPT>'", "</style>", "{{ x }}", "{# c #}",
    "\ufeffx", "#!x", "@charset 'x';", "t = `a\nb`", "s = 'a\\\nb'", "/* a\n b */", "\u00e9\u2028x", "<!--", "-->",
    "<z-if cond=\"a\">", "\r", "  \t", "x = 1 / 2 + 'q'",
]


def random_replies(rng, plan):
    replies = []
    for request in plan.requests:
        region = request[0] if rng.random() < 0.95 else rng.choice(["script-body-99", request[0] + "x"])
        plan_id = plan.id if rng.random() < 0.95 else "sha256:" + "0" * 64
        status = rng.choice(["formatted"] * 4 + ["unchanged", "unavailable", "error", "bogus"])
        text = rng.choice(EMBEDDED_OUTPUTS + [request[3], request[4], request[4].upper()])
        fields = {
            "formatted": (text, rng.choice([None, "p@1", "q@2"]), None),
            "unchanged": (None, None, None),
            "unavailable": (None, None, "gone"),
            "error": (None, None, "boom"),
            "bogus": (None, None, None),
        }[status]
        if rng.random() < 0.05:
            fields = (rng.choice([None, "x"]), rng.choice([None, "p"]), rng.choice([None, "m"]))
        replies.append((status, plan_id, region) + fields)
    if replies and rng.random() < 0.1:
        replies.append(rng.choice(replies))
    if replies and rng.random() < 0.1:
        replies.pop(rng.randrange(len(replies)))
    rng.shuffle(replies)
    return replies


def embedded_round(rng, text):
    """One prepare and finish: 0 when the text was refused, 1 when the
    replies were refused, 2 when they were composed."""
    tf = _native.template_formatter
    try:
        plan = tf.prepare_embedded_format(text)
    except tf.TemplateFormatError:
        return 0
    plan.requests, plan.notices
    try:
        composed, notices, providers = tf.finish_embedded_format(plan, random_replies(rng, plan))
    except tf.TemplateFormatError as e:
        if e.code != "zelvo.format.provider-invalid":
            raise AssertionError("finish refused with " + e.code)
        return 1
    if tf.format_template(composed) != composed:
        raise AssertionError("composed text is not at its fixed point")
    if providers != sorted(set(providers)):
        raise AssertionError("providers not sorted and unique")
    return 2


def fuzz_format(opts):
    rng = random.Random(opts.seed)
    texts = seed_texts() + format_seed_texts()
    inputs = formatted = refused = faults = 0
    invariants = {}  # message (without its positions) -> count
    end = time.time() + opts.seconds
    while time.time() < end:
        text = mutate(rng, rng.choice(texts), opts.max_edits)
        inputs += 1
        problem = None
        try:
            out = tf.format_template(text)
            formatted += 1
            again = tf.format_template(out)
            if again != out:
                problem = "result does not format to itself"
        except tf.TemplateFormatError as e:
            refused += 1
            if e.code == "zelvo.format.invariant":
                key = re.sub(r"\d+", "N", e.message.split("\n")[0])[:160]
                invariants[key] = invariants.get(key, 0) + 1
                if invariants[key] <= 3:
                    save(text, "invariant_%d_%d.html" % (opts.seed, len(invariants)))
        except BaseException as e:  # the internal-fault type is a BaseException
            problem = "%s: %s" % (type(e).__name__, str(e)[:200])
        if problem:
            faults += 1
            path = save(text, "fault_format_%d_%d.html" % (opts.seed, faults))
            print("fault: %s (input in %s)" % (problem, path))
    print("inputs %d, formatted %d, refused %d, faults %d" % (inputs, formatted, refused, faults))
    for key, count in sorted(invariants.items(), key=lambda kv: -kv[1]):
        print("  invariant refusal x%d: %s" % (count, key))
    return 1 if faults else 0


def save(text, path):
    with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
        f.write(text)
    return path


def format_seed_texts():
    """Templates written for the formatter: messy block layout, suppression
    directives, long start tags, comments in tags, nested templates."""
    return [
        '<div><p>a</p> <p>b</p></div>\n<ul>\n\n<li>x</li>  <li>y</li></ul>',
        '<div   class = "a"   id="b"  >x</div><br   /><input  a="1"{# c #}b="2">',
        '<div>{# fmt: off #}<p   a = "x" >a</p>{# fmt: on #}<p  b="y">b</p></div>',
        '{# fmt: skip #}\n<p   a="1">x</p>\n<p {# fmt: skip #} a = "1"  b = "2">y</p>',
        '<z-if cond="a"><p>x</p></z-if><z-elif cond="b"><p>y</p></z-elif><z-else><p>z</p></z-else>',
        '<z-for each="i in items"><li>{{ i }}</li></z-for><z-empty><li>-</li></z-empty>',
        '<z-card z-title="<><p>a</p> <p   b=\'1\'>b</p></>"><z-fill name="body"><div><p>x</p></div></z-fill></z-card>',
        '<select><option>a</option> <optgroup><option>b</option></optgroup></select>',
        '<pre>  keep  </pre><script type="module">let  a=1</script><style>a{b:c}</style>',
        '<div\n  a="%s"\n  b="%s"\n>x</div {# e #}>' % ("x" * 60, "y" * 60),
        '<!DOCTYPE html>\r\n<html><body><main><section><h1>T</h1><p>x <b>y</b></p></section></main></body></html>\r\n',
    ]


def main():
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("--seconds", type=float, default=60)
    args.add_argument("--seed", type=int, default=1)
    args.add_argument("--max-edits", type=int, default=2)
    args.add_argument("--spans", action="store_true")
    args.add_argument("--embedded", action="store_true")
    args.add_argument("--format", action="store_true")
    args.add_argument("--long", action="store_true")
    opts = args.parse_args()
    if opts.format:
        return fuzz_format(opts)
    rng = random.Random(opts.seed)
    texts = seed_texts()
    bodies = []
    if opts.embedded:
        texts += format_seed_texts()
        bodies = [
            "<div>\n  <script>\n    stmt;\n  </script>\n</div>\n",
            "<style>\n  a { b: c; }\n</style>\n<script type=\"module\">\n  import x from 'y';\n</script>\n",
            "<!-- fmt: off -->\n<script>\n  x();\n</script>\n<!-- fmt: on -->\n<style></style>\n",
            "<p>{{ a }}</p>\n<script>\n  f({{ a }});\n</script>\n<script type=\"text/x-t\">\n  q\n</script>\n",
            "<section>\n  <style>\n    .a { color: red; }\n    /* note */\n  </style>\n  <div>\n    <script>\n"
            "      let t = `x ${y} z`;\n      if (a / b > 1) { go('/'); }\n    </script>\n  </div>\n</section>\n",
        ]
    inputs = parsed = composed = faults = 0
    end = time.time() + opts.seconds
    while time.time() < end:
        # With --embedded, half the inputs start from a page with script and style bodies.
        text = rng.choice(bodies if bodies and rng.random() < 0.5 else texts)
        options = None
        if opts.spans:
            options = random_options(rng, text)
        else:
            text = mutate(rng, text, opts.max_edits)
        if opts.long:
            want = 300_000 if rng.random() < 0.125 else 40_000
            text = text * (want // max(1, len(text)) + 1)
        inputs += 1
        if opts.embedded:
            try:
                outcome = embedded_round(rng, text)
                parsed += outcome > 0
                composed += outcome == 2
            except BaseException as e:
                faults += 1
                path = "fault_%d_%d.html" % (opts.seed, faults)
                with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
                    f.write(text)
                print("fault: %s: %s (input in %s)" % (type(e).__name__, str(e)[:200], path))
            continue
        try:
            lang = rng.choice([None, "python", "js"])
            # A plain call and one with arguments take different routes on PyPy.
            if lang is None and options is None:
                tree = tp.parse_template(text)
            else:
                tree = tp.parse_template(text, lang=lang, options=options)
            parsed += 1
            if opts.long:  # the tree alone keeps its source now
                kept, text = text.encode("utf-8", "surrogatepass"), None
            try:
                tp.compile_template(tree)
            except (SyntaxError, ValueError):
                pass
            repr(tree)
            walk_pieces(rng, tree)
            del tree
        except (SyntaxError, ValueError):
            continue
        except BaseException as e:  # the internal-fault type is a BaseException
            faults += 1
            if text is None:
                text = kept.decode("utf-8", "surrogatepass")
            path = "fault_%d_%d.html" % (opts.seed, faults)
            with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
                f.write(text)
            print("fault: %s: %s (input in %s)" % (type(e).__name__, str(e)[:200], path))
    if opts.embedded:
        print("inputs %d, planned %d, composed %d, faults %d" % (inputs, parsed, composed, faults))
    else:
        print("inputs %d, parsed %d, faults %d" % (inputs, parsed, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
