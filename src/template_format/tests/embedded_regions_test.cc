// Screening of script and style bodies into requests and notices, the layout
// of a provider's output under its element, and the checks of a reply's
// fields. Whole round trips run in the Python suite.
#include "template_format/embedded_format.h"
#include "template_format/embedded_regions.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::template_format {
namespace {

// Builds a region whose byte range is the first place body occurs in text, so body must be present
// and must not also occur earlier. In the test below the body starts at byte 16 and is 13 bytes
// long, which gives the range 16 to 29. The closing 0 is the interpolation field.
EmbeddedRegion region_of(std::string_view text, std::string_view body, std::uint64_t indent,
                         EmbeddedLanguage language = EmbeddedLanguage::JavaScript,
                         EmbeddedElement kind = EmbeddedElement::Script) {
  std::size_t start = text.find(body);
  return EmbeddedRegion{start, start + body.size(), indent, language, kind, 0};
}

TEST(ScreenEmbeddedRegions, TheScriptRequest) {
  std::string text = "<div>\n  <script>\n    stmt;\n  </script>\n</div>";
  auto got = screen_embedded_regions(text, "\n", {}, {region_of(text, "\n    stmt;\n  ", 2)});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->requests.size(), 1u);
  EXPECT_TRUE(got->notices.empty());
  // The request carries the body twice, once as it stands in the source and once dedented to a
  // bare stmt;. Its 4 is two columns more than the 2 given to the region; the reindent table
  // further down takes the same two columns back for the line before the end tag.
  EXPECT_EQ(got->requests[0], (EmbeddedFormatRequest{"script-body-0", "\n    stmt;\n  ", "stmt;", "\n", 16, 29, 4,
                                                     EmbeddedLanguage::JavaScript, EmbeddedElement::Script}));
}

