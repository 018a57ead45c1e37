/*
 * Works out how a locale writes dates and times by formatting known instants and taking the
 * results apart. A formatter without a zone is built first and its calendar can be checked; one
 * formatted sample then gives the field order and the texts between the fields, with directional
 * marks removed as they are from input. Month names and day-period texts need more instants, so
 * two collectors run a formatter over a whole year or a whole day. The outcome is plain data that
 * the reading code consults without formatting again.
 */
#include "locale_format/temporal_layout.h"

#include <unicode/calendar.h>

#include <algorithm>

#include "common/quoted.h"
#include "common/utf8.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {

std::string_view temporal_field_name(TemporalField f) {
  // The names stand in the order of the enumerators, since the enum value is the index. field_of
  // searches the same table for the reverse lookup.
  static constexpr std::string_view kNames[kTemporalFieldCount] = {"year",   "month",  "day",      "hour",
                                                                   "minute", "second", "dayPeriod"};
  return kNames[static_cast<std::size_t>(f)];
}

bool TemporalInputLayout::has(TemporalField f) const {
  return std::find(field_order.begin(), field_order.end(), f) != field_order.end();
}

double layout_sample(TemporalKind kind) {
  switch (kind) {
    // ParserCalendar takes its era from this instant too, so another date here could change the
    // era in which typed years are counted.
    case TemporalKind::Date: return epoch_millis(1987, 11, 23);
    case TemporalKind::Time: return epoch_millis(1987, 11, 23, 13, 47, 59);
    case TemporalKind::DateTime: return epoch_millis(1987, 11, 23, 13, 47, 59);
  }
  return 0;
}

std::optional<std::string> temporal_part_text(const FormattedTemporal& formatted, std::string_view field) {
  for (const TemporalPart& p : formatted.parts) {
    if (p.field == field) return strip_directional_marks(std::string_view(formatted.text).substr(p.start, p.end - p.start));
  }
  return std::nullopt;
}

namespace {

Error inspect_error() { return i18n_error("I18N_TEMPORAL_INPUT_DATA", "could not inspect temporal parts"); }

Error unsupported(std::string_view profile, std::string_view what) {
  std::string m = "temporal profile ";
  append_quoted(m, profile);
  m += what;
  return i18n_error("I18N_TEMPORAL_INPUT_UNSUPPORTED", std::move(m));
}

std::optional<TemporalField> field_of(std::string_view name) {
  for (std::size_t i = 0; i < kTemporalFieldCount; ++i) {
    if (temporal_field_name(static_cast<TemporalField>(i)) == name) return static_cast<TemporalField>(i);
  }
  return std::nullopt;
}

bool all_locale_digits(std::string_view text, const InputSymbols& digits) {
  // An empty text would pass the loop without a single digit, so it is refused first.
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    if (std::find(digits.digits.begin(), digits.digits.end(), c) == digits.digits.end()) return false;
  }
  return true;
}

struct FieldSpan {
  std::size_t start, end;
  TemporalField kind;
};

}  // namespace

