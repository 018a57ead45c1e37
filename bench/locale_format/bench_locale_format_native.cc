// Per-call cost of number formatting, percent formatting and number parsing
// for a few locales, beside a bare ICU LocalizedNumberFormatter kept across
// calls (formatDecimal and the UTF-8 text of the result), in one process.
//
//   build/bench/locale_format/bench_locale_format_native [seconds per case]
//
// Prints one JSON object per locale and operation: {"locale":..,"op":..,"ns":..}.
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "native_timing.h"
#include "locale_format/number_parse.h"

namespace {

using zelvo::bench::ns_per_call;

const char* const kValues[] = {"1234567.891", "-0.5", "42", "98765.4321"};

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvo::i18n;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
  ProfileMap<NumberProfile> numbers{{"n", NumberProfile{}}};
  ProfileMap<PercentProfile> percents{{"p", PercentProfile{}}};
  FormatCache cache;
  volatile std::size_t sink = 0;
  for (const char* locale : {"en", "de", "hi", "ar", "fr"}) {
    std::vector<std::string> texts;
    for (const char* v : kValues) texts.push_back(*format_number_with_profile(numbers, locale, "n", v, &cache));
    std::size_t k = 0;
    auto report = [&](const char* op, double ns) {
      std::printf("{\"locale\":\"%s\",\"op\":\"%s\",\"ns\":%.1f}\n", locale, op, ns);
    };
    report("format_number", ns_per_call([&] {
             auto r = format_number_with_profile(numbers, locale, "n", kValues[k++ & 3], &cache);
             sink = sink + r->size();
           }, seconds));
    report("format_percent", ns_per_call([&] {
             auto r = format_percent_with_profile(percents, locale, "p", kValues[k++ & 3], &cache);
             sink = sink + r->size();
           }, seconds));
    report("parse_number", ns_per_call([&] {
             auto r = parse_number_with_profile(numbers, locale, "n", texts[k++ & 3], &cache);
             sink = sink + r->size();
           }, seconds));
    // The peer: one formatter built once, then formatDecimal and UTF-8 per call.
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::LocalizedNumberFormatter icu_formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale::forLanguageTag(locale, status))
            .precision(icu::number::Precision::unlimited());
    report("icu_cached_format", ns_per_call([&] {
             UErrorCode st = U_ZERO_ERROR;
             std::string out;
             icu_formatter.formatDecimal(kValues[k++ & 3], st).toString(st).toUTF8String(out);
             sink = sink + out.size();
           }, seconds));
    report("format_number_uncached", ns_per_call([&] {
             auto r = format_number_with_profile(numbers, locale, "n", kValues[k++ & 3], nullptr);
             sink = sink + r->size();
           }, seconds / 3));
  }
  return sink == 0;
}
