"""The cost of the Python regions in format_template, and of the embedded
protocol.

Three generated pages of the same shape (a table of rows, each row with a
template expression, an expression attribute, a `#z-key` and a loop clause):
  messy      every Python region needs formatting ("f(a,b)" -> "f(a, b)",
             long calls broken over lines);
  canonical  the formatter's own output for `messy`: the regions are sent to
             the Python formatter again but nothing changes;
  no-python  the same markup with the Python regions replaced by plain text
             and static attributes of the same length.
The share of the Python formatter in a run is (page - no-python) / page. The
embedded protocol is timed on the canonical page with one script and one
style body per section: prepare, and finish with every body returned as it was
given ("formatted" with its normalized text).

Run under both interpreters:

    PYTHONPATH=build/python/pypy pypy3 bench/template_format/bench_python_regions.py
    PYTHONPATH=build/python/cpython /usr/bin/python3 bench/template_format/bench_python_regions.py
"""
import argparse
import os
import platform
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import _native  # noqa: E402
from timing import measure  # noqa: E402

tf = _native.template_formatter


def row(i, messy):
    if messy:
        return (f'    <tr z-class="css_for(row_{i},selected)" #z-key="row_{i} . id">\n'
                f'      <td>{{{{format_value(row_{i}.amount,currency=row_{i}.currency,digits=2)}}}}</td>\n'
                f'      <td>{{{{ compute_a_rather_long_summary_name(row_{i}.first_field, row_{i}.second_field, '
                f'row_{i}.third_field, row_{i}.fourth) }}}}</td>\n'
                f'      <z-for each="x  in   row_{i}.items if x.visible"><b>{{{{x.label}}}}</b></z-for>\n'
                f'    </tr>\n')
    return (f'    <tr class="css_for(row_{i}, selected)x" data-key="row_{i}.id">\n'
            f'      <td>format_value(row_{i}.amount, currency=row_{i}.currency, digits=2)</td>\n'
            f'      <td>compute_a_rather_long_summary_name(row_{i}.first_field, row_{i}.second_field, '
            f'row_{i}.third_field, row_{i}.fourth)</td>\n'
            f'      <span><b>x.label</b></span>\n'
            f'    </tr>\n')


def page(rows, messy, embedded=False):
    out = ["<section>\n"]
    for s in range(0, rows, 10):
        out.append("  <table>\n")
        out.extend(row(i, messy) for i in range(s, min(rows, s + 10)))
        out.append("  </table>\n")
        if embedded:
            out.append("  <style>\n    .row-%d { color: red; }\n  </style>\n" % s)
            out.append("  <script>\n    init(%d, 'rows');\n  </script>\n" % s)
    out.append("</section>\n")
    return "".join(out)


def embedded_round(text):
    plan = tf.prepare_embedded_format(text)
    replies = [("formatted", plan.id, r[0], r[4], "bench@1", None) for r in plan.requests]
    return tf.finish_embedded_format(plan, replies)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100)
    args = parser.parse_args()
    messy = page(args.rows, True)
    canonical = tf.format_template(messy)
    assert tf.format_template(canonical) == canonical
    plain = page(args.rows, False)
    with_bodies = tf.format_template(page(args.rows, True, embedded=True))

    print(f"{platform.python_implementation()} {platform.python_version()}, {args.rows} rows "
          f"({4 * args.rows} Python regions + {args.rows} loop bodies), {len(messy.encode())} bytes")
    t_messy = measure(tf.format_template, messy)
    t_canonical = measure(tf.format_template, canonical)
    t_plain = measure(tf.format_template, plain)
    for name, t in (("messy", t_messy), ("canonical", t_canonical), ("no-python", t_plain)):
        print(f"  format_template {name:<10} {t * 1e3:8.2f} ms")
    print(f"  Python formatter share: messy {100 * (t_messy - t_plain) / t_messy:.0f}%, "
          f"canonical {100 * (t_canonical - t_plain) / t_canonical:.0f}%")
    t_prepare = measure(tf.prepare_embedded_format, with_bodies)
    t_round = measure(embedded_round, with_bodies)
    bodies = 2 * ((args.rows + 9) // 10)
    print(f"  embedded protocol, {bodies} bodies: prepare {t_prepare * 1e3:.2f} ms, "
          f"prepare + finish {t_round * 1e3:.2f} ms")
    # Shapes that could go quadratic: one long line of expressions (each
    # measures the rest of its line) and one start tag of many Python values.
    for name, make in (("expressions on one line", lambda n: "<p>" + " ".join(f"{{{{a{i}+b}}}}" for i in range(n)) + "</p>\n"),
                       ("Python attributes on one tag",
                        lambda n: "<div " + " ".join(f'z-a{i}="f(x,y)"' for i in range(n)) + "></div>\n")):
        small, large = (measure(tf.format_template, make(n), min_seconds=0.2) / n for n in (300, 1200))
        print(f"  {name}: {small * 1e6:.1f} us each at 300, {large * 1e6:.1f} us each at 1200")


if __name__ == "__main__":
    main()
