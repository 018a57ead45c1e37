// Date, time and date-time input: the learnt layouts, strict text and
// segments with every reason code, the validation in the locale's calendar,
// the profile checks and refused calendars, and a round trip over every
// locale ICU has (each layout reads back the sample it was learnt from).
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>

#include "locale_format/temporal_parse.h"

namespace zelvo::i18n {
namespace {

// "valid 1987-11-23", "valid 13:05:00", "incomplete missing_date_field", or
// the error's code and message.
std::string summary(const Result<std::string>& json) {
  if (!json.ok()) return json.error().code + ": " + json.error().message;
  // A reference into the caller's result, which has to outlive the lambda below as well.
  const std::string& t = *json;
  // The digits of a member, two at least.
  auto number = [&](std::string_view key, std::size_t width) {
    // The quotes and the colon are part of the search text, so a key is found only as a whole
    // member name.
    std::string quoted = "\"";
    quoted += key;
    quoted += "\":";
    const std::size_t at = t.find(quoted);
    std::string out;
    // An absent member gives an empty string without padding. The code further down relies on this
    // to tell whether a result has a date half or a time half.
    if (at == std::string::npos) return out;
    const std::size_t start = at + quoted.size();
    // A value ends at a comma, or at the closing brace when it is the last member, as "day":23} in
    // a date.
    out = t.substr(start, t.find_first_of(",}", start) - start);
    // Pads on the left with zeros, so minute 5 at width 2 reads "05". A width of 0 leaves the
    // number as it was written.
    if (out.size() < width) out.insert(out.begin(), width - out.size(), '0');
    return out;
  };
  // The state starts at offset 10, the length of the opening {"state":" that the writers put
  // first, and runs to the next quote. Moving that member in the JSON would break this helper.
  std::string out = t.substr(10, t.find('"', 10) - 10);
  if (out != "valid") {
    // The 9 skips "error":" with its opening quote. This counts on a result that is not valid
    // having a quoted reason, since a null error has no such quote to find.
    const std::size_t e = t.find("\"error\":\"") + 9;
    out += ' ';
    out += t.substr(e, t.find('"', e) - e);
    return out;
  }
  // The two halves are written independently: a date result has only the first, a time result only
  // the second, and a date-time has both, as "valid 1987-11-23 13:47:59". The nanosecond is left
  // out of the summary.
  if (!number("year", 0).empty()) {
    out += ' ';
    out += number("year", 0);
    for (const char* k : {"month", "day"}) {
      out += '-';
      out += number(k, 2);
    }
  }
  if (!number("hour", 0).empty()) {
    out += ' ';
    out += number("hour", 2);
    for (const char* k : {"minute", "second"}) {
      out += ':';
      out += number(k, 2);
    }
  }
  return out;
}

// The start is the first year of the hundred-year window for two-digit years. Without one,
// two-digit years are not resolved and the input stays incomplete.
DateProfile date_profile(DateLength length, TemporalInputMode mode, std::optional<std::int32_t> start = std::nullopt) {
  return DateProfile{DateFields::YearMonthDay, length, DateInputProfile{mode, start}};
}

ProfileMap<DateProfile> date_profiles() {
  using M = TemporalInputMode;
  // Names starting with "s" and a number carry a year window, those starting with "seg" read
  // segments, and the last three are for the profile checks. "monthnoinput" breaks two rules at
  // once, wrong fields and no input mode, to show which one is reported.
  return {{"s", date_profile(DateLength::Short, M::StrictText)},
          {"m", date_profile(DateLength::Medium, M::StrictText)},
          {"l", date_profile(DateLength::Long, M::StrictText)},
          {"s50", date_profile(DateLength::Short, M::StrictText, 1950)},
          {"s2000", date_profile(DateLength::Short, M::StrictText, 2000)},
          {"seg", date_profile(DateLength::Medium, M::Segments)},
          {"segl", date_profile(DateLength::Long, M::Segments)},
          {"seg50", date_profile(DateLength::Short, M::Segments, 1950)},
          {"noinput", DateProfile{DateFields::YearMonthDay, DateLength::Short, std::nullopt}},
          {"month", DateProfile{DateFields::YearMonth, DateLength::Short, DateInputProfile{}}},
          {"monthnoinput", DateProfile{DateFields::YearMonth, DateLength::Short, std::nullopt}}};
}

// Parses without a cache, so the cache test can use it as the fresh result to compare with. The
// same holds for date_seg below.
std::string date(std::string_view locale, std::string_view profile, std::string_view input) {
  return summary(parse_date_with_profile(date_profiles(), locale, profile, input));
}
std::string date_seg(std::string_view locale, std::string_view profile, std::string_view y, std::string_view m,
                     std::string_view d) {
  return summary(parse_date_segments_with_profile(date_profiles(), locale, profile, y, m, d));
}

TEST(DateParse, ResultJson) {
  // These compare the whole JSON, because summary() drops the nulls and the nanosecond and would
  // not notice a change in them.
  EXPECT_EQ(*parse_date_with_profile(date_profiles(), "de", "m", "23.11.1987"),
            R"({"state":"valid","value":{"year":1987,"month":11,"day":23},"error":null})");
  EXPECT_EQ(*parse_date_with_profile(date_profiles(), "de", "m", "23.11"),
            R"({"state":"incomplete","value":null,"error":"unfinished_date_separator"})");
  // The writer decides which members appear, not the value: the date fields are present as zeros
  // in the struct but do not reach the time's JSON.
  EXPECT_EQ(write_time_parse_result(TemporalParseResult{InputParseState::Valid, {}, TemporalValue{0, 0, 0, 13, 5, 0, 0}}),
            R"({"state":"valid","value":{"hour":13,"minute":5,"second":0,"nanosecond":0},"error":null})");
  // A negative year is written as a plain signed number, and the members run from year down to
  // nanosecond.
  EXPECT_EQ(write_datetime_parse_result(
                TemporalParseResult{InputParseState::Valid, {}, TemporalValue{-5, 2, 29, 1, 2, 3, 0}}),
            R"({"state":"valid","value":{"year":-5,"month":2,"day":29,"hour":1,"minute":2,"second":3,"nanosecond":0},"error":null})");
  EXPECT_EQ(write_date_parse_result(TemporalParseResult::ambiguous("ambiguous_month_name")),
            R"({"state":"ambiguous","value":null,"error":"ambiguous_month_name"})");
}

TEST(DateParse, StrictTextReasons) {
  // "Incomplete" marks text that more typing could finish, "invalid" text that it could not. The
  // lengths differ by field: a three-digit day is too long, while a year may have five digits and
  // then fails as a date, and only the sixth makes it too long. The marks U+200E, U+200F and
  // U+061C are skipped wherever these rows place them, but embeddings and isolates such as U+202B
  // and U+2066 are refused. Month names belong to the length of the profile, so "Nov" is unknown
  // to the long form.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"de", "m", "23.11.1987", "valid 1987-11-23"},
      {"de", "m", "23.11.", "incomplete missing_date_field"},
      {"de", "m", "23.11", "incomplete unfinished_date_separator"},
      {"de", "m", "23/11/1987", "invalid wrong_date_separator"},
      {"de", "m", "123.11.1987", "invalid date_field_too_long"},
      {"de", "m", "23.11.1987x", "invalid trailing_temporal_input"},
      {"de", "m", "", "incomplete missing_date_field"},
      {"de", "m", " 23.11.1987", "invalid foreign_or_invalid_digit"},
      {"de", "m", "23.\u200f11.\u200e1987\u061c", "valid 1987-11-23"},
      {"de", "m", "23.11.1987\u202b", "invalid bidi_control"},
      {"de", "m", "\u202b23.11.1987", "invalid bidi_control"},
      {"de", "m", "23.11.\u2066", "invalid bidi_control"},
      {"de", "m", "29.02.2024", "valid 2024-02-29"},
      {"de", "m", "29.02.2023", "invalid invalid_date"},
      {"de", "m", "31.04.2024", "invalid invalid_date"},
      {"de", "m", "00.04.2024", "invalid invalid_date"},
      {"de", "m", "01.13.2024", "invalid invalid_date"},
      {"de", "m", "01.04.12345", "invalid invalid_date"},
      {"de", "m", "01.04.123456", "invalid date_field_too_long"},
      {"de", "m", "01.04.0000", "invalid date_out_of_range"},
      {"de", "m", "01.04.99", "incomplete year_requires_four_digits"},
      {"de", "m", "01.04.9", "incomplete year_requires_four_digits"},
      {"de", "m", "01.04.999", "incomplete year_requires_four_digits"},
      {"de", "m", "1.4.2024", "valid 2024-04-01"},
      // Digits are the locale's own: ASCII digits in Arabic are refused.
      {"ar", "s", "23/11/1987", "invalid foreign_or_invalid_digit"},
      {"ar", "s", "٢٣/١١/١٩٨٧", "valid 1987-11-23"},
      {"ar", "s", "٢٣\u200f/١١\u200f/١٩٨٧", "valid 1987-11-23"},
      {"fa", "s", "۱۳۶۶/۹/۲", "valid 1987-11-23"},
      {"en", "s", "11/23/87", "incomplete year_requires_four_digits"},
      {"en", "m", "Nov 23, 1987", "valid 1987-11-23"},
      {"en", "m", "No 23, 1987", "invalid unknown_month_name"},
      {"en", "m", "", "incomplete missing_month_name"},
      {"en", "m", "Nov 23", "incomplete unfinished_date_separator"},
      {"en", "l", "November 23, 1987", "valid 1987-11-23"},
      {"en", "l", "Nov 23, 1987", "invalid unknown_month_name"},
      {"ja", "l", "1987年11月23日", "valid 1987-11-23"},
  };
  // The input is printed on failure because many rows share a locale and profile and could not be
  // told apart otherwise.
  for (const auto& [locale, profile, input, want] : cases) EXPECT_EQ(date(locale, profile, input), want) << input;
}

TEST(DateParse, TwoDigitYearWindow) {
  // A window starting in 1950 covers 1950 to 2049, so 49 becomes 2049 and 50 becomes 1950. In the
  // Thai rows 92 is 2592 BE, which is 2592 - 543 = 2049. For 93 the year 2593 BE would be 2050,
  // outside the window, so it is 2493 BE or 1950. Four digits bypass the window.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"de", "s50", "23.11.49", "valid 2049-11-23"},
      {"de", "s50", "23.11.50", "valid 1950-11-23"},
      {"de", "s50", "23.11.00", "valid 2000-11-23"},
      {"de", "s2000", "23.11.99", "valid 2099-11-23"},
      {"de", "s2000", "23.11.00", "valid 2000-11-23"},
      {"de", "s50", "23.11.1987", "valid 1987-11-23"},
      {"de", "s", "23.11.87", "incomplete year_requires_four_digits"},
      // The window is one of ISO years: in the Buddhist calendar 30 is
      // 2530 BE (1987), not 2030 BE (1487).
      {"th", "s50", "23/11/30", "valid 1987-11-23"},
      {"th", "s50", "23/11/92", "valid 2049-11-23"},
      {"th", "s50", "23/11/93", "valid 1950-11-23"},
  };
  for (const auto& [locale, profile, input, want] : cases) EXPECT_EQ(date(locale, profile, input), want) << input;
  // Segments resolve two-digit years through the same window: 30 is 2530 BE, or 1987.
  EXPECT_EQ(date_seg("th", "seg50", "30", "11", "23"), "valid 1987-11-23");
}

