// Per-call cost of date formatting (three lengths), date parsing (strict
// text, medium length), time parsing and a date parse over a long input, for
// a few locales, beside ICU's own DateFormat kept across calls (format of a
// UDate to UTF-8, and parse of the same text), in one process.
//
//   build/bench/locale_format/bench_temporal_native [seconds per case]
//
// Prints one JSON object per locale and operation: {"locale":..,"op":..,"ns":..}.
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "native_timing.h"
#include "locale_format/temporal_parse.h"

namespace {

using zelvo::bench::ns_per_call;

struct Day {
  int y, m, d;
};
const Day kDays[] = {{1987, 11, 23}, {2024, 2, 29}, {1999, 12, 31}, {2031, 7, 4}};

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvo::i18n;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
  const auto strict = TemporalInputMode::StrictText;
  ProfileMap<DateProfile> dates{{"s", {DateFields::YearMonthDay, DateLength::Short, DateInputProfile{strict, {}}}},
                                {"m", {DateFields::YearMonthDay, DateLength::Medium, DateInputProfile{strict, {}}}},
                                {"l", {DateFields::YearMonthDay, DateLength::Long, DateInputProfile{strict, {}}}}};
  ProfileMap<TimeProfile> times{{"m", {TimeLength::Medium, TimeInputProfile{strict}}}};
  TemporalCache cache;
  volatile std::size_t sink = 0;
  for (const char* locale : {"en", "de", "ja", "th"}) {
    auto report = [&](const char* op, double ns) {
      std::printf("{\"locale\":\"%s\",\"op\":\"%s\",\"ns\":%.1f}\n", locale, op, ns);
    };
    std::size_t k = 0;
    for (const char* length : {"s", "m", "l"}) {
      const std::string op = std::string("format_date_") + length;
      report(op.c_str(), ns_per_call([&] {
               const Day& d = kDays[k++ & 3];
               auto r = format_date_with_profile(dates, locale, length, d.y, static_cast<std::uint8_t>(d.m),
                                                 static_cast<std::uint8_t>(d.d), &cache);
               sink = sink + r->size();
             }, seconds));
    }
    std::vector<std::string> texts;
    for (const Day& d : kDays) {
      texts.push_back(*format_date_with_profile(dates, locale, "m", d.y, static_cast<std::uint8_t>(d.m),
                                                static_cast<std::uint8_t>(d.d), &cache));
    }
    report("parse_date", ns_per_call([&] {
             auto r = parse_date_with_profile(dates, locale, "m", texts[k++ & 3], &cache);
             sink = sink + r->size();
           }, seconds));
    std::vector<std::string> time_texts;
    ProfileMap<TimeProfile> time_format{{"m", {TimeLength::Medium, {}}}};
    for (int h : {1, 9, 13, 23}) {
      time_texts.push_back(*format_time_with_profile(time_format, locale, "m", static_cast<std::uint8_t>(h), 5, 9, 0, &cache));
    }
    report("parse_time", ns_per_call([&] {
             auto r = parse_time_with_profile(times, locale, "m", time_texts[k++ & 3], &cache);
             sink = sink + r->size();
           }, seconds));
    // Nothing grows faster than the input: a valid date followed by 1 MB of
    // digits (the year field stops at its sixth digit) and 1 MB of trailing text.
    const std::string long_digits = texts[0] + std::string(1 << 20, '7') + std::string(1 << 20, 'x');
    report("parse_long_1mb", ns_per_call([&] {
             auto r = parse_date_with_profile(dates, locale, "m", long_digits, &cache);
             sink = sink + r->size();
           }, seconds / 3));
    report("parse_date_uncached", ns_per_call([&] {
             auto r = parse_date_with_profile(dates, locale, "m", texts[k++ & 3], nullptr);
             sink = sink + r->size();
           }, seconds / 3));

    // The peer: ICU's medium DateFormat built once; format a UDate to UTF-8,
    // and parse the same text back to a UDate.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> icu_fmt(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::forLanguageTag(locale, status)));
    icu_fmt->setTimeZone(*icu::TimeZone::getGMT());
    report("icu_format_date_m", ns_per_call([&] {
             const Day& d = kDays[k++ & 3];
             icu::UnicodeString s;
             icu_fmt->format(epoch_millis(d.y, static_cast<unsigned>(d.m), static_cast<unsigned>(d.d)), s);
             std::string out;
             s.toUTF8String(out);
             sink = sink + out.size();
           }, seconds));
    std::vector<icu::UnicodeString> utexts;
    for (const std::string& t : texts) utexts.push_back(icu::UnicodeString::fromUTF8(t));
    report("icu_parse_date", ns_per_call([&] {
             UErrorCode st = U_ZERO_ERROR;
             const UDate when = icu_fmt->parse(utexts[k++ & 3], st);
             sink = sink + static_cast<std::size_t>(when > 0);
           }, seconds));
  }
  return sink == 0;
}
