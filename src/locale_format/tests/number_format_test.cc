// Exact decimals, number and percent formatting, and the learnt number data,
// checked against ICU's own formatters.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <random>

#include "locale_format/number_format.h"

namespace zelvo::i18n {
namespace {

// Checks the path from decimal text through the locale's number data to formatted text. String
// helpers turn each result into either its text or its error, so that one comparison covers both.
// The formatting helpers pass no cache, which makes them the baseline for the cache test. The last
// test leaves the profile functions aside and compares the learnt shapes directly with ICU's
// NumberFormatter on pseudo-random values.
std::string decimal_text(std::string_view text) {
  auto d = parse_decimal(text);
  return d.ok() ? d->text(true) : "error: " + d.error().message;
}

TEST(ExactDecimal, ReadsWhatTheTextSpellsOut) {
  // Written positions survive: the exponent moves the point and keeps trailing zeros, so "-2.50e1"
  // gives "-25.0" and "120e-1" gives "12.0". This reader refuses a plus in the exponent, as in
  // "1e+2", while the localized scientific input accepts "1.5E+3".
  const std::pair<const char*, const char*> cases[] = {
      {"1.50", "1.50"}, {"007", "007"}, {"1e3", "1000"}, {"1e-2", "0.01"}, {".5", "0.5"}, {"-.5", "-0.5"},
      {"+5", "+5"}, {"-0", "-0"}, {"0.000", "0.000"}, {"1.5E1", "15"}, {"-2.50e1", "-25.0"}, {"120e-1", "12.0"},
      {"5.", "error: Failed to parse the input string"}, {"e5", "error: Failed to parse the input string"},
      {"1e", "error: Failed to parse the input string"}, {"1e+2", "error: Failed to parse the input string"},
      {"1,000", "error: Failed to parse the input string"}, {" 1", "error: Failed to parse the input string"},
      {"", "error: Failed to parse the input string"}, {"-", "error: Failed to parse the input string"},
      {"1.2.3", "error: Failed to parse the input string"}, {"1e2e3", "error: Failed to parse the input string"},
      {"1e-", "error: Failed to parse the input string"}, {"1.e5", "error: Failed to parse the input string"},
      {"1e32768", "error: Magnitude or number of digits exceeded"},
      {"1e-32769", "error: Magnitude or number of digits exceeded"},
      {"1e999999999999", "error: Magnitude or number of digits exceeded"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decimal_text(text), expected) << text;
  // The highest integer position is 32767, which makes 32768 digits: a 1 and 32767 zeros. The two
  // checks below hold the same bound for digits written out in full.
  EXPECT_EQ(decimal_text("1e32767").size(), 32768u);
  EXPECT_EQ(decimal_text(std::string(32768, '1')), std::string(32768, '1'));
  EXPECT_EQ(decimal_text(std::string(32769, '1')), "error: Magnitude or number of digits exceeded");
}

// Each map holds one default profile, named as the helpers' default argument; another name, such
// as "m", leads to the unknown profile error.
ProfileMap<NumberProfile> numbers() { return {{"n", NumberProfile{}}}; }
ProfileMap<PercentProfile> percents() { return {{"p", PercentProfile{}}}; }

std::string number(std::string_view locale, std::string_view value, std::string_view profile = "n") {
  auto r = format_number_with_profile(numbers(), locale, profile, value);
  return r.ok() ? *r : r.error().code + ": " + r.error().message;
}
std::string percent(std::string_view locale, std::string_view value, std::string_view profile = "p") {
  auto r = format_percent_with_profile(percents(), locale, profile, value);
  return r.ok() ? *r : r.error().code + ": " + r.error().message;
}

TEST(NumberFormat, FormatsEveryWrittenPosition) {
  EXPECT_EQ(number("en", "1.50"), "1.50");
  EXPECT_EQ(number("en", "1e3"), "1,000");
  EXPECT_EQ(number("en", "1e-2"), "0.01");
  EXPECT_EQ(number("en", "007"), "007");
  EXPECT_EQ(number("en", "-1234.5"), "-1,234.5");
  EXPECT_EQ(number("en", "+1234.5"), "+1,234.5");
  EXPECT_EQ(number("de", "1234567.891"), "1.234.567,891");
  EXPECT_EQ(number("hi", "1234567"), "12,34,567");
  EXPECT_EQ(number("es", "1234"), "1234");  // groups from five digits
  EXPECT_EQ(number("es", "12345"), "12.345");
  EXPECT_EQ(number("ar", "-1234.5"), "\xd8\x9c-\xd9\xa1\xd9\xac\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xab\xd9\xa5");
  EXPECT_EQ(number("en-u-nu-thai", "12"), "\xe0\xb9\x91\xe0\xb9\x92");
  // A numbering system that the data lacks gives the default digits.
  EXPECT_EQ(number("en-u-nu-foo", "1234.5"), "1,234.5");
  // Roman numerals are not a set of ten positional digits, so this system falls back to the
  // default digits too.
  EXPECT_EQ(number("en-u-nu-roman", "12"), "12");
  // Far beyond the 999 positions that a formatter pads to.
  const std::string long_fraction = "0." + std::string(5000, '0') + "1" + std::string(3000, '0');
  EXPECT_EQ(number("en", long_fraction), long_fraction);
  // 1501 digits take a separator after each three from the right: 1500 / 3 = 500.
  EXPECT_EQ(number("en", "1e1500").size(), 1501u + 500u);
  // 32768 digits need (32768 - 1) / 3 = 10922 separators, rounded down. The length limit applies
  // to digits, so the separators may go beyond it.
  EXPECT_EQ(number("en", "1e32767").size(), 32768u + 10922u);
}

TEST(NumberFormat, Errors) {
  EXPECT_EQ(number("en", "5."),
            "I18N_FORMAT_NUMBER_VALUE: invalid exact decimal \"5.\": Failed to parse the input string");
  // All three arguments are bad here, and the profile is reported first. The next check has a
  // known profile and shows that the locale is reported before the value.
  EXPECT_EQ(number("e", "5.", "m"), "I18N_FORMAT_PROFILE_UNKNOWN: unknown number format profile \"m\"");
  EXPECT_EQ(number("e", "5."),
            "I18N_FORMAT_LOCALE: invalid format locale \"e\": The given language subtag is invalid");
  EXPECT_EQ(number("en-u-nu-latn-u-ca-gregory", "1"),
            "I18N_FORMAT_LOCALE: invalid format locale \"en-u-nu-latn-u-ca-gregory\": Duplicated extension");
  EXPECT_EQ(number("en", "1e32768"),
            "I18N_FORMAT_NUMBER_VALUE: invalid exact decimal \"1e32768\": Magnitude or number of digits exceeded");
}

// The ratio is multiplied by 100 by moving its digits up two positions, so no rounding occurs.
// Leading zeros that the move leaves over are dropped, but written fraction digits stay: "0.250"
// becomes "25.0%" and "0.000" becomes "0.0%".
TEST(PercentFormat, ScalesByMovingPositions) {
  EXPECT_EQ(percent("en", "0.5"), "50%");
  EXPECT_EQ(percent("en", "-0.125"), "-12.5%");
  EXPECT_EQ(percent("en", "+0.25"), "+25%");
  EXPECT_EQ(percent("en", "0.250"), "25.0%");
  EXPECT_EQ(percent("en", "0.005"), "0.5%");
  EXPECT_EQ(percent("en", "1"), "100%");
  EXPECT_EQ(percent("en", "0.000"), "0.0%");
  EXPECT_EQ(percent("en", "00"), "0%");
  EXPECT_EQ(percent("en", "12345"), "1,234,500%");
  EXPECT_EQ(percent("de", "0.5"), "50\xc2\xa0%");
  // A zero passes even with the largest exponent and shrinks to a single digit.
  EXPECT_EQ(percent("en", "0e32767"), "0%");
  // The 1 stands at position 32766, and two more would make 32768, one past the highest position
  // of 32767.
  EXPECT_EQ(percent("en", "1e32766"), "I18N_PERCENT_VALUE: percent ratio is too large to multiply by 100");
  EXPECT_EQ(percent("en", "x"), "I18N_FORMAT_NUMBER_VALUE: invalid exact decimal \"x\": Failed to parse the input string");
  // The percent sign of the Arabic digits.
  EXPECT_EQ(percent("en-u-nu-arab", "0.5").find('%'), std::string::npos);
  EXPECT_NE(percent("en-u-nu-arab", "0.5").find("\xd9\xaa"), std::string::npos);
  EXPECT_NE(percent("en-u-nu-latn", "0.5").find('%'), std::string::npos);
  // Group sizes belong to the locale and not to its digits: Bengali with Latin digits still groups
  // by three and then by twos.
  EXPECT_EQ(number("bn-u-nu-latn", "1234567"), "12,34,567");
}

TEST(NumberParserSymbols, LearntFromTheLocaleData) {
  auto id = parse_locale("de");
  auto de = load_number_parser_symbols(*id, "p");
  ASSERT_TRUE(de.ok()) << de.error().message;
  EXPECT_EQ(de->decimal, ",");
  EXPECT_EQ(de->grouping, ".");
  EXPECT_EQ(de->minus_prefix, "-");
  EXPECT_EQ(de->plus_prefix, "+");
  EXPECT_EQ(de->numbering_system, "latn");
  // Digits are indexed by their value and held as strings, because a digit of another script takes
  // several bytes in UTF-8.
  EXPECT_EQ(de->digits[7], "7");
  EXPECT_EQ(de->primary_group, 3u);
  EXPECT_EQ(de->secondary_group, 3u);
  auto hi = load_number_parser_symbols(*parse_locale("hi"), "p");
  ASSERT_TRUE(hi.ok());
  // The primary group is the one next to the decimal separator and the secondary size applies to
  // those further left, hence "12,34,567" for Hindi.
  EXPECT_EQ(hi->secondary_group, 2u);
  auto fa = load_number_parser_symbols(*parse_locale("fa"), "p");
  ASSERT_TRUE(fa.ok());
  // The prefix is kept as the locale data has it, with a directional mark before the sign. The
  // parser tests accept input with or without that mark.
  EXPECT_EQ(fa->minus_prefix, "\xe2\x80\x8e\xe2\x88\x92");
  EXPECT_EQ(fa->numbering_system, "arabext");
  auto foo = load_number_parser_symbols(*parse_locale("ar-u-nu-foo"), "p");
  auto ar = load_number_parser_symbols(*parse_locale("ar"), "p");
  ASSERT_TRUE(foo.ok() && ar.ok());
  // With an unknown numbering system the whole set of symbols must equal that of plain "ar", not
  // just the digits.
  EXPECT_EQ(*foo, *ar);
}

TEST(FormatCache, GivesWhatBuildingAfreshGives) {
  // Five locales pass through a cache limited to two entries, so it cannot keep data for all of
  // them. The second round therefore has to build some data again, and the text must still match
  // the uncached result.
  FormatCache cache(2);
  for (int round = 0; round < 2; ++round) {
    for (const char* locale : {"en", "de", "hi", "ar", "fr"}) {
      auto cached = format_number_with_profile(numbers(), locale, "n", "-1234567.0891", &cache);
      ASSERT_TRUE(cached.ok());
      EXPECT_EQ(*cached, number(locale, "-1234567.0891"));
      auto cached_pct = format_percent_with_profile(percents(), locale, "p", "0.0891", &cache);
      EXPECT_EQ(*cached_pct, percent(locale, "0.0891"));
      // The bound is checked after each number and percent pair, not just at the end, so that a
      // temporary overgrowth would show here.
      EXPECT_LE(cache.size(), 2u);
    }
  }
}

// Every locale of the data: the learnt shapes write exactly what ICU's
// formatters write, padded to the same positions, for random values.
TEST(NumberFormat, MatchesIcuInEveryLocale) {
  // The fixed seed yields the same twelve values in each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int32_t count = 0;
  const icu::Locale* all = icu::Locale::getAvailableLocales(count);
  std::vector<std::string> values;
  for (int i = 0; i < 12; ++i) {
    std::string v = rng() % 3 == 0 ? "-" : "";
    // Values have 1 to 14 integer digits and 0 to 4 fraction digits. The first digit may be 0,
    // which brings leading zeros into the comparison.
    const int int_digits = 1 + static_cast<int>(rng() % 14);
    const int frac_digits = static_cast<int>(rng() % 5);
    for (int k = 0; k < int_digits; ++k) v += static_cast<char>('0' + rng() % 10);
    if (frac_digits) {
      v += '.';
      for (int k = 0; k < frac_digits; ++k) v += static_cast<char>('0' + rng() % 10);
    }
    values.push_back(v);
  }
  int checked = 0;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = all[i].toLanguageTag<std::string>(status);
    auto id = parse_locale(tag);
    // ICU may list a locale whose tag the strict parser refuses; such a locale is skipped. The
    // count at the end keeps the test from passing with nearly all of them skipped.
    if (!id.ok()) continue;
    auto data = locale_number_data(*id, "n", DataUse::Number);
    ASSERT_TRUE(data.ok()) << tag << ": " << data.error().message;
    for (const auto& v : values) {
      Decimal d = *parse_decimal(v);
      // ICU would otherwise drop trailing zeros and round long fractions, so it is told to show
      // exactly the written positions. For "012.50" lower is -2 and upper is 2, which gives two
      // fraction digits and three integer digits.
      auto f = icu::number::NumberFormatter::withLocale(icu::Locale::forLanguageTag(tag, status))
                   .precision(icu::number::Precision::minMaxFraction(-d.lower, -d.lower))
                   .integerWidth(icu::number::IntegerWidth::zeroFillTo(d.upper + 1));
      std::string expected;
      f.formatDecimal(v.c_str(), status).toString(status).toUTF8String(expected);
      // ICU calls do nothing once the status holds a failure, so one check covers the tag
      // conversion and the formatting before it.
      ASSERT_TRUE(U_SUCCESS(status));
      std::string got;
      (*data)->decimal.format(d, got);
      EXPECT_EQ(got, expected) << tag << " " << v;
      std::string expected_percent;
      // The percent unit adds the sign without multiplying by 100. The learnt percent shape is
      // therefore given the same unshifted decimal.
      f.unit(icu::NoUnit::percent()).formatDecimal(v.c_str(), status).toString(status).toUTF8String(expected_percent);
      std::string got_percent;
      (*data)->percent.format(d, got_percent);
      EXPECT_EQ(got_percent, expected_percent) << tag << " " << v;
      ++checked;
    }
  }
  // Each accepted locale adds twelve checks, so passing 1000 takes at least 84 locales.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace zelvo::i18n
