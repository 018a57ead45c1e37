/*
 * Turns dates, times and date-times into text in a locale's style, using ICU pattern formatters
 * chosen by named profiles. A call looks up its profile, takes a formatter from the optional cache
 * or builds one, checks the field values, and formats the wall clock as milliseconds counted as if
 * it were UTC. Formatters therefore run on a GMT, proleptic Gregorian calendar, and a zone's name
 * is patched into the finished text afterwards. Date formatters may also learn a fast writer of
 * their own pattern, which is kept only if it reproduces ICU's output on sample dates. A leap
 * second is formatted as second 59 and then has its digits replaced.
 */
#include "locale_format/temporal_format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/fpositer.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tzfmt.h>
#include <unicode/udat.h>

#include <array>
#include <cmath>

#include "common/quoted.h"
#include "common/utf8.h"
#include "locale_format/i18n_error.h"
#include "locale_format/number_format.h"

namespace zelvo::i18n {

// ----- ISO calendar arithmetic -----

bool is_leap_year(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Expects a month from 1 to 12, which check_date establishes before it calls this. February is
// settled first because its length depends on the year: 2024 gives 29, while 1900 falls through to
// the table's 28.
std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) {
  static constexpr std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The remainder wraps months above 12 back into the table, so 13 reads January's 31.
  return kDays[(month - 1) % 12];
}

// Howard Hinnant's days-from-civil: eras of 400 years, March-based years.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year. The leap day then falls at
  // the very end of a year and does not disturb the month offsets.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted by 399 to round down.
  // Year -1 gives -400 / 400 = -1, which leaves a year of era of 399 and keeps the unsigned value
  // below in 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before month mp: 0 for March,
  // 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the shifted year is 1969, so era is 4 and doe is 135080; 584388 + 135080 - 719468
  // gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: it takes days since 1970-01-01, moves the origin to 0000-03-01,
// and peels off the era, the year, the month and the day in turn.
IsoDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Rounds down for days before the shifted origin, so the day of era stays in 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days already passed before dividing by 365. Without this the last day of an
  // era would spill into a 401st year: 146096 - 100 + 4 - 1 is 145999, and dividing by 365 gives
  // 399 as it must.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 0 to 9 become March to December, while 10 and 11 become January and
  // February. Those two belong to the next civil year, hence the one added to y below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return IsoDate{y + (m <= 2), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

// Treats the fields as UTC and applies no zone, which matches the GMT calendar set in the
// TemporalFormatter constructor, so the same fields come back out in the text. For years -9999 to
// 9999 the result is a whole number far below 2^53, so the double holds it exactly.
double epoch_millis(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<double>(seconds) * 1000.0;
}

// ----- formatters -----

namespace {

std::string utf8_of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Folds ICU's many pattern fields into a smaller set of names; standalone and format months, for
// instance, are both "month". The views point at string literals, so a TemporalPart can keep one
// without owning it. The names "second" and "timeZoneName" are searched for by with_leap_second
// and format_parts_with_zone_name, so they must change together with those.
std::string_view field_name(std::int32_t field) {
  switch (field) {
    case UDAT_ERA_FIELD: return "era";
    case UDAT_YEAR_FIELD:
    case UDAT_EXTENDED_YEAR_FIELD: return "year";
    case UDAT_MONTH_FIELD:
    case UDAT_STANDALONE_MONTH_FIELD: return "month";
    case UDAT_DATE_FIELD: return "day";
    case UDAT_HOUR_OF_DAY1_FIELD:
    case UDAT_HOUR_OF_DAY0_FIELD:
    case UDAT_HOUR1_FIELD:
    case UDAT_HOUR0_FIELD: return "hour";
    case UDAT_MINUTE_FIELD: return "minute";
    case UDAT_SECOND_FIELD: return "second";
    case UDAT_FRACTIONAL_SECOND_FIELD: return "fractionalSecond";
    case UDAT_AM_PM_FIELD:
    case UDAT_AM_PM_MIDNIGHT_NOON_FIELD:
    case UDAT_FLEXIBLE_DAY_PERIOD_FIELD: return "dayPeriod";
    case UDAT_DAY_OF_WEEK_FIELD:
    case UDAT_DOW_LOCAL_FIELD:
    case UDAT_STANDALONE_DAY_FIELD: return "weekday";
    case UDAT_TIMEZONE_FIELD:
    case UDAT_TIMEZONE_RFC_FIELD:
    case UDAT_TIMEZONE_GENERIC_FIELD:
    case UDAT_TIMEZONE_SPECIAL_FIELD:
    case UDAT_TIMEZONE_LOCALIZED_GMT_OFFSET_FIELD:
    case UDAT_TIMEZONE_ISO_FIELD:
    case UDAT_TIMEZONE_ISO_LOCAL_FIELD: return "timeZoneName";
    case UDAT_YEAR_WOY_FIELD: return "weekYear";
    case UDAT_RELATED_YEAR_FIELD: return "relatedYear";
    case UDAT_YEAR_NAME_FIELD: return "yearName";
    case UDAT_QUARTER_FIELD:
    case UDAT_STANDALONE_QUARTER_FIELD: return "quarter";
    case UDAT_DAY_OF_YEAR_FIELD: return "dayOfYear";
    case UDAT_DAY_OF_WEEK_IN_MONTH_FIELD: return "weekdayOrdinal";
    case UDAT_WEEK_OF_YEAR_FIELD:
    case UDAT_WEEK_OF_MONTH_FIELD: return "week";
    default: return "unknown";
  }
}

// The text and its parts with UTF-16 offsets turned into UTF-8 byte offsets.
FormattedTemporal with_parts(const icu::UnicodeString& text, icu::FieldPositionIterator& it) {
  FormattedTemporal out;
  const std::int32_t n = text.length();
  // One entry per UTF-16 unit plus one for the end, because a part may end at index n. For "é1"
  // the table is 0, 2, 3.
  std::vector<std::size_t> offset(static_cast<std::size_t>(n) + 1, 0);
  std::size_t bytes = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    offset[static_cast<std::size_t>(i)] = bytes;
    const char16_t c = text.charAt(i);
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(text.charAt(i + 1))) {
      // Both halves of a surrogate pair map to the first byte of the four-byte sequence, so no
      // offset can land inside a character.
      offset[static_cast<std::size_t>(i) + 1] = bytes;
      bytes += 4;
      ++i;
    } else {
      // Covers the rest of the basic plane and also unpaired surrogates, which toUTF8String writes
      // as U+FFFD, likewise three bytes long. The count must agree with that conversion or later
      // offsets would drift.
      bytes += 3;
    }
  }
  offset[static_cast<std::size_t>(n)] = bytes;
  out.text = utf8_of(text);
  icu::FieldPosition fp;
  while (it.next(fp)) {
    const std::int32_t b = fp.getBeginIndex(), e = fp.getEndIndex();
    // Ranges that do not fit the text are dropped, since they would index outside the offset
    // table.
    if (b < 0 || e < b || e > n) continue;
    out.parts.push_back(TemporalPart{offset[static_cast<std::size_t>(b)], offset[static_cast<std::size_t>(e)],
                                     field_name(fp.getField())});
  }
  return out;
}

