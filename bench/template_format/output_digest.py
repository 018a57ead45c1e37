"""One SHA-256 over what format_template makes of a corpus, for checking that
work on the formatter's speed leaves every output byte as it was.

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_format/output_digest.py
    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_format/output_digest.py --list

The corpus: the parser's fixtures, as written and with their layout disturbed
under several seeds; the formatter tests' edge templates and Python regions;
the benchmark's messy pages of 10 KB, 100 KB and 1 MB and their formatted
forms; and pages of every size in between, disturbed. Each input contributes
its output, or its refusal's code and message, so a change in either shows.
Run it before and after a change and compare the digests; `--list` prints one
digest per input to find the one that moved.
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "template_parser"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python", "template_formatter"))
sys.path.insert(0, HERE)

import corpus  # noqa: E402

import _native  # noqa: E402

fmt = _native.template_formatter.format_template
TemplateFormatError = _native.template_formatter.TemplateFormatError


def inputs():
    import bench_format_template
    import test_format_corpus
    import test_python_regions

    items = []
    for name, text in corpus.fixture_templates():
        items.append((name, text))
        for seed in range(1, 6):
            items.append(("%s~%d" % (name, seed), test_format_corpus.disturbed(text, seed)))
    items += [("edge%d" % i, t) for i, t in enumerate(test_format_corpus.edge_templates())]
    items += [("python%d" % i, t) for i, t in enumerate(test_python_regions.CORPUS)]
    for size in bench_format_template.SIZES:
        page = bench_format_template.messy_page(size)
        items.append(("messy%d" % size, page))
        try:
            items.append(("messy%d~formatted" % size, fmt(page)))
        except TemplateFormatError:
            pass
    for size in range(1 << 10, 64 << 10, 3 << 10):
        items.append(("page%d" % size, test_format_corpus.disturbed(corpus.zelvo_page(size), size)))
    return items


def result(text):
    try:
        return "ok\0" + fmt(text)
    except TemplateFormatError as e:
        return "error\0%s\0%s\0%r" % (e.code, e.message, e.range)


def main():
    listing = "--list" in sys.argv
    total = hashlib.sha256()
    items = inputs()
    for name, text in items:
        digest = hashlib.sha256(result(text).encode("utf-8", "surrogatepass")).hexdigest()
        total.update(digest.encode())
        if listing:
            print(digest, name)
    print("%s  %d inputs" % (total.hexdigest(), len(items)))


if __name__ == "__main__":
    main()
