// Strict BCP 47 locale identifiers: canonical text and the four failure texts.
#include <gtest/gtest.h>

#include "locale_format/locale_id.h"

namespace zelvo::i18n {
namespace {

// Checks how parse_locale turns identifier text into canonical form or a failure. The helper
// flattens both outcomes into one string, so a table row can expect either a canonical tag or
// "error: " plus a message. Keyword lookup and keyword removal are checked on the parsed object
// itself.
std::string read(std::string_view text) {
  auto id = parse_locale(text);
  return id.ok() ? id->to_string() : "error: " + id.error().message;
}

TEST(LocaleId, CanonicalText) {
  EXPECT_EQ(read("en"), "en");
  EXPECT_EQ(read("EN_us"), "en-US");
  EXPECT_EQ(read("sr-latn-rs"), "sr-Latn-RS");
  // Variants come out sorted, so the order in which they were written does not matter.
  EXPECT_EQ(read("de-CH-1996-1901"), "de-CH-1901-1996");
  EXPECT_EQ(read("es-419"), "es-419");
  EXPECT_EQ(read("und"), "und");
  EXPECT_EQ(read("en-u-NU-arab-ca-gregory"), "en-u-ca-gregory-nu-arab");
  EXPECT_EQ(read("en-u-nu-latn-nu-arab"), "en-u-nu-latn");  // the first value of a key counts
  EXPECT_EQ(read("en-u-foo-nu-true"), "en-u-foo-nu");
  // After x the rest is private text: the later u and nu stay where they are and are not read as
  // an extension.
  EXPECT_EQ(read("en-x-priv-u-nu-latn"), "en-x-priv-u-nu-latn");
  EXPECT_EQ(read("en-x-priv-a-abc"), "en-x-priv-a-abc");
  EXPECT_EQ(read("en-b-abc-a-def-u-nu-thai"), "en-a-def-b-abc-u-nu-thai");
  EXPECT_EQ(read("en-t-de-latn-m0-ungegn"), "en-t-de-Latn-m0-ungegn");
  auto id = parse_locale("ar-EG-u-nu-latn");
  ASSERT_TRUE(id.ok());
  ASSERT_NE(id->keyword("nu"), nullptr);
  EXPECT_EQ(*id->keyword("nu"), "latn");
  EXPECT_EQ(id->keyword("ca"), nullptr);
  // Removing the sole keyword drops the u singleton as well, since a bare "ar-EG-u" would be
  // refused.
  EXPECT_EQ(id->to_string_without_keyword("nu"), "ar-EG");
}

TEST(LocaleId, FailureTexts) {
  // The space in "en US" separates nothing, so the whole text counts as the language subtag and
  // gets the language message.
  const std::pair<const char*, const char*> cases[] = {
      {"", "The given language subtag is invalid"},
      {"e", "The given language subtag is invalid"},
      {"root", "The given language subtag is invalid"},
      {"12", "The given language subtag is invalid"},
      {"-en", "The given language subtag is invalid"},
      {"en-", "Invalid subtag"},
      {"en--US", "Invalid subtag"},
      {"en US", "The given language subtag is invalid"},
      {"en-US-US", "Invalid subtag"},
      {"de-1996-1996", "Invalid subtag"},
      {"en-abcdefghi", "Invalid subtag"},
      {"en-\xc3\xa9t\xc3\xa9", "Invalid subtag"},
      {"en-u", "Invalid extension"},
      {"en-u-n", "Invalid extension"},
      {"en-u-nu-latn-", "Invalid extension"},
      {"en-t", "Invalid extension"},
      {"en-t-m0", "Invalid extension"},
      {"en-x", "Invalid extension"},
      {"en-a", "Invalid extension"},
      {"en-u-a1-latn", "Invalid extension"},
      {"en-u-nu-latn-u-ca-gregory", "Duplicated extension"},
      {"en-a-bb-a-cc", "Duplicated extension"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read(text), std::string("error: ") + message) << text;
}

}  // namespace
}  // namespace zelvo::i18n