Error icu_error(UErrorCode status) { return Error::value(u_errorName(status)); }

// A tag that ICU cannot parse does not fail here; formatting goes on with the root locale.
icu::Locale icu_locale(const LocaleId& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(formatter_locale_tag(locale), status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  return loc;
}

icu::DateFormat::EStyle style_of(DateLength length) {
  switch (length) {
    case DateLength::Short: return icu::DateFormat::kShort;
    case DateLength::Medium: return icu::DateFormat::kMedium;
    case DateLength::Long: return icu::DateFormat::kLong;
  }
  // Reached only by a value that matches no enumerator, which the cast in the overload below could
  // produce.
  return icu::DateFormat::kShort;
}
// Converts by number, so TimeLength and DateLength must give Short, Medium and Long the same
// values.
icu::DateFormat::EStyle style_of(TimeLength length) {
  return style_of(static_cast<DateLength>(static_cast<std::uint8_t>(length)));
}

// Takes ownership of f on each path. A null f makes the cast yield null and ends in the same error
// as a formatter of another class, so callers can pass the result of an ICU factory straight in.
Result<std::unique_ptr<icu::SimpleDateFormat>> as_pattern_formatter(icu::DateFormat* f) {
  std::unique_ptr<icu::DateFormat> owned(f);
  auto* sdf = dynamic_cast<icu::SimpleDateFormat*>(owned.get());
  if (!sdf) return fail(Error::value("the locale data gave no pattern formatter"));
  // Ownership moves to the returned pointer; without the release both pointers would delete the
  // same object.
  owned.release();
  return std::unique_ptr<icu::SimpleDateFormat>(sdf);
}

Result<icu::UnicodeString> pattern_of(icu::DateFormat* f) {
  ZELVO_TRY(auto sdf, as_pattern_formatter(f));
  icu::UnicodeString p;
  sdf->toPattern(p);
  return p;
}

Result<std::unique_ptr<icu::SimpleDateFormat>> from_pattern(const icu::UnicodeString& pattern,
                                                           const icu::Locale& loc) {
  UErrorCode status = U_ZERO_ERROR;
  auto f = std::make_unique<icu::SimpleDateFormat>(pattern, loc, status);
  if (U_FAILURE(status)) return fail(icu_error(status));
  return f;
}

bool is_zone_letter(char16_t c) {
  return c == u'z' || c == u'Z' || c == u'v' || c == u'V' || c == u'O' || c == u'X' || c == u'x';
}

// The skeleton of a pattern without its time-zone letters.
Result<icu::UnicodeString> zoneless_skeleton(const icu::UnicodeString& pattern, bool& had_zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString skeleton = icu::DateTimePatternGenerator::staticGetSkeleton(pattern, status);
  if (U_FAILURE(status)) return fail(icu_error(status));
  icu::UnicodeString out;
  had_zone = false;
  // Works on the skeleton, where literals are already gone, so a quoted "z" in the pattern cannot
  // be mistaken for a field. "HH:mm:ss zzzz" has the skeleton "HHmmsszzzz", which becomes "HHmmss"
  // with had_zone set.
  for (std::int32_t i = 0; i < skeleton.length(); ++i) {
    if (is_zone_letter(skeleton.charAt(i))) {
      had_zone = true;
    } else {
      out.append(skeleton.charAt(i));
    }
  }
  return out;
}

Result<std::unique_ptr<icu::DateTimePatternGenerator>> pattern_generator(const icu::Locale& loc) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> g(icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status) || !g) return fail(icu_error(status));
  return g;
}

Result<icu::UnicodeString> best_pattern(icu::DateTimePatternGenerator& g, const icu::UnicodeString& skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString p = g.getBestPattern(skeleton, status);
  if (U_FAILURE(status)) return fail(icu_error(status));
  return p;
}

