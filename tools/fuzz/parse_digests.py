"""One digest line per input of parse_template: the tree dump, or the error.

Run it with two builds of the module and compare the outputs: a change that
must not alter any output byte of the parse shows no difference.

    PYTHONPATH=build/python/cpython python3 tools/fuzz/parse_digests.py 4000 > after.txt

The inputs: the parser's fixture templates, corpus pages, mutations of both
(template text, markup and expressions cut, spliced and repeated), and every
expression of the sandbox corpus (and mutations of them) in the places a
template reads expressions: `{{ }}`, a `z-` attribute, a loop clause and a
data binding.
"""
import hashlib
import json
import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "fuzz"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, "bench", "template_parser"))

import corpus  # noqa: E402
import fuzz_templates as ft  # noqa: E402
import safe_eval_corpus  # noqa: E402
import tree_dump  # noqa: E402

tp = ft.tp

EXPRESSION_PLACES = (
    "<p>{{{{ {0} }}}}</p>",
    '<a z-href="{0}">x</a>',
    '<z-for each="item in {0}">{{{{ item }}}}</z-for>',
    '<z-for each="{0}">y</z-for>',
    '<z-card><z-fill name="body" data="{0}">z</z-fill></z-card>',
)


def expression_texts(rng, count):
    exprs = list(safe_eval_corpus.EXPRESSIONS) + [
        "page.title", "format_price(price, cur)", "url_for('save', id=4)", "static('app.css')",
        "row.total * rate", "'active' if item.active else ''", "not form.valid", "rows[1:-1]",
        "a.b(c.d, 'e', f=1, g=h.i)", "x in range(3) for y in range(2) if x > y", "{ a, b as c, **r }",
        "f(if)", "f(a=1, a=2)", "f(a=1, b)", "x.None", "f('a' 'b')", "f(010)", "f(\"\\n\")",
        "ｘ.y", "a .b", "a. b", " a.b ", "f (a)", "f( a , b )", "f(a,)", "f(,)", "f()", "f(a)(b)",
    ]
    out = []
    for e in exprs:
        out.append(e)
    for _ in range(count):
        e = rng.choice(exprs)
        for _ in range(rng.randint(1, 3)):
            i = rng.randrange(len(e) + 1)
            op = rng.random()
            if op < 0.5:
                e = e[:i] + rng.choice(["(", ")", ",", "'", '"', ".", " ", "=", "#", "\\", "[", ":",
                                        "1", "_", "if", "é", "\n", "in ", " as "]) + e[i:]
            else:
                e = e[:i] + e[i + rng.randint(1, 4):]
        out.append(e)
    return [place.format(e) for e in out for place in EXPRESSION_PLACES]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    rng = random.Random(1234)
    seeds = ft.seed_texts()
    inputs = list(seeds) + [corpus.zelvo_page(s) for s in (1 << 10, 10 << 10, 100 << 10)]
    for _ in range(n):
        inputs.append(ft.mutate(rng, rng.choice(seeds), 6))
    inputs += expression_texts(rng, n // 4)
    rules = {"div": tp.TagRules((("id", "class"),), [["id"]], None, [], {}),
             "z-card": tp.TagRules(None, [], ("header", "body"), ["header"], {"body": ["price"]})}
    for i, text in enumerate(inputs):
        for user in (None, rules) if i % 3 == 0 else (None,):
            try:
                # A plain call and one with arguments take different routes on PyPy.
                tree = tp.parse_template(text) if user is None else tp.parse_template(text, None, user)
                out = json.dumps(tree_dump.dump(tree), sort_keys=True)
            except Exception as e:  # noqa: BLE001 - the error is the output
                out = "%s|%s|%r|%r|%r" % (type(e).__name__, e, getattr(e, "code", None),
                                         getattr(e, "range", None), getattr(e, "diagnostic", None))
            print(i, hashlib.sha256(out.encode()).hexdigest()[:20], out[:60].replace("\n", " "))


if __name__ == "__main__":
    main()
