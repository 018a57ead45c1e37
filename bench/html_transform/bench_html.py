"""Benchmark: mark_html, transform_html and scan_alpine_html over rendered pages.

Run with the module built by scripts/test, under each interpreter:

    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/html_transform/bench_html.py
    PYTHONPATH=build/python/pypy pypy3 bench/html_transform/bench_html.py

Pages of about 10 KB, 100 KB and 1 MB of rendered component HTML (nested
elements, attributes, text, a script, comments). Prints MB/s for each function
and, beside them, the peer a Python developer would write: the same attribute
splicing with the standard library's html.parser.HTMLParser re-emitting the
markup (root-level tags get the root attributes, every tag the others). The
ratio is the peer's time over ours. scan_alpine_html reads the pages with their
Alpine attributes renamed, so that it scans each to the end. Then the growth of mark_html on adversarial
shapes (unclosed quotes, runs of "<", long comments) at 1x to 8x: time per byte
should stay flat.
"""
import os
import platform
import sys
from html.parser import HTMLParser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import _native  # noqa: E402
from timing import measure  # noqa: E402

h = _native.html_transform
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr"}


def card(i):
    return (
        f'<section class="card card-{i % 7}" data-id="{i}" x-data="{{ open: false }}">\n'
        f'  <header><h2 class="title">Item {i} – Überschrift</h2>'
        f'<button @click="open = !open" aria-expanded="false">Toggle</button></header>\n'
        f'  <ul class="rows">' + "".join(
            f'<li data-n="{j}"><a href="/items/{i}/{j}?q=a&amp;b=c">Row {j}</a>'
            f'<img src="/img/{j}.png" alt="row {j}"></li>' for j in range(4)) + '</ul>\n'
        f'  <!-- footer of {i} -->\n'
        f'  <footer><input type="checkbox" name="c{i}" checked><br>'
        f'<span>{i * 3} &lt; {i * 5}</span></footer>\n'
        '</section>\n')


def page(size):
    parts = ['<div class="page">\n<script>window.a = 1 < 2 && 3 > 2;</script>\n']
    i = total = 0
    while total < size:
        parts.append(card(i))
        total += len(parts[-1])
        i += 1
    parts.append("</div>\n")
    return "".join(parts)


class Splicer(HTMLParser):
    """Re-emits markup with attributes added, as transform_html does."""

    def __init__(self, root, everywhere):
        super().__init__(convert_charrefs=False)
        self.root_splice = "".join(f' {a}=""' for a in root)
        self.all_splice = "".join(f' {a}=""' for a in everywhere)
        self.out = []
        self.depth = 0

    def _tag(self, tag, attrs, close):
        text = "".join(f' {k}="{v}"' if v is not None else f" {k}" for k, v in attrs)
        splice = (self.root_splice if self.depth == 0 else "") + self.all_splice
        self.out.append(f"<{tag}{text}{splice}{close}")

    def handle_starttag(self, tag, attrs):
        void = tag in VOID
        self._tag(tag, attrs, "/>" if void else ">")
        if not void:
            self.depth += 1

    def handle_startendtag(self, tag, attrs):
        self._tag(tag, attrs, "/>")

    def handle_endtag(self, tag):
        if tag not in VOID:
            self.out.append(f"</{tag}>")
            self.depth -= 1

    def handle_data(self, data):
        self.out.append(data)

    def handle_entityref(self, name):
        self.out.append(f"&{name};")

    def handle_charref(self, name):
        self.out.append(f"&#{name};")

    def handle_comment(self, data):
        self.out.append(f"<!--{data}-->")

    def handle_decl(self, decl):
        self.out.append(f"<!{decl}>")


def peer(html):
    s = Splicer(["data-root"], ["data-v-1"])
    s.feed(html)
    s.close()
    return "".join(s.out)


def main():
    print(f"{platform.python_implementation()} {platform.python_version()}")
    for size in (10_000, 100_000, 1_000_000):
        html = page(size)
        mb = len(html.encode()) / 1e6
        t_mark = measure(h.mark_html, html, ["data-root"], "z-render-id")
        t_transform = measure(h.transform_html, html, ["data-root"], ["data-v-1"])
        # Without Alpine attributes, so that the scan reads the whole page.
        plain = html.replace("x-data", "data-x").replace("@click", "onclick")
        t_scan = measure(h.scan_alpine_html, [plain])
        line = (f"{len(html) // 1000:>5} KB  mark_html {mb / t_mark:8.1f} MB/s"
                f"  transform_html {mb / t_transform:8.1f} MB/s  scan_alpine_html {mb / t_scan:8.1f} MB/s")
        if platform.python_implementation() == "CPython":
            t_peer = measure(peer, html)
            line += (f"  HTMLParser {mb / t_peer:6.2f} MB/s"
                     f"  (mark {t_peer / t_mark:5.0f}x, transform {t_peer / t_transform:5.0f}x)")
        print(line)

    print("mark_html growth on adversarial shapes (µs per KB at 1x, 2x, 4x, 8x):")
    shapes = {
        "unclosed quotes": '<a x="' + "<b y='" * 2000,
        "runs of <": "<" * 20000,
        "long comment": "<!--" + "- -> <p>" * 3000,
        "many attributes": "<p " + " ".join(f"a{i}=v" for i in range(3000)) + ">",
        "end tags": "</a>" * 5000,
    }
    for name, base in shapes.items():
        cells = []
        for k in (1, 2, 4, 8):
            text = base * k
            t = measure(h.mark_html, text, ["r"], "id", min_seconds=0.2)
            cells.append(f"{t * 1e6 / (len(text) / 1000):7.2f}")
        print(f"  {name:16} " + " ".join(cells))


if __name__ == "__main__":
    main()
