/*
 * Asks ICU to write sample decimals for a locale, learns from the results the affixes, separators
 * and group sizes, and from then on writes decimals digit by digit from that learnt shape.
 * build_locale_data learns one shape for plain numbers and one for percentages, then derives from
 * them the symbols and patterns that input is read with. A shape is accepted only after it has
 * reproduced ICU's own text for a set of samples. The formatting functions check the profile, take
 * the locale's data from the caller's cache or build it, and store it only once the build has
 * succeeded.
 */
#include "locale_format/number_format.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numsys.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <cstring>
#include <optional>

#include "common/quoted.h"
#include "common/utf8.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {
namespace {

namespace number = icu::number;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

const char* use_word(DataUse use) {
  switch (use) {
    case DataUse::Number: return "number";
    case DataUse::Percent: return "percent";
    case DataUse::NumberParser: return "number parser";
    case DataUse::PercentParser: return "percent parser";
  }
  return "number";
}

Error data_error(DataUse use, std::string_view profile, std::string_view reason) {
  std::string m = "could not construct ";
  m += use_word(use);
  m += " profile ";
  append_quoted(m, profile);
  m += ": ";
  m += reason;
  return i18n_error("I18N_FORMAT_DATA", std::move(m));
}

// A numbering system that the data can write decimals with: known, and not
// algorithmic (roman numerals and the like have no digits).
bool usable_numbering_system(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberingSystem> ns(icu::NumberingSystem::createInstanceByName(name.c_str(), status));
  // The radix must be 10 because a shape holds ten digit texts, one for each value 0 to 9.
  return U_SUCCESS(status) && ns && !ns->isAlgorithmic() && ns->getRadix() == 10;
}

// Whether the locale data, through its parents up to the root, has decimal
// symbols of its own for a numbering system.
bool has_symbols_for(const char* base_name, const char* numbering_system) {
  // Walks from the locale to its parents, for example "ar_EG", then "ar", then the empty name,
  // which is opened as "root". strncpy writes no terminator when the source fills the buffer, so
  // the last byte is set by hand.
  char name[ULOC_FULLNAME_CAPACITY];
  std::strncpy(name, base_name, sizeof name - 1);
  name[sizeof name - 1] = 0;
  for (int guard = 0; guard < 16; ++guard) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened without ICU's own fallback, so each turn sees just what this one bundle holds. With
    // fallback, symbols inherited from elsewhere could not be told apart from the locale's own,
    // and the walk through the parents would have no meaning.
    UResourceBundle* bundle = ures_openDirect(nullptr, name[0] ? name : "root", &status);
    if (U_SUCCESS(status)) {
      // The three lookups share one status: after a failure the later calls do nothing and return
      // null, and closing null is harmless. A single test of the status therefore covers the whole
      // path.
      UResourceBundle* elements = ures_getByKey(bundle, "NumberElements", nullptr, &status);
      UResourceBundle* system = ures_getByKey(elements, numbering_system, nullptr, &status);
      UResourceBundle* symbols = ures_getByKey(system, "symbols", nullptr, &status);
      const bool found = U_SUCCESS(status);
      ures_close(symbols);
      ures_close(system);
      ures_close(elements);
      ures_close(bundle);
      if (found) return true;
    } else {
      ures_close(bundle);
    }
    // The empty name was the root, which has no parent left to try.
    if (!name[0]) return false;
    char parent[ULOC_FULLNAME_CAPACITY];
    status = U_ZERO_ERROR;
    uloc_getParent(name, parent, sizeof parent, &status);
    if (U_FAILURE(status)) return false;
    std::memcpy(name, parent, sizeof name);
  }
  return false;
}

// Splits a formatted text into the affix before the first digit, the body and
// the affix after the last digit.
struct Split {
  std::string prefix, body, suffix;
  bool ok = false;
};

