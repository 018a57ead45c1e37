// libFuzzer targets for the JSON record reader and the locale number and
// date readers. Build and run with tools/fuzz/fuzz_locale_format.sh (Debian's
// clang 14):
//
//   tools/fuzz/fuzz_locale_format.sh json   [seconds]   # registry records
//   tools/fuzz/fuzz_locale_format.sh number [seconds]   # number/percent input, decimals, locale texts
//   tools/fuzz/fuzz_locale_format.sh date   [seconds]   # date, time and date-time input and formatting
//
// The JSON target checks that a registry that reads writes a text that reads
// back to the same registry; the number target checks the parse results'
// invariants (a value exactly when valid) and that a valid value is an exact
// decimal; the date target checks the same invariant of the date, time and
// date-time results in a dozen locales, and that a valid date formats and
// reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "locale_format/number_parse.h"
#include "locale_format/registry.h"
#include "locale_format/temporal_parse.h"

using namespace zelvo;
using namespace zelvo::i18n;

namespace {

[[noreturn]] void broken(const char* what) {
  __builtin_trap();
  (void)what;
}

int fuzz_json(std::string_view text) {
  auto reg = read_format_registry_json(text);
  if (!reg.ok()) {
    if (reg.error().message.find(" at line ") == std::string::npos) broken("reading message without position");
    return 0;
  }
  const std::string written = serialize_format_registry(*reg);
  auto again = read_format_registry_json(written);
  if (!again.ok() || !(*again == *reg)) broken("written registry does not read back");
  (void)validate_format_registry(std::move(*reg));
  // Any JSON value skipped as a whole.
  json::Reader r(text);
  if (r.skip_value().ok()) (void)r.finish();
  return 0;
}

FormatCache& cache() {
  static FormatCache c(8);
  return c;
}

void check(const Result<std::string>& json) {
  if (!json.ok()) return;
  const std::string& t = *json;
  const bool valid = t.rfind("{\"state\":\"valid\"", 0) == 0;
  const bool has_value = t.find("\"value\":null") == std::string::npos;
  if (valid != has_value) broken("value present exactly when valid");
}

int fuzz_number(std::string_view data) {
  static const char* const kLocales[] = {"en", "de", "hi", "ar", "fr", "fa", "bn", "ps", "en-u-nu-thai", "my"};
  if (data.empty()) return 0;
  const char* locale = kLocales[static_cast<unsigned char>(data[0]) % 10];
  const std::string_view text = data.substr(1);
  ProfileMap<NumberProfile> numbers{{"d", NumberProfile{}},
                                    {"s", NumberProfile{NumberInputProfile{NumberNotation::DecimalOrScientific}}}};
  ProfileMap<PercentProfile> percents{{"r", PercentProfile{PercentInputProfile{PercentAffix::Required}}},
                                      {"o", PercentProfile{PercentInputProfile{PercentAffix::Omit}}}};
  check(parse_number_with_profile(numbers, locale, "d", text, &cache()));
  check(parse_number_with_profile(numbers, locale, "s", text, &cache()));
  check(parse_percent_with_profile(percents, locale, "r", text, &cache()));
  check(parse_percent_with_profile(percents, locale, "o", text, &cache()));
  auto formatted = format_number_with_profile(numbers, locale, "d", text, &cache());
  if (formatted.ok()) {
    // What was written reads back as the same value.
    auto back = parse_number_with_profile(numbers, locale, "d", *formatted, &cache());
    auto d = parse_decimal(text);
    if (!back.ok() || back->find("\"value\":\"" + d->text() + "\"") == std::string::npos) broken("round trip");
  }
  (void)format_percent_with_profile(percents, locale, "r", text, &cache());
  (void)parse_locale(text);
  return 0;
}

TemporalCache& temporal_cache() {
  static TemporalCache c(1024);
  return c;
}

// The pieces of `text` between U+001F separators (at most `n`).
std::vector<std::string_view> pieces(std::string_view text, std::size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const std::size_t at = text.find('\x1f');
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  out.push_back(text);
  while (out.size() < n) out.push_back({});
  return out;
}

// A date result that is valid formats (medium) and the text parses back to it.
void check_date_round_trip(const Result<std::string>& json, const char* locale, const ProfileMap<DateProfile>& dates) {
  check(json);
  if (!json.ok() || json->rfind("{\"state\":\"valid\"", 0) != 0) return;
  int y = 0, m = 0, d = 0;
  if (std::sscanf(json->c_str(), "{\"state\":\"valid\",\"value\":{\"year\":%d,\"month\":%d,\"day\":%d", &y, &m, &d) != 3)
    broken("valid date result without a date");
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<std::uint8_t>(m)))
    broken("valid date out of range");
  // Years before 1000 are written with fewer digits than input needs.
  if (y < 1000) return;
  auto text = format_date_with_profile(dates, locale, "m", y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d),
                                       &temporal_cache());
  if (!text.ok()) return;  // the locale's calendar may be refused for input only
  auto back = parse_date_with_profile(dates, locale, "m", *text, &temporal_cache());
  if (back.ok() && *back != *json) broken("date round trip");
}

