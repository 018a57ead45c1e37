/*
 * Reads typed dates and times back into ISO values and writes the outcome as JSON. Each entry
 * point checks the profile's input mode, fetches parser data (from the caller's cache if it has
 * one), turns the input into ASCII digit fields and a day-period pointer, and then validates those
 * fields. The fields must lex as valid before they are validated, since validation trusts nothing
 * but their digits and ranges. Problems with a profile, a locale or its data come back as an
 * Error, while bad input is a successful call whose JSON carries a null value. Dates pass through
 * ParserCalendar, which turns a year, month and day of the locale's calendar into an ISO date.
 */
#include "locale_format/temporal_parse.h"

#include <unicode/calendar.h>

#include <algorithm>
#include <cmath>

#include "common/quoted.h"
#include "common/utf8.h"
#include "json/writer.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {

// ----- the calendar of a date parser -----

ParserCalendar::ParserCalendar(const TemporalFormatter& formatter) : cal_(formatter.calendar()) {
  const std::string_view type = formatter.calendar_type();
  // An offset of -1 sends to_iso to the ICU calendar. The other values allow plain arithmetic: the
  // Buddhist year 2567 less 543 is the ISO year 2024.
  gregorian_offset_ = type == "gregorian" || type == "iso8601" ? 0 : type == "buddhist" ? 543 : -1;
  extended_year_ = gregorian_offset_ == 0;
  // A lenient ICU calendar would roll day 32 into the next month. With leniency off, getTime
  // reports an error that to_iso turns into "no such date".
  cal_->setLenient(false);
  UErrorCode status = U_ZERO_ERROR;
  cal_->setTime(layout_sample(TemporalKind::Date), status);
  // Typed years carry no era, so they are counted in the era that holds the sample date of 1987.
  era_ = cal_->get(UCAL_ERA, status);
  if (U_FAILURE(status)) era_ = 0;
}
ParserCalendar::~ParserCalendar() = default;