TEST(DateParse, Segments) {
  // The Thai years are Buddhist: 2567 is 2024, a leap year, and 2566 is 2023, so 29 February
  // exists only in the first. An empty month has its own reason where the locale writes names,
  // missing_month_name instead of missing_date_field. "Novem" matches no name, while "Novemberx"
  // matches one and leaves a rest, hence the two different reasons.
  const std::tuple<const char*, const char*, const char*, const char*, const char*, const char*> cases[] = {
      {"th", "seg", "2567", "2", "29", "valid 2024-02-29"},
      {"th", "seg", "2566", "2", "29", "invalid invalid_date"},
      {"de", "seg", "1987", "11", "23", "valid 1987-11-23"},
      {"de", "seg", "1987", "", "23", "incomplete missing_date_field"},
      {"de", "seg", "1987", "1x", "23", "invalid foreign_or_invalid_digit"},
      {"de", "seg", "1987", "11", "123", "invalid date_field_too_long"},
      {"de", "seg", "\u202a1987", "11", "23", "invalid bidi_control"},
      {"de", "seg", "\u200e1987", "11\u200f", "23", "valid 1987-11-23"},
      {"de", "seg", "87", "11", "23", "incomplete year_requires_four_digits"},
      // Month names, and month digits where the locale writes names.
      {"en", "segl", "1987", "November", "23", "valid 1987-11-23"},
      {"en", "segl", "1987", "11", "23", "valid 1987-11-23"},
      {"en", "segl", "1987", "Novem", "23", "invalid unknown_month_name"},
      {"en", "segl", "1987", "Novemberx", "23", "invalid trailing_month_input"},
      {"en", "segl", "1987", "", "23", "incomplete missing_month_name"},
      {"en", "segl", "1987", "\u202eNovember", "23", "invalid bidi_control"},
      {"en", "seg", "1987", "Nov", "23", "valid 1987-11-23"},
  };
  for (const auto& [locale, profile, y, m, d, want] : cases) EXPECT_EQ(date_seg(locale, profile, y, m, d), want);
}

