// Reading what a user typed into a localized date, time or date-time input:
// strict text (one text written exactly as the locale writes such a value)
// or segments (one text per field), read against the layout learnt from the
// locale's formatter (temporal_layout.h), then validated in the formatter's
// calendar into an ISO date and a time of day.
//
// Input that cannot be read is a result with a state and a reason code, never
// an error; misconfiguration (unknown profile, wrong input mode, unusable
// locale data, a calendar whose dates need eras) is an error raised before the
// input is looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "locale_format/number_parse.h"
#include "locale_format/temporal_format.h"
#include "locale_format/temporal_layout.h"


namespace zelvo::i18n {

// The texts read for each field: ASCII digits (the locale's digits mapped to
// 0 to 9; a month read from its name as its number), empty when absent. A day
// period is the entry of the layout that was read.
struct ParsedFields {
  std::string year, month, day, hour, minute, second;
  const DayPeriodText* day_period = nullptr;
};

struct TemporalValue {
  std::int32_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const TemporalValue&, const TemporalValue&) = default;
};

struct TemporalParseResult {
  InputParseState state = InputParseState::Valid;
  std::string_view error;  // reason code, empty exactly when valid
  TemporalValue value;     // meaningful when valid

  bool valid() const { return state == InputParseState::Valid; }
  static TemporalParseResult incomplete(std::string_view r) { return {InputParseState::Incomplete, r, {}}; }
  static TemporalParseResult invalid(std::string_view r) { return {InputParseState::Invalid, r, {}}; }
  static TemporalParseResult ambiguous(std::string_view r) { return {InputParseState::Ambiguous, r, {}}; }
};

// The calendar of a date parser's formatter, used to build dates from the
// fields as the formatter writes them (its own year numbering, 1-based months)
// and to convert them to ISO dates. Used by one thread at a time.
class ParserCalendar {
 public:
  explicit ParserCalendar(const TemporalFormatter& formatter);
  ~ParserCalendar();

  // The ISO date of year/month/day of this calendar; nullopt when the
  // calendar has no such date.
  std::optional<IsoDate> to_iso(std::int32_t year, std::int32_t month, std::int32_t day) const;
  // The calendar year (as the formatter writes it) in which the ISO date
  // January 1 of `iso_year` falls.
  std::int32_t year_of_iso_new_year(std::int32_t iso_year) const;

 private:
  std::unique_ptr<icu::Calendar> cal_;
  std::int32_t era_ = 0;
  bool extended_year_ = false;  // Gregorian and ISO: year 0 and negative years
  std::int32_t gregorian_offset_ = -1;  // years ahead of the Gregorian ones, -1 for other calendars
};

// Everything a parser learns from the locale for one kind and length: the
// digits, the formatter, its layout with month names and day periods, and
// the calendar. Kept in a TemporalCache.
struct TemporalParserData {
  TemporalParserData(TemporalFormatter f, InputSymbols d) : formatter(std::move(f)), digits(std::move(d)) {}
  TemporalFormatter formatter;
  InputSymbols digits;
  TemporalInputLayout layout;
  std::optional<ParserCalendar> calendar;  // date and date-time parsers
  std::optional<Error> collector_error;    // a month-name or day-period failure, reported after the field check
};

// ----- reading and validation -----

TemporalParseResult lex_temporal_input(const TemporalInputLayout& layout, const InputSymbols& digits,
                                       std::string_view input, ParsedFields& out);
TemporalParseResult parse_date_segments(const TemporalInputLayout& layout, const InputSymbols& digits,
                                        std::string_view year, std::string_view month, std::string_view day,
                                        ParsedFields& out);
TemporalParseResult parse_time_segments(const TemporalInputLayout& layout, const InputSymbols& digits,
                                        std::string_view hour, std::string_view minute,
                                        std::optional<std::string_view> second,
                                        std::optional<std::string_view> day_period, ParsedFields& out);

TemporalParseResult validate_date_fields(const ParsedFields& fields, std::optional<std::int32_t> two_digit_year_start,
                                         const ParserCalendar& calendar);
TemporalParseResult validate_time_fields(const ParsedFields& fields);

// {"state":..,"value":{"year":..,"month":..,"day":..},"error":..} and the
// time and date-time forms.
std::string write_date_parse_result(const TemporalParseResult& r);
std::string write_time_parse_result(const TemporalParseResult& r);
std::string write_datetime_parse_result(const TemporalParseResult& r);

// ----- parsing under a profile -----

Result<std::string> parse_date_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                            std::string_view profile, std::string_view input,
                                            TemporalCache* cache = nullptr);
Result<std::string> parse_date_segments_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                                     std::string_view profile, std::string_view year,
                                                     std::string_view month, std::string_view day,
                                                     TemporalCache* cache = nullptr);
Result<std::string> parse_time_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                            std::string_view profile, std::string_view input,
                                            TemporalCache* cache = nullptr);
Result<std::string> parse_time_segments_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                                     std::string_view profile, std::string_view hour,
                                                     std::string_view minute, std::optional<std::string_view> second,
                                                     std::optional<std::string_view> day_period,
                                                     TemporalCache* cache = nullptr);
Result<std::string> parse_datetime_with_profile(const ProfileMap<DateTimeProfile>& profiles, std::string_view locale,
                                                std::string_view profile, std::string_view input,
                                                TemporalCache* cache = nullptr);
struct DateTimeSegments {
  std::string_view year, month, day, hour, minute;
  std::optional<std::string_view> second, day_period;
};
Result<std::string> parse_datetime_segments_with_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                         std::string_view locale, std::string_view profile,
                                                         const DateTimeSegments& segments,
                                                         TemporalCache* cache = nullptr);

// The learnt parser data of a kind and length for a locale text (from the
// cache when kept there); the profile name is only for messages.
Result<std::shared_ptr<const TemporalParserData>> temporal_parser_data(TemporalKind kind, DateLength length,
                                                                       std::string_view locale,
                                                                       std::string_view profile,
                                                                       TemporalCache* cache = nullptr);

}  // namespace zelvo::i18n