std::optional<IsoDate> ParserCalendar::to_iso(std::int32_t year, std::int32_t month, std::int32_t day) const {
  if (gregorian_offset_ >= 0) {
    // The proleptic Gregorian calendar, or the Buddhist one (its years 543
    // ahead): no need to ask the formatter's calendar.
    const std::int32_t iso_year = year - gregorian_offset_;
    // The month is tested first, so days_in_month is only asked about months 1 to 12. The length
    // is that of the ISO year: 29 February 2567 in the Buddhist calendar is accepted because 2024
    // is a leap year.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(iso_year, static_cast<std::uint8_t>(month)))
      return std::nullopt;
    return IsoDate{iso_year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
  }
  // The calendar is reused between calls, so fields of the last date must go first. The method is
  // const yet changes this calendar, so two threads must not call it on one object at the same
  // time.
  cal_->clear();
  if (extended_year_) {
    cal_->set(UCAL_EXTENDED_YEAR, year);
  } else {
    cal_->set(UCAL_ERA, era_);
    cal_->set(UCAL_YEAR, year);
  }
  // ICU numbers months from 0, and the read-back below compares with the same shifted value.
  cal_->set(UCAL_MONTH, month - 1);
  cal_->set(UCAL_DATE, day);
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = cal_->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // The date must read back as given: no field may have been moved.
  const bool same = cal_->get(UCAL_MONTH, status) == month - 1 && cal_->get(UCAL_DATE, status) == day;
  if (U_FAILURE(status) || !same) return std::nullopt;
  // Rounding down matters before 1970: -0.5 days must become day -1, where a plain cast would give
  // day 0.
  return civil_from_days(static_cast<std::int64_t>(std::floor(millis / 86400000.0)));
}

// Gives the calendar's year on 1 January of an ISO year, which is where a two-digit year window
// starts. For 1950 a Buddhist calendar gives 2493; a Gregorian one returns the year unchanged.
std::int32_t ParserCalendar::year_of_iso_new_year(std::int32_t iso_year) const {
  if (extended_year_) return iso_year;
  UErrorCode status = U_ZERO_ERROR;
  cal_->clear();
  cal_->setTime(epoch_millis(iso_year, 1, 1), status);
  std::int32_t year = 0;
  if (extended_year_) {
    year = cal_->get(UCAL_EXTENDED_YEAR, status);
  } else if (cal_->get(UCAL_ERA, status) == era_) {
    year = cal_->get(UCAL_YEAR, status);
  } else {
    year = 1;  // the window starts before the era of today's dates
  }
  // If ICU fails, the ISO number itself serves as the start of the window.
  return U_FAILURE(status) ? iso_year : year;
}

// ----- reading -----

namespace {

using R = TemporalParseResult;

bool has_bidi_control(std::string_view s) { return scan_text_controls(s).bidi_control; }

using Unmarked = UnmarkedText;

// The value 0 to 9 of a locale digit, or -1.
int digit_value(const InputSymbols& d, char32_t c) {
  if (d.contiguous_digits) {
    // The subtraction is unsigned, so a character below the zero digit wraps to a huge number and
    // the single comparison refuses both sides of the range.
    const char32_t v = c - d.digits[0];
    return v < 10 ? static_cast<int>(v) : -1;
  }
  for (int i = 0; i < 10; ++i) {
    if (d.digits[static_cast<std::size_t>(i)] == c) return i;
  }
  return -1;
}

// Reads the longest run of the locale's digits, at most `max` of them, as
// ASCII digits into `out`, and moves `text` past it.
R lex_digit_field(std::string_view& text, std::size_t max, const InputSymbols& digits, std::string& out) {
  // Nothing left to read is incomplete, as more typing can mend it; a wrong character further down
  // is invalid. Time fields report the same codes.
  if (text.empty()) return R::incomplete("missing_date_field");
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const int v = digit_value(digits, utf8::decode(text, next));
    // The first character that is not a digit ends the run and stays in the text, because i moves
    // on only after a digit is accepted.
    if (v < 0) break;
    // A digit beyond the limit is an error and not the start of the next field: with a limit of 2,
    // "123" fails at the 3. The caller's text is left unmoved on failure.
    if (out.size() == max) return R::invalid("date_field_too_long");
    out += static_cast<char>('0' + v);
    i = next;
  }
  if (out.empty()) return R::invalid("foreign_or_invalid_digit");
  text.remove_prefix(i);
  return {};
}

R match_separator(std::string_view& text, std::string_view sep) {
  // An empty separator matches here without consuming anything, which is the usual case before the
  // first and after the last field.
  if (text.substr(0, sep.size()) == sep) {
    text.remove_prefix(sep.size());
    return {};
  }
  // Input that stops inside the separator is unfinished: "." against ". " is incomplete, and so is
  // an empty rest. Any other difference is wrong.
  if (text.size() < sep.size() && sep.substr(0, text.size()) == text) return R::incomplete("unfinished_date_separator");
  return R::invalid("wrong_date_separator");
}

// The longest entry whose text begins `text`.
template <class Entry>
const Entry* longest_prefix(const std::vector<Entry>& entries, std::string_view text) {
  // Every entry is tried, so the order of the list does not matter. With "Mar" and "March" in the
  // list, "March 3" picks "March"; stopping at "Mar" would leave "ch" to fail as a separator.
  // Empty texts are skipped because they would match any input.
  const Entry* best = nullptr;
  for (const Entry& e : entries) {
    if (!e.text.empty() && text.substr(0, e.text.size()) == e.text && (!best || e.text.size() > best->text.size()))
      best = &e;
  }
  return best;
}

R lex_month_name(std::string_view& text, const std::vector<MonthName>& names, std::string& out) {
  const MonthName* m = longest_prefix(names, text);
  // A name must be there in full: a half-typed one is reported as unknown, and only an empty rest
  // is incomplete.
  if (!m) return text.empty() ? R::incomplete("missing_month_name") : R::invalid("unknown_month_name");
  if (m->months.size() > 1) return R::ambiguous("ambiguous_month_name");
  // The month goes out as ASCII digits, so validation treats a name and a typed number alike. An
  // entry without months would give 0, which validate_date_fields refuses.
  out = std::to_string(m->months.empty() ? 0 : m->months[0]);
  text.remove_prefix(m->text.size());
  return {};
}

R lex_day_period(std::string_view& text, const std::vector<DayPeriodText>& periods, const DayPeriodText*& out) {
  const DayPeriodText* p = longest_prefix(periods, text);
  if (!p) return text.empty() ? R::incomplete("missing_day_period") : R::invalid("unknown_day_period");
  // The pointer leads into the layout's own list, so the parser data must outlive the parsed
  // fields.
  out = p;
  text.remove_prefix(p->text.size());
  return {};
}

// The day period has no digit string, hence the null; callers must deal with that field before
// they dereference the result.
std::string* field_text(ParsedFields& f, TemporalField field) {
  switch (field) {
    case TemporalField::Year: return &f.year;
    case TemporalField::Month: return &f.month;
    case TemporalField::Day: return &f.day;
    case TemporalField::Hour: return &f.hour;
    case TemporalField::Minute: return &f.minute;
    case TemporalField::Second: return &f.second;
    case TemporalField::DayPeriod: return nullptr;
  }
  return nullptr;
}

// A segment of digits alone.
R lex_segment_digits(std::string_view segment, std::size_t max, const InputSymbols& digits, std::string& out) {
  const TextControls controls = scan_text_controls(segment);
  // Bidi controls are refused outright, whereas directional marks are dropped before the digits
  // are read.
  if (controls.bidi_control) return R::invalid("bidi_control");
  const Unmarked unmarked(segment, controls.directional_mark);
  std::string_view rest = unmarked.view();
  R r = lex_digit_field(rest, max, digits, out);
  if (!r.valid()) return r;
  // The whole segment must be digits: "12a" reads 12 and then fails on the rest.
  if (!rest.empty()) return R::invalid("foreign_or_invalid_digit");
  return {};
}

}  // namespace