// Cuts at the first and last digit found, whatever lies between them: "-12.5%" gives "-", "12.5"
// and "%". The separators stay in the body because digits surround them. A text without digits
// comes back with ok false.
Split split_digits(const std::string& text, const std::array<std::string, 10>& digits) {
  Split s;
  std::size_t first = std::string::npos, last_end = 0;
  for (const auto& d : digits) {
    // An empty text would be found at every position and make the whole string look like digits.
    if (d.empty()) continue;
    for (std::size_t at = text.find(d); at != std::string::npos; at = text.find(d, at + 1)) {
      first = std::min(first, at);
      last_end = std::max(last_end, at + d.size());
    }
  }
  if (first == std::string::npos) return s;
  s.prefix = text.substr(0, first);
  s.body = text.substr(first, last_end - first);
  s.suffix = text.substr(last_end);
  s.ok = true;
  return s;
}

// The number of digits in `text` (a run of digits and separators).
std::size_t count_digits(std::string_view text, const std::array<std::string, 10>& digits) {
  // Digits may take several bytes, so a match advances by the digit's length and anything else by
  // one byte. Stepping through a separator byte by byte cannot produce a false match, since a
  // UTF-8 digit never begins inside another character.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& d : digits) {
      if (!d.empty() && text.substr(i, d.size()) == d) {
        ++n;
        i += d.size();
        matched = true;
        break;
      }
    }
    if (!matched) ++i;
  }
  return n;
}

// The value is passed as decimal text, not as a double, so no digit is lost on the way. toString
// does nothing when the status already holds a failure, so one check after both calls is enough.
Result<std::string> icu_format(const number::LocalizedNumberFormatter& f, const char* value) {
  UErrorCode status = U_ZERO_ERROR;
  number::FormattedNumber r = f.formatDecimal(value, status);
  icu::UnicodeString s = r.toString(status);
  if (U_FAILURE(status)) return fail(Error::value(u_errorName(status)));
  return utf8(s);
}

// Thirteen integer digits are enough to show both the group next to the decimal separator and the
// repeated one: "1,234,567,890,123.45" with groups of three, "12,34,56,78,90,123.45" with Indian
// grouping.
constexpr const char* kShapeSample = "1234567890123.45";

