// Localized number and percent input: states, values and reason codes; the
// percent parser; the browser parser artifact; round trips through formatting.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "common/sha256.h"
#include "locale_format/number_parse.h"

namespace zelvo::i18n {
namespace {

// Checks localized input from typed text to the JSON result, then the way back from formatted
// text, and finally the parser data exported for browsers. Helpers run a parse with a fixed set of
// profiles and shorten the JSON to its state plus a value or reason. Bad input is thus reported
// inside a successful result, while an unknown profile or a bad locale is an error with a code.
// The round trip hands one cache to both formatting and parsing.
ProfileMap<NumberProfile> number_profiles() {
  ProfileMap<NumberProfile> m;
  m["d"] = NumberProfile{};
  m["s"] = NumberProfile{NumberInputProfile{NumberNotation::DecimalOrScientific}};
  return m;
}
// "req" wants the locale's percent sign in the input, while "omit" refuses it and reads the bare
// number as a percentage.
ProfileMap<PercentProfile> percent_profiles() {
  ProfileMap<PercentProfile> m;
  m["req"] = PercentProfile{PercentInputProfile{PercentAffix::Required}};
  m["omit"] = PercentProfile{PercentInputProfile{PercentAffix::Omit}};
  return m;
}

// "valid 1234.50", "incomplete unfinished_group", or the error.
std::string summary(const Result<std::string>& json) {
  if (!json.ok()) return json.error().code + ": " + json.error().message;
  const std::string& t = *json;
  // Cuts a member out of the compact JSON without a parser. The key includes its quotes and colon,
  // so start lands on the opening quote of the value, and the text runs to the next quote. This
  // relies on there being no space after the colon and no escaped quote in the value.
  auto field = [&](std::string_view key) {
    const std::size_t at = t.find(key);
    const std::size_t start = at + key.size();
    // null has no quotes, so it must be recognized before the cut, which would otherwise begin
    // inside the word.
    if (t.compare(start, 4, "null") == 0) return std::string("null");
    return t.substr(start + 1, t.find('"', start + 1) - start - 1);
  };
  const std::string state = field("\"state\":");
  // Just one of the two members is filled: value when the state is valid, error otherwise.
  return state + " " + (state == "valid" ? field("\"value\":") : field("\"error\":"));
}

std::string number(std::string_view locale, std::string_view input, std::string_view profile = "d") {
  return summary(parse_number_with_profile(number_profiles(), locale, profile, input));
}
std::string percent(std::string_view locale, std::string_view input, std::string_view profile = "req") {
  return summary(parse_percent_with_profile(percent_profiles(), locale, profile, input));
}

TEST(NumberParse, ResultJson) {
  EXPECT_EQ(*parse_number_with_profile(number_profiles(), "de", "d", "1.234,50"),
            R"({"state":"valid","value":"1234.50","error":null})");
  EXPECT_EQ(*parse_number_with_profile(number_profiles(), "de", "d", "1.23"),
            R"({"state":"incomplete","value":null,"error":"unfinished_group"})");
}

TEST(NumberParse, ReasonCodes) {
  // In German "1.23" is incomplete because one more digit gives "1.234", but "1.2345" is invalid
  // because nothing appended can repair a last group of four. In a valid value the separators and
  // a plus are dropped, while leading and trailing zeros stay: "007" and "-0.50". Grouping may be
  // left out altogether, as in "1234567", but once a separator is used the group sizes must fit.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"de", "1.234,50", "valid 1234.50"},
      {"de", "1.234,", "incomplete missing_fraction_digits"},
      {"de", "1.23", "incomplete unfinished_group"},
      {"de", "1.2345", "invalid wrong_primary_group"},
      {"de", "1234.567", "invalid wrong_leading_group"},
      {"de", ",5", "incomplete missing_integer_digits"},
      {"de", "1,2,3", "invalid multiple_decimal_separators"},
      {"de", "1.5", "incomplete unfinished_group"},
      {"de", "1..234", "invalid empty_group"},
      {"de", "1.234.", "incomplete unfinished_group"},
      {"de", "1,2.3", "invalid grouping_in_fraction"},
      {"hi", "12,34,567", "valid 1234567"},
      {"hi", "1,234,567", "invalid wrong_secondary_group"},
      {"en", "1234567", "valid 1234567"},
      {"en", "007", "valid 007"},
      {"en", "-", "incomplete sign_without_digits"},
      {"en", "+5", "valid 5"},
      {"en", "-0.50", "valid -0.50"},
      {"en", "", "incomplete empty"},
      {"en", " 5", "invalid whitespace"},
      {"en", "5\xe2\x80\x83", "invalid whitespace"},
      {"en", "--5", "invalid foreign_or_invalid_digit"},
      {"en", "1e5", "invalid foreign_or_invalid_digit"},
      {"en", "5%", "invalid foreign_or_invalid_digit"},
      {"en", "1" + std::string(40000, '0') == "" ? "" : "1e", "invalid foreign_or_invalid_digit"},
      {"ar", "12", "invalid foreign_or_invalid_digit"},
      {"ar", "\xd9\xa1\xd9\xa2", "valid 12"},
      {"fr", "1 234", "invalid foreign_or_invalid_digit"},
      {"fr", "1\xe2\x80\xaf" "234,5", "valid 1234.5"},
      // A minus sign with directional marks in the data is matched by the visible sign alone.
      {"fa", "\xe2\x88\x92\xdb\xb5", "valid -5"},
      {"fa", "\xe2\x80\x8e\xe2\x88\x92\xdb\xb5", "valid -5"},
      {"fa", "-\xdb\xb5", "valid -5"},
      {"ar", "\xd8\x9c-\xd9\xa5", "valid -5"},
      {"ar", "-\xd9\xa5", "valid -5"},
  };
  for (const auto& [locale, input, expected] : cases) EXPECT_EQ(number(locale, input), expected) << locale << " " << input;
  // 40000 digits exceed the decimal limit of 32768. This comes back as an invalid state and not as
  // an error with a code.
  EXPECT_EQ(number("en", std::string(40000, '1')), "invalid number_out_of_range");
}

TEST(NumberParse, ScientificNotation) {
  // Two limits are told apart: "1e40000" fails on the exponent itself, while in "10e32767" the
  // exponent is accepted, as "0e32767" below shows, but the 1 would land at position 32768.
  // Separators before the exponent still follow the locale, so in English the comma of "1,5e3"
  // opens a group.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5e3", "valid 1500"},         {"1.5e-3", "valid 0.0015"},
      {"-2.50e1", "valid -25.0"},      {"1.5E+3", "valid 1500"},
      {"12", "valid 12"},              {"e5", "incomplete empty"},
      {"1e", "incomplete missing_exponent_digits"}, {"1e-", "incomplete missing_exponent_digits"},
      {"1e5e2", "invalid multiple_exponents"},      {"1e40000", "invalid exponent_out_of_range"},
      {"10e32767", "invalid number_out_of_range"},
      {"5e3 ", "invalid foreign_or_invalid_exponent_digit"},
      {"5ex", "invalid foreign_or_invalid_exponent_digit"},
      {"1,5e3", "incomplete unfinished_group"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(number("en", input, "s"), expected) << input;
  // Six characters for "valid " and then 32767 digits, a 1 with 32766 zeros.
  EXPECT_EQ(number("en", "1e32766", "s").size(), 6u + 32767u);
  // Zeros are kept at all 32768 positions here, unlike percent formatting, which trims the same
  // number to "0%".
  EXPECT_EQ(number("en", "0e32767", "s"), "valid " + std::string(32768, '0'));
  // The same text is incomplete in English, but here the comma is the decimal separator: 1.5 times
  // 1000.
  EXPECT_EQ(number("de", "1,5e3", "s"), "valid 1500");
}

TEST(PercentParse, RequiredAndOmittedAffix) {
  // The value is the ratio, so the point moves two places left and the written positions stay:
  // "50" gives "0.50" and "100" gives "1.00". A sign that is absent is incomplete, whereas one in
  // the wrong place or without the locale's no-break space is invalid. A directional mark in front
  // of the number is passed over, but the control between digit and sign is refused.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"en", "req", "5%", "valid 0.05"},
      {"en", "req", "-5%", "valid -0.05"},
      {"en", "req", "+5%", "valid 0.05"},
      {"en", "req", "12.5%", "valid 0.125"},
      {"en", "req", "5", "incomplete missing_percent_affix"},
      {"en", "req", "%5", "invalid wrong_percent_affix"},
      {"en", "req", "5\xe2\x81\xa6%", "invalid bidi_control"},
      {"en", "req", "\xe2\x80\x8f" "5%", "valid 0.05"},
      {"en", "req", "%", "incomplete empty"},
      // A doubled sign is refused, not read as one.
      {"en", "req", "--5%", "invalid foreign_or_invalid_digit"},
      {"en", "req", "+-5%", "invalid foreign_or_invalid_digit"},
      {"en", "omit", "50", "valid 0.50"},
      {"en", "omit", "100", "valid 1.00"},
      {"en", "omit", "-5", "valid -0.05"},
      {"en", "omit", "5%", "invalid foreign_or_invalid_digit"},
      {"de", "req", "5\xc2\xa0%", "valid 0.05"},
      {"de", "req", "5%", "invalid wrong_percent_affix"},
      {"ar", "req", "\xd9\xa5\xd9\xaa", "valid 0.05"},
      {"en-u-nu-arab", "req", "\xd9\xa5\xd9\xaa", "valid 0.05"},
  };
  for (const auto& [locale, profile, input, expected] : cases)
    EXPECT_EQ(percent(locale, input, profile), expected) << locale << " " << input;
}

TEST(PercentParse, ErrorsComeBeforeTheInput) {
  // Both the profile and the locale are bad, and the profile is reported. The next line has a
  // known profile, so the locale error appears although "5%" is well formed.
  EXPECT_EQ(percent("e", "5%", "nope"), "I18N_FORMAT_PROFILE_UNKNOWN: unknown percent format profile \"nope\"");
  EXPECT_EQ(percent("e", "5%"), "I18N_FORMAT_LOCALE: invalid format locale \"e\": The given language subtag is invalid");
  EXPECT_EQ(number("en-", "5"), "I18N_FORMAT_LOCALE: invalid format locale \"en-\": Invalid subtag");
}

TEST(PercentParse, LocalesThatGroupPercentagesDifferently) {
  for (const char* locale : {"bn", "ccp", "ml", "mr", "or", "te", "hi", "en-IN"}) {
    auto id = parse_locale(locale);
    // Percentages may be grouped unlike plain numbers in these locales, and building the parser
    // must still succeed. What the parsers accept is left to the round trip below.
    auto parser = build_percent_parser(*id, "p");
    ASSERT_TRUE(parser.ok()) << locale << ": " << parser.error().message;
  }
}

// What a locale writes, it reads back: every locale of the data, numbers and
// percentages, negative and positive, grouped and with fractions.
TEST(NumberParse, ReadsBackWhatEveryLocaleWrites) {
  int32_t count = 0;
  const icu::Locale* all = icu::Locale::getAvailableLocales(count);
  ProfileMap<NumberProfile> n{{"n", NumberProfile{}}};
  ProfileMap<PercentProfile> p{{"p", PercentProfile{}}};
  FormatCache cache;
  int checked = 0;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = all[i].toLanguageTag<std::string>(status);
    if (!parse_locale(tag).ok()) continue;
    // None of these values has a leading plus or a superfluous leading zero, so a parsed number
    // must equal its source text exactly.
    for (const char* value : {"1234567.25", "-9876543210.5", "0.125", "-7", "12"}) {
      auto text = format_number_with_profile(n, tag, "n", value, &cache);
      ASSERT_TRUE(text.ok()) << tag;
      EXPECT_EQ(summary(parse_number_with_profile(number_profiles(), tag, "d", *text, &cache)),
                std::string("valid ") + value)
          << tag << " " << *text;
      auto pct = format_percent_with_profile(p, tag, "p", value, &cache);
      ASSERT_TRUE(pct.ok()) << tag;
      auto back = parse_percent_with_profile(percent_profiles(), tag, "req", *pct, &cache);
      // The percentage shows the ratio's positions moved up by two.
      Decimal ratio = *parse_decimal(value);
      // Repeats on the decimal what writing and reading a percentage do to the positions. For "12"
      // English shows "1,200%", which reads back as "12.00" and not "12"; "0.125" shows "12.5%"
      // and returns unchanged.
      ratio.shift(2);
      ratio.trim_leading_zeros();
      ratio.shift(-2);
      const std::string expected = ratio.text();
      EXPECT_EQ(summary(back), "valid " + expected) << tag << " " << *pct;
      ++checked;
    }
  }
  // Five values are checked for each locale, so passing 1000 takes at least 201 locales.
  EXPECT_GT(checked, 1000);
}