TemporalParseResult lex_temporal_input(const TemporalInputLayout& layout, const InputSymbols& digits,
                                       std::string_view input, ParsedFields& out) {
  const TextControls controls = scan_text_controls(input);
  if (controls.bidi_control) return R::invalid("bidi_control");
  const Unmarked unmarked(input, controls.directional_mark);
  std::string_view rest = unmarked.view();
  R r = match_separator(rest, layout.separators[0]);
  if (!r.valid()) return r;
  // separators[i + 1] is the text after field i, so the list must be one longer than field_order.
  // For "11/23/1987" the loop reads 11, "/", 23, "/", 1987 and then an empty separator.
  for (std::size_t i = 0; i < layout.field_order.size(); ++i) {
    const TemporalField f = layout.field_order[i];
    switch (f) {
      // Five digits are let through here. "12024" is therefore refused later, as an invalid date,
      // and "02024" is read as 2024.
      case TemporalField::Year: r = lex_digit_field(rest, 5, digits, out.year); break;
      case TemporalField::Month:
        r = layout.month_numeric ? lex_digit_field(rest, 2, digits, out.month)
                                 : lex_month_name(rest, layout.month_names, out.month);
        break;
      case TemporalField::DayPeriod: r = lex_day_period(rest, layout.day_periods, out.day_period); break;
      // Only day, hour, minute and second get here, and for these field_text returns a string.
      default: r = lex_digit_field(rest, 2, digits, *field_text(out, f)); break;
    }
    if (!r.valid()) return r;
    r = match_separator(rest, layout.separators[i + 1]);
    if (!r.valid()) return r;
  }
  if (!rest.empty()) return R::invalid("trailing_temporal_input");
  return {};
}

TemporalParseResult parse_date_segments(const TemporalInputLayout& layout, const InputSymbols& digits,
                                        std::string_view year, std::string_view month, std::string_view day,
                                        ParsedFields& out) {
  R r = lex_segment_digits(year, 5, digits, out.year);
  if (!r.valid()) return r;
  // Digits are tried first even where the locale writes month names, so both "11" and the name are
  // accepted. If the name fails too, its error replaces the one from the digits: an empty month
  // then reports missing_month_name.
  r = lex_segment_digits(month, 2, digits, out.month);
  if (!r.valid()) {
    if (layout.month_numeric) return r;
    // Where the locale writes month names, the month may be typed as a name.
    if (has_bidi_control(month)) return R::invalid("bidi_control");
    const std::string unmarked = strip_directional_marks(month);
    std::string_view rest = unmarked;
    r = lex_month_name(rest, layout.month_names, out.month);
    if (!r.valid()) return r;
    if (!rest.empty()) return R::invalid("trailing_month_input");
  }
  return lex_segment_digits(day, 2, digits, out.day);
}