// Runs one region per row through the screening. The first row breaks two rules at once,
// protection and language, and expects a single notice for protection, which fixes which rule
// wins.
TEST(ScreenEmbeddedRegions, NoticesInRuleOrder) {
  using L = EmbeddedLanguage;
  using K = EmbeddedElement;
  struct Case {
    const char* name;
    std::string body;
    L language;
    bool protect;
    // A nonzero value is enough for a refusal: the row that sets it has the body x();, with no
    // template syntax in its text. The row with a comment opener inside a string leaves this at 0,
    // so there the notice has to come from scanning the body.
    std::uint8_t interpolation;
    std::optional<std::string> code;  // nothing: a request; "": neither
    std::string message;
  };
  // The charset row puts a line break and four spaces before the sentinel, so it is noticed only
  // if the check runs on the dedented body. Empty and blank bodies end with no request and no
  // notice, since there is nothing to format or to report.
  const Case cases[] = {
      {"protected beats an unsupported language", "x();", L::Unsupported, true, 0,
       "zelvo.format.embedded-suppressed", "embedded body is protected by a formatter directive"},
      {"unsupported language", "x();", L::Unsupported, false, 0, "zelvo.format.embedded-language-unsupported",
       "embedded body has an alternate or dynamic language"},
      {"template expression child", "x();", L::JavaScript, false, 1,
       "zelvo.format.embedded-interpolation-unsupported",
       "embedded body contains Zelvo interpolation or comment syntax without a context-safe placeholder adapter"},
      {"comment opener in a string", "s = '{#';", L::JavaScript, false, 0,
       "zelvo.format.embedded-interpolation-unsupported",
       "embedded body contains Zelvo interpolation or comment syntax without a context-safe placeholder adapter"},
      {"empty body", "", L::JavaScript, false, 0, "", ""},
      {"blank body", "\n  \n\t ", L::Css, false, 0, "", ""},
      {"multi-line template literal", "t = `a\nb`;", L::JavaScript, false, 0,
       "zelvo.format.embedded-language-unsupported",
       "embedded body contains a multiline whitespace-sensitive token that cannot be reindented safely"},
      {"charset sentinel after dedent", "\n    @charset 'x';\n", L::Css, false, 0,
       "zelvo.format.embedded-language-unsupported",
       "embedded body starts with a position-sensitive language sentinel that cannot be reframed safely"},
      {"shebang", "#!/bin/node\nx();", L::JavaScript, false, 0, "zelvo.format.embedded-language-unsupported",
       "embedded body starts with a position-sensitive language sentinel that cannot be reframed safely"},
      {"plain css", "a { b: c; }", L::Css, false, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The wrapper is a script tag for the CSS rows too, because language and element kind come
    // from the region built by hand. The opening tag is 8 bytes long, hence the fixed body start
    // of 8.
    std::string text = "<script>" + c.body + "</script>";
    EmbeddedRegion region{8, 8 + c.body.size(), 0, c.language,
                          c.language == L::Css ? K::Style : K::Script, c.interpolation};
    std::vector<ProtectedRange> protected_ranges;
    // Covers the whole text, tags included, so the body lies well inside the protected range and
    // no edge rule comes into play.
    if (c.protect) protected_ranges.push_back(ProtectedRange{0, text.size(), kProtectedDisabled});
    auto got = screen_embedded_regions(text, "\n", protected_ranges, {region});
    ASSERT_TRUE(got.ok()) << c.name;
    if (!c.code) {
      EXPECT_EQ(got->requests.size(), 1u) << c.name;
      EXPECT_TRUE(got->notices.empty()) << c.name;
    } else if (c.code->empty()) {
      EXPECT_TRUE(got->requests.empty() && got->notices.empty()) << c.name;
    } else {
      // Has to be a fatal check, since the lines after it index the first notice.
      ASSERT_EQ(got->notices.size(), 1u) << c.name;
      EXPECT_TRUE(got->requests.empty()) << c.name;
      EXPECT_EQ(got->notices[0].code, *c.code) << c.name;
      EXPECT_EQ(got->notices[0].message, c.message) << c.name;
      // With one region per call the number in the id is 0 in each row, while the element kind
      // still varies between script and style.
      EXPECT_EQ(got->notices[0].region_id, embedded_region_id(region.element_kind, 0)) << c.name;
      EXPECT_EQ(got->notices[0].language, c.language) << c.name;
    }
  }
}

TEST(ScreenEmbeddedRegions, IdsCountEveryRegionAndBadRangesFail) {
  // The style body is empty, at 7 to 7, and the script body x() is at 23 to 26. The style yields
  // no request but still uses up number 0, so the script becomes script-body-1. Ids therefore
  // follow the region's position, not the count of requests.
  std::string text = "<style></style><script>x()</script>";
  std::vector<EmbeddedRegion> regions = {
      {7, 7, 0, EmbeddedLanguage::Css, EmbeddedElement::Style, 0},
      {23, 26, 0, EmbeddedLanguage::JavaScript, EmbeddedElement::Script, 0},
  };
  auto got = screen_embedded_regions(text, "\n", {}, regions);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->requests.size(), 1u);
  EXPECT_EQ(got->requests[0].id, "script-body-1");

  // The accented letter fills bytes 8 and 9, so a region from 9 to 10 starts in the middle of a
  // character. That fails the whole call instead of adding a notice, and the error names the
  // offending range.
  std::string accented = "<script>\xC3\xA9</script>";
  auto bad = screen_embedded_regions(
      accented, "\n", {}, {{9, 10, 0, EmbeddedLanguage::JavaScript, EmbeddedElement::Script, 0}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "embedded body is not valid UTF-8 source");
  EXPECT_EQ(bad.error().code, "zelvo.format.invariant");
  EXPECT_EQ(bad.error().range, (ByteRange{9, 10}));
}

TEST(ReindentEmbeddedOutput, Table) {
  struct Case {
    std::string text;
    std::uint64_t indent;
    std::string newline;
    std::string expected;
  };
  // Text is dedented first, then indented, and the closing line gets two columns less. With indent
  // 4 the result ends in two spaces; with indent 1 it ends in none, as the subtraction stops at
  // zero. In the last row y: z; goes from six columns to two and then to three. Inner blank lines
  // are padded as well, and blank output gives an empty string without any line break.
  const Case cases[] = {
      {"a;\n\nb;", 4, "\n", "\n    a;\n    \n    b;\n  "},
      {"a;\r\nb;\r\n", 2, "\r\n", "\r\n  a;\r\n  b;\r\n"},
      {"\n\n  \n", 4, "\n", ""},
      {"", 4, "\n", ""},
      {"    x {\n      y: z;\n    }", 1, "\n", "\n x {\n   y: z;\n }\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reindent_embedded_output(c.text, c.indent, c.newline), c.expected) << c.text;
  }
}

TEST(ValidateEmbeddedReply, StatusRules) {
  using S = std::optional<std::string>;
  struct Case {
    std::string status;
    S text, provider, message;
    std::string error;  // empty: accepted
  };
  // A provider is optional for formatted text, and a message is mandatory for unavailable and
  // error. The last row has fields that would pass for formatted, so its refusal comes from the
  // capital letter alone: status names are matched exactly.
  const Case cases[] = {
      {"formatted", "x", "p@1", {}, ""},
      {"formatted", "x", {}, {}, ""},
      {"formatted", "x", {}, "m", "a formatted embedded result cannot carry an error message"},
      {"formatted", {}, "p", {}, "a formatted embedded result requires text"},
      {"unchanged", {}, {}, {}, ""},
      {"unchanged", {}, "p", {}, "an unchanged embedded result cannot carry output fields"},
      {"unavailable", {}, {}, "m", ""},
      {"unavailable", "x", {}, "m", "an unavailable embedded result cannot carry formatted output"},
      {"unavailable", {}, {}, {}, "an unavailable embedded result requires a message"},
      {"error", {}, {}, "m", ""},
      {"error", {}, "p", "m", "an error embedded result cannot carry formatted output"},
      {"error", {}, {}, {}, "an error embedded result requires a message"},
      {"Formatted", "x", {}, {}, "unknown embedded result status Formatted"},
  };
  for (const Case& c : cases) {
    auto got = validate_embedded_reply(EmbeddedReply{c.status, "plan", "script-body-0", c.text, c.provider, c.message});
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on an
      // accepted reply.
      EXPECT_TRUE(got.ok()) << c.status << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.ok()) << c.status;
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(got.error().code, "zelvo.format.provider-invalid");
      // The fault lies in the reply's fields and not at a place in the template, so the error has
      // no range.
      EXPECT_FALSE(got.error().range.has_value());
    }
  }
}

// Empty text still has a digest, that of the domain and its zero byte. Changing the domain string
// changes both expected values.
TEST(EmbeddedPlanId, DigestOverTheDomainAndText) {
  // Reference digests from `hashlib.sha256(b"zelvo-embedded-format-plan-v1\x00" + text)`.
  EXPECT_EQ(embedded_plan_id(""), "sha256:e8b84f840224e6d3794a6bdb179062d500e1b869f6366c6eed57300957cbf3f7");
  EXPECT_EQ(embedded_plan_id("<p>x</p>\n"),
            "sha256:fb4657fccda137143cfbb7793972852cde3d490a83160d3fdf7ca7ccc86a9de7");
}

}  // namespace
}  // namespace zelvo::template_format