TEST(BrowserParserArtifact, EntriesAndRevision) {
  FormatRegistrySpec registry;
  registry.number["a"] = NumberProfile{NumberInputProfile{NumberNotation::DecimalOrScientific}};
  // The capital letter sorts before "a" in byte order, so "B" comes first in the expected text
  // although it is added second.
  registry.number["B"] = NumberProfile{};
  registry.percent["a"] = PercentProfile{PercentInputProfile{PercentAffix::Omit}};
  const std::string rev(64, 'f');
  auto art = build_browser_parser_artifact(registry, rev, "en-us");
  ASSERT_TRUE(art.ok()) << art.error().message;
  // Members are written in alphabetical order, which puts notation between minus_suffix and
  // plus_prefix. The expected text is split there so that both notations can share the two halves.
  const std::string entry =
      R"({"decimal":".","digits":["0","1","2","3","4","5","6","7","8","9"],"grouping":",","minus_prefix":"-","minus_suffix":"",)";
  const std::string tail = R"("plus_prefix":"+","plus_suffix":"","primary_group":3,"secondary_group":3})";
  const std::string numbers = "{\"B\":" + entry + R"("notation":"decimal",)" + tail + ",\"a\":" + entry +
                              R"("notation":"decimal_or_scientific",)" + tail + "}";
  // The percent entry lists its patterns with the signed ones first and the one with an empty
  // prefix last. They keep the "%" suffix even though this profile omits the affix.
  const std::string percents = R"({"a":{"affix":"omit","numbers":)" + entry + R"("notation":"decimal",)" + tail +
                               R"(,"patterns":[{"negative":true,"prefix":"-","suffix":"%"},{"negative":false,"prefix":"+","suffix":"%"},{"negative":false,"prefix":"","suffix":"%"}]}})";
  // The revision is the hash of a JSON array holding 1, the locale, the formats revision and both
  // maps. It cannot cover the finished object, which contains the revision itself.
  const std::string revision = sha256_hex("[1,\"en-us\",\"" + rev + "\"," + numbers + "," + percents + "]");
  EXPECT_EQ(*art, "{\"formats_revision\":\"" + rev + "\",\"locale\":\"en-us\",\"number\":" + numbers +
                      ",\"percent\":" + percents + ",\"revision\":\"" + revision + "\",\"schema_version\":1}");
  // The locale goes into the artifact as the caller spelled it, so "en-US" and "en-us" give
  // different texts even though they name the same locale.
  auto upper = build_browser_parser_artifact(registry, rev, "en-US");
  ASSERT_TRUE(upper.ok());
  EXPECT_NE(*upper, *art);
  // The locale is checked even when there is no profile that would need its data.
  auto empty = build_browser_parser_artifact(FormatRegistrySpec{}, rev, "xx-bad-");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "I18N_FORMAT_LOCALE");
  auto none = build_browser_parser_artifact(FormatRegistrySpec{}, rev, "de");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "{\"formats_revision\":\"" + rev + "\",\"locale\":\"de\",\"number\":{},\"percent\":{},\"revision\":\"" +
                       sha256_hex("[1,\"de\",\"" + rev + "\",{},{}]") + "\",\"schema_version\":1}");
}

}  // namespace
}  // namespace zelvo::i18n