TemporalParseResult parse_time_segments(const TemporalInputLayout& layout, const InputSymbols& digits,
                                        std::string_view hour, std::string_view minute,
                                        std::optional<std::string_view> second,
                                        std::optional<std::string_view> day_period, ParsedFields& out) {
  R r = lex_segment_digits(hour, 2, digits, out.hour);
  if (!r.valid()) return r;
  r = lex_segment_digits(minute, 2, digits, out.minute);
  if (!r.valid()) return r;
  // The layout decides whether a second is wanted. An absent one is then missing_second, while an
  // empty one fails in the digit reader; where the layout has none, an empty text is let pass and
  // any other is refused.
  if (layout.has(TemporalField::Second)) {
    if (!second) return R::incomplete("missing_second");
    r = lex_segment_digits(*second, 2, digits, out.second);
    if (!r.valid()) return r;
  } else if (second && !second->empty()) {
    return R::invalid("unexpected_second");
  }
  // The same rule holds for the day period, which must also match one of the collected texts to
  // its end.
  if (layout.has(TemporalField::DayPeriod)) {
    if (!day_period) return R::incomplete("missing_day_period");
    if (has_bidi_control(*day_period)) return R::invalid("bidi_control");
    const std::string unmarked = strip_directional_marks(*day_period);
    std::string_view rest = unmarked;
    r = lex_day_period(rest, layout.day_periods, out.day_period);
    if (!r.valid()) return r;
    if (!rest.empty()) return R::invalid("trailing_day_period_input");
  } else if (day_period && !day_period->empty()) {
    return R::invalid("unexpected_day_period");
  }
  return {};
}

// ----- validation -----