// Learns how a formatter (and its sign-showing twin) writes decimals.
Result<NumberShape> learn_shape(const number::LocalizedNumberFormatter& standard,
                                const number::LocalizedNumberFormatter& signed_, const icu::DecimalFormatSymbols& syms) {
  NumberShape shape;
  for (int i = 0; i < 10; ++i) shape.digits[static_cast<std::size_t>(i)] = utf8(syms.getConstDigitSymbol(i));
  shape.decimal = utf8(syms.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  shape.grouping = utf8(syms.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  ZELVO_TRY(std::string plain, icu_format(standard, kShapeSample));
  ZELVO_TRY(std::string minus, icu_format(standard, "-1234567890123.45"));
  ZELVO_TRY(std::string plus, icu_format(signed_, kShapeSample));
  // This order is the index order of prefix and suffix: 0 without a sign, 1 minus, 2 plus.
  // NumberShape::format indexes them by Decimal::Sign, so the two must agree.
  const std::string* texts[3] = {&plain, &minus, &plus};
  Split parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = split_digits(*texts[i], shape.digits);
    if (!parts[i].ok) return fail(Error::value("the formatted sample has no digits"));
    shape.prefix[static_cast<std::size_t>(i)] = parts[i].prefix;
    shape.suffix[static_cast<std::size_t>(i)] = parts[i].suffix;
  }
  // Group sizes, from the right, of the integer digits of the body.
  std::string_view body = parts[0].body;
  // Without a decimal symbol the length becomes npos, and substr then takes the whole body as
  // integer digits.
  const std::size_t dec = shape.decimal.empty() ? std::string_view::npos : body.find(shape.decimal);
  std::string_view integer = body.substr(0, dec);
  std::vector<std::size_t> groups;
  if (!shape.grouping.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = integer.find(shape.grouping, start);
      // For the last group `at` is npos, and the huge length that results is clamped by substr to
      // the end. "1,234,567,890,123" gives the groups 1, 3, 3, 3, 3.
      groups.push_back(count_digits(integer.substr(start, at - start), shape.digits));
      if (at == std::string_view::npos) break;
      start = at + shape.grouping.size();
    }
  }
  // One group means that no separator was written; primary then stays 0, which turns grouping off.
  // With exactly two groups there is no repeated size to read, and 1000 puts the next separator a
  // thousand digits further left. The leftmost group may be incomplete, so it is never taken as a
  // size.
  if (groups.size() >= 2) {
    shape.primary = static_cast<std::uint32_t>(groups.back());
    shape.secondary = groups.size() >= 3 ? static_cast<std::uint32_t>(groups[groups.size() - 2]) : 1000;
    // The fewest integer digits that are grouped.
    shape.min_grouped = 1000;
    // Some locales leave short numbers ungrouped. With a primary size of 3 this tries 1000, 10000,
    // 100000 and 1000000: "1,000" gives 4, while a locale that writes 1000 plainly but separates
    // 10000 gives 5. If none of them is separated, the limit stays at 1000 digits.
    for (std::uint32_t n = shape.primary + 1; n <= shape.primary + 4; ++n) {
      std::string value = "1" + std::string(n - 1, '0');
      ZELVO_TRY(std::string t, icu_format(standard, value.c_str()));
      // Looks in the body alone, so that a separator text occurring in an affix does not count as
      // grouping.
      if (split_digits(t, shape.digits).body.find(shape.grouping) != std::string::npos) {
        shape.min_grouped = n;
        break;
      }
    }
  }
  // The shape must write what the formatter writes.
  for (const char* sample : {kShapeSample, "-1234567890123.45", "0.5", "-0.25", "7", "12", "123", "1234", "12345",
                             "123456", "1234567", "-98765.4321"}) {
    // The samples cover both sides of the usual grouping limits, fractions below one and negative
    // values. A locale whose habits a NumberShape cannot express fails here instead of being
    // written differently from ICU.
    ZELVO_TRY(std::string expected, icu_format(standard, sample));
    std::string got;
    shape.format(*parse_decimal(sample), got);
    if (got != expected) return fail(Error::value("the formatter writes " + expected + " where " + got + " was learnt"));
  }
  // The samples above carry no plus sign, so the affixes learnt from the sign-showing formatter
  // need a check of their own.
  ZELVO_TRY(std::string expected_plus, icu_format(signed_, "1234.5"));
  std::string got_plus;
  shape.format(*parse_decimal("+1234.5"), got_plus);
  if (got_plus != expected_plus)
    return fail(Error::value("the formatter writes " + expected_plus + " where " + got_plus + " was learnt"));
  return shape;
}

