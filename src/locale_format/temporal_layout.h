// Temporal input layouts: how a locale writes a date, a time or a date-time,
// learnt from its own formatter. A fixed sample value is formatted to parts;
// the parts give the order of the fields, the literal texts between them,
// whether the month is written in digits, and (from further samples) the
// locale's month names and day-period texts. Input is then read against the
// layout (temporal_parse.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "locale_format/number_format.h"
#include "locale_format/temporal_format.h"

namespace zelvo::i18n {

enum class TemporalField : std::uint8_t { Year, Month, Day, Hour, Minute, Second, DayPeriod };
inline constexpr std::size_t kTemporalFieldCount = 7;
std::string_view temporal_field_name(TemporalField f);

enum class TemporalKind : std::uint8_t { Date, Time, DateTime };

struct MonthName {
  std::string text;                  // without directional marks
  std::vector<std::uint8_t> months;  // 1-based months of the formatter's calendar, in the order met
};

// A day-period text and the hours (bit h for hour h of 0 to 23) at which the
// formatter writes it. `afternoon` tells the half of the day the text was
// first met in; the hours decide where the text alone cannot (12 noon, 12
// midnight, flexible periods).
struct DayPeriodText {
  std::string text;  // without directional marks
  bool afternoon = false;
  std::uint32_t hours = 0;
};

struct TemporalInputLayout {
  std::vector<TemporalField> field_order;
  std::vector<std::string> separators;  // field_order.size() + 1, without directional marks
  std::vector<MonthName> month_names;   // ascending by text bytes
  std::vector<DayPeriodText> day_periods;
  bool month_numeric = true;
  // Two fields touch with nothing visible between them (zh-Hant writes the
  // day period against the hour): strict text cannot be read, segments can.
  bool touching_fields = false;

  bool has(TemporalField f) const;
};

// The sample instants (UTC milliseconds): 1987-11-23, 13:47:59, both.
double layout_sample(TemporalKind kind);

// The text of the first part of `field`, directional marks removed.
std::optional<std::string> temporal_part_text(const FormattedTemporal& formatted, std::string_view field);

// Whether two neighbouring fields must be parted by visible text: strict
// text needs it, segments (one text per field) do not.
enum class FieldSeparation : std::uint8_t { Required, NotNeeded };

// Field order, separators and month_numeric of a formatted sample.
// I18N_TEMPORAL_INPUT_UNSUPPORTED for a field that input cannot carry, no
// field at all, or (where separation is required) two fields with nothing
// visible between them; I18N_TEMPORAL_INPUT_DATA for parts that overlap.
Result<TemporalInputLayout> derive_temporal_input_layout(const FormattedTemporal& sample, const InputSymbols& digits,
                                                         std::string_view profile,
                                                         FieldSeparation separation = FieldSeparation::Required);
// The refusal of a layout whose fields touch, for strict text.
Status require_field_separators(const TemporalInputLayout& layout, std::string_view profile);

// I18N_TEMPORAL_INPUT_UNSUPPORTED "temporal profile {} did not resolve the
// required fields" unless every field is in the layout.
Status require_temporal_fields(const TemporalInputLayout& layout, std::span<const TemporalField> fields,
                               std::string_view profile);

// The month names of every day of 2024, converted to the formatter's calendar.
Result<std::vector<MonthName>> collect_month_names(const TemporalFormatter& formatter, TemporalKind kind);
// The day-period texts of every hour of a day (01:05:09 first, then 13:05:09,
// then the other hours, then midnight and noon).
Result<std::vector<DayPeriodText>> collect_day_period_texts(const TemporalFormatter& formatter, TemporalKind kind);

// The formatter that a parser's layout is learnt from: year, month and day
// (date), the time (time), or both (date-time), at the length, without a
// time zone. I18N_FORMAT_DATA "could not construct {date|time|datetime}
// parser profile {}: {}".
Result<TemporalFormatter> build_parser_formatter(const LocaleId& locale, TemporalKind kind, DateLength length,
                                                 std::string_view profile);

// I18N_DATE_INPUT_CALENDAR for the calendars whose dates input cannot name
// without era or leap-month fields.
Status check_parser_calendar(const TemporalFormatter& formatter, std::string_view profile);

}  // namespace zelvo::i18n
