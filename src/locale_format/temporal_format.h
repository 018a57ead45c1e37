// Localized dates, times and date-times: the ISO calendar arithmetic, the
// CLDR formatters built for the temporal profiles of the format registry, and
// formatting under a named profile.
//
// Values are given in the ISO (proleptic Gregorian) calendar; the formatter
// writes them in the calendar that the locale selects (its default, or the
// -u-ca- keyword). Gregorian-based calendars are proleptic before 1582.
//
// Formatters may be kept in a TemporalCache that the caller owns; a call
// without one builds them afresh, with the same result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_cache.h"
#include "common/result.h"
#include "locale_format/locale_id.h"
#include "locale_format/registry.h"

#include <unicode/utypes.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace zelvo::i18n {

// ----- ISO calendar arithmetic (year 0 is the year before 1) -----

bool is_leap_year(std::int32_t year);
std::uint8_t days_in_month(std::int32_t year, std::uint8_t month);  // month 1 to 12
// Days since 1970-01-01 of an ISO date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
struct IsoDate {
  std::int64_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  friend bool operator==(const IsoDate&, const IsoDate&) = default;
};
IsoDate civil_from_days(std::int64_t days);
// Milliseconds since the epoch of an ISO date and a wall-clock time in UTC.
double epoch_millis(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                    unsigned second = 0);

// ----- formatters -----

// A part of a formatted value: UTF-8 byte offsets into the text and the
// field's name ("year", "month", "day", "hour", "minute", "second",
// "dayPeriod", "era", "weekday", "timeZoneName", ...).
struct TemporalPart {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view field;
};

struct FormattedTemporal {
  std::string text;
  std::vector<TemporalPart> parts;  // in output order
};

// One CLDR date/time formatter in UTC, its calendar proleptic where it is
// Gregorian-based. Formatting goes through the formatter's own calendar, so a
// formatter is used by one thread at a time (its owner's lock).
class TemporalFormatter {
 public:
  explicit TemporalFormatter(std::unique_ptr<icu::SimpleDateFormat> f);
  ~TemporalFormatter();
  TemporalFormatter(TemporalFormatter&&) noexcept;
  TemporalFormatter& operator=(TemporalFormatter&&) noexcept;

  // The value at `millis` (UTC) as text.
  Result<std::string> format(double millis) const;
  // An ISO date as text: written from the learnt shape of the pattern where
  // there is one (checked against the formatter when it was learnt), else by
  // the formatter.
  Result<std::string> format_date(std::int32_t year, std::uint8_t month, std::uint8_t day) const;
  // Learns the shape of a date pattern: called once, after construction.
  void learn_date_shape();
  Result<FormattedTemporal> format_parts(double millis) const;
  // The wall-clock value at `millis` (read as UTC) with the name that `zone`
  // has at the instant `name_millis` in place of the zone field, short or long.
  Result<FormattedTemporal> format_parts_with_zone_name(double millis, const icu::TimeZone& zone, double name_millis,
                                                        bool long_name) const;
  // `count` digits of `value` as the formatter writes numbers ("60" for a
  // leap second).
  std::string format_digits(int value, int count) const;
  // The ICU calendar type ("gregorian", "buddhist", "japanese", ...).
  std::string_view calendar_type() const;
  // A fresh copy of the formatter's calendar (UTC, proleptic).
  std::unique_ptr<icu::Calendar> calendar() const;
  std::string pattern() const;

 private:
  struct DateShape;
  std::unique_ptr<icu::SimpleDateFormat> fmt_;
  std::unique_ptr<const DateShape> shape_;
};

// Builds the formatter of a date field set at a length, of the time at a
// length (no time-zone field), or of the date (year, month, day) with the time
// at a length with an optional zone name. A failure is the ICU data error's
// text, for the caller's "could not construct {} profile {}: {}".
Result<TemporalFormatter> build_date_formatter(const LocaleId& locale, DateFields fields, DateLength length);
Result<TemporalFormatter> build_time_formatter(const LocaleId& locale, TimeLength length);
Result<TemporalFormatter> build_datetime_formatter(const LocaleId& locale, DateLength length,
                                                   TimeZoneNameStyle zone = TimeZoneNameStyle::None);

struct TemporalParserData;  // locale_format/temporal_parse.h

// Built formatters and learnt input layouts, keyed by what they were built
// from (kind, field set, length, locale text). It belongs to its owner (a
// compiled catalog), whose lock guards it; the oldest entry goes first.
// Failures are never kept: a failing call fails the same way every time.
struct TemporalCache {
  explicit TemporalCache(std::size_t capacity = 64) : formatters(capacity), parsers(capacity) {}
  BoundedCache<TemporalFormatter> formatters;
  BoundedCache<TemporalParserData> parsers;
};

// ----- profile lookups and errors -----

Result<const DateProfile*> lookup_date_profile(const ProfileMap<DateProfile>& profiles, std::string_view name);
Result<const TimeProfile*> lookup_time_profile(const ProfileMap<TimeProfile>& profiles, std::string_view name);
Result<const DateTimeProfile*> lookup_datetime_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                       std::string_view name);

// I18N_FORMAT_DATA "could not construct {kind} profile {name}: {reason}".
Error profile_data_error(std::string_view kind, std::string_view profile, std::string_view reason);
Error date_profile_data_error(std::string_view profile, std::string_view reason);
Error time_profile_data_error(std::string_view profile, std::string_view reason);
Error datetime_profile_data_error(std::string_view profile, std::string_view reason);
// I18N_TIME_ZONE_OFFSET for an offset beyond 18 hours.
Error utc_offset_error();

// "The {name} = {value} argument is out of range {low}..={high}" under `code`.
Error range_error(std::string_view code, std::string_view name, std::int64_t value, std::int64_t low,
                  std::int64_t high);

// ----- formatting under a profile -----

Result<std::string> format_date_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                             std::string_view profile, std::int32_t year, std::uint8_t month,
                                             std::uint8_t day, TemporalCache* cache = nullptr);

Result<std::string> format_time_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                             std::string_view profile, std::uint8_t hour, std::uint8_t minute,
                                             std::uint8_t second, std::uint32_t nanosecond,
                                             TemporalCache* cache = nullptr);

struct DateTimeValue {
  std::int32_t year = 1970;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};

// `time_zone` is an IANA identifier and `offset_seconds` the offset that
// applies to the wall-clock value; both are read only by zoned profiles.
Result<std::string> format_datetime_with_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                 std::string_view locale, std::string_view profile,
                                                 const DateTimeValue& value, std::string_view time_zone,
                                                 std::int32_t offset_seconds, std::int64_t epoch_seconds,
                                                 TemporalCache* cache = nullptr);

}  // namespace zelvo::i18n