Result<std::shared_ptr<const LocaleNumberData>> build_locale_data(const LocaleId& locale) {
  auto data = std::make_shared<LocaleNumberData>();
  // A numbering-system keyword that the data cannot write with is left out:
  // the locale's default digits are used.
  const std::string tag = formatter_locale_tag(locale);
  const std::string* nu = locale.keyword("nu");
  // The same test as in formatter_locale_tag, so this flag is true exactly when the tag above
  // still carries the keyword.
  const bool keyword_kept = nu && usable_numbering_system(*nu);
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icu_locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) return fail(Error::value(u_errorName(status)));
  icu::DecimalFormatSymbols syms(icu_locale, status);
  if (U_FAILURE(status)) return fail(Error::value(u_errorName(status)));
  std::unique_ptr<icu::NumberingSystem> ns(icu::NumberingSystem::createInstance(icu_locale, status));
  if (U_FAILURE(status) || !ns) return fail(Error::value(u_errorName(status)));
  std::string ns_name = ns->getName();
  // ns_name is the system whose symbols are in use, not necessarily the one whose digits are. The
  // base name has no keywords, so the instance created from it is the locale's default system.
  if (keyword_kept && !has_symbols_for(icu_locale.getBaseName(), ns->getName())) {
    // Digits of the requested system, symbols (and their name) of the default one.
    icu::Locale base(icu_locale.getBaseName());
    std::unique_ptr<icu::NumberingSystem> def(icu::NumberingSystem::createInstance(base, status));
    if (U_FAILURE(status) || !def) return fail(Error::value(u_errorName(status)));
    ns_name = def->getName();
  }
  // Tested after the replacement above: when the symbols come from the default system, its name
  // decides the percent sign too.
  data->arabic_percent = ns_name == "arab" || ns_name == "arabext";

  // Unlimited precision keeps ICU from rounding the samples, which would make them differ from
  // what the shape writes.
  auto unlimited = number::NumberFormatter::withLocale(icu_locale).precision(number::Precision::unlimited());
  number::LocalizedNumberFormatter decimal = unlimited;
  number::LocalizedNumberFormatter decimal_signed = unlimited.sign(UNUM_SIGN_ALWAYS);
  // The percent unit adds the sign but does not multiply: 7 is written as 7%. The factor of 100 is
  // applied by format_percent_with_profile.
  number::LocalizedNumberFormatter percent = unlimited.unit(icu::NoUnit::percent());
  number::LocalizedNumberFormatter percent_signed = percent.sign(UNUM_SIGN_ALWAYS);
  ZELVO_TRY(data->decimal, learn_shape(decimal, decimal_signed, syms));
  ZELVO_TRY(data->percent, learn_shape(percent, percent_signed, syms));

  NumberParserSymbols& s = data->symbols;
  s.decimal = data->decimal.decimal;
  s.grouping = data->decimal.grouping;
  s.minus_prefix = data->decimal.prefix[1];
  s.minus_suffix = data->decimal.suffix[1];
  s.plus_prefix = data->decimal.prefix[2];
  s.plus_suffix = data->decimal.suffix[2];
  s.numbering_system = ns_name;
  s.digits = data->decimal.digits;
  s.primary_group = data->decimal.primary;
  s.secondary_group = data->decimal.secondary == 0 ? data->decimal.primary : data->decimal.secondary;
  // 1000 is the writer's mark for "no second separator". The parser symbols give the primary size
  // instead, so a learnt 3 and 1000 become 3 and 3. Without grouping both sizes are 0.
  if (s.secondary_group == 1000) s.secondary_group = s.primary_group;

  // Percentages are read grouped the way the locale writes them, which may
  // differ from plain numbers (bn, ml, mr, te: Indian grouping for numbers,
  // groups of three for percentages).
  PercentInputParser& parser = data->percent_parser;
  // Copied once `s` is complete. Only the group sizes are replaced below; the sign affixes in
  // these symbols remain those of plain numbers, and the percent affixes go into the patterns.
  parser.symbols = s;
  parser.symbols.primary_group = data->percent.primary;
  parser.symbols.secondary_group = data->percent.secondary;
  if (parser.symbols.secondary_group == 0 || parser.symbols.secondary_group == 1000)
    parser.symbols.secondary_group = parser.symbols.primary_group;
  constexpr std::size_t kOrder[3] = {1, 2, 0};  // negative, explicit sign, plain
  for (std::size_t i = 0; i < 3; ++i) {
    // Copies are changed here, while data->percent keeps the affixes as ICU wrote them, because
    // the shape was checked against that text. Formatting replaces the sign in its own output.
    std::string prefix = data->percent.prefix[kOrder[i]];
    std::string suffix = data->percent.suffix[kOrder[i]];
    if (data->arabic_percent) {
      replace_percent_signs(prefix);
      replace_percent_signs(suffix);
    }
    parser.patterns[i] = {strip_directional_marks(prefix), strip_directional_marks(suffix), i == 0};
  }
  // Converted last, since both take the symbols as they stand at this point.
  data->number_input = input_symbols(s);
  data->percent_input = input_symbols(parser.symbols);
  return std::shared_ptr<const LocaleNumberData>(std::move(data));
}

}  // namespace

// Removes just the nu keyword, so "en-u-nu-roman" is formatted with the default digits of "en";
// any other keyword stays in the tag.
std::string formatter_locale_tag(const LocaleId& locale) {
  const std::string* nu = locale.keyword("nu");
  if (nu && !usable_numbering_system(*nu)) return locale.to_string_without_keyword("nu");
  return locale.to_string();
}

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

TextControls scan_text_controls(std::string_view text) {
  TextControls found;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    // In UTF-8, U+200E and U+200F are E2 80 8E and 8F, U+202A to U+202E are E2 80 AA to AE, U+2066
    // to U+2069 are E2 81 A6 to A9, and U+061C is D8 9C. Moving on by one byte is enough, as
    // continuation bytes are never E2 or D8. A sequence cut off by the end of the text is not
    // counted.
    if (p[i] == 0xE2 && i + 2 < n) {
      const unsigned char b1 = p[i + 1], b2 = p[i + 2];
      if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F)) found.directional_mark = true;
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) found.bidi_control = true;
    } else if (p[i] == 0xD8 && i + 1 < n && p[i + 1] == 0x9C) {
      found.directional_mark = true;
    }
  }
  return found;
}