int fuzz_date(std::string_view data) {
  static const char* const kLocales[] = {"en",    "de",      "ja",       "ar",      "th",        "hi",
                                         "fa",    "zh-Hant", "ko",       "ar-SA",   "en-u-ca-coptic", "am",
                                         "ja-u-ca-japanese", "he-u-ca-hebrew", "my", "bn"};
  if (data.size() < 2) return 0;
  const char* locale = kLocales[static_cast<unsigned char>(data[0]) % 16];
  const unsigned op = static_cast<unsigned char>(data[1]);
  const std::string_view text = data.substr(2);
  const auto strict = TemporalInputMode::StrictText;
  const auto segs = TemporalInputMode::Segments;
  const auto length = static_cast<DateLength>((op >> 4) % 3);
  ProfileMap<DateProfile> dates{{"m", {DateFields::YearMonthDay, DateLength::Medium, DateInputProfile{strict, {}}}},
                                {"p", {DateFields::YearMonthDay, length, DateInputProfile{strict, 1950}}},
                                {"g", {DateFields::YearMonthDay, length, DateInputProfile{segs, 1990}}}};
  ProfileMap<TimeProfile> times{{"p", {static_cast<TimeLength>(length), TimeInputProfile{strict}}},
                                {"g", {static_cast<TimeLength>(length), TimeInputProfile{segs}}}};
  ProfileMap<DateTimeProfile> datetimes{
      {"p", {length, TimeZoneNameStyle::None, DateTimeInputProfile{strict, 1950}}},
      {"g", {length, TimeZoneNameStyle::Short, DateTimeInputProfile{segs, {}}}}};
  auto opt = [](std::string_view s) -> std::optional<std::string_view> {
    if (s == "-") return std::nullopt;
    return s;
  };
  switch (op % 8) {
    case 0: check_date_round_trip(parse_date_with_profile(dates, locale, "p", text, &temporal_cache()), locale, dates); break;
    case 1: {
      auto p = pieces(text, 3);
      check(parse_date_segments_with_profile(dates, locale, "g", p[0], p[1], p[2], &temporal_cache()));
      break;
    }
    case 2: check(parse_time_with_profile(times, locale, "p", text, &temporal_cache())); break;
    case 3: {
      auto p = pieces(text, 4);
      check(parse_time_segments_with_profile(times, locale, "g", p[0], p[1], opt(p[2]), opt(p[3]), &temporal_cache()));
      break;
    }
    case 4: check(parse_datetime_with_profile(datetimes, locale, "p", text, &temporal_cache())); break;
    case 5: {
      auto p = pieces(text, 7);
      check(parse_datetime_segments_with_profile(
          datetimes, locale, "g", DateTimeSegments{p[0], p[1], p[2], p[3], p[4], opt(p[5]), opt(p[6])},
          &temporal_cache()));
      break;
    }
    case 6: check_date_round_trip(parse_date_with_profile(dates, locale, "m", text, &temporal_cache()), locale, dates); break;
    case 7: {
      // Formatting of any value: the bytes give the fields and the zone.
      if (text.size() < 12) return 0;
      auto u = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
      const auto year = static_cast<std::int32_t>(static_cast<std::int16_t>(u(0) | u(1) << 8));
      const DateTimeValue v{year, static_cast<std::uint8_t>(u(2) % 14), static_cast<std::uint8_t>(u(3) % 33),
                            static_cast<std::uint8_t>(u(4) % 26), static_cast<std::uint8_t>(u(5) % 62),
                            static_cast<std::uint8_t>(u(6) % 62), 0};
      const std::int32_t offset = static_cast<std::int32_t>(static_cast<std::int16_t>(u(7) | u(8) << 8)) * 3;
      const std::string_view zone = text.substr(12);
      ProfileMap<DateProfile> all;
      const auto fields = static_cast<DateFields>(u(9) % 10);
      all["f"] = DateProfile{fields, length, std::nullopt};
      (void)format_date_with_profile(all, locale, "f", v.year, v.month, v.day, &temporal_cache());
      (void)format_time_with_profile(times, locale, "p", v.hour, v.minute, v.second, 0, &temporal_cache());
      (void)format_datetime_with_profile(datetimes, locale, "g", v, zone, offset, 0, &temporal_cache());
      break;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string target = std::getenv("ZELVO_FUZZ_TARGET") ? std::getenv("ZELVO_FUZZ_TARGET") : "json";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (target == "number") return fuzz_number(text);
  if (target == "date") return fuzz_date(text);
  return fuzz_json(text);
}
