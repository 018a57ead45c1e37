// The proof of a formatted result: a sound result passes, and each step
// refuses a result damaged where that step looks, with its own message.
#include "template_format/verification.h"

#include <gtest/gtest.h>

#include <string>

#include "template_format/passes.h"

namespace zelvo::template_format {
namespace {

const char* const kTemplates[] = {
    "",
    "<div><p>a</p> <p>b</p></div>",
    "<div>\n  <p class=\"a\">{{ x + 1 }}</p>\n</div>\n",
    "{# note #}<ul><li z-for=\"item in items\">{{ item }}</li></ul><!-- end -->",
    "<pre>  keep\n me </pre><script>let a = 1;</script>",
};

TEST(Verification, SoundResultsPass) {
  for (const char* text : kTemplates) {
    auto first = run_format_passes(text, {});
    ASSERT_TRUE(first.ok()) << text << ": " << first.error().message;
    auto status = verify_formatted_output(text, {}, *first);
    EXPECT_TRUE(status.ok()) << text << ": " << status.error().message;
  }
}

TEST(Verification, EachStepRefusesWhatItChecks) {
  struct Case {
    VerificationFault fault;
    const char* message;  // the whole message, or its beginning when it ends in "..."
    FormatErrorKind kind;
  } cases[] = {
      {VerificationFault::Replan, "formatted template does not match the deterministic structural edit plan",
       FormatErrorKind::Invariant},
      {VerificationFault::Contract,
       "formatted template changed the structural layout contract: formatter contract projection changed\n"
       "before: DocumentProjection {\n...",
       FormatErrorKind::Invariant},
      {VerificationFault::Reparse, "formatted template did not reparse: Parse error: ...", FormatErrorKind::Invariant},
      {VerificationFault::Association, "comment span does not match its source content",
       FormatErrorKind::SpanMismatch},
      {VerificationFault::CommentInventory, "formatted template changed the canonical markup comment inventory",
       FormatErrorKind::Invariant},
      {VerificationFault::ProtectedBytes, "formatted template changed protected suppression bytes",
       FormatErrorKind::Invariant},
      {VerificationFault::VerbatimBody, "formatted template changed a verbatim body", FormatErrorKind::Invariant},
      {VerificationFault::Idempotence, "formatted template was not byte-idempotent", FormatErrorKind::Invariant},
  };
  const std::string text = "<div>{# c #}<p>a</p> <p>b</p></div>";
  auto first = run_format_passes(text, {});
  ASSERT_TRUE(first.ok());
  for (const Case& c : cases) {
    auto status = verify_formatted_output(text, {}, *first, c.fault);
    ASSERT_FALSE(status.ok()) << c.message;
    const FormatError& e = status.error();
    std::string want = c.message;
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(e.message.starts_with(want)) << e.message;
    } else {
      EXPECT_EQ(e.message, want);
    }
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.code(), "zelvo.format.invariant");
    if (c.kind == FormatErrorKind::Invariant) {
      EXPECT_FALSE(e.range) << c.message;
    }
    EXPECT_FALSE(e.diagnostic) << c.message;
    if (c.fault == VerificationFault::Contract) {
      EXPECT_NE(e.message.find("\nafter: DocumentProjection {\n"), std::string::npos);
      EXPECT_NE(e.message.find("\"{# injected #}\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zelvo::template_format