namespace {

// An unsigned 8-bit decimal: an optional "+", then digits.
std::optional<std::uint8_t> read_u8(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v at 2559 or less, so a long run of digits cannot overflow.
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// A signed 32-bit decimal: an optional sign, then digits.
std::optional<std::int32_t> read_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The bound lets 2147483648 through, since it is valid after a minus sign; the test below
    // refuses it without one. The check in each round keeps the 64-bit value from overflowing.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// The remainder of a negative number is negative in C++, so 100 is added and the remainder taken
// again: -1 gives 99.
std::int32_t mod100(std::int32_t v) { return ((v % 100) + 100) % 100; }

}  // namespace

TemporalParseResult validate_date_fields(const ParsedFields& fields, std::optional<std::int32_t> two_digit_year_start,
                                         const ParserCalendar& calendar) {
  // Year.
  if (fields.year.empty()) return R::incomplete("missing_temporal_field");
  std::int32_t year = 0;
  if (fields.year.size() == 2) {
    if (!two_digit_year_start) return R::incomplete("year_requires_four_digits");
    const auto yy = read_u8(fields.year);
    // "+5" is also two characters long and read_u8 would accept it as 5, so the sign is refused
    // here.
    if (!yy || fields.year[0] == '+') return R::invalid("date_field_out_of_range");
    // The window is S to S + 99 in ISO years: its first year is taken into
    // the calendar's numbering, and the year is the first one of that
    // numbering not before it that ends in the two digits.
    const std::int32_t first = calendar.year_of_iso_new_year(*two_digit_year_start);
    // With a window from 1950, "50" gives 1950 + 0 and "49" gives 1950 + 99 = 2049. In the
    // Buddhist calendar the window starts at 2493, and "67" gives 2493 + 74 = 2567.
    year = first + mod100(*yy - mod100(first));
  } else if (fields.year.size() < 4) {
    // One or three digits are never completed from the window; the year counts as not yet fully
    // typed.
    return R::incomplete("year_requires_four_digits");
  } else {
    const auto y = read_i32(fields.year);
    if (!y) return R::invalid("date_field_out_of_range");
    year = *y;
  }
  // Month and day.
  if (fields.month.empty()) return R::incomplete("missing_temporal_field");
  const auto month = read_u8(fields.month);
  if (!month) return R::invalid("date_field_out_of_range");
  if (fields.day.empty()) return R::incomplete("missing_temporal_field");
  const auto day = read_u8(fields.day);
  if (!day) return R::invalid("date_field_out_of_range");
  // The date in the formatter's calendar, then in the ISO calendar.
  if (year < -9999 || year > 9999 || *month == 0 || *day == 0) return R::invalid("invalid_date");
  const std::optional<IsoDate> iso = calendar.to_iso(year, *month, *day);
  if (!iso) return R::invalid("invalid_date");
  // The earlier limit was on the calendar's own year, this one is on the ISO year. Buddhist 0543
  // passes the first, becomes ISO year 0 and is refused here.
  if (iso->year < 1 || iso->year > 9999) return R::invalid("date_out_of_range");
  R r;
  r.value.year = static_cast<std::int32_t>(iso->year);
  r.value.month = iso->month;
  r.value.day = iso->day;
  return r;
}

TemporalParseResult validate_time_fields(const ParsedFields& fields) {
  if (fields.hour.empty()) return R::incomplete("missing_temporal_field");
  const auto hour = read_u8(fields.hour);
  if (!hour) return R::invalid("time_field_out_of_range");
  if (fields.minute.empty()) return R::incomplete("missing_temporal_field");
  const auto minute = read_u8(fields.minute);
  if (!minute) return R::invalid("time_field_out_of_range");
  // A layout without seconds leaves the field empty, and the time then stands at second 0.
  std::uint8_t second = 0;
  if (!fields.second.empty()) {
    const auto s = read_u8(fields.second);
    if (!s) return R::invalid("time_field_out_of_range");
    second = *s;
  }
  std::uint8_t h = *hour;
  if (const DayPeriodText* period = fields.day_period) {
    // With a day period the hour is on the 12-hour clock, so 0 and 13 are refused although both
    // would be valid without one.
    if (h < 1 || h > 12) return R::invalid("hour_out_of_range");
    // 12 is the first hour of its half. Where the formatter writes the text
    // at exactly one of the two hours it can mean, that hour; otherwise the
    // half the text belongs to.
    const unsigned morning = h % 12u, afternoon = morning + 12u;
    // For 12 the candidates are 0 and 12. A text with the bits 0xFFF000 has only bit 12, so the
    // hour stays 12; a text with 0x000FFF has only bit 0 and gives 0. For 7 and a text written
    // only from 19 to 23, bit 19 decides for 19.
    const bool at_morning = (period->hours >> morning) & 1u, at_afternoon = (period->hours >> afternoon) & 1u;
    // If the text is written at both candidate hours or at neither, the bits cannot tell them
    // apart and the half recorded by the collector decides.
    const bool pm = at_morning != at_afternoon ? at_afternoon : period->afternoon;
    h = static_cast<std::uint8_t>(pm ? afternoon : morning);
  } else if (h > 23) {
    return R::invalid("time_field_out_of_range");
  }
  // A leap second written as 60 is not accepted as input.
  if (*minute > 59 || second > 59) return R::invalid("time_field_out_of_range");
  R r;
  r.value.hour = h;
  r.value.minute = *minute;
  r.value.second = second;
  return r;
}

// ----- results -----

namespace {

void write_date_members(std::string& out, const TemporalValue& v) {
  out += "\"year\":";
  json::append_i64(out, v.year);
  out += ",\"month\":";
  json::append_u64(out, v.month);
  out += ",\"day\":";
  json::append_u64(out, v.day);
}

void write_time_members(std::string& out, const TemporalValue& v) {
  out += "\"hour\":";
  json::append_u64(out, v.hour);
  out += ",\"minute\":";
  json::append_u64(out, v.minute);
  out += ",\"second\":";
  json::append_u64(out, v.second);
  out += ",\"nanosecond\":";
  json::append_u64(out, v.nanosecond);
}

template <class F>
std::string write_result(const TemporalParseResult& r, F&& members) {
  std::string out;
  out.reserve(128);
  append_parse_result_head(out, r.state);
  // Only a valid result gets an object. Incomplete, invalid and ambiguous ones write null, and the
  // error in the tail tells them apart.
  if (r.valid()) {
    out += '{';
    members(out, r.value);
    out += '}';
  } else {
    out += "null";
  }
  append_parse_result_tail(out, r.error);
  return out;
}

}  // namespace

std::string write_date_parse_result(const TemporalParseResult& r) { return write_result(r, write_date_members); }
std::string write_time_parse_result(const TemporalParseResult& r) { return write_result(r, write_time_members); }
std::string write_datetime_parse_result(const TemporalParseResult& r) {
  // The member writers add no braces, so the date and the time can be joined by a comma into one
  // flat object.
  return write_result(r, [](std::string& out, const TemporalValue& v) {
    write_date_members(out, v);
    out += ',';
    write_time_members(out, v);
  });
}

// ----- parsing under a profile -----

namespace {

std::string_view mode_word(TemporalInputMode m) {
  return m == TemporalInputMode::StrictText ? "strict_text" : "segments";
}

// The tail follows the quoted name directly, so it must bring its own leading space.
Error profile_error(std::string_view code, std::string_view kind, std::string_view profile, std::string_view tail) {
  std::string m(kind);
  m += " format profile ";
  append_quoted(m, profile);
  m += tail;
  return i18n_error(code, std::move(m));
}

Result<const DateProfile*> check_date_input_profile(const ProfileMap<DateProfile>& profiles, std::string_view name,
                                                    TemporalInputMode mode) {
  ZELVO_TRY(const DateProfile* p, lookup_date_profile(profiles, name));
  // The field set is checked before the mode, so a profile that fails both reports
  // I18N_DATE_INPUT_FIELDS.
  if (p->fields != DateFields::YearMonthDay)
    return fail(profile_error("I18N_DATE_INPUT_FIELDS", "date", name, " must use year_month_day fields for input"));
  if (!p->input) return fail(profile_error("I18N_DATE_INPUT_MODE", "date", name, " does not declare an input mode"));
  if (p->input->mode != mode) {
    return fail(profile_error("I18N_DATE_INPUT_MODE", "date", name,
                              " does not declare " + std::string(mode_word(mode)) + " input"));
  }
  return p;
}

Result<const TimeProfile*> check_time_input_profile(const ProfileMap<TimeProfile>& profiles, std::string_view name,
                                                    TemporalInputMode mode) {
  ZELVO_TRY(const TimeProfile* p, lookup_time_profile(profiles, name));
  if (!p->input) return fail(profile_error("I18N_TIME_INPUT_MODE", "time", name, " does not declare an input mode"));
  // A wrong mode has a different code from a missing one here, and likewise for date-times. Dates
  // use I18N_DATE_INPUT_MODE for both.
  if (p->input->mode != mode) {
    return fail(profile_error("I18N_TEMPORAL_INPUT_MODE", "time", name,
                              " does not declare " + std::string(mode_word(mode)) + " input"));
  }
  return p;
}

Result<const DateTimeProfile*> check_datetime_input_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                            std::string_view name, TemporalInputMode mode) {
  ZELVO_TRY(const DateTimeProfile* p, lookup_datetime_profile(profiles, name));
  if (!p->input) {
    return fail(profile_error("I18N_DATETIME_INPUT_MODE", "datetime", name, " does not declare an input mode"));
  }
  if (p->input->mode != mode) {
    return fail(profile_error("I18N_TEMPORAL_INPUT_MODE", "datetime", name,
                              " does not declare " + std::string(mode_word(mode)) + " input"));
  }
  return p;
}

Result<std::shared_ptr<const TemporalParserData>> build_parser_data(TemporalKind kind, DateLength length,
                                                                    const LocaleId& id, std::string_view profile) {
  // The order of the steps decides which error a caller sees when several would fail: number data,
  // formatter, calendar, then layout.
  ZELVO_TRY(auto numbers, locale_number_data(id, profile, DataUse::NumberParser));
  ZELVO_TRY(TemporalFormatter formatter, build_parser_formatter(id, kind, length, profile));
  if (kind != TemporalKind::Time) ZELVO_TRY_VOID(check_parser_calendar(formatter, profile));
  // The formatter is moved into the shared data, so everything from here on must go through
  // data->formatter.
  auto data = std::make_shared<TemporalParserData>(std::move(formatter), numbers->number_input);
  auto sample = data->formatter.format_parts(layout_sample(kind));
  if (!sample.ok()) return fail(i18n_error("I18N_TEMPORAL_INPUT_DATA", "could not inspect temporal parts"));
  // Touching fields are refused by the strict-text pipelines alone (segments
  // never read separators), so the layout is kept either way.
  ZELVO_TRY(data->layout, derive_temporal_input_layout(*sample, data->digits, profile, FieldSeparation::NotNeeded));
  // Names are collected only when the sample wrote the month in words, which spares numeric
  // layouts the formatting of 366 days.
  if (kind != TemporalKind::Time && !data->layout.month_numeric) {
    auto names = collect_month_names(data->formatter, kind);
    if (names.ok()) {
      data->layout.month_names = std::move(*names);
    } else {
      // The error is stored and not returned, because parser_for must be able to report a missing
      // required field ahead of it.
      data->collector_error = std::move(names).error();
    }
  }
  // After a failure with the month names the day periods are not tried, so the first error is the
  // one that stays.
  if (kind != TemporalKind::Date && !data->collector_error && data->layout.has(TemporalField::DayPeriod)) {
    auto periods = collect_day_period_texts(data->formatter, kind);
    if (periods.ok()) {
      data->layout.day_periods = std::move(*periods);
    } else {
      data->collector_error = std::move(periods).error();
    }
  }
  // Time data has no calendar. The date and date-time pipelines dereference it unchecked and rely
  // on this line.
  if (kind != TemporalKind::Time) data->calendar.emplace(data->formatter);
  return std::shared_ptr<const TemporalParserData>(std::move(data));
}

constexpr TemporalField kDateFields[] = {TemporalField::Year, TemporalField::Month, TemporalField::Day};
// Seconds and the day period are not required, since a layout may do without them.
constexpr TemporalField kDateTimeFields[] = {TemporalField::Year, TemporalField::Month, TemporalField::Day,
                                             TemporalField::Hour, TemporalField::Minute};

// The parser data, with the required-field check of the pipeline (after the
// layout, before the month names and day periods are looked at).
Result<std::shared_ptr<const TemporalParserData>> parser_for(TemporalKind kind, DateLength length,
                                                             std::string_view locale, std::string_view profile,
                                                             bool strict, TemporalCache* cache) {
  ZELVO_TRY(auto data, temporal_parser_data(kind, length, locale, profile, cache));
  // This is asked on every call, as strict and segment callers may share one cached entry.
  if (strict) ZELVO_TRY_VOID(require_field_separators(data->layout, profile));
  // Dates need all their fields in either mode. Times and date-times are checked for strict text
  // only, so a segment call goes on with whatever the layout has.
  switch (kind) {
    case TemporalKind::Date: ZELVO_TRY_VOID(require_temporal_fields(data->layout, kDateFields, profile)); break;
    case TemporalKind::Time:
      if (strict && !(data->layout.has(TemporalField::Hour) && data->layout.has(TemporalField::Minute))) {
        std::string m = "time profile ";
        append_quoted(m, profile);
        m += " did not resolve hour and minute fields";
        return fail(i18n_error("I18N_TIME_INPUT_UNSUPPORTED", std::move(m)));
      }
      break;
    case TemporalKind::DateTime:
      if (strict) ZELVO_TRY_VOID(require_temporal_fields(data->layout, kDateTimeFields, profile));
      break;
  }
  if (data->collector_error) return fail(*data->collector_error);
  return data;
}

// Lets a time length travel through the shared DateLength parameter and the cache key;
// build_parser_formatter casts it back.
DateLength as_date_length(TimeLength l) { return static_cast<DateLength>(static_cast<std::uint8_t>(l)); }

TemporalParseResult assemble(const TemporalParseResult& date, const TemporalParseResult& time) {
  // When both halves fail, the error of the date is the one reported.
  if (!date.valid()) return date;
  if (!time.valid()) return time;
  TemporalParseResult r = date;
  r.value.hour = time.value.hour;
  r.value.minute = time.value.minute;
  r.value.second = time.value.second;
  r.value.nanosecond = time.value.nanosecond;
  return r;
}

}  // namespace

