// Formatter error codes and the conversion of template parse failures.
#include <gtest/gtest.h>

#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {
namespace {

TEST(FormatErrorTest, EveryKindHasItsStableCode) {
  // SpanMismatch and Invariant share one code, so a kind cannot be recovered from its code.
  const std::pair<FormatErrorKind, std::string_view> cases[] = {
      {FormatErrorKind::Syntax, "zelvo.format.syntax"},
      {FormatErrorKind::Suppression, "zelvo.format.suppression"},
      {FormatErrorKind::SpanMismatch, "zelvo.format.invariant"},
      {FormatErrorKind::Unsupported, "zelvo.format.unsupported"},
      {FormatErrorKind::ProviderInvalid, "zelvo.format.provider-invalid"},
      {FormatErrorKind::Invariant, "zelvo.format.invariant"},
  };
  for (const auto& [kind, code] : cases) EXPECT_EQ(format_error_code(kind), code);
}

TEST(FormatErrorTest, ParseFailuresKeepTheirDiagnostic) {
  // The second closing brace is missing, which gives a grammar failure with a position. The
  // converted error must repeat the message and both offsets of the diagnostic rendered from its
  // cause, so the two cannot drift apart.
  auto grammar_failure = parse_for_formatter("{{ x }", {});
  ASSERT_FALSE(grammar_failure.ok());
  FormatError e = format_error_from_parse_error(grammar_failure.error());
  EXPECT_EQ(e.code, "zelvo.format.syntax");
  EXPECT_EQ(e.kind, ErrorKind::Value);
  ASSERT_TRUE(e.cause());
  const ast::ParseDiagnostic d = grammar::render_parse_diagnostic(*e.cause());
  EXPECT_EQ(d.code, "zelvo.parse.syntax");
  EXPECT_EQ(e.message, d.message);
  ASSERT_TRUE(e.range);
  EXPECT_EQ(e.range->start, *d.start_index);
  EXPECT_EQ(e.range->end, *d.end_index);

  // A value error has no position. Its range stays empty instead of becoming 0 to 0, and the
  // message gains the Parse error prefix from rendering.
  FormatError v = format_error_from_parse_error(grammar::parse_value_error("no place"));
  ASSERT_TRUE(v.cause());
  EXPECT_EQ(grammar::render_parse_diagnostic(*v.cause()).code, "zelvo.parse.value");
  EXPECT_EQ(v.message, "Parse error: no place");
  EXPECT_FALSE(v.range);
}

}  // namespace
}  // namespace zelvo::template_format