// The locale's time pattern at a length without a time-zone field, or with
// the zone's short or long specific name: the skeleton of the locale's own
// pattern, the zone letters dropped (and the chosen ones added), through the
// pattern generator. A pattern that has no zone and needs none stays as it is.
Result<icu::UnicodeString> time_pattern(const icu::Locale& loc, icu::DateFormat::EStyle style,
                                        TimeZoneNameStyle zone, icu::DateTimePatternGenerator* g) {
  ZELVO_TRY(icu::UnicodeString own, pattern_of(icu::DateFormat::createTimeInstance(style, loc)));
  bool had_zone = false;
  ZELVO_TRY(icu::UnicodeString skeleton, zoneless_skeleton(own, had_zone));
  // Returning the locale's pattern untouched lets build_datetime_formatter see by comparison that
  // nothing has to be replaced. The generator is not used on this path; on the others g must not
  // be null.
  if (!had_zone && zone == TimeZoneNameStyle::None) return own;
  if (zone == TimeZoneNameStyle::Short) skeleton.append(u"z");
  if (zone == TimeZoneNameStyle::Long) skeleton.append(u"zzzz");
  // Rebuilding from the skeleton lets the locale data place the separators. Cutting the zone
  // letters out of the pattern itself would leave behind the spaces or brackets around them.
  return best_pattern(*g, skeleton);
}

}  // namespace

TemporalFormatter::TemporalFormatter(std::unique_ptr<icu::SimpleDateFormat> f) : fmt_(std::move(f)) {
  // UTC, and Gregorian-based calendars proleptic: no switch to the Julian
  // calendar in 1582.
  std::unique_ptr<icu::Calendar> cal(fmt_->getCalendar()->clone());
  // epoch_millis encodes the wall clock as if it were UTC, so any other zone here would shift the
  // hour and perhaps the day.
  cal->setTimeZone(*icu::TimeZone::getGMT());
  // The cast also matches calendars derived from the Gregorian one, such as ICU's Buddhist
  // calendar. Calendars of other kinds skip this step.
  if (auto* g = dynamic_cast<icu::GregorianCalendar*>(cal.get())) {
    UErrorCode status = U_ZERO_ERROR;
    g->setGregorianChange(U_DATE_MIN, status);
  }
  // The changes were made on a clone because getCalendar gives only a const pointer; adoptCalendar
  // takes ownership of that clone, hence the release.
  fmt_->adoptCalendar(cal.release());
}
// How a date pattern of the Gregorian or Buddhist calendar writes a date,
// for years 1 to 9999 of the pattern: literal texts and the fields y, M, L, d,
// E, c and G with the locale's digits and names. Writing from it is several
// times faster than the formatter; it is kept only when it writes what the
// formatter writes for a set of dates that touch every month, weekday and
// year width.
struct TemporalFormatter::DateShape {
  // One step of the output: either a literal or a run of one pattern letter, with count as the
  // length of that run. names is filled only for fields written as words.
  struct Piece {
    char16_t letter = 0;  // 0: literal
    int count = 0;
    std::string literal;
    std::vector<std::string> names;  // months (12), weekdays (7, Sunday first) or eras
  };
  std::vector<Piece> pieces;
  std::array<std::string, 10> digits;
  std::int32_t year_offset = 0;  // Buddhist years are 543 ahead

  // Writes a non-negative number in the locale's digits, padded with its zero to at least width
  // and never cut short: 7 at width 2 gives "07", and 2024 at width 1 gives all four digits. The
  // digits are collected from the lowest up and then written in reverse.
  void number(std::int64_t v, int width, std::string& out) const {
    char buf[24];
    int n = 0;
    do {
      buf[n++] = static_cast<char>(v % 10);
      v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) out += digits[0];
    while (n > 0) out += digits[static_cast<std::size_t>(buf[--n])];
  }

  void write(std::int32_t iso_year, std::uint8_t month, std::uint8_t day, std::string& out) const {
    const std::int32_t year = iso_year + year_offset;
    const std::int64_t days = days_from_civil(iso_year, month, day);
    // The remainder of a negative day count is negative, down to -6, and adding 11 lifts it above
    // zero. Day 0 gives 11 % 7 = 4, Thursday, and day -1 gives 10 % 7 = 3, Wednesday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 0: Sunday (1970-01-01 was a Thursday)
    for (const Piece& p : pieces) {
      switch (p.letter) {
        case 0: out += p.literal; break;
        // Two letters mean the last two digits and any other count is a minimum width. In the
        // Buddhist calendar 2024 becomes 2567, so "yy" writes 67 and "y" writes 2567.
        case u'y': number(p.count == 2 ? year % 100 : year, p.count == 2 ? 2 : p.count, out); break;
        case u'M':
        case u'L':
          if (p.count <= 2) {
            number(month, p.count, out);
          } else {
            // The index trusts the month to be 1 to 12. learn_date_shape fills twelve names
            // whenever the count is 3 or more, the only case that gets here.
            out += p.names[month - 1u];
          }
          break;
        case u'd': number(day, p.count, out); break;
        case u'E':
        case u'c': out += p.names[weekday]; break;
        // Only one era name is stored, the one that holds from year 1 on, which is why format_date
        // keeps earlier years away from this writer.
        case u'G': out += p.names.back(); break;
      }
    }
  }
};

namespace {

// Copies the names as UTF-8 so the shape does not depend on arrays owned by the formatter's
// symbols. first skips leading entries: 1 for weekdays, k - 1 to keep only the last era.
std::vector<std::string> names_of(const icu::UnicodeString* names, std::int32_t count, std::int32_t first) {
  std::vector<std::string> out;
  for (std::int32_t i = first; i < count; ++i) out.push_back(utf8_of(names[i]));
  return out;
}

}  // namespace