Result<TemporalInputLayout> derive_temporal_input_layout(const FormattedTemporal& sample, const InputSymbols& digits,
                                                         std::string_view profile, FieldSeparation separation) {
  std::vector<FieldSpan> fields;
  for (const TemporalPart& p : sample.parts) {
    if (p.field == "era") continue;  // its text joins the neighbouring separator
    const auto kind = field_of(p.field);
    // A field such as a weekday has no TemporalField. The whole profile is refused, because
    // dropping the field would leave input that cannot match what the formatter writes.
    if (!kind) {
      std::string what = " needs the unsupported field ";
      append_quoted(what, p.field);
      return fail(unsupported(profile, what));
    }
    fields.push_back(FieldSpan{p.start, p.end, *kind});
  }
  if (fields.empty()) return fail(unsupported(profile, " resolved no editable fields"));
  // The walk below needs the spans in text order. Of two spans with the same start the shorter
  // comes first, and the cursor check then refuses the pair.
  std::stable_sort(fields.begin(), fields.end(), [](const FieldSpan& a, const FieldSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  TemporalInputLayout layout;
  bool month_numeric = true;
  const std::string_view text = sample.text;
  std::size_t cursor = 0;
  for (const FieldSpan& f : fields) {
    // A field may begin exactly where the last one ended, which gives an empty separator, but not
    // before that point. Empty spans and spans past the end of the text are refused as well, so
    // the substr calls below stay in range.
    if (f.start < cursor || f.end <= f.start || f.end > text.size()) {
      std::string m = "temporal profile ";
      append_quoted(m, profile);
      m += " returned overlapping or invalid parts";
      return fail(i18n_error("I18N_TEMPORAL_INPUT_DATA", std::move(m)));
    }
    // Each field adds the text before it, and the tail is added after the loop. "11/23/1987" with
    // spans 0-2, 3-5 and 6-10 gives the separators "", "/", "/" and "".
    layout.separators.push_back(strip_directional_marks(text.substr(cursor, f.start - cursor)));
    layout.field_order.push_back(f.kind);
    // One character that is not a locale digit makes the month a name. A layout without a month
    // keeps the flag true.
    if (f.kind == TemporalField::Month) month_numeric = all_locale_digits(text.substr(f.start, f.end - f.start), digits);
    cursor = f.end;
  }
  layout.separators.push_back(strip_directional_marks(text.substr(cursor)));
  // Only separators between two fields count: with three fields there are four separators, and
  // indexes 1 and 2 are tested. The outer two may be empty.
  for (std::size_t i = 1; i + 1 < layout.separators.size(); ++i) {
    if (layout.separators[i].empty()) layout.touching_fields = true;
  }
  layout.month_numeric = month_numeric;
  if (separation == FieldSeparation::Required) ZELVO_TRY_VOID(require_field_separators(layout, profile));
  return layout;
}

// Reads the flag stored in the layout, so the check can be made on each use of a layout that was
// derived without it.
Status require_field_separators(const TemporalInputLayout& layout, std::string_view profile) {
  if (layout.touching_fields) return fail(unsupported(profile, " has no visible separator between fields"));
  return {};
}

Status require_temporal_fields(const TemporalInputLayout& layout, std::span<const TemporalField> fields,
                               std::string_view profile) {
  for (TemporalField f : fields) {
    if (!layout.has(f)) return fail(unsupported(profile, " did not resolve the required fields"));
  }
  return {};
}

Result<std::vector<MonthName>> collect_month_names(const TemporalFormatter& formatter, TemporalKind kind) {
  std::vector<MonthName> names;
  std::unique_ptr<icu::Calendar> cal = formatter.calendar();
  const double first = kind == TemporalKind::DateTime ? epoch_millis(2024, 1, 1, 13, 47, 59) : epoch_millis(2024, 1, 1);
  // 2024 is a leap year, so 366 steps of one day run from 1 January to 31 December.
  for (int day = 0; day < 366; ++day) {
    const double millis = first + day * 86400000.0;
    auto formatted = formatter.format_parts(millis);
    if (!formatted.ok()) return fail(inspect_error());
    std::optional<std::string> text = temporal_part_text(*formatted, "month");
    if (!text) continue;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(millis, status);
    // ICU counts months from 0, the layout from 1. The upper bound of 255 keeps the cast to eight
    // bits exact.
    const std::int32_t month = cal->get(UCAL_MONTH, status) + 1;
    if (U_FAILURE(status) || month < 1 || month > 255) return fail(inspect_error());
    // Months that share a text share one entry: a text written for months 1 and 6 ends up with
    // both numbers, and lex_month_name then reports it as ambiguous.
    auto it = std::find_if(names.begin(), names.end(), [&](const MonthName& m) { return m.text == *text; });
    if (it == names.end()) {
      names.push_back(MonthName{std::move(*text), {}});
      it = names.end() - 1;
    }
    const auto m = static_cast<std::uint8_t>(month);
    if (std::find(it->months.begin(), it->months.end(), m) == it->months.end()) it->months.push_back(m);
  }
  std::sort(names.begin(), names.end(), [](const MonthName& a, const MonthName& b) { return a.text < b.text; });
  return names;
}

Result<std::vector<DayPeriodText>> collect_day_period_texts(const TemporalFormatter& formatter, TemporalKind kind) {
  // 01:05:09 gives the morning text and 13:05:09 the afternoon one; the other
  // hours add the texts of locales whose periods are finer than morning and
  // afternoon (zh-Hant writes 凌晨, 上午, 中午, 下午, 晚上), and midnight and
  // noon the texts written only at those instants.
  std::vector<std::pair<int, int>> samples = {{1, 5}, {13, 5}};
  for (int h = 0; h < 24; ++h) {
    if (h != 1 && h != 13) samples.emplace_back(h, 5);
  }
  samples.emplace_back(0, 0);
  samples.emplace_back(12, 0);
  const double day = kind == TemporalKind::DateTime ? epoch_millis(2026, 8, 10) : epoch_millis(1987, 11, 23);
  std::vector<DayPeriodText> periods;
  for (const auto& [hour, minute] : samples) {
    // The nine seconds are added only to the samples at five past. Hour 1 gives 3600000 + 300000 +
    // 9000 ms, or 01:05:09, while the last two samples fall exactly on midnight and noon.
    const double millis = day + hour * 3600000.0 + minute * 60000.0 + (minute ? 9000.0 : 0.0);
    auto formatted = formatter.format_parts(millis);
    if (!formatted.ok()) return fail(inspect_error());
    std::optional<std::string> text = temporal_part_text(*formatted, "dayPeriod");
    if (!text) continue;
    auto it = std::find_if(periods.begin(), periods.end(), [&](const DayPeriodText& p) { return p.text == *text; });
    if (it == periods.end()) {
      // The half of the day is fixed by the first sample that yields the text. This is why 01:05
      // and 13:05 lead the list.
      periods.push_back(DayPeriodText{std::move(*text), hour >= 12, 0});
      it = periods.end() - 1;
    }
    // A text written from 0 to 11 o'clock collects the bits 0x000FFF, one written from 12 to 23
    // the bits 0xFFF000. validate_time_fields tests these bits to place an hour.
    it->hours |= 1u << hour;
  }
  return periods;
}

Result<TemporalFormatter> build_parser_formatter(const LocaleId& locale, TemporalKind kind, DateLength length,
                                                 std::string_view profile) {
  // A failure holds the place until the switch assigns the real result, which it does for all
  // three kinds.
  Result<TemporalFormatter> built = fail(Error::value(""));
  std::string_view word;
  switch (kind) {
    case TemporalKind::Date:
      built = build_date_formatter(locale, DateFields::YearMonthDay, length);
      word = "date parser";
      break;
    case TemporalKind::Time:
      // For a time, the length is a TimeLength that as_date_length carried over by number, so the
      // cast back restores the original value.
      built = build_time_formatter(locale, static_cast<TimeLength>(static_cast<std::uint8_t>(length)));
      word = "time parser";
      break;
    case TemporalKind::DateTime:
      built = build_datetime_formatter(locale, length, TimeZoneNameStyle::None);
      word = "datetime parser";
      break;
  }
  if (!built.ok()) return fail(profile_data_error(word, profile, built.error().message));
  return built;
}

Status check_parser_calendar(const TemporalFormatter& formatter, std::string_view profile) {
  // ICU's calendar types; those not listed are read without eras or leap months.
  static constexpr std::pair<std::string_view, std::string_view> kRefused[] = {
      {"chinese", "Chinese"},  {"dangi", "Dangi"},
      {"hebrew", "Hebrew"},    {"islamic", "HijriSimulatedMecca"},
      {"islamic-rgsa", "HijriSimulatedMecca"}, {"japanese", "Japanese"},
      {"roc", "Roc"},
  };
  static constexpr std::string_view kAccepted[] = {
      "buddhist", "coptic", "ethiopic", "ethiopic-amete-alem", "gregorian", "islamic-civil", "islamic-tbla",
      "islamic-umalqura", "indian", "iso8601", "persian",
  };
  const std::string_view type = formatter.calendar_type();
  std::string_view refused_name;
  // The second name of a pair goes into the message, so both "islamic" and "islamic-rgsa" are
  // reported as HijriSimulatedMecca.
  for (const auto& [icu_type, name] : kRefused) {
    if (type == icu_type) refused_name = name;
  }
  if (refused_name.empty()) {
    if (std::find(std::begin(kAccepted), std::end(kAccepted), type) != std::end(kAccepted)) return {};
    refused_name = type;  // a calendar this code does not know is not read either
  }
  std::string m = "date profile ";
  append_quoted(m, profile);
  m += " needs explicit era or leap-month fields for calendar ";
  m += refused_name;
  return fail(i18n_error("I18N_DATE_INPUT_CALENDAR", std::move(m)));
}

}  // namespace zelvo::i18n
