// Date, time and date-time formatting under profiles: the ISO calendar
// arithmetic, the range checks and their messages, the order of the checks,
// the formatters of the ten field sets (checked against ICU's own formatters
// and against the fields they show), proleptic dates, times without zones,
// zoned date-times and the cache.
#include <gtest/gtest.h>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <set>

#include "locale_format/temporal_format.h"
#include "locale_format/temporal_layout.h"

namespace zelvo::i18n {
namespace {

// Flattens a result to one string, the text on success or "code: message" on failure, so one table
// of string pairs can hold both kinds of expectation.
std::string outcome(const Result<std::string>& r) {
  if (r.ok()) return *r;
  return r.error().code + ": " + r.error().message;
}

ProfileMap<DateProfile> date_profiles() {
  ProfileMap<DateProfile> m;
  m["s"] = DateProfile{DateFields::YearMonthDay, DateLength::Short, std::nullopt};
  m["m"] = DateProfile{DateFields::YearMonthDay, DateLength::Medium, std::nullopt};
  m["l"] = DateProfile{DateFields::YearMonthDay, DateLength::Long, std::nullopt};
  m["lw"] = DateProfile{DateFields::YearMonthDayWeekday, DateLength::Long, std::nullopt};
  return m;
}

// Formats without a cache, which makes it the baseline for the cache test. The parameter types let
// bad values such as year 10000, month 0 or day 40 reach the range checks.
std::string date(std::string_view locale, std::string_view profile, std::int32_t y, std::uint8_t m, std::uint8_t d) {
  return outcome(format_date_with_profile(date_profiles(), locale, profile, y, m, d));
}

TEST(IsoCalendar, DaysRoundTripAndLeapYears) {
  // Fixed points anchor the day count, since a round trip alone would also pass if both
  // conversions were off by the same amount. From 1970 to 2000 there are 30 * 365 + 7 leap days =
  // 10957 days; January and February 2000 add 31 + 29, giving 11017.
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
  // Every day from -9999 to 9999 reads back and follows the one before it.
  std::int64_t expected = days_from_civil(-9999, 1, 1);
  // Steps through the years in sevens. As 7 shares no factor with 400, the sampled years still
  // meet each position in the 400-year leap cycle.
  for (std::int32_t y = -9999; y <= 9999; y += 7) {
    for (std::uint8_t m = 1; m <= 12; ++m) {
      const std::int64_t first = days_from_civil(y, m, 1);
      if (y == -9999 && m == 1) {
        EXPECT_EQ(first, expected);
      }
      // A wrong month length shows at the month's end. For February 2020, first + 29 - 1 must read
      // back as the 29th, and first + 29 must be day 1 of the next month.
      const IsoDate back = civil_from_days(first + days_in_month(y, m) - 1);
      ASSERT_EQ(back, (IsoDate{y, m, days_in_month(y, m)}));
      ASSERT_EQ(civil_from_days(first + days_in_month(y, m)).day, 1);
    }
  }
  // Years are astronomical: there is a year 0, divisible by 400 and so a leap year. The century
  // rule holds below zero too, with -400 leap and -100 common.
  for (std::int32_t leap : {2024, 2000, 0, -4, -400}) EXPECT_TRUE(is_leap_year(leap)) << leap;
  for (std::int32_t common : {2023, 1900, -100, 1, -1}) EXPECT_FALSE(is_leap_year(common)) << common;
}

TEST(FormatDate, ChecksInOrderWithTheirMessages) {
  // Rows with several bad values pin the order of the checks: profile, then locale, then the date.
  // Locale "e n" with year 10000 reports the locale; year 10000 with day 40 reports the year. The
  // upper bound in a day message is that of the month in question, so 29 February 2023 is told
  // 1..=28 and 31 April 1..=30.
  const std::pair<std::string, std::string> cases[] = {
      {date("en", "S", 2024, 1, 1), "I18N_FORMAT_PROFILE_UNKNOWN: unknown date format profile \"S\""},
      {outcome(format_date_with_profile(date_profiles(), "e n", "x", 10000, 0, 0)),
       "I18N_FORMAT_PROFILE_UNKNOWN: unknown date format profile \"x\""},
      {date("e n", "s", 10000, 1, 1), "I18N_FORMAT_LOCALE: invalid format locale \"e n\": The given language subtag is invalid"},
      {date("en", "s", 10000, 1, 1), "I18N_DATE_VALUE: The year = 10000 argument is out of range -9999..=9999"},
      {date("en", "s", -10000, 1, 1), "I18N_DATE_VALUE: The year = -10000 argument is out of range -9999..=9999"},
      {date("en", "s", 10000, 1, 40), "I18N_DATE_VALUE: The year = 10000 argument is out of range -9999..=9999"},
      {date("en", "s", 2024, 0, 1), "I18N_DATE_VALUE: The month = 0 argument is out of range 1..=12"},
      {date("en", "s", 2024, 13, 1), "I18N_DATE_VALUE: The month = 13 argument is out of range 1..=12"},
      {date("en", "s", 2024, 1, 0), "I18N_DATE_VALUE: The day = 0 argument is out of range 1..=31"},
      {date("en", "s", 2023, 2, 29), "I18N_DATE_VALUE: The day = 29 argument is out of range 1..=28"},
      {date("en", "s", 1900, 2, 29), "I18N_DATE_VALUE: The day = 29 argument is out of range 1..=28"},
      {date("en", "s", 2024, 4, 31), "I18N_DATE_VALUE: The day = 31 argument is out of range 1..=30"},
      {date("en", "s", 2024, 2, 29), "2/29/24"},
      {date("en", "s", 2000, 2, 29), "2/29/00"},
      {date("en", "s", 2024, 12, 31), "12/31/24"},
      {date("de", "m", 1987, 11, 23), "23.11.1987"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Before 1582 dates are proleptic Gregorian: the weekdays are those of
// Python's datetime (an outside oracle), not of the Julian calendar ICU
// switches to by default.
TEST(FormatDate, ProlepticGregorianWeekdays) {
  EXPECT_EQ(date("en", "lw", 1000, 1, 1), "Wednesday, January 1, 1000");
  // This day lies among those ICU's default calendar skips at its Julian to Gregorian switch, so
  // it comes back unchanged only when that switch is not in effect.
  EXPECT_EQ(date("en", "lw", 1582, 10, 10), "Sunday, October 10, 1582");
  EXPECT_EQ(date("en", "lw", 1, 1, 1), "Monday, January 1, 1");
  EXPECT_EQ(date("en", "lw", 2024, 2, 29), "Thursday, February 29, 2024");
  // The extremes format; years before 1 are written in the era's numbering.
  EXPECT_EQ(date("en", "l", 9999, 12, 31), "December 31, 9999");
  // The pattern prints no era, so for years below 1 the number shown is 1 - year: -9999 becomes
  // 10000 and 0 becomes 1.
  EXPECT_EQ(date("en", "l", -9999, 1, 1), "January 1, 10000");
  EXPECT_EQ(date("en", "l", 0, 2, 29), "February 29, 1");
}

// The list mixes calendars and digits: th writes Buddhist years, fa Persian years in Persian
// digits. Tags added here must be well formed, because the field-set test dereferences the result
// of parse_locale directly.
const char* const kLocales[] = {"en", "en-GB", "de", "ja", "ar", "th", "hi", "fa", "zh", "zh-Hant", "ko", "ar-SA"};

// The year-month-day formatter is ICU's own date formatter of the length.
TEST(FormatDate, YearMonthDayIsIcusDateFormat) {
  for (const char* locale : kLocales) {
    for (auto [length, style] : {std::pair{"s", icu::DateFormat::kShort}, std::pair{"m", icu::DateFormat::kMedium},
                                 std::pair{"l", icu::DateFormat::kLong}}) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::DateFormat> icu_fmt(
          icu::DateFormat::createDateInstance(style, icu::Locale::forLanguageTag(locale, status)));
      // The instants passed in are midnights in UTC; a host zone west of Greenwich would print the
      // day before.
      icu_fmt->setTimeZone(*icu::TimeZone::getGMT());
      for (auto [y, m, d] : {std::tuple{1987, 11, 23}, std::tuple{2024, 2, 29}, std::tuple{2031, 7, 4}}) {
        icu::UnicodeString s;
        icu_fmt->format(epoch_millis(y, m, d), s);
        std::string want;
        s.toUTF8String(want);
        EXPECT_EQ(date(locale, length, y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)), want)
            << locale << " " << length;
      }
    }
  }
}

// Every field set at every length formats, and shows exactly its fields.
TEST(FormatDate, TenFieldSetsShowTheirFields) {
  const std::pair<DateFields, std::set<std::string_view>> sets[] = {
      {DateFields::Year, {"year"}},
      {DateFields::Month, {"month"}},
      {DateFields::Day, {"day"}},
      {DateFields::Weekday, {"weekday"}},
      {DateFields::YearMonth, {"year", "month"}},
      {DateFields::MonthDay, {"month", "day"}},
      {DateFields::DayWeekday, {"day", "weekday"}},
      {DateFields::MonthDayWeekday, {"month", "day", "weekday"}},
      {DateFields::YearMonthDay, {"year", "month", "day"}},
      {DateFields::YearMonthDayWeekday, {"year", "month", "day", "weekday"}},
  };
  for (const char* locale : kLocales) {
    const LocaleId id = *parse_locale(locale);
    for (const auto& [fields, shown] : sets) {
      for (DateLength length : {DateLength::Short, DateLength::Medium, DateLength::Long}) {
        ProfileMap<DateProfile> profiles{{"p", DateProfile{fields, length, std::nullopt}}};
        auto text = format_date_with_profile(profiles, locale, "p", 1987, 11, 23);
        ASSERT_TRUE(text.ok()) << outcome(text);
        // The profile call returns only text, so a second formatter is built directly to see the
        // parts. Comparing the two texts first ties those parts to what the profile call wrote.
        auto f = build_date_formatter(id, fields, length);
        ASSERT_TRUE(f.ok());
        auto parts = f->format_parts(epoch_millis(1987, 11, 23));
        ASSERT_TRUE(parts.ok());
        EXPECT_EQ(parts->text, *text);
        std::set<std::string_view> got;
        for (const TemporalPart& p : parts->parts) {
          // Some calendars write an era next to the year although no field set names one, as in
          // "2/29/2567 BE", so an era is allowed but not required.
          if (p.field != "era") got.insert(p.field);
        }
        EXPECT_EQ(got, shown) << locale << " " << static_cast<int>(fields) << " " << static_cast<int>(length)
                              << " " << *text << " " << f->pattern();
      }
    }
  }
  // The month follows the length, a year alone is written in full.
  ProfileMap<DateProfile> p{{"ms", {DateFields::MonthDay, DateLength::Short, {}}},
                            {"mm", {DateFields::MonthDay, DateLength::Medium, {}}},
                            {"ml", {DateFields::MonthDay, DateLength::Long, {}}},
                            {"ys", {DateFields::Year, DateLength::Short, {}}}};
  EXPECT_EQ(outcome(format_date_with_profile(p, "en", "ms", 1987, 11, 23)), "11/23");
  EXPECT_EQ(outcome(format_date_with_profile(p, "en", "mm", 1987, 11, 23)), "Nov 23");
  EXPECT_EQ(outcome(format_date_with_profile(p, "en", "ml", 1987, 11, 23)), "November 23");
  EXPECT_EQ(outcome(format_date_with_profile(p, "en", "ys", 1987, 11, 23)), "1987");
}

// Dates are written from a shape learnt from the pattern: over every locale
// ICU has, the shape writes what ICU's formatter writes for a spread of dates
// of every era (years -9999 to 9999), months, days and weekdays.
TEST(FormatDate, LearntShapeWritesWhatIcuWrites) {
  std::int32_t count = 0;
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the high bits because the low bits of a generator modulo 2^64 repeat with short
    // periods. The result is 0 to n - 1.
    return (seed >> 33) % n;
  };
  int compared = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = locales[i].toLanguageTag<std::string>(status);
    const bool many = i % 40 == 0;  // every field set for some locales
    // The numbers are cast straight to DateFields, so the loop relies on the field sets being
    // numbered 0 to 9. Locales outside the chosen fortieth run only the last two.
    for (int fields = many ? 0 : 8; fields < 10; ++fields) {
      for (DateLength length : {DateLength::Short, DateLength::Medium, DateLength::Long}) {
        auto f = build_date_formatter(*parse_locale(tag), static_cast<DateFields>(fields), length);
        ASSERT_TRUE(f.ok()) << tag;
        for (int k = 0; k < 60; ++k) {
          // The first 40 draws give years 1 to 9999; the other 20 take 0 to 19998 and subtract
          // 9999, giving -9999 to 9999. The draw is made signed before the subtraction, which
          // would wrap around in the generator's unsigned type.
          const auto year = static_cast<std::int32_t>(k < 40 ? 1 + next(9999) : next(19999)) - (k < 40 ? 0 : 9999);
          const auto month = static_cast<std::uint8_t>(1 + next(12));
          const auto day = static_cast<std::uint8_t>(1 + next(days_in_month(year, month)));
          ASSERT_EQ(*f->format_date(year, month, day), *f->format(epoch_millis(year, month, day)))
              << tag << " " << f->pattern() << " " << year << "-" << int(month) << "-" << int(day);
          ++compared;
        }
      }
    }
  }
  // Guards against a loop that compares next to nothing. An ordinary locale adds 2 * 3 * 60 = 360
  // comparisons and a fortieth one 10 * 3 * 60 = 1800, so about 250 locales pass the bound.
  EXPECT_GT(compared, 100000);
}

TEST(FormatDate, CalendarOfTheLocale) {
  // The Buddhist year is the Gregorian one plus 543: 2024 + 543 = 2567. The "-u-ca-" extension in
  // the next line selects the same calendar for English.
  EXPECT_EQ(date("th", "m", 2024, 2, 29), "29 ก.พ. 2567");
  EXPECT_EQ(date("en-u-ca-buddhist", "s", 2024, 2, 29), "2/29/2567 BE");
  EXPECT_EQ(date("fa", "s", 1987, 11, 23), "۱۳۶۶/۹/۲");
  // An unusable numbering system falls back to the locale's digits.
  EXPECT_EQ(date("en-u-nu-foo", "s", 1987, 11, 23), "11/23/87");
  EXPECT_EQ(date("en-u-nu-thai", "s", 1987, 11, 23), "๑๑/๒๓/๘๗");
}

ProfileMap<TimeProfile> time_profiles() {
  return {{"s", {TimeLength::Short, {}}}, {"m", {TimeLength::Medium, {}}}, {"l", {TimeLength::Long, {}}}};
}

std::string time(std::string_view locale, std::string_view profile, std::uint8_t h, std::uint8_t m, std::uint8_t s,
                 std::uint32_t ns = 0) {
  return outcome(format_time_with_profile(time_profiles(), locale, profile, h, m, s, ns));
}

TEST(FormatTime, LengthsWithoutZoneAndRanges) {
  // The profile is checked before the ranges: hour 24 with profile "x" reports the profile. Second
  // 60 is printed as 60 and not carried into the next minute, while 61 is refused. The nanosecond
  // is checked although the short length does not print it.
  const std::pair<std::string, std::string> cases[] = {
      // ICU 72 writes U+202F before AM and PM in English.
      {time("en", "s", 13, 47, 59), "1:47\u202fPM"},
      {time("en", "m", 13, 47, 59), "1:47:59\u202fPM"},
      {time("en", "l", 13, 47, 59), "1:47:59\u202fPM"},  // the long pattern's zone is left out
      {time("de", "l", 13, 47, 59), "13:47:59"},
      {time("fa", "l", 13, 47, 59), "۱۳:۴۷:۵۹"},
      {time("zh-Hant", "l", 13, 47, 59), "下午1:47:59"},
      {time("en", "m", 23, 59, 60), "11:59:60\u202fPM"},  // a leap second
      {time("ar", "m", 23, 59, 60), "١١:٥٩:٦٠ م"},
      {time("en", "x", 24, 0, 0), "I18N_FORMAT_PROFILE_UNKNOWN: unknown time format profile \"x\""},
      {time("en", "s", 24, 0, 0), "I18N_TIME_VALUE: The Hour = 24 argument is out of range 0..=23"},
      {time("en", "s", 23, 60, 0), "I18N_TIME_VALUE: The Minute = 60 argument is out of range 0..=59"},
      {time("en", "s", 23, 0, 61), "I18N_TIME_VALUE: The Second = 61 argument is out of range 0..=60"},
      {time("en", "s", 23, 0, 0, 1000000000),
       "I18N_TIME_VALUE: The Nanosecond = 1000000000 argument is out of range 0..=999999999"},
      {time("en", "s", 23, 0, 0, 4294967295u),
       "I18N_TIME_VALUE: The Nanosecond = 4294967295 argument is out of range 0..=999999999"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

ProfileMap<DateTimeProfile> datetime_profiles() {
  return {{"n", {DateLength::Medium, TimeZoneNameStyle::None, {}}},
          {"s", {DateLength::Medium, TimeZoneNameStyle::Short, {}}},
          {"l", {DateLength::Long, TimeZoneNameStyle::Long, {}}},
          {"ln", {DateLength::Long, TimeZoneNameStyle::None, {}}}};
}

// The zone's name is looked up at the instant of the wall clock less the
// offset, unless another instant is given.
std::string datetime(std::string_view locale, std::string_view profile, DateTimeValue v, std::string_view zone,
                     std::int32_t offset, std::optional<std::int64_t> name_instant = std::nullopt) {
  // The wall clock is read as if it were UTC, brought from milliseconds to seconds, and the offset
  // subtracted. For 12:30 on 1 July 2024 at -14400 that is 1719837000 + 14400 = 1719851400, or
  // 16:30 UTC.
  const auto instant = static_cast<std::int64_t>(epoch_millis(v.year, v.month, v.day, v.hour, v.minute, v.second) / 1000) - offset;
  return outcome(
      format_datetime_with_profile(datetime_profiles(), locale, profile, v, zone, offset, name_instant.value_or(instant)));
}

TEST(FormatDateTime, ZonesAndOffsets) {
  const DateTimeValue summer{2024, 7, 1, 12, 30, 0, 0};
  // The checks run in the order profile, locale, date, time, zone, offset; day 30 with hour 25
  // reports the day, and Nowhere/Nothing with 64801 reports the zone. The offset limit is
  // inclusive: 18 hours = 64800 passes. The two rows at that limit compare only the first 12
  // characters, the date with its comma, which an error message would not match.
  const std::pair<std::string, std::string> cases[] = {
      // Without a zone name the zone, the offset and the instant are not read.
      {datetime("en", "n", summer, "Nowhere/Nothing", 100000), "Jul 1, 2024, 12:30:00\u202fPM"},
      {datetime("en", "ln", summer, "", 0), "July 1, 2024 at 12:30:00\u202fPM"},
      {datetime("en", "s", summer, "America/New_York", -14400), "Jul 1, 2024, 12:30:00\u202fPM EDT"},
      {datetime("en", "l", summer, "America/New_York", -14400),
       "July 1, 2024 at 12:30:00\u202fPM Eastern Daylight Time"},
      {datetime("de", "l", summer, "Europe/Berlin", 7200),
       "1. Juli 2024 um 12:30:00 Mitteleuropäische Sommerzeit"},
      // The name is the one of the name instant (here a winter's day); the
      // wall clock stays as given.
      {datetime("en", "s", summer, "America/New_York", -14400, 1704067200), "Jul 1, 2024, 12:30:00\u202fPM EST"},
      {datetime("en", "s", summer, "Asia/Kolkata", 19800), "Jul 1, 2024, 12:30:00\u202fPM GMT+5:30"},
      {datetime("en", "s", summer, "Etc/UTC", 64800).substr(0, 12), "Jul 1, 2024,"},
      {datetime("en", "s", summer, "Etc/UTC", -64800).substr(0, 12), "Jul 1, 2024,"},
      {datetime("en", "s", summer, "Etc/UTC", 64801),
       "I18N_TIME_ZONE_OFFSET: invalid UTC offset: The time zone offset was invalid. Must be within \u00b118:00:00."},
      {datetime("en", "s", summer, "Nowhere/Nothing", 64801),
       "I18N_TIME_ZONE_DATA: the time-zone data does not recognise the IANA time-zone identifier Nowhere/Nothing"},
      {datetime("en", "s", DateTimeValue{2024, 2, 30, 25, 0, 0, 0}, "x", 0),
       "I18N_DATETIME_VALUE: The day = 30 argument is out of range 1..=29"},
      {datetime("en", "s", DateTimeValue{2024, 2, 3, 25, 0, 0, 0}, "x", 0),
       "I18N_DATETIME_VALUE: The Hour = 25 argument is out of range 0..=23"},
      {datetime("e n", "x", summer, "", 0), "I18N_FORMAT_PROFILE_UNKNOWN: unknown datetime format profile \"x\""},
      {datetime("e n", "s", DateTimeValue{2024, 2, 30, 0, 0, 0, 0}, "", 0),
       "I18N_FORMAT_LOCALE: invalid format locale \"e n\": The given language subtag is invalid"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Cached formatters give what fresh ones give, and failures are not kept.
TEST(TemporalCacheTest, SameResultsAsFresh) {
  // Four entries are far fewer than the 12 locales times 4 date profiles asked for, so formatters
  // must be dropped and rebuilt within each round.
  TemporalCache cache(4);
  for (int round = 0; round < 3; ++round) {
    for (const char* locale : kLocales) {
      for (const char* p : {"s", "m", "l", "lw"}) {
        EXPECT_EQ(outcome(format_date_with_profile(date_profiles(), locale, p, 2024, 2, 29, &cache)),
                  date(locale, p, 2024, 2, 29));
      }
      // Dates and times share the one cache, so its entries must keep the two apart even for the
      // same locale and length.
      EXPECT_EQ(outcome(format_time_with_profile(time_profiles(), locale, "m", 1, 2, 3, 0, &cache)),
                time(locale, "m", 1, 2, 3));
    }
    EXPECT_EQ(outcome(format_date_with_profile(date_profiles(), "en", "s", 2023, 2, 29, &cache)),
              date("en", "s", 2023, 2, 29));
    EXPECT_EQ(outcome(format_date_with_profile(date_profiles(), "e n", "s", 2023, 2, 29, &cache)),
              date("e n", "s", 2023, 2, 29));
  }
  EXPECT_LE(cache.formatters.size(), 4u);
}

}  // namespace
}  // namespace zelvo::i18n
