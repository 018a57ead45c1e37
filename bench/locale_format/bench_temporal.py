"""Benchmark: date formatting (short, medium, long) and date and time parsing
per call, against Babel (Debian's python3-babel: format_date, parse_date,
parse_time) on the same dates, in one run, with ICU's own DateFormat beside.

    /usr/bin/python3 bench/locale_format/bench_temporal.py [seconds per case]

The native figures come from the driver build/bench/locale_format/
bench_temporal_native (another build directory with ZELVO_BUILD_DIR): the
library through its C++ interface with a formatter cache, and ICU's medium
DateFormat kept across calls (format to UTF-8, parse of the same text). The
Python binding of these operations comes with the catalog classes; until then
the comparison is native against Babel in the interpreter. Babel parses the
short (numeric) dates it formats itself, as it reads numbers only; ours are
the medium ones (month names in en and th).

Each row: nanoseconds per call for Zelvo, Babel and ICU, then Babel's time over
Zelvo's (how many times Zelvo's rate is Babel's) and Zelvo's over ICU's. The
last rows show a parse without the cache (the layout and, in en and th, the
366 month-name samples learnt afresh) and a 2 MB input (a date followed by
digits, then by text), whose cost must stay linear in its length.
"""
import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from timing import native_beside_babel, ns_per_item  # noqa: E402

LOCALES = ["en", "de", "ja", "th"]
DAYS = [datetime.date(1987, 11, 23), datetime.date(2024, 2, 29), datetime.date(1999, 12, 31),
        datetime.date(2031, 7, 4)]
TIMES = [datetime.time(1, 5, 9), datetime.time(9, 5, 9), datetime.time(13, 5, 9), datetime.time(23, 5, 9)]


def babel_rows(seconds):
    try:
        from babel import dates
    except ImportError:
        return None
    rows = {}
    for locale in LOCALES:
        def run(fn, items):
            return ns_per_item(fn, items, min_seconds=seconds)

        for length, fmt in [("s", "short"), ("m", "medium"), ("l", "long")]:
            rows[(locale, "format_date_" + length)] = run(lambda d: dates.format_date(d, fmt, locale=locale), DAYS)
        # Babel reads numbers only: it parses its short (numeric) dates.
        texts = [dates.format_date(d, "short", locale=locale) for d in DAYS]
        rows[(locale, "parse_date")] = run(lambda t: dates.parse_date(t, locale=locale, format="short"), texts)
        time_texts = [dates.format_time(t, "medium", locale=locale) for t in TIMES]
        rows[(locale, "parse_time")] = run(lambda t: dates.parse_time(t, locale=locale, format="medium"), time_texts)
    return rows


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 0.3
    ours, theirs = native_beside_babel("bench/locale_format/bench_temporal_native", babel_rows, seconds)
    for locale in LOCALES:
        for op, icu_op in [("format_date_s", None), ("format_date_m", "icu_format_date_m"), ("format_date_l", None),
                           ("parse_date", "icu_parse_date"), ("parse_time", None)]:
            z = ours[(locale, op)]
            b = theirs[(locale, op)] if theirs else float("nan")
            icu = ours[(locale, icu_op)] if icu_op else float("nan")
            print(f"{locale:6} {op:15} {z:9.0f} {b:9.0f} {icu:8.0f} {b / z:8.1f} {z / icu:6.2f}")
        print(f"{locale:6} {'parse uncached':15} {ours[(locale, 'parse_date_uncached')]:9.0f}")
        print(f"{locale:6} {'parse 2 MB':15} {ours[(locale, 'parse_long_1mb')]:9.0f}")


if __name__ == "__main__":
    main()