// Translates the formatter's pattern into a DateShape and then tests it against the formatter.
// Each early return leaves shape_ unset, which is no error: format_date then uses ICU, slower but
// with the same result.
void TemporalFormatter::learn_date_shape() {
  const std::string_view type = calendar_type();
  // In these calendars the month and day equal the ISO ones and the year differs by a constant at
  // most, which is all that DateShape::write can express.
  if (type != "gregorian" && type != "iso8601" && type != "buddhist") return;
  auto shape = std::make_unique<DateShape>();
  shape->year_offset = type == "buddhist" ? 543 : 0;
  const auto* decimal = dynamic_cast<const icu::DecimalFormat*>(fmt_->getNumberFormat());
  if (!decimal) return;
  for (int i = 0; i < 10; ++i) {
    shape->digits[static_cast<std::size_t>(i)] = utf8_of(decimal->getDecimalFormatSymbols()->getConstDigitSymbol(i));
  }
  const icu::DateFormatSymbols* symbols = fmt_->getDateFormatSymbols();
  icu::UnicodeString pattern;
  fmt_->toPattern(pattern);
  using S = icu::DateFormatSymbols;
  const std::int32_t n = pattern.length();
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    shape->pieces.push_back(DateShape::Piece{0, 0, std::move(literal), {}});
    literal.clear();
  };
  for (std::int32_t i = 0; i < n;) {
    const char16_t c = pattern.charAt(i);
    // Two quotes in a row stand for one apostrophe; a single quote opens literal text that runs to
    // the next quote.
    if (c == u'\'') {
      if (i + 1 < n && pattern.charAt(i + 1) == u'\'') {
        literal += '\'';
        i += 2;
        continue;
      }
      const std::int32_t close = pattern.indexOf(u'\'', i + 1);
      if (close < 0) return;
      literal += utf8_of(pattern.tempSubString(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    // Characters other than ASCII letters and quotes are literal. The whole run is converted at
    // once, which keeps surrogate pairs together for the UTF-8 conversion.
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
      std::int32_t j = i + 1;
      while (j < n && pattern.charAt(j) != u'\'' &&
             !((pattern.charAt(j) >= u'a' && pattern.charAt(j) <= u'z') ||
               (pattern.charAt(j) >= u'A' && pattern.charAt(j) <= u'Z')))
        ++j;
      literal += utf8_of(pattern.tempSubString(i, j - i));
      i = j;
      continue;
    }
    std::int32_t count = 1;
    while (i + count < n && pattern.charAt(i + count) == c) ++count;
    i += count;
    // Literal text gathered so far comes before this field, so it has to become a piece first.
    flush();
    DateShape::Piece piece{c, count, {}, {}};
    std::int32_t k = 0;
    const S::DtWidthType width = count == 4 ? S::WIDE : count == 5 ? S::NARROW : S::ABBREVIATED;
    switch (c) {
      case u'y':
      case u'd':
        // Gives up on very long runs of the letter; the formatter handles such patterns.
        if (count > 9) return;
        break;
      case u'M':
      case u'L':
        if (count >= 3) {
          const icu::UnicodeString* m = symbols->getMonths(k, c == u'M' ? S::FORMAT : S::STANDALONE, width);
          // write indexes this list by month without a check, so a list of another length, as a
          // calendar with a thirteenth month would give, is refused.
          if (k != 12) return;
          piece.names = names_of(m, k, 0);
        }
        break;
      case u'E':
      case u'c': {
        // One or two "c" letters stand for a numeric day of the week, which the shape cannot
        // write.
        if (c == u'c' && count < 3) return;
        const S::DtWidthType w = count == 6 ? S::SHORT : width;
        const icu::UnicodeString* d = symbols->getWeekdays(k, c == u'E' ? S::FORMAT : S::STANDALONE, w);
        // ICU numbers weekdays from 1 for Sunday and leaves entry 0 unused, which makes eight
        // entries. Starting the copy at 1 puts Sunday at index 0, as write expects.
        if (k != 8) return;
        piece.names = names_of(d, k, 1);
        break;
      }
      case u'G': {
        const icu::UnicodeString* e = count == 4   ? symbols->getEraNames(k)
                                      : count == 5 ? symbols->getNarrowEras(k)
                                                   : symbols->getEras(k);
        if (k < 1) return;
        // The era of years 1 and later: the last one (AD; BE, the only one).
        piece.names = names_of(e, k, k - 1);
        break;
      }
      // Any other letter, such as a quarter or a week-based year, rules the fast writer out.
      default: return;
    }
    shape->pieces.push_back(std::move(piece));
  }
  // Adds the text after the last field, such as the closing character of "y年M月d日".
  flush();
  // The shape must write what the formatter writes.
  static constexpr std::int32_t kYears[] = {1, 7, 10, 99, 100, 999, 1000, 1987, 2000, 2024, 9999};
  // Compares 96 dates: each month with four days that exist in every month, and two years for
  // each. The index m % 11 alone runs through all eleven years as m goes from 1 to 12; month 1
  // with day 1 tries years 7 and 10.
  for (std::uint8_t m = 1; m <= 12; ++m) {
    for (std::uint8_t d : {std::uint8_t{1}, std::uint8_t{9}, std::uint8_t{10}, std::uint8_t{28}}) {
      for (std::int32_t y : {kYears[m % 11], kYears[(m + d) % 11]}) {
        std::string got;
        shape->write(y, m, d, got);
        auto want = format(epoch_millis(y, m, d));
        if (!want.ok() || *want != got) return;
      }
    }
  }
  // Seven days in a row cover each weekday name, which the sample above does not guarantee.
  for (std::uint8_t d = 1; d <= 7; ++d) {
    std::string got;
    shape->write(2024, 1, d, got);
    if (*format(epoch_millis(2024, 1, d)) != got) return;
  }
  // Set only after every comparison has matched, so a non-null shape_ means the pattern passed the
  // whole sample.
  shape_ = std::move(shape);
}

// The fast path stops where the displayed year would pass 9999, so ISO year 9456 is the last one
// for the Buddhist calendar. Years below 1 go to the formatter because they fall in another era or
// need a sign. Month and day are not checked here, and the caller must have validated them.
Result<std::string> TemporalFormatter::format_date(std::int32_t year, std::uint8_t month, std::uint8_t day) const {
  if (shape_ && year >= 1 && year + shape_->year_offset <= 9999) {
    std::string out;
    shape_->write(year, month, day, out);
    return out;
  }
  return format(epoch_millis(year, month, day));
}

// Defined below DateShape, so that its complete type is known wherever shape_ may have to be
// destroyed.
TemporalFormatter::~TemporalFormatter() = default;
TemporalFormatter::TemporalFormatter(TemporalFormatter&&) noexcept = default;
TemporalFormatter& TemporalFormatter::operator=(TemporalFormatter&&) noexcept = default;

// Goes to ICU without looking at shape_, which is what lets learn_date_shape use it as the
// reference.
Result<std::string> TemporalFormatter::format(double millis) const {
  icu::UnicodeString s;
  icu::FieldPosition fp;
  fmt_->format(millis, s, fp);
  return utf8_of(s);
}

Result<FormattedTemporal> TemporalFormatter::format_parts(double millis) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s;
  icu::FieldPositionIterator it;
  fmt_->format(millis, s, &it, status);
  if (U_FAILURE(status)) return fail(icu_error(status));
  return with_parts(s, it);
}