Result<std::shared_ptr<const TemporalParserData>> temporal_parser_data(TemporalKind kind, DateLength length,
                                                                       std::string_view locale,
                                                                       std::string_view profile,
                                                                       TemporalCache* cache) {
  // The key is "p", one character each for kind and length, then the locale as given: kind 0,
  // length 2 and "en" make "p02en". The profile name is left out, so profiles with the same length
  // share an entry, and two spellings of one locale get an entry each.
  std::string key = "p";
  key += static_cast<char>('0' + static_cast<int>(kind));
  key += static_cast<char>('0' + static_cast<int>(length));
  key += locale;
  if (cache) {
    // A hit returns before the locale is parsed, as only a locale that parsed before can have an
    // entry.
    if (auto hit = cache->parsers.find(key)) return hit;
  }
  ZELVO_TRY(LocaleId id, parse_format_locale(locale));
  ZELVO_TRY(auto data, build_parser_data(kind, length, id, profile));
  // Reached only when the build succeeded, since the two steps above return early on an error.
  if (cache) cache->parsers.insert(key, data);
  return data;
}

Result<std::string> parse_date_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                            std::string_view profile, std::string_view input, TemporalCache* cache) {
  ZELVO_TRY(const DateProfile* p, check_date_input_profile(profiles, profile, TemporalInputMode::StrictText));
  ZELVO_TRY(auto data, parser_for(TemporalKind::Date, p->length, locale, profile, true, cache));
  ParsedFields fields;
  TemporalParseResult r = lex_temporal_input(data->layout, data->digits, input, fields);
  // Validation runs only on fully read fields; otherwise the reader's own state and error go into
  // the JSON unchanged.
  if (r.valid()) r = validate_date_fields(fields, p->input->two_digit_year_start, *data->calendar);
  return write_date_parse_result(r);
}

