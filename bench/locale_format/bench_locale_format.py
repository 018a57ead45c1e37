"""Benchmark: number and percent formatting and number parsing per call,
against Babel (Debian's python3-babel: format_decimal, format_percent,
parse_decimal) on the same values, in one run.

    /usr/bin/python3 bench/locale_format/bench_locale_format.py [seconds per case]

The native figures come from the driver build/bench/locale_format/
bench_locale_format_native (another build directory with ZELVO_BUILD_DIR),
run from here: the library through its C++ interface with a locale data cache,
beside a bare ICU LocalizedNumberFormatter kept across calls. The Python
binding of these operations comes with the catalog classes; until then the
comparison is native against Babel in the interpreter.

Each row is one locale and operation: nanoseconds per call for Zelvo, Babel
and ICU's cached formatter, then Babel's time over Zelvo's (how many times
Zelvo's rate is Babel's) and Zelvo's time over ICU's.
"""
import decimal
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from timing import native_beside_babel, ns_per_item  # noqa: E402

LOCALES = ["en", "de", "hi", "ar", "fr"]
VALUES = ["1234567.891", "-0.5", "42", "98765.4321"]


def babel_rows(seconds):
    try:
        from babel import numbers
    except ImportError:
        return None
    rows = {}
    values = [decimal.Decimal(v) for v in VALUES]
    for locale in LOCALES:
        texts = [numbers.format_decimal(v, locale=locale) for v in values]

        def run(fn, items):
            return ns_per_item(fn, items, min_seconds=seconds)

        rows[(locale, "format_number")] = run(lambda v: numbers.format_decimal(v, locale=locale), values)
        rows[(locale, "format_percent")] = run(lambda v: numbers.format_percent(v, locale=locale), values)
        rows[(locale, "parse_number")] = run(lambda t: numbers.parse_decimal(t, locale=locale), texts)
    return rows


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 0.3
    ours, theirs = native_beside_babel("bench/locale_format/bench_locale_format_native", babel_rows, seconds)
    for locale in LOCALES:
        icu = ours[(locale, "icu_cached_format")]
        for op in ["format_number", "format_percent", "parse_number"]:
            z = ours[(locale, op)]
            b = theirs[(locale, op)] if theirs else float("nan")
            vs_icu = f"{z / icu:6.2f}" if op != "parse_number" else "     -"
            print(f"{locale:6} {op:15} {z:9.0f} {b:9.0f} {icu:8.0f} {b / z:8.1f} {vs_icu}")
        print(f"{locale:6} {'uncached format':15} {ours[(locale, 'format_number_uncached')]:9.0f}")


if __name__ == "__main__":
    main()