// Formats the wall clock first, which puts the GMT calendar's own zone name in the zone field, and
// then swaps that name for the one of the given zone. The wall clock and the instant for the name
// are separate arguments because the first is not a true UTC time. A pattern without a zone field
// comes back unchanged.
Result<FormattedTemporal> TemporalFormatter::format_parts_with_zone_name(double millis, const icu::TimeZone& zone,
                                                                         double name_millis, bool long_name) const {
  ZELVO_TRY(FormattedTemporal ft, format_parts(millis));
  const icu::TimeZoneFormat* tzf = fmt_->getTimeZoneFormat();
  if (!tzf) return fail(Error::value("the locale data gave no time-zone format"));
  icu::UnicodeString name;
  // name_millis must be the real instant, since it decides between standard and daylight names.
  tzf->format(long_name ? UTZFMT_STYLE_SPECIFIC_LONG : UTZFMT_STYLE_SPECIFIC_SHORT, zone, name_millis, name);
  const std::string text = utf8_of(name);
  for (std::size_t i = 0; i < ft.parts.size(); ++i) {
    TemporalPart& p = ft.parts[i];
    if (p.field != "timeZoneName") continue;
    const std::size_t old_size = p.end - p.start;
    ft.text.replace(p.start, old_size, text);
    const std::size_t start = p.start;
    p.end = start + text.size();
    // Parts behind the replaced name move by the difference in byte length. If a 3-byte name at 9
    // to 12 becomes a 4-byte one, a part starting at 13 moves to 14. Subtracting the old size
    // first cannot underflow, because the test requires the offset to be at least start +
    // old_size.
    for (TemporalPart& q : ft.parts) {
      if (&q == &p) continue;
      if (q.start >= start + old_size) q.start = q.start - old_size + text.size();
      if (q.end >= start + old_size) q.end = q.end - old_size + text.size();
    }
    // Only the first zone field is replaced.
    break;
  }
  return ft;
}

// Writes value with at least count digits in the formatter's own numbering system. It changes a
// clone, so the number format that the date fields use keeps its settings.
std::string TemporalFormatter::format_digits(int value, int count) const {
  std::unique_ptr<icu::NumberFormat> nf(fmt_->getNumberFormat()->clone());
  nf->setGroupingUsed(false);
  nf->setMinimumIntegerDigits(count);
  icu::UnicodeString s;
  nf->format(value, s);
  return utf8_of(s);
}

std::string_view TemporalFormatter::calendar_type() const { return fmt_->getCalendar()->getType(); }

// The caller owns the copy, which carries the UTC zone and calendar settings made in the
// constructor; changing it does not affect the formatter.
std::unique_ptr<icu::Calendar> TemporalFormatter::calendar() const {
  return std::unique_ptr<icu::Calendar>(fmt_->getCalendar()->clone());
}

std::string TemporalFormatter::pattern() const {
  icu::UnicodeString p;
  fmt_->toPattern(p);
  return utf8_of(p);
}

namespace {

// Learning happens after construction because the check calls format on the finished object. Only
// date formatters pass through here, as the shape knows no time fields.
TemporalFormatter with_date_shape(TemporalFormatter f) {
  f.learn_date_shape();
  return f;
}

}  // namespace