Result<std::string> parse_date_segments_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                                     std::string_view profile, std::string_view year,
                                                     std::string_view month, std::string_view day,
                                                     TemporalCache* cache) {
  ZELVO_TRY(const DateProfile* p, check_date_input_profile(profiles, profile, TemporalInputMode::Segments));
  // Passing false leaves out the separator check, so a layout with touching fields still works
  // with one text per field.
  ZELVO_TRY(auto data, parser_for(TemporalKind::Date, p->length, locale, profile, false, cache));
  ParsedFields fields;
  TemporalParseResult r = parse_date_segments(data->layout, data->digits, year, month, day, fields);
  // By now a month typed as a name is a number, so segments and strict text share the same
  // validation.
  if (r.valid()) r = validate_date_fields(fields, p->input->two_digit_year_start, *data->calendar);
  return write_date_parse_result(r);
}

Result<std::string> parse_time_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                            std::string_view profile, std::string_view input, TemporalCache* cache) {
  ZELVO_TRY(const TimeProfile* p, check_time_input_profile(profiles, profile, TemporalInputMode::StrictText));
  ZELVO_TRY(auto data, parser_for(TemporalKind::Time, as_date_length(p->length), locale, profile, true, cache));
  ParsedFields fields;
  TemporalParseResult r = lex_temporal_input(data->layout, data->digits, input, fields);
  // A time needs neither the calendar nor the two-digit year window.
  if (r.valid()) r = validate_time_fields(fields);
  return write_time_parse_result(r);
}

