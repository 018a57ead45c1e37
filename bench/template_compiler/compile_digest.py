"""One SHA-256 over what compile_template makes of a corpus, for checking that
work on the compile's speed or memory leaves every output byte as it was.

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_compiler/compile_digest.py
    PYTHONPATH=build/python/pypy pypy3 bench/template_compiler/compile_digest.py --list

The corpus: the parser's fixtures; the benchmark's page at 1 KB to 10 MB; pages
of small elements and of `<p>x</p>` of 1 and 5 MB; and pages with text beyond
ASCII (Latin-1, Cyrillic, CJK and emoji) from just below to well above the
size from which the source is copied into its str a step at a time, with a
character of two to four bytes placed at every offset around the steps' ends.
Each input contributes its source, or its refusal's type and message. `--list`
prints one digest per input to find the one that moved.
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "template_parser"))

import bench_memory  # noqa: E402
import corpus  # noqa: E402

import _native  # noqa: E402

tp = _native.template_parser


def inputs():
    items = list(corpus.fixture_templates())
    for size in (1 << 10, 100 << 10, 1 << 20, 10 << 20):
        items.append(("corpus %d" % size, corpus.zelvo_page(size)))
    for kind in ("small", "tiny"):
        for size in (1 << 20, 5 << 20):
            items.append(("%s %d" % (kind, size), bench_memory.page(kind, size)))
    # The source of a page of plain text is about the page: these cross the
    # step of 1 MiB with characters that a cut in the wrong place would split.
    for char in ("\u00e9", "\u0416", "\u4e2d", "\U0001f600"):
        for size in ((1 << 20) - 300, (1 << 20) + 5, 3 << 20):
            for shift in range(4):
                text = "a" * shift + ("<p>%s</p>" % char) * (size // 10)
                items.append(("%r %d +%d" % (char, size, shift), text))
    return items


def output(text):
    try:
        return tp.compile_template(tp.parse_template(text))
    except (SyntaxError, ValueError) as e:
        return "%s: %s" % (type(e).__name__, e)


def main():
    total = hashlib.sha256()
    for name, text in inputs():
        digest = hashlib.sha256(output(text).encode("utf-8", "surrogatepass")).hexdigest()
        total.update(digest.encode())
        if "--list" in sys.argv[1:]:
            print(digest[:16], name)
    print(total.hexdigest())


if __name__ == "__main__":
    main()