Result<TemporalFormatter> build_date_formatter(const LocaleId& locale, DateFields fields, DateLength length) {
  const icu::Locale loc = icu_locale(locale);
  const icu::DateFormat::EStyle style = style_of(length);
  // The full date is exactly what ICU's date style gives, so the locale's pattern is used as it
  // is, without the pattern generator.
  if (fields == DateFields::YearMonthDay) {
    ZELVO_TRY(auto f, as_pattern_formatter(icu::DateFormat::createDateInstance(style, loc)));
    return with_date_shape(TemporalFormatter(std::move(f)));
  }
  // ICU's full style is the long date with the weekday. At the shorter lengths no ready style has
  // one, so those cases go through a skeleton below.
  if (fields == DateFields::YearMonthDayWeekday && length == DateLength::Long) {
    ZELVO_TRY(auto f, as_pattern_formatter(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, loc)));
    return with_date_shape(TemporalFormatter(std::move(f)));
  }
  // Other field sets: the fields of the locale's own date pattern at this
  // length (so widths follow the length: 11, Nov, November), the weekday
  // abbreviated or, at the long length, in full.
  bool year = false, month = false, day = false, weekday = false;
  switch (fields) {
    case DateFields::Year: year = true; break;
    case DateFields::Month: month = true; break;
    case DateFields::Day: day = true; break;
    case DateFields::Weekday: weekday = true; break;
    case DateFields::YearMonth: year = month = true; break;
    case DateFields::MonthDay: month = day = true; break;
    case DateFields::DayWeekday: day = weekday = true; break;
    case DateFields::MonthDayWeekday: month = day = weekday = true; break;
    case DateFields::YearMonthDay: year = month = day = true; break;
    case DateFields::YearMonthDayWeekday: year = month = day = weekday = true; break;
  }
  ZELVO_TRY(icu::UnicodeString own, pattern_of(icu::DateFormat::createDateInstance(style, loc)));
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString skeleton = icu::DateTimePatternGenerator::staticGetSkeleton(own, status);
  if (U_FAILURE(status)) return fail(icu_error(status));
  icu::UnicodeString wanted;
  // A short pattern may hold "yy", which would show 2024 as 24. With no month or day beside it,
  // repeated "y" letters are reduced to one and the year appears whole.
  const bool year_alone = year && !month && !day;
  // Keeps the letters of the requested fields and their widths. From "MMM d, y" the skeleton is
  // "yMMMd"; asking for month and day leaves "MMMd". The era letter follows the year, so calendars
  // that show an era keep it.
  for (std::int32_t i = 0; i < skeleton.length(); ++i) {
    const char16_t c = skeleton.charAt(i);
    const bool keep = ((c == u'y' || c == u'Y' || c == u'u' || c == u'r' || c == u'G') && year) ||
                      ((c == u'M' || c == u'L') && month) || (c == u'd' && day);
    if (!keep) continue;
    // A year standing alone is written in full.
    if (year_alone && c == u'y' && wanted.indexOf(u'y') >= 0) continue;
    wanted.append(c);
  }
  // The locale's pattern may lack a requested field or spell it with a letter that the loop does
  // not keep, so each missing field is added in its narrowest form.
  if (month && wanted.indexOf(u'M') < 0 && wanted.indexOf(u'L') < 0) wanted.append(u"M");
  if (day && wanted.indexOf(u'd') < 0) wanted.append(u"d");
  if (year && wanted.indexOf(u'y') < 0 && wanted.indexOf(u'u') < 0 && wanted.indexOf(u'r') < 0) wanted.append(u"y");
  // The loop never copies weekday letters, so this cannot add the field twice.
  if (weekday) wanted.append(length == DateLength::Long ? u"EEEE" : u"EEE");
  ZELVO_TRY(auto g, pattern_generator(loc));
  ZELVO_TRY(icu::UnicodeString pattern, best_pattern(*g, wanted));
  ZELVO_TRY(auto f, from_pattern(pattern, loc));
  return with_date_shape(TemporalFormatter(std::move(f)));
}

// Asks for no zone name, so a zone in the locale's long time pattern is dropped. No date shape is
// learned.
Result<TemporalFormatter> build_time_formatter(const LocaleId& locale, TimeLength length) {
  const icu::Locale loc = icu_locale(locale);
  ZELVO_TRY(auto g, pattern_generator(loc));
  ZELVO_TRY(icu::UnicodeString pattern, time_pattern(loc, style_of(length), TimeZoneNameStyle::None, g.get()));
  ZELVO_TRY(auto f, from_pattern(pattern, loc));
  return TemporalFormatter(std::move(f));
}

Result<TemporalFormatter> build_datetime_formatter(const LocaleId& locale, DateLength length,
                                                   TimeZoneNameStyle zone) {
  const icu::Locale loc = icu_locale(locale);
  const icu::DateFormat::EStyle style = style_of(length);
  ZELVO_TRY(auto g, pattern_generator(loc));
  ZELVO_TRY(icu::UnicodeString own_time, pattern_of(icu::DateFormat::createTimeInstance(style, loc)));
  ZELVO_TRY(icu::UnicodeString time, time_pattern(loc, style, zone, g.get()));
  ZELVO_TRY(icu::UnicodeString combined, pattern_of(icu::DateFormat::createDateTimeInstance(style, style, loc)));
  // The two differ when a zone was dropped or added, or when the generator arranged the time
  // differently. If they are equal, the locale's combined pattern already serves.
  if (time != own_time) {
    // The locale's own date-time pattern with the time part replaced; where
    // the time does not appear in it as a whole, the locale's glue between
    // date and time at this length.
    const std::int32_t at = combined.indexOf(own_time);
    if (at >= 0) {
      // Only the time part changes, so the locale's wording between date and time is preserved.
      combined.replace(at, own_time.length(), time);
    } else {
      ZELVO_TRY(icu::UnicodeString date, pattern_of(icu::DateFormat::createDateInstance(style, loc)));
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString glue = g->getDateTimeFormat(static_cast<UDateFormatStyle>(style), status);
      if (U_FAILURE(status)) return fail(icu_error(status));
      // In ICU's glue patterns {1} stands for the date and {0} for the time, so "{1}, {0}" puts
      // the date first. Each placeholder is three characters long, which is the length replaced.
      // The result is still a pattern, so quoted words in the glue stay quoted.
      const std::int32_t d = glue.indexOf(u"{1}");
      if (d >= 0) glue.replace(d, 3, date);
      const std::int32_t t = glue.indexOf(u"{0}");
      if (t >= 0) glue.replace(t, 3, time);
      combined = glue;
    }
  }
  ZELVO_TRY(auto f, from_pattern(combined, loc));
  return TemporalFormatter(std::move(f));
}

// ----- profile lookups and errors -----

Result<const DateProfile*> lookup_date_profile(const ProfileMap<DateProfile>& profiles, std::string_view name) {
  return lookup_profile("date", profiles, name);
}
Result<const TimeProfile*> lookup_time_profile(const ProfileMap<TimeProfile>& profiles, std::string_view name) {
  return lookup_profile("time", profiles, name);
}
Result<const DateTimeProfile*> lookup_datetime_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                       std::string_view name) {
  return lookup_profile("datetime", profiles, name);
}