TEST(DateParse, ProfileChecks) {
  // The field set is checked before the input mode, as "monthnoinput" shows. A profile without an
  // input half and one with the other mode share an error code but not a message, so a caller can
  // tell from the text which mode was wanted.
  const std::pair<std::string, std::string> cases[] = {
      {date("en", "x", "1"), "I18N_FORMAT_PROFILE_UNKNOWN: unknown date format profile \"x\""},
      {date("en", "month", "1"),
       "I18N_DATE_INPUT_FIELDS: date format profile \"month\" must use year_month_day fields for input"},
      {date("en", "monthnoinput", "1"),
       "I18N_DATE_INPUT_FIELDS: date format profile \"monthnoinput\" must use year_month_day fields for input"},
      {date("en", "noinput", "1"), "I18N_DATE_INPUT_MODE: date format profile \"noinput\" does not declare an input mode"},
      {date("en", "seg", "1"), "I18N_DATE_INPUT_MODE: date format profile \"seg\" does not declare strict_text input"},
      {date_seg("en", "s", "1", "2", "3"),
       "I18N_DATE_INPUT_MODE: date format profile \"s\" does not declare segments input"},
      {date("e n", "s", "1"), "I18N_FORMAT_LOCALE: invalid format locale \"e n\": The given language subtag is invalid"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(DateParse, RefusedCalendars) {
  // The second member is the calendar's name as the message prints it, which need not resemble the
  // tag: "islamic" is reported as HijriSimulatedMecca.
  const std::pair<const char*, const char*> cases[] = {
      {"ja-u-ca-japanese", "Japanese"}, {"zh-u-ca-chinese", "Chinese"},       {"ko-u-ca-dangi", "Dangi"},
      {"he-u-ca-hebrew", "Hebrew"},     {"ar-u-ca-islamic", "HijriSimulatedMecca"}, {"zh-TW-u-ca-roc", "Roc"},
  };
  for (const auto& [locale, name] : cases) {
    // The input "1" would be incomplete or wrong in these layouts, yet the calendar is what gets
    // reported, so the refusal does not depend on the text.
    EXPECT_EQ(date(locale, "m", "1"), std::string("I18N_DATE_INPUT_CALENDAR: date profile \"m\" needs explicit era or "
                                                  "leap-month fields for calendar ") +
                                          name);
  }
  // Date-time profiles are refused with the same words.
  ProfileMap<DateTimeProfile> dt{
      {"p", {DateLength::Medium, TimeZoneNameStyle::None, DateTimeInputProfile{TemporalInputMode::StrictText, {}}}}};
  // Empty text would otherwise give an incomplete result; the calendar error shows that the
  // refusal comes before any reading.
  EXPECT_EQ(summary(parse_datetime_with_profile(dt, "ja-u-ca-japanese", "p", "")),
            "I18N_DATE_INPUT_CALENDAR: date profile \"p\" needs explicit era or leap-month fields for calendar Japanese");
  // Accepted calendars read their own dates.
  EXPECT_EQ(date_seg("ar-SA", "seg", "١٤٠٨", "٤", "١"), "valid 1987-11-23");
  EXPECT_EQ(date_seg("fa", "seg", "۱۳۶۶", "۹", "۲"), "valid 1987-11-23");
  // The Coptic year has a thirteenth month of five or six days, so month 13 must be accepted and
  // its length checked by the calendar: day 5 is read and day 7 is refused. A fixed limit of 12
  // months would break this.
  EXPECT_EQ(date_seg("en-u-ca-coptic", "seg", "1704", "3", "13"), "valid 1987-11-23");
  EXPECT_EQ(date_seg("en-u-ca-coptic", "seg", "1704", "13", "5"), "valid 1988-09-10");
  EXPECT_EQ(date_seg("en-u-ca-coptic", "seg", "1704", "13", "7"), "invalid invalid_date");
}

ProfileMap<TimeProfile> time_profiles() {
  using M = TemporalInputMode;
  // "s" and "m" differ in whether the layout has a second, and so do "seg" and "segm". The segment
  // tests depend on that difference.
  return {{"s", {TimeLength::Short, TimeInputProfile{M::StrictText}}},
          {"m", {TimeLength::Medium, TimeInputProfile{M::StrictText}}},
          {"l", {TimeLength::Long, TimeInputProfile{M::StrictText}}},
          {"seg", {TimeLength::Short, TimeInputProfile{M::Segments}}},
          {"segm", {TimeLength::Medium, TimeInputProfile{M::Segments}}},
          {"noinput", {TimeLength::Short, std::nullopt}}};
}

std::string time(std::string_view locale, std::string_view profile, std::string_view input) {
  return summary(parse_time_with_profile(time_profiles(), locale, profile, input));
}
// The second and the day period are optional in two ways: nullopt means the form has no such
// segment, an empty string that it has one and nothing was typed. The parser gives different
// reasons for the two.
std::string time_seg(std::string_view locale, std::string_view profile, std::string_view h, std::string_view m,
                     std::optional<std::string_view> s, std::optional<std::string_view> p) {
  return summary(parse_time_segments_with_profile(time_profiles(), locale, profile, h, m, s, p));
}

TEST(TimeParse, StrictText) {
  // With a day period the hour runs from 1 to 12 and 12 counts as 0 before the afternoon adds 12:
  // 12 AM is 0, 12 PM is 12 and 1 PM is 13. Hours 0 and 13 then get hour_out_of_range, while a
  // 24-hour layout reports time_field_out_of_range. Second 60 is refused here although the
  // formatter accepts it. A layout without seconds yields second 0. The separators must match
  // exactly, so a plain space does not stand in for U+202F.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"de", "s", "13:05", "valid 13:05:00"},
      {"de", "m", "13:05:09", "valid 13:05:09"},
      {"de", "l", "13:05:09", "valid 13:05:09"},  // the long time has no zone to type
      {"de", "s", "24:00", "invalid time_field_out_of_range"},
      {"de", "s", "23:60", "invalid time_field_out_of_range"},
      {"de", "m", "23:59:60", "invalid time_field_out_of_range"},
      {"de", "s", "13:", "incomplete missing_date_field"},
      {"de", "s", "13:05:09", "invalid trailing_temporal_input"},
      {"en", "s", "1:05\u202fPM", "valid 13:05:00"},
      {"en", "s", "12:05\u202fAM", "valid 00:05:00"},
      {"en", "s", "12:05\u202fPM", "valid 12:05:00"},
      {"en", "s", "13:05\u202fPM", "invalid hour_out_of_range"},
      {"en", "s", "0:05\u202fAM", "invalid hour_out_of_range"},
      {"en", "s", "1:05", "incomplete unfinished_date_separator"},
      {"en", "s", "1:05\u202f", "incomplete missing_day_period"},
      {"en", "s", "1:05\u202fXM", "invalid unknown_day_period"},
      {"en", "s", "1:05 PM", "invalid wrong_date_separator"},
      {"en", "m", "1:05:09\u202fPM", "valid 13:05:09"},
      {"ko", "s", "오후 1:05", "valid 13:05:00"},
      {"ko", "s", "오전 12:05", "valid 00:05:00"},
  };
  for (const auto& [locale, profile, input, want] : cases) EXPECT_EQ(time(locale, profile, input), want) << input;
}

TEST(TimeParse, Segments) {
  using std::nullopt;
  // Where the layout has no second or day period, nullopt and an empty string are both accepted
  // and only typed text is unexpected. Where it has a second, nullopt gives missing_second but an
  // empty string missing_date_field. For a day period both give missing_day_period. In the zh-Hant
  // rows the period decides the half of the day: 11 with 晚上 is 23 and 12 with 凌晨 is 0, while 12:30
  // with 中午 stays 12:30.
  const std::tuple<const char*, const char*, const char*, const char*, std::optional<std::string_view>,
                   std::optional<std::string_view>, const char*>
      cases[] = {
          {"de", "seg", "13", "05", nullopt, nullopt, "valid 13:05:00"},
          {"de", "seg", "13", "05", "", "", "valid 13:05:00"},
          {"de", "seg", "13", "05", "30", nullopt, "invalid unexpected_second"},
          {"de", "seg", "13", "05", nullopt, "PM", "invalid unexpected_day_period"},
          {"de", "segm", "13", "05", nullopt, nullopt, "incomplete missing_second"},
          {"de", "segm", "13", "05", "", nullopt, "incomplete missing_date_field"},
          {"de", "segm", "13", "05", "09", nullopt, "valid 13:05:09"},
          {"de", "seg", "", "05", nullopt, nullopt, "incomplete missing_date_field"},
          {"de", "seg", "1a", "05", nullopt, nullopt, "invalid foreign_or_invalid_digit"},
          {"en", "seg", "12", "00", nullopt, "AM", "valid 00:00:00"},
          {"en", "seg", "12", "00", nullopt, "PM", "valid 12:00:00"},
          {"en", "seg", "1", "00", nullopt, "PM", "valid 13:00:00"},
          {"en", "seg", "13", "00", nullopt, "PM", "invalid hour_out_of_range"},
          {"en", "seg", "0", "00", nullopt, "AM", "invalid hour_out_of_range"},
          {"en", "seg", "1", "00", nullopt, nullopt, "incomplete missing_day_period"},
          {"en", "seg", "1", "00", nullopt, "", "incomplete missing_day_period"},
          {"en", "seg", "1", "00", nullopt, "PMx", "invalid trailing_day_period_input"},
          {"en", "seg", "1", "00", nullopt, "\u2067PM", "invalid bidi_control"},
          {"en", "seg", "1", "00", nullopt, "P", "invalid unknown_day_period"},
          // Flexible day periods (zh-Hant writes Bh:mm): every period the
          // locale writes is read, at the hours it writes it for.
          {"zh-Hant", "seg", "9", "30", nullopt, "上午", "valid 09:30:00"},
          {"zh-Hant", "seg", "3", "00", nullopt, "下午", "valid 15:00:00"},
          {"zh-Hant", "seg", "11", "00", nullopt, "晚上", "valid 23:00:00"},
          {"zh-Hant", "seg", "2", "00", nullopt, "凌晨", "valid 02:00:00"},
          {"zh-Hant", "seg", "12", "30", nullopt, "中午", "valid 12:30:00"},
          {"zh-Hant", "seg", "12", "00", nullopt, "凌晨", "valid 00:00:00"},
          {"zh-Hant", "seg", "6", "00", nullopt, "清晨", "valid 06:00:00"},
          {"zh-Hant", "seg", "3", "00", nullopt, "上午", "valid 03:00:00"},
          {"zh-Hant", "seg", "7", "00", nullopt, "晚上", "valid 19:00:00"},
          {"zh-Hant", "seg", "13", "00", nullopt, "下午", "invalid hour_out_of_range"},
          {"zh-Hant", "seg", "1", "00", nullopt, "早上", "invalid unknown_day_period"},
      };
  for (const auto& [locale, profile, h, m, s, p, want] : cases) EXPECT_EQ(time_seg(locale, profile, h, m, s, p), want);
}

TEST(TimeParse, ProfileChecks) {
  // The code tells the two failures apart: I18N_TIME_INPUT_MODE when no mode is declared,
  // I18N_TEMPORAL_INPUT_MODE when the other mode is. Both come back for empty text, so the profile
  // is checked before the input is read.
  EXPECT_EQ(time("en", "noinput", ""), "I18N_TIME_INPUT_MODE: time format profile \"noinput\" does not declare an input mode");
  EXPECT_EQ(time("en", "seg", ""), "I18N_TEMPORAL_INPUT_MODE: time format profile \"seg\" does not declare strict_text input");
  EXPECT_EQ(time_seg("en", "s", "1", "2", std::nullopt, std::nullopt),
            "I18N_TEMPORAL_INPUT_MODE: time format profile \"s\" does not declare segments input");
  // A day period that touches the hour leaves nothing to tell them apart in
  // one text: such a locale is read in segments only.
  EXPECT_EQ(time("zh-Hant", "s", "上午9:30"),
            "I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"s\" has no visible separator between fields");
  // A time of Japanese-calendar locales is read: only dates need eras.
  EXPECT_EQ(time("ja-u-ca-japanese", "s", "13:05"), "valid 13:05:00");
}

ProfileMap<DateTimeProfile> datetime_profiles() {
  using M = TemporalInputMode;
  // "m" and "l" ask for a long zone name, yet the texts read with them below carry none: the zone
  // style does not change what has to be typed. "s50" has no seconds in its layout and is the one
  // profile with a year window.
  return {{"m", {DateLength::Medium, TimeZoneNameStyle::Long, DateTimeInputProfile{M::StrictText, {}}}},
          {"s50", {DateLength::Short, TimeZoneNameStyle::None, DateTimeInputProfile{M::StrictText, 1950}}},
          {"l", {DateLength::Long, TimeZoneNameStyle::Long, DateTimeInputProfile{M::StrictText, {}}}},
          {"seg", {DateLength::Medium, TimeZoneNameStyle::None, DateTimeInputProfile{M::Segments, {}}}},
          {"noinput", {DateLength::Medium, TimeZoneNameStyle::None, std::nullopt}}};
}

TEST(DateTimeParse, StrictTextAndSegments) {
  auto strict = [](std::string_view locale, std::string_view profile, std::string_view input) {
    return summary(parse_datetime_with_profile(datetime_profiles(), locale, profile, input));
  };
  // The segments are given by position: year, month, day, hour, minute, second and day period. The
  // last one is nullopt for German, which has none.
  auto seg = [](std::string_view locale, DateTimeSegments s) {
    return summary(parse_datetime_segments_with_profile(datetime_profiles(), locale, "seg", s));
  };
  EXPECT_EQ(strict("de", "m", "23.11.1987, 13:47:59"), "valid 1987-11-23 13:47:59");
  // The word between date and time is part of the learnt separator, so the long German form needs
  // " um " where the medium one needs a comma and a space.
  EXPECT_EQ(strict("de", "l", "23. November 1987 um 13:47:59"), "valid 1987-11-23 13:47:59");
  // Both short forms are at work: 87 falls in the window from 1950 and becomes 1987, and the
  // missing second is read as 0.
  EXPECT_EQ(strict("de", "s50", "23.11.87, 13:47"), "valid 1987-11-23 13:47:00");
  EXPECT_EQ(strict("en", "m", "Nov 23, 1987, 1:47:59\u202fPM"), "valid 1987-11-23 13:47:59");
  // The date's problem is reported before the time's.
  EXPECT_EQ(strict("de", "m", "23.11.87, 25:47:59"), "incomplete year_requires_four_digits");
  // The same bad hour as above, now with a full year: once the date is in order, the time's reason
  // comes through.
  EXPECT_EQ(strict("de", "m", "23.11.1987, 25:47:59"), "invalid time_field_out_of_range");
  EXPECT_EQ(seg("de", {"1987", "11", "23", "13", "47", "59", std::nullopt}), "valid 1987-11-23 13:47:59");
  EXPECT_EQ(seg("de", {"1987", "1x", "23", "1x", "47", "59", std::nullopt}), "invalid foreign_or_invalid_digit");
  // Month 13 and hour 25 are both wrong and the date's reason wins, as in strict text. The next
  // line corrects the month to bring out the hour's.
  EXPECT_EQ(seg("de", {"1987", "13", "23", "25", "47", "59", std::nullopt}), "invalid invalid_date");
  EXPECT_EQ(seg("de", {"1987", "11", "23", "25", "47", "59", std::nullopt}), "invalid time_field_out_of_range");
  EXPECT_EQ(seg("en", {"1987", "Nov", "23", "1", "47", "59", "PM"}), "valid 1987-11-23 13:47:59");
  EXPECT_EQ(summary(parse_datetime_with_profile(datetime_profiles(), "de", "noinput", "")),
            "I18N_DATETIME_INPUT_MODE: datetime format profile \"noinput\" does not declare an input mode");
  EXPECT_EQ(summary(parse_datetime_with_profile(datetime_profiles(), "de", "seg", "")),
            "I18N_TEMPORAL_INPUT_MODE: datetime format profile \"seg\" does not declare strict_text input");
}

// A cache gives what fresh parsers give, for every outcome and error, and
// keeps nothing that belongs to one profile (names in messages).
TEST(TemporalParseCache, SameResultsAsFresh) {
  // Three entries are too few for the locales and lengths below, so parsers are dropped and
  // rebuilt while the rounds go on.
  TemporalCache cache(3);
  // The two profiles are equal except for their names, so they can share what is cached. Their
  // refusal quotes the name, which must therefore be filled in for each call.
  ProfileMap<TimeProfile> zh{{"a", {TimeLength::Short, TimeInputProfile{TemporalInputMode::StrictText}}},
                             {"b", {TimeLength::Short, TimeInputProfile{TemporalInputMode::StrictText}}}};
  for (int round = 0; round < 3; ++round) {
    // The last two locales fail on purpose, one for its calendar and one for its tag, so that
    // errors are asked for repeatedly as well as layouts.
    for (const char* locale : {"de", "en", "th", "ar", "ja-u-ca-japanese", "e n"}) {
      for (const char* profile : {"m", "s50", "l"}) {
        for (const char* input : {"23.11.1987", "Nov 23, 1987", "23/11/30", "٢٣/١١/١٩٨٧", ""}) {
          EXPECT_EQ(summary(parse_date_with_profile(date_profiles(), locale, profile, input, &cache)),
                    date(locale, profile, input));
        }
      }
      // "seg" has the same medium length as "m" above, so one cached layout may serve both while
      // the input mode still has to come from the profile.
      EXPECT_EQ(summary(parse_date_segments_with_profile(date_profiles(), locale, "seg", "2567", "2", "29", &cache)),
                date_seg(locale, "seg", "2567", "2", "29"));
    }
    for (const char* profile : {"a", "b"}) {
      // Compares with the text spelled out here and not with a fresh call, so a message that
      // quotes the other profile's name shows at once.
      EXPECT_EQ(summary(parse_time_with_profile(zh, "zh-Hant", profile, "上午9:30", &cache)),
                std::string("I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"") + profile +
                    "\" has no visible separator between fields");
    }
  }
  EXPECT_LE(cache.parsers.size(), 3u);
}

TEST(TemporalLayout, LearntFromTheSample) {
  auto data = temporal_parser_data(TemporalKind::Date, DateLength::Medium, "de", "p");
  ASSERT_TRUE(data.ok());
  const TemporalInputLayout& de = (*data)->layout;
  EXPECT_EQ(de.field_order, (std::vector{TemporalField::Day, TemporalField::Month, TemporalField::Year}));
  // There is one separator more than there are fields: the text before the first, between each
  // two, and after the last. For three fields that makes four, with empty ends when the date
  // starts and ends with a digit.
  EXPECT_EQ(de.separators, (std::vector<std::string>{"", ".", ".", ""}));
  // A layout has month digits or month names; when the month is numeric the list of names stays
  // empty.
  EXPECT_TRUE(de.month_numeric);
  EXPECT_TRUE(de.month_names.empty());

  auto en = temporal_parser_data(TemporalKind::Date, DateLength::Long, "en", "p");
  ASSERT_TRUE(en.ok());
  EXPECT_FALSE((*en)->layout.month_numeric);
  ASSERT_EQ((*en)->layout.month_names.size(), 12u);
  // April comes first, not January, so the position in the list is not the month. The number has
  // to be taken from the entry's own months, a list because one text can stand for more than one
  // month, the case reported as ambiguous_month_name.
  EXPECT_EQ((*en)->layout.month_names[0].text, "April");
  EXPECT_EQ((*en)->layout.month_names[0].months, std::vector<std::uint8_t>{4});

  // An era shown in the sample stays inside its separator.
  auto sa = temporal_parser_data(TemporalKind::Date, DateLength::Medium, "ar-SA", "p");
  ASSERT_TRUE(sa.ok());
  // The era follows the last field, so it lands in the trailing separator together with the space
  // before it.
  EXPECT_EQ((*sa)->layout.separators.back(), " هـ");

  // Plain am/pm: the morning text first, then the afternoon one.
  auto t = temporal_parser_data(TemporalKind::Time, DateLength::Short, "en", "p");
  ASSERT_TRUE(t.ok());
  ASSERT_EQ((*t)->layout.day_periods.size(), 2u);
  EXPECT_EQ((*t)->layout.day_periods[0].text, "AM");
  // The flag, not the text or the position, says which half of the day a period belongs to.
  EXPECT_FALSE((*t)->layout.day_periods[0].afternoon);
  EXPECT_EQ((*t)->layout.day_periods[1].text, "PM");
  EXPECT_TRUE((*t)->layout.day_periods[1].afternoon);
}

TEST(TemporalLayout, DerivationRefusals) {
  // Plain ASCII digits are set by hand, so the rows below depend only on the text and parts they
  // give and not on any locale's data.
  InputSymbols ascii;
  for (std::size_t i = 0; i < 10; ++i) ascii.digits[i] = U'0' + static_cast<char32_t>(i);
  ascii.contiguous_digits = ascii.ascii_digits = true;
  // Each case is a text with its parts as begin, end and field name. The offsets count UTF-8 bytes
  // and the end is exclusive: in "23.11" the day is 0 to 2 and the month 3 to 5.
  auto derive = [&](FormattedTemporal f) {
    auto r = derive_temporal_input_layout(f, ascii, "p");
    return r.ok() ? std::string("ok") : r.error().code + ": " + r.error().message;
  };
  EXPECT_EQ(derive({"Mon 23", {{0, 3, "weekday"}, {4, 6, "day"}}}),
            "I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"p\" needs the unsupported field \"weekday\"");
  // An era is not an error by itself, unlike the weekday above; it is passed over, and what fails
  // is that no field is left to type.
  EXPECT_EQ(derive({"AD", {{0, 2, "era"}}}), "I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"p\" resolved no editable fields");
  EXPECT_EQ(derive({"2311", {{0, 2, "day"}, {2, 4, "month"}}}),
            "I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"p\" has no visible separator between fields");
  // U+200F takes three bytes, which is why the month starts at 5. The mark is invisible and
  // skipped on input, so it does not count as a separator.
  EXPECT_EQ(derive({"23\u200f11", {{0, 2, "day"}, {5, 7, "month"}}}),
            "I18N_TEMPORAL_INPUT_UNSUPPORTED: temporal profile \"p\" has no visible separator between fields");
  // The day ends at 3 and the month starts at 2, so the parts share a byte.
  EXPECT_EQ(derive({"23.11", {{0, 3, "day"}, {2, 5, "month"}}}),
            "I18N_TEMPORAL_INPUT_DATA: temporal profile \"p\" returned overlapping or invalid parts");
  // Parts need not come in the order of the text; the same pair without an overlap is accepted
  // with the month listed first.
  EXPECT_EQ(derive({"23.11", {{3, 5, "month"}, {0, 2, "day"}}}), "ok");
}

// The fields of a read-back sample: the date 1987-11-23 (the 22nd for the
// morning sample of a date, which is 12 hours earlier), 13:47:59 or 01:47:59.
void expect_sample(const TemporalParserData& d, TemporalKind kind, const ParsedFields& fields, bool morning,
                   const std::string& what) {
  // The window start of 1950 is passed because many short dates write two digits; 87 then resolves
  // to 1987 in the calendar of the layout.
  if (kind != TemporalKind::Time) {
    TemporalParseResult v = validate_date_fields(fields, 1950, *d.calendar);
    // A failed ASSERT leaves only this helper, so the caller goes on with its next check and the
    // text in what is needed to find the locale.
    ASSERT_TRUE(v.valid()) << what << " " << v.error;
    EXPECT_EQ(v.value.year, 1987) << what;
    EXPECT_EQ(v.value.month, 11) << what;
    // The date sample lies before noon, so 12 hours less falls on the 22nd. A date-time sample is
    // 13:47:59, and 12 hours less is 01:47:59 on the same day.
    EXPECT_EQ(v.value.day, morning && kind == TemporalKind::Date ? 22 : 23) << what;
  }
  if (kind != TemporalKind::Date) {
    TemporalParseResult v = validate_time_fields(fields);
    ASSERT_TRUE(v.valid()) << what << " " << v.error;
    EXPECT_EQ(v.value.hour, morning ? 1 : 13) << what;
    EXPECT_EQ(v.value.minute, 47) << what;
    // Short times have no second and read as 0, so 59 is expected only where the layout has the
    // field.
    if (d.layout.has(TemporalField::Second)) {
      EXPECT_EQ(v.value.second, 59) << what;
    }
  }
}

// Over every locale ICU 72 has, at every length: the layout learnt from the
// formatter reads back the sample it was learnt from, and the sample 12 hours
// earlier, as strict text (unless its fields touch) and as segments (the
// texts of its parts), unless the locale's calendar is refused.
TEST(TemporalLayout, EveryLocaleReadsBackItsSample) {
  std::int32_t count = 0;
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  // A missing or cut-down ICU data file would leave few locales and make the loop below pass
  // without proving much.
  ASSERT_GT(count, 500);
  TemporalCache cache(8);
  int checked = 0, refused = 0, touching = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = locales[i].toLanguageTag<std::string>(status);
    for (TemporalKind kind : {TemporalKind::Date, TemporalKind::Time, TemporalKind::DateTime}) {
      for (DateLength length : {DateLength::Short, DateLength::Medium, DateLength::Long}) {
        auto data = temporal_parser_data(kind, length, tag, "p", &cache);
        if (!data.ok()) {
          // A refused calendar is the one failure allowed here. Any other code means that a layout
          // could not be learnt for a locale.
          EXPECT_EQ(data.error().code, "I18N_DATE_INPUT_CALENDAR") << tag << ": " << data.error().message;
          ++refused;
          continue;
        }
        const TemporalParserData& d = **data;
        // Adds a bool, so this counts layouts, not fields.
        touching += d.layout.touching_fields;
        for (bool morning : {false, true}) {
          // Twelve hours are 43200000 milliseconds. The second sample makes the morning day period
          // appear, where the first shows only the afternoon one.
          auto formatted = d.formatter.format_parts(layout_sample(kind) - (morning ? 12 * 3600000.0 : 0.0));
          ASSERT_TRUE(formatted.ok());
          const std::string what = tag + " " + formatted->text;
          if (!d.layout.touching_fields) {
            ParsedFields fields;
            TemporalParseResult r = lex_temporal_input(d.layout, d.digits, formatted->text, fields);
            ASSERT_TRUE(r.valid()) << what << " " << r.error;
            expect_sample(d, kind, fields, morning, what + " (strict)");
          }
          auto part = [&](std::string_view field) { return temporal_part_text(*formatted, field).value_or(""); };
          // A new set of fields, so that nothing left by the strict reading can hide a field the
          // segments fail to fill.
          ParsedFields fields;
          TemporalParseResult r;
          // For a time this step is skipped and r keeps its default state, which has to count as
          // valid for the time segments below to run.
          if (kind != TemporalKind::Time) {
            r = parse_date_segments(d.layout, d.digits, part("year"), part("month"), part("day"), fields);
          }
          if (r.valid() && kind != TemporalKind::Date) {
            // These two stay optional and are not replaced by an empty string, because the parser
            // treats an absent segment and an empty one differently.
            std::optional<std::string> second = temporal_part_text(*formatted, "second");
            std::optional<std::string> period = temporal_part_text(*formatted, "dayPeriod");
            r = parse_time_segments(d.layout, d.digits, part("hour"), part("minute"), second, period, fields);
          }
          ASSERT_TRUE(r.valid()) << what << " (segments) " << r.error;
          expect_sample(d, kind, fields, morning, what + " (segments)");
        }
        ++checked;
      }
    }
  }
  // Each locale gives up to 3 kinds * 3 lengths = 9 layouts, so the bound needs at least 556
  // locales. The next line keeps refusals below a tenth of the layouts read, so a check that
  // refused too many calendars would fail here.
  EXPECT_GT(checked, 5000);
  EXPECT_LT(refused, checked / 10);
  std::printf("%d layouts read back, %d with touching fields; %d refused for their calendar\n", checked, touching,
              refused);
}

}  // namespace
}  // namespace zelvo::i18n
