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
import json
import os
import platform
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, ".."))

from timing import measure  # noqa: E402

LOCALES = ["en", "de", "hi", "ar", "fr"]
VALUES = ["1234567.891", "-0.5", "42", "98765.4321"]


def native(seconds):
    build = os.environ.get("ZELVO_BUILD_DIR", os.path.join(ROOT, "build"))
    exe = os.path.join(build, "bench", "locale_format", "bench_locale_format_native")
    out = subprocess.run([exe, str(seconds)], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        r = json.loads(line)
        rows[(r["locale"], r["op"])] = r["ns"]
    return rows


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
            def batch():
                for item in items:
                    fn(item)
            return measure(batch, min_seconds=seconds) * 1e9 / len(items)

        rows[(locale, "format_number")] = run(lambda v: numbers.format_decimal(v, locale=locale), values)
        rows[(locale, "format_percent")] = run(lambda v: numbers.format_percent(v, locale=locale), values)
        rows[(locale, "parse_number")] = run(lambda t: numbers.parse_decimal(t, locale=locale), texts)
    return rows


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 0.3
    print(f"{platform.python_implementation()} {platform.python_version()}")
    ours = native(seconds)
    theirs = babel_rows(seconds)
    if theirs is None:
        print("babel is not importable here: native figures only")
    print(f"{'locale':6} {'operation':15} {'zelvo ns':>9} {'babel ns':>9} {'icu ns':>8} {'x babel':>8} {'/ icu':>6}")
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