// Common to the three wrappers below, which differ only in kind; all of them report the code
// I18N_FORMAT_DATA.
Error profile_data_error(std::string_view kind, std::string_view profile, std::string_view reason) {
  std::string m = "could not construct ";
  m += kind;
  m += " profile ";
  append_quoted(m, profile);
  m += ": ";
  m += reason;
  return i18n_error("I18N_FORMAT_DATA", std::move(m));
}
Error date_profile_data_error(std::string_view profile, std::string_view reason) {
  return profile_data_error("date", profile, reason);
}
Error time_profile_data_error(std::string_view profile, std::string_view reason) {
  return profile_data_error("time", profile, reason);
}
Error datetime_profile_data_error(std::string_view profile, std::string_view reason) {
  return profile_data_error("datetime", profile, reason);
}

Error utc_offset_error() {
  // The escapes \xc2\xb1 are the UTF-8 bytes of the plus-minus sign. The literal has to end right
  // after them: joined to the next one, the escape would swallow the digits of "18" as further hex
  // digits.
  return i18n_error("I18N_TIME_ZONE_OFFSET",
                    "invalid UTC offset: The time zone offset was invalid. Must be within \xc2\xb1"
                    "18:00:00.");
}

// Builds a text such as "The month = 13 argument is out of range 1..=12", with both bounds
// inclusive. The name appears exactly as passed, in the capitalisation chosen by the caller.
Error range_error(std::string_view code, std::string_view name, std::int64_t value, std::int64_t low,
                  std::int64_t high) {
  std::string m = "The ";
  m += name;
  m += " = ";
  m += std::to_string(value);
  m += " argument is out of range ";
  m += std::to_string(low);
  m += "..=";
  m += std::to_string(high);
  return i18n_error(code, std::move(m));
}

// ----- formatting under a profile -----

namespace {

// Reports the first bad field in the order year, month, day. The month must be checked before
// days_in_month uses it, and the upper bound for the day follows the month: 29 February 2023 is
// refused with the range 1..=28.
Status check_date(std::string_view code, std::int32_t year, std::uint8_t month, std::uint8_t day) {
  if (year < -9999 || year > 9999) return fail(range_error(code, "year", year, -9999, 9999));
  if (month < 1 || month > 12) return fail(range_error(code, "month", month, 1, 12));
  const std::uint8_t last = days_in_month(year, month);
  if (day < 1 || day > last) return fail(range_error(code, "day", day, 1, last));
  return {};
}

Status check_time(std::string_view code, std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                  std::uint32_t nanosecond) {
  if (hour > 23) return fail(range_error(code, "Hour", hour, 0, 23));
  if (minute > 59) return fail(range_error(code, "Minute", minute, 0, 59));
  // Second 60 is accepted for leap seconds, at any hour and minute.
  if (second > 60) return fail(range_error(code, "Second", second, 0, 60));
  if (nanosecond > 999999999) return fail(range_error(code, "Nanosecond", nanosecond, 0, 999999999));
  return {};
}

// The formatter kept under `key`, or built by `build` (from the parsed
// locale) and kept. The locale text is parsed only when nothing is kept for it.
template <class Build>
Result<std::shared_ptr<const TemporalFormatter>> cached_formatter(TemporalCache* cache, const std::string& key,
                                                                  std::string_view locale_text, Build&& build) {
  // Without a cache the formatter is built anew on each call and lives as long as the returned
  // pointer.
  if (cache) {
    if (auto hit = cache->formatters.find(key)) return hit;
  }
  ZELVO_TRY(LocaleId id, parse_format_locale(locale_text));
  ZELVO_TRY(auto f, build(id));
  auto shared = std::make_shared<const TemporalFormatter>(std::move(f));
  // Reached only after parsing and building succeed, so failures are not remembered and a later
  // call tries again. The caller shares ownership with the cache.
  if (cache) cache->formatters.insert(key, shared);
  return std::shared_ptr<const TemporalFormatter>(std::move(shared));
}

// The kind letter keeps date, time and date-time formatters apart, and the three leading
// characters have a fixed length, so the locale text cannot blur into them: 'd', 0, 2 and "en"
// give "d02en". Each number must fit in one character. The locale is used as written, so two
// spellings of it get separate entries.
std::string cache_key(char kind, int a, int b, std::string_view locale) {
  std::string key;
  key += kind;
  key += static_cast<char>('0' + a);
  key += static_cast<char>('0' + b);
  key += locale;
  return key;
}

// The text with a leap second: formatted at second 59, and that second's
// digits replaced by 60 in the formatter's digits.
Result<std::string> with_leap_second(const TemporalFormatter& f, Result<FormattedTemporal> formatted) {
  // The callers pass the result on unchecked, so a formatting failure is handed back from here.
  if (!formatted.ok()) return formatted.take_failure();
  FormattedTemporal& ft = *formatted;
  for (const TemporalPart& p : ft.parts) {
    if (p.field != "second") continue;
    const std::string_view digits = std::string_view(ft.text).substr(p.start, p.end - p.start);
    std::size_t count = 0;
    // Counts characters and not bytes, because digits outside ASCII take several bytes each. The
    // count becomes the minimum width for format_digits.
    for (std::size_t i = 0; i < digits.size(); utf8::decode(digits, i)) ++count;
    return ft.text.substr(0, p.start) + f.format_digits(60, static_cast<int>(count)) + ft.text.substr(p.end);
  }
  // The pattern shows no seconds, so there is nothing to replace and 23:59:60 reads as 23:59.
  return std::move(ft.text);
}

}  // namespace