std::string strip_directional_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Matches the same byte sequences as scan_text_controls does for directional marks; the two
    // must change together, because UnmarkedText copies a text only when the scan has reported a
    // mark. All other bytes, including incomplete sequences, are copied unchanged.
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0x8E || static_cast<unsigned char>(text[i + 2]) == 0x8F)) {
      i += 3;
      continue;
    }
    if (b == 0xD8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
      i += 2;
      continue;
    }
    out += text[i++];
  }
  return out;
}

InputSymbols input_symbols(const NumberParserSymbols& symbols) {
  InputSymbols in;
  // Copies the shared separator part; the digits are converted separately below because their type
  // differs.
  static_cast<NumberSeparators&>(in) = symbols;
  for (std::string* text : {&in.decimal, &in.grouping, &in.minus_prefix, &in.minus_suffix, &in.plus_prefix,
                            &in.plus_suffix}) {
    *text = strip_directional_marks(*text);
  }
  in.ascii_digits = true;
  in.contiguous_digits = true;
  for (std::size_t i = 0; i < 10; ++i) {
    std::size_t k = 0;
    // 0xFFFFFFFF lies above the last code point, U+10FFFF, so an absent digit equals no character.
    in.digits[i] = symbols.digits[i].empty() ? 0xFFFFFFFF : utf8::decode(symbols.digits[i], k);
    if (in.digits[i] != U'0' + i) in.ascii_digits = false;
    // The digits must follow each other and each be a single code point, hence the comparison of k
    // with the text's length. U+0660 to U+0669 are contiguous but not ASCII; Chinese decimal
    // digits are neither.
    if (in.digits[i] != in.digits[0] + i || k != symbols.digits[i].size()) in.contiguous_digits = false;
  }
  return in;
}

void NumberShape::format_body(const Decimal& d, std::string& out) const {
  // Position 0 holds the units, so upper + 1 is the number of integer digits. An ungrouped shape
  // has secondary 0, and testing primary here keeps it away from the remainder below.
  const bool grouped = primary > 0 && static_cast<std::uint32_t>(d.upper) + 1 >= min_grouped;
  for (std::int32_t pos = d.upper; pos >= d.lower; --pos) {
    if (pos == -1) out += decimal;
    out += digits[static_cast<std::size_t>(d.digit_at(pos) - '0')];
    // A separator follows the digit at position primary and at every further multiple of
    // secondary. For 1234567 with sizes 3 and 2 that is after positions 5 and 3, giving 12,34,567.
    // Position 0 is excluded, so none is written after the units.
    if (grouped && pos > 0 && static_cast<std::uint32_t>(pos) >= primary &&
        (static_cast<std::uint32_t>(pos) - primary) % secondary == 0) {
      out += grouping;
    }
  }
}

void NumberShape::format(const Decimal& d, std::string& out) const {
  const auto s = static_cast<std::size_t>(d.sign);
  out += prefix[s];
  format_body(d, out);
  out += suffix[s];
}

Result<std::shared_ptr<const LocaleNumberData>> locale_number_data(const LocaleId& locale, std::string_view profile,
                                                                   DataUse use) {
  auto built = build_locale_data(locale);
  // The profile and the use serve the message alone and do not affect the data, which is why a
  // cache can be keyed by the locale text without them.
  if (!built.ok()) return fail(data_error(use, profile, built.error().message));
  return built;
}

Result<std::shared_ptr<const LocaleNumberData>> locale_number_data(std::string_view locale_text,
                                                                   std::string_view profile, DataUse use,
                                                                   FormatCache* cache) {
  if (cache) {
    // A hit skips parsing as well as building. The key is the text as written, so "en-US" and
    // "en_us" fill two entries with equal data.
    if (auto hit = cache->find(locale_text)) return hit;
  }
  ZELVO_TRY(LocaleId id, parse_format_locale(locale_text));
  ZELVO_TRY(auto data, locale_number_data(id, profile, use));
  if (cache) cache->insert(locale_text, data);
  return data;
}

