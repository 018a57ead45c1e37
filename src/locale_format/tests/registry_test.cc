// The format registry: reading rules and messages, the compact text, the
// validation order and the formats revision.
#include <gtest/gtest.h>

#include "locale_format/registry.h"

namespace zelvo::i18n {
namespace {

// Checks the registry from JSON text through validation to its revision and the profile lookups.
// Most reading cases go through a helper that reads and then serializes, so equivalent spellings
// can be compared as one compact text and failures as their message. Reading settles structure and
// defaults; validation takes the registry that was read, checks names and year ranges, and adds
// the revision.
std::string read(std::string_view text) {
  auto r = read_format_registry_json(text);
  return r.ok() ? serialize_format_registry(*r) : r.error().message;
}

// Wraps a date map in the eight other maps, all empty, since the compact text writes each member
// even when the input leaves it out.
std::string with_date(std::string_view date) {
  return R"({"number":{},"percent":{},"currency":{},"date":)" + std::string(date) +
         R"(,"time":{},"datetime":{},"relative_time":{},"list":{},"unit":{}})";
}

TEST(FormatRegistry, EmptyRegistryTextAndRevision) {
  auto r = read_format_registry_json("{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(serialize_format_registry(*r),
            R"({"number":{},"percent":{},"currency":{},"date":{},"time":{},"datetime":{},"relative_time":{},"list":{},"unit":{}})");
  auto v = validate_format_registry(*r);
  ASSERT_TRUE(v.ok());
  // The literal pins the revision of an empty registry, so a change in how revisions are derived
  // fails here even if it is consistent with itself.
  EXPECT_EQ(v->formats_revision, "76fea0a6e5ec9b50e86e2442808194247ae49094aaefa7e3233336b1e69ee57b");
}

TEST(FormatRegistry, DefaultsAndEquivalentForms) {
  // fields falls back to year_month_day and input to null, and both defaults are written out in
  // the compact text.
  EXPECT_EQ(read(R"({"date":{"d":{"length":"short"}}})"),
            with_date(R"({"d":{"fields":"year_month_day","length":"short","input":null}})"));
  // A variant may be a plain string or an object with a null value, and a profile may be an array
  // of its members in the order fields, length, input.
  EXPECT_EQ(read(R"({"date":{"d":{"length":{"short":null}}}})"), read(R"({"date":{"d":["year_month_day","short"]}})"));
  EXPECT_EQ(read(R"({"date":{"d":["year","long",null]}})"), read(R"({"date":{"d":["year","long"]}})"));
  // A number profile can be empty because its notation defaults to decimal. A percent profile has
  // no such default and must state its input.
  EXPECT_EQ(read(R"({"number":{"n":{}},"percent":{"p":{"input":{"affix":"omit"}}}})"),
            R"({"number":{"n":{"input":{"notation":"decimal"}}},"percent":{"p":{"input":{"affix":"omit"}}},"currency":{},"date":{},"time":{},"datetime":{},"relative_time":{},"list":{},"unit":{}})");
  EXPECT_EQ(read(R"({"number":{"n":[]}})"), read(R"({"number":{"n":{"input":{}}}})"));
  // The later of two profiles with one name wins; names are walked in byte order.
  EXPECT_EQ(read(R"({"unit":{"b":{"width":"long"},"a":{"width":"short"},"ab":{"width":"narrow"},"b":{"width":"narrow"}}})"),
            R"({"number":{},"percent":{},"currency":{},"date":{},"time":{},"datetime":{},"relative_time":{},"list":{},"unit":{"a":{"width":"short"},"ab":{"width":"narrow"},"b":{"width":"narrow"}}})");
  // A key written with an escape is the member it decodes to.
  EXPECT_EQ(read(R"({"date":{"d":{"\u006cength":"long"}}})"),
            with_date(R"({"d":{"fields":"year_month_day","length":"long","input":null}})"));
  // Reading accepts any year start that fits an i32, even -5; the range from 1 through 9900
  // belongs to validation.
  EXPECT_EQ(read(R"({"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":-5}}}})"),
            with_date(R"({"d":{"fields":"year_month_day","length":"short","input":{"mode":"segments","two_digit_year_start":-5}}})"));
}

TEST(FormatRegistry, ReadingMessages) {
  // The position is part of the contract. A missing field is reported at the closing brace of its
  // object: column 18 in the first case. An unknown field is reported at the closing quote of its
  // key. For an empty date array the length is 1 and not 0, because fields has a default and the
  // first element really missed is the second. The outer array takes nine members, so the tenth is
  // trailing text that starts at column 29.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"percent":{"p":{}}})", "missing field `input` at line 1 column 18"},
      {R"({"percent":{"p":[]}})", "invalid length 0, expected struct PercentProfile with 1 element at line 1 column 18"},
      {R"({"currency":{"c":{"symbol":1}}})", "unknown field `symbol`, there are no fields at line 1 column 26"},
      {R"({"currency":{"c":[1]}})", "trailing characters at line 1 column 19"},
      {R"({"date":{"d":[]}})", "invalid length 1, expected struct DateProfile with 3 elements at line 1 column 15"},
      {R"({"date":{"d":{"fields":"year"}}})", "missing field `length` at line 1 column 30"},
      {R"({"date":{},"date":{}})", "duplicate field `date` at line 1 column 17"},
      {R"({"dates":{}})", "unknown field `dates`, expected one of `number`, `percent`, `currency`, `date`, `time`, `datetime`, `relative_time`, `list`, `unit` at line 1 column 8"},
      {R"({"date":{"d":{"size":1}}})", "unknown field `size`, expected one of `fields`, `length`, `input` at line 1 column 20"},
      {R"({"time":{"t":{"size":1}}})", "unknown field `size`, expected `length` or `input` at line 1 column 20"},
      {R"({"date":{"d":{"length":"Short"}}})", "unknown variant `Short`, expected one of `short`, `medium`, `long` at line 1 column 30"},
      {R"({"relative_time":{"r":{"unit":"week"}}})", "unknown variant `week`, expected `day` at line 1 column 36"},
      {R"({"list":{"l":{"kind":"any","length":"wide"}}})", "unknown variant `any`, expected `and` or `or` at line 1 column 26"},
      {R"({"number":{"n":{"input":null}}})", "invalid type: null, expected struct NumberInputProfile at line 1 column 28"},
      {R"({"number":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"datetime":{"x":{"length":"short"}}})", "missing field `time_zone_name` at line 1 column 35"},
      {R"({"time":{"t":{"length":"short","input":{}}}})", "missing field `mode` at line 1 column 41"},
      {R"({"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":2147483648}}}})", "invalid value: integer `2147483648`, expected i32 at line 1 column 91"},
      {R"({"date":{"d":{"length":{"short":1}}}})", "invalid type: integer `1`, expected unit at line 1 column 33"},
      {R"({"date":{"d":{"length":3}}})", "expected value at line 1 column 24"},
      {"5", "invalid type: integer `5`, expected struct FormatRegistrySpec at line 1 column 1"},
      {"[{},{},{},{},{},{},{},{},{},{}]", "trailing characters at line 1 column 29"},
      {R"({"date":{"d":{"length":"short","input":nil}}})", "expected ident at line 1 column 41"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read(text), message) << text;
}

// The "read: " prefix shows that a text failed before validation ran, which matters for cases that
// hold faults of both kinds.
std::string validate(std::string_view text) {
  auto r = read_format_registry_json(text);
  if (!r.ok()) return "read: " + r.error().message;
  auto v = validate_format_registry(std::move(*r));
  return v.ok() ? "ok" : v.error().code + ": " + v.error().message;
}

TEST(FormatRegistry, Validation) {
  // A name may consist of digits alone or start with one; just the character set is restricted.
  EXPECT_EQ(validate(R"({"unit":{"a":["long"],"Ab-_9":["long"],"123":["long"]}})"), "ok");
  EXPECT_EQ(validate(R"({"number":{"a b":{}}})"),
            "I18N_FORMAT_PROFILE_NAME: number format profile name \"a b\" must use only ASCII letters, digits, '-' and '_'");
  EXPECT_EQ(validate(R"({"date":{"":["year","long"]}})"),
            "I18N_FORMAT_PROFILE_NAME: date format profile name \"\" must use only ASCII letters, digits, '-' and '_'");
  // Maps in member order; within a map the smallest failing name.
  EXPECT_EQ(validate(R"({"date":{"d.":["year","long"]},"number":{"z.":{},"\u00e9":{}}})"),
            "I18N_FORMAT_PROFILE_NAME: number format profile name \"z.\" must use only ASCII letters, digits, '-' and '_'");
  // Covers both accepted ends of the range, 1 in a date profile and 9900 in a datetime profile.
  // The next case goes one past the upper end.
  EXPECT_EQ(validate(R"({"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":1}}},"datetime":{"d":["short","none",["segments",9900]]}})"), "ok");
  EXPECT_EQ(validate(R"({"datetime":{"x":["short","none",["segments",9901]]}})"),
            "I18N_FORMAT_PROFILE: datetime format profile \"x\" has two_digit_year_start outside 1 through 9900");
  // "short" is not a fields value, so reading stops there and neither the year 0 nor the name "?"
  // is looked at.
  EXPECT_EQ(validate(R"({"date":{"x":["short","short",["segments",0]]},"list":{"?":["and","wide"]}})"),
            "read: unknown variant `short`, expected one of `year`, `month`, `day`, `weekday`, `year_month`, `month_day`, `day_weekday`, `month_day_weekday`, `year_month_day`, `year_month_day_weekday` at line 1 column 21");
  // The date profile has a year start of 0 and its map comes before list, yet the list name is
  // reported. Names in all maps are checked before the contents of profiles.
  EXPECT_EQ(validate(R"({"date":{"x":["year","short",["segments",0]]},"list":{"?":["and","wide"]}})"),
            "I18N_FORMAT_PROFILE_NAME: list format profile name \"?\" must use only ASCII letters, digits, '-' and '_'");
}

TEST(FormatRegistry, RevisionDependsOnContentOnly) {
  auto a = validate_format_registry(*read_format_registry_json(
      R"({"date":{"d":{"length":"short"}},"number":{"n":{"input":{"notation":"decimal_or_scientific"}}}})"));
  // The same registry in other forms: an outer array in member order with the last five left out,
  // nested arrays for the number profile and its input, variants as objects, extra spaces and an
  // explicit null. None of this may reach the revision.
  auto b = validate_format_registry(*read_format_registry_json(
      "[ {\"n\": [[{\"decimal_or_scientific\": null}]]}, {}, {}, {\"d\": {\"input\": null, \"length\": {\"short\": null}}} ]"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->formats_revision, b->formats_revision);
  // Rules out that the two revisions agree merely because the content was ignored, as the literal
  // is that of the empty registry.
  EXPECT_NE(a->formats_revision, "76fea0a6e5ec9b50e86e2442808194247ae49094aaefa7e3233336b1e69ee57b");
}

TEST(FormatRegistry, Lookup) {
  FormatRegistrySpec reg;
  reg.number["n"] = {};
  EXPECT_TRUE(lookup_number_profile(reg.number, "n").ok());
  auto missing = lookup_percent_profile(reg.percent, "n\"");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "I18N_FORMAT_PROFILE_UNKNOWN");
  // The name is quoted with escapes, so the quote inside it appears as a backslash and a quote and
  // cannot be taken for the end of the name.
  EXPECT_EQ(missing.error().message, "unknown percent format profile \"n\\\"\"");
}

}  // namespace
}  // namespace zelvo::i18n