// Errors come in a fixed order whether or not the formatter is cached: unknown profile, bad
// locale, bad date, then locale data that yields no formatter.
Result<std::string> format_date_with_profile(const ProfileMap<DateProfile>& profiles, std::string_view locale,
                                             std::string_view profile, std::int32_t year, std::uint8_t month,
                                             std::uint8_t day, TemporalCache* cache) {
  ZELVO_TRY(const DateProfile* p, lookup_date_profile(profiles, profile));
  const std::string key =
      cache_key('d', static_cast<int>(p->fields), static_cast<int>(p->length), locale);
  std::shared_ptr<const TemporalFormatter> f = cache ? cache->formatters.find(key) : nullptr;
  // Parsed here only for its error, so that a bad locale is reported before a bad date. A cache
  // hit needs no parsing, since cached_formatter stores an entry only after its locale text has
  // parsed.
  if (!f) ZELVO_TRY_VOID(parse_format_locale(locale));
  ZELVO_TRY_VOID(check_date("I18N_DATE_VALUE", year, month, day));
  // Building waits until the values have passed, so an invalid date does not cost the loading of
  // locale data.
  if (!f) {
    ZELVO_TRY(f, cached_formatter(cache, key, locale, [&](const LocaleId& id) -> Result<TemporalFormatter> {
      auto built = build_date_formatter(id, p->fields, p->length);
      // Wraps the plain ICU message in an error that names the profile the caller asked for.
      if (!built.ok()) return fail(date_profile_data_error(profile, built.error().message));
      return built;
    }));
  }
  return f->format_date(year, month, day);
}

Result<std::string> format_time_with_profile(const ProfileMap<TimeProfile>& profiles, std::string_view locale,
                                             std::string_view profile, std::uint8_t hour, std::uint8_t minute,
                                             std::uint8_t second, std::uint32_t nanosecond, TemporalCache* cache) {
  ZELVO_TRY(const TimeProfile* p, lookup_time_profile(profiles, profile));
  // Time profiles vary only by length, so the first slot is a constant 0.
  const std::string key = cache_key('t', 0, static_cast<int>(p->length), locale);
  std::shared_ptr<const TemporalFormatter> f = cache ? cache->formatters.find(key) : nullptr;
  if (!f) ZELVO_TRY_VOID(parse_format_locale(locale));
  // The nanosecond is checked here but takes no part in the formatted value.
  ZELVO_TRY_VOID(check_time("I18N_TIME_VALUE", hour, minute, second, nanosecond));
  if (!f) {
    ZELVO_TRY(f, cached_formatter(cache, key, locale, [&](const LocaleId& id) -> Result<TemporalFormatter> {
      auto built = build_time_formatter(id, p->length);
      if (!built.ok()) return fail(time_profile_data_error(profile, built.error().message));
      return built;
    }));
  }
  // Any day serves: the time formatter shows no date.
  if (second == 60) return with_leap_second(*f, f->format_parts(epoch_millis(2000, 1, 1, hour, minute, 59)));
  // Second 60 has already been handled above; passed on to epoch_millis, it would roll over into
  // the next minute.
  return f->format(epoch_millis(2000, 1, 1, hour, minute, second));
}

Result<std::string> format_datetime_with_profile(const ProfileMap<DateTimeProfile>& profiles,
                                                 std::string_view locale, std::string_view profile,
                                                 const DateTimeValue& v, std::string_view time_zone,
                                                 std::int32_t offset_seconds, std::int64_t epoch_seconds,
                                                 TemporalCache* cache) {
  ZELVO_TRY(const DateTimeProfile* p, lookup_datetime_profile(profiles, profile));
  const std::string key =
      cache_key('z', static_cast<int>(p->time_zone_name), static_cast<int>(p->length), locale);
  std::shared_ptr<const TemporalFormatter> f = cache ? cache->formatters.find(key) : nullptr;
  if (!f) ZELVO_TRY_VOID(parse_format_locale(locale));
  ZELVO_TRY_VOID(check_date("I18N_DATETIME_VALUE", v.year, v.month, v.day));
  ZELVO_TRY_VOID(check_time("I18N_DATETIME_VALUE", v.hour, v.minute, v.second, v.nanosecond));
  std::unique_ptr<icu::TimeZone> zone;
  // The zone, the offset and the instant matter only when a name is shown. Other profiles ignore
  // all three, so an unknown identifier causes no error there.
  if (p->time_zone_name != TimeZoneNameStyle::None) {
    const std::string id(time_zone);
    zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    // For an identifier it does not know, ICU returns its special unknown zone and not null, so
    // both are tested.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
      std::string m = "the time-zone data does not recognise the IANA time-zone identifier ";
      m += time_zone;
      return fail(i18n_error("I18N_TIME_ZONE_DATA", std::move(m)));
    }
    // 64800 seconds are 18 hours, with both ends allowed. The offset is only checked; it does not
    // shift the wall clock.
    if (offset_seconds < -64800 || offset_seconds > 64800) return fail(utc_offset_error());
  }
  if (!f) {
    ZELVO_TRY(f, cached_formatter(cache, key, locale, [&](const LocaleId& id) -> Result<TemporalFormatter> {
      auto built = build_datetime_formatter(id, p->length, p->time_zone_name);
      if (!built.ok()) return fail(datetime_profile_data_error(profile, built.error().message));
      return built;
    }));
  }
  // ICU would carry second 60 into the next minute and show 23:59:60 as midnight of the following
  // day. Formatting 59 keeps the other fields right until with_leap_second puts in the 60.
  const unsigned second = v.second == 60 ? 59 : v.second;
  const double wall = epoch_millis(v.year, v.month, v.day, v.hour, v.minute, second);
  // The wall clock is shown as given; the zone's name is the one it has at
  // the instant `epoch_seconds` (standard or daylight, and its metazone).
  Result<FormattedTemporal> formatted =
      zone ? f->format_parts_with_zone_name(wall, *zone, static_cast<double>(epoch_seconds) * 1000.0,
                                            p->time_zone_name == TimeZoneNameStyle::Long)
           : f->format_parts(wall);
  // Runs after the zone name is in place and relies on the part offsets having been shifted along
  // with it, since in some patterns the zone comes before the seconds.
  if (v.second == 60) return with_leap_second(*f, std::move(formatted));
  if (!formatted.ok()) return formatted.take_failure();
  return std::move(formatted->text);
}

}  // namespace zelvo::i18n