Result<NumberParserSymbols> load_number_parser_symbols(const LocaleId& locale, std::string_view profile) {
  ZELVO_TRY(auto data, locale_number_data(locale, profile, DataUse::NumberParser));
  return data->symbols;
}

Result<LocaleId> parse_format_locale(std::string_view text) {
  auto id = parse_locale(text);
  if (id.ok()) return id;
  std::string m = "invalid format locale ";
  append_quoted(m, text);
  m += ": ";
  m += id.error().message;
  return fail(i18n_error("I18N_FORMAT_LOCALE", std::move(m)));
}

namespace {

Result<Decimal> parse_value(std::string_view value) {
  auto d = parse_decimal(value);
  if (d.ok()) return d;
  std::string m = "invalid exact decimal ";
  append_quoted(m, value);
  m += ": ";
  m += d.error().message;
  return fail(i18n_error("I18N_FORMAT_NUMBER_VALUE", std::move(m)));
}

}  // namespace

void replace_percent_signs(std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // "%" is a single ASCII byte that never occurs inside a multi-byte character, so replacing
    // byte by byte is sound. Each sign grows by one byte, to D9 AA.
    if (c == '%') {
      out += "\xd9\xaa";
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

Result<std::string> format_number_with_profile(const ProfileMap<NumberProfile>& profiles, std::string_view locale,
                                               std::string_view profile, std::string_view value,
                                               FormatCache* cache) {
  // The order of the steps decides which error is reported when several inputs are bad: profile,
  // locale, value, then locale data. The value is read before the data is built, so a bad number
  // does not cost a build.
  ZELVO_TRY_VOID(lookup_number_profile(profiles, profile));
  // Data found in the cache means that this text has been parsed before, so `id` stays empty. It
  // is read below only when there is no data.
  std::shared_ptr<const LocaleNumberData> data = cache ? cache->find(locale) : nullptr;
  std::optional<LocaleId> id;
  if (!data) {
    ZELVO_TRY(LocaleId parsed, parse_format_locale(locale));
    id = std::move(parsed);
  }
  ZELVO_TRY(Decimal d, parse_value(value));
  if (!data) {
    ZELVO_TRY(data, locale_number_data(*id, profile, DataUse::Number));
    if (cache) cache->insert(locale, data);
  }
  std::string out;
  data->decimal.format(d, out);
  return out;
}

Result<std::string> format_percent_with_profile(const ProfileMap<PercentProfile>& profiles, std::string_view locale,
                                                std::string_view profile, std::string_view value,
                                                FormatCache* cache) {
  ZELVO_TRY_VOID(lookup_percent_profile(profiles, profile));
  // Unlike in format_number_with_profile, the locale data comes before the value, so a failing
  // locale is reported ahead of a bad number.
  ZELVO_TRY(auto data, locale_number_data(locale, profile, DataUse::NumberParser, cache));
  ZELVO_TRY(Decimal d, parse_value(value));
  // Two places are added in 64 bits so that the sum cannot overflow. An upper position of 32765
  // still fits and 32766 does not. Zero remains zero at any position, so instead of failing it is
  // reduced to a single units digit.
  if (static_cast<std::int64_t>(d.upper) + 2 > 32767) {
    if (!d.is_zero()) return fail(i18n_error("I18N_PERCENT_VALUE", "percent ratio is too large to multiply by 100"));
    d.upper = d.lower = 0;
  } else {
    d.shift(2);
  }
  // Moving the digits left can leave zeros in front: 0.05 would otherwise come out as 005 instead
  // of 5. It must precede format, which writes every position from upper down and counts them for
  // grouping.
  d.trim_leading_zeros();
  std::string out;
  data->percent.format(d, out);
  // The shape still holds the affixes as ICU wrote them, so a "%" in them is replaced only now,
  // matching the patterns that percent input is read with.
  if (data->arabic_percent) replace_percent_signs(out);
  return out;
}

}  // namespace zelvo::i18n