Result<std::string> parse_time_segments_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                                     std::string_view profile, std::string_view hour,
                                                     std::string_view minute, std::optional<std::string_view> second,
                                                     std::optional<std::string_view> day_period,
                                                     TemporalCache* cache) {
  ZELVO_TRY(const TimeProfile* p, check_time_input_profile(profiles, profile, TemporalInputMode::Segments));
  ZELVO_TRY(auto data, parser_for(TemporalKind::Time, as_date_length(p->length), locale, profile, false, cache));
  ParsedFields fields;
  // An absent second or day period is passed on as nullopt, which the reader tells apart from an
  // empty text.
  TemporalParseResult r = parse_time_segments(data->layout, data->digits, hour, minute, second, day_period, fields);
  if (r.valid()) r = validate_time_fields(fields);
  return write_time_parse_result(r);
}

Result<std::string> parse_datetime_with_profile(const ProfileMap<DateTimeProfile>& profiles, std::string_view locale,
                                                std::string_view profile, std::string_view input,
                                                TemporalCache* cache) {
  ZELVO_TRY(const DateTimeProfile* p, check_datetime_input_profile(profiles, profile, TemporalInputMode::StrictText));
  ZELVO_TRY(auto data, parser_for(TemporalKind::DateTime, p->length, locale, profile, true, cache));
  ParsedFields fields;
  TemporalParseResult r = lex_temporal_input(data->layout, data->digits, input, fields);
  if (r.valid()) {
    // Both halves are validated from the same fields, and assemble then merges them or picks the
    // error to report.
    r = assemble(validate_date_fields(fields, p->input->two_digit_year_start, *data->calendar),
                 validate_time_fields(fields));
  }
  return write_datetime_parse_result(r);
}

Result<std::string> parse_datetime_segments_with_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                         std::string_view locale, std::string_view profile,
                                                         const DateTimeSegments& s, TemporalCache* cache) {
  ZELVO_TRY(const DateTimeProfile* p, check_datetime_input_profile(profiles, profile, TemporalInputMode::Segments));
  ZELVO_TRY(auto data, parser_for(TemporalKind::DateTime, p->length, locale, profile, false, cache));
  ParsedFields fields;
  TemporalParseResult r = parse_date_segments(data->layout, data->digits, s.year, s.month, s.day, fields);
  // The time segments are read only after the date segments were valid, and they add to the same
  // fields, so a faulty date segment hides any fault in the time.
  if (r.valid()) r = parse_time_segments(data->layout, data->digits, s.hour, s.minute, s.second, s.day_period, fields);
  if (r.valid()) {
    r = assemble(validate_date_fields(fields, p->input->two_digit_year_start, *data->calendar),
                 validate_time_fields(fields));
  }
  return write_datetime_parse_result(r);
}

}  // namespace zelvo::i18n
