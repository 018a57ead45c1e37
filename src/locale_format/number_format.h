// Number and percent formatting for a locale, and the locale's number symbols
// that the input parsers read with.
//
// The CLDR formatters of the platform are asked once per locale how they write
// a decimal: the affixes of each sign, the digits, the separators and the
// grouping (a NumberShape). Decimals are then written from the shape, digit by
// digit, so every written position survives however long the value is, and
// nothing is rounded. Shapes and symbols may be kept in a FormatCache that the
// caller owns; a call without one builds them afresh, with the same result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/bounded_cache.h"
#include "common/result.h"
#include "locale_format/decimal.h"
#include "locale_format/locale_id.h"
#include "locale_format/registry.h"

namespace zelvo::i18n {

// The separators, sign affixes and group sizes of a locale's numbers.
struct NumberSeparators {
  std::string decimal;
  std::string grouping;
  std::string minus_prefix;
  std::string minus_suffix;
  std::string plus_prefix;
  std::string plus_suffix;
  std::uint64_t primary_group = 0;
  std::uint64_t secondary_group = 0;  // equal to primary_group when the data gives 0

  friend bool operator==(const NumberSeparators&, const NumberSeparators&) = default;
};

struct NumberParserSymbols : NumberSeparators {
  std::string numbering_system;
  std::array<std::string, 10> digits;  // UTF-8 of the digit values 0 to 9

  friend bool operator==(const NumberParserSymbols&, const NumberParserSymbols&) = default;
};

// How one formatter writes a decimal.
struct NumberShape {
  std::array<std::string, 10> digits;
  std::string decimal;
  std::string grouping;
  std::uint32_t primary = 0;     // 0: no grouping
  std::uint32_t secondary = 0;
  std::uint32_t min_grouped = 0;  // integer digits from which groups are separated
  std::array<std::string, 3> prefix;  // by Decimal::Sign: none, minus, plus
  std::array<std::string, 3> suffix;

  void format(const Decimal& d, std::string& out) const;
  // The digits and separators alone, without the affixes.
  void format_body(const Decimal& d, std::string& out) const;
};

// The symbols as input is compared with them: directional marks removed and
// the digits as code points.
struct InputSymbols : NumberSeparators {
  std::array<char32_t, 10> digits{};
  bool ascii_digits = false;
  bool contiguous_digits = false;  // digits[i] == digits[0] + i
};
InputSymbols input_symbols(const NumberParserSymbols& symbols);

// The locale's text as CLDR formatters are built from it: a numbering-system
// keyword that the data cannot write digits with is left out (the locale's
// default digits are used).
std::string formatter_locale_tag(const LocaleId& locale);

// The bidirectional embedding, override and isolate controls (U+202A to
// U+202E, U+2066 to U+2069), which make localized input invalid.
bool is_bidi_control(char32_t c);

// Which of the bidirectional controls and directional marks a text holds, in
// one pass over its bytes.
struct TextControls {
  bool bidi_control = false;     // U+202A to U+202E, U+2066 to U+2069
  bool directional_mark = false;  // U+200E, U+200F, U+061C
};
TextControls scan_text_controls(std::string_view text);

// A copy of the text without U+200E, U+200F and U+061C.
std::string strip_directional_marks(std::string_view text);

// A text without directional marks: the text itself when it has none
// (`has_marks` as scan_text_controls found it), else a copy without them.
class UnmarkedText {
 public:
  explicit UnmarkedText(std::string_view s) : UnmarkedText(s, scan_text_controls(s).directional_mark) {}
  UnmarkedText(std::string_view s, bool has_marks) : view_(s) {
    if (has_marks) {
      buf_ = strip_directional_marks(s);
      view_ = buf_;
    }
  }
  UnmarkedText(const UnmarkedText&) = delete;
  UnmarkedText& operator=(const UnmarkedText&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string buf_;
  std::string_view view_;
};

struct PercentAffixPattern {
  std::string prefix;  // without directional marks
  std::string suffix;
  bool negative = false;
};

// The learnt percent data of one locale: its number symbols (grouped as the
// locale groups percentages) and the negative, explicit-sign and plain patterns.
struct PercentInputParser {
  NumberParserSymbols symbols;
  std::array<PercentAffixPattern, 3> patterns;
};

// What one locale's number formatting and parsing need.
struct LocaleNumberData {
  NumberParserSymbols symbols;
  NumberShape decimal;
  NumberShape percent;
  // The percent sign is written U+066A (numbering system "arab" or "arabext").
  bool arabic_percent = false;
  PercentInputParser percent_parser;
  InputSymbols number_input;   // of `symbols`
  InputSymbols percent_input;  // of `percent_parser.symbols`
};

// A bounded cache of locale number data keyed by the locale text as the
// caller wrote it (the data depends on nothing else). It belongs to its owner
// (a compiled catalog), whose lock guards it; the oldest entry goes first.
class FormatCache : public BoundedCache<LocaleNumberData> {
 public:
  explicit FormatCache(std::size_t capacity = 32) : BoundedCache(capacity) {}
};

// Which operation asks for the data: its word in "could not construct {} profile {}: {}".
enum class DataUse : std::uint8_t { Number, Percent, NumberParser, PercentParser };

// The number data of a locale, built afresh. Failures are I18N_FORMAT_DATA
// "could not construct {use} profile {profile}: {reason}".
Result<std::shared_ptr<const LocaleNumberData>> locale_number_data(const LocaleId& locale, std::string_view profile,
                                                                   DataUse use);

// The number data of a locale text: from the cache when it holds the text,
// else parsed (I18N_FORMAT_LOCALE), built and kept.
Result<std::shared_ptr<const LocaleNumberData>> locale_number_data(std::string_view locale_text,
                                                                   std::string_view profile, DataUse use,
                                                                   FormatCache* cache);

Result<NumberParserSymbols> load_number_parser_symbols(const LocaleId& locale, std::string_view profile);

// I18N_FORMAT_LOCALE "invalid format locale {}: {}" for a text that is not a locale.
Result<LocaleId> parse_format_locale(std::string_view text);

Result<std::string> format_number_with_profile(const ProfileMap<NumberProfile>& profiles, std::string_view locale,
                                               std::string_view profile, std::string_view value,
                                               FormatCache* cache = nullptr);
Result<std::string> format_percent_with_profile(const ProfileMap<PercentProfile>& profiles, std::string_view locale,
                                                std::string_view profile, std::string_view value,
                                                FormatCache* cache = nullptr);

// Every "%" of `text` as U+066A.
void replace_percent_signs(std::string& text);

}  // namespace zelvo::i18n
