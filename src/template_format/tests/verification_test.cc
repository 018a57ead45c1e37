// The proof of a formatted result: a sound result passes, and each step
// refuses a result damaged where that step looks, with its own message.
#include "template_format/verification.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "template_format/contract_projection.h"
#include "template_format/driver.h"
#include "template_format/passes.h"
#include "template_format/walk.h"
#include "template_parser/parser.h"
#include "common/testing/small_stack.h"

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

// One session serves a run and its proof: each distinct text (the input, every
// intermediate text, the output) is parsed and planned once, and equal texts
// with other foreign spans are parsed again.
TEST(Verification, OneSessionParsesEachTextOnce) {
  struct Case {
    const char* text;
    std::size_t texts;  // the input, the intermediate texts and the output
  } cases[] = {
      {"<div>\n  <p>a</p>\n</div>\n", 1},
      {"<div><p>a</p> <p>b</p></div>", 2},
      {"<section><div   class = \"a\"><p>{{x}}</p></div></section>", 0},  // however many passes
  };
  for (const Case& c : cases) {
    FormatSession session;
    auto first = run_format_passes(c.text, {}, &session);
    ASSERT_TRUE(first.ok()) << c.text << ": " << first.error().message;
    const std::size_t after_run = session.parses();
    if (c.texts != 0) {
      EXPECT_EQ(after_run, c.texts) << c.text;
    }
    EXPECT_EQ(session.plans(), after_run) << c.text;
    auto status = verify_formatted_output(c.text, {}, *first, VerificationFault::None, &session);
    ASSERT_TRUE(status.ok()) << c.text << ": " << status.error().message;
    EXPECT_EQ(session.parses(), after_run) << c.text;
    // The proof's second run plans every text again; the rest take the kept plans.
    EXPECT_EQ(session.plans(), 2 * after_run) << c.text;
  }

  FormatSession session;
  auto a = session.parse("<p>ab</p>", {});
  auto b = session.parse(std::string("<p>ab</p>"), {});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->get(), b->get());
  ast::ParseOptions spans;
  spans.foreign_spans.push_back(ast::ForeignSpan{3, 5, "php", 0, false});
  auto c = session.parse("<p>ab</p>", spans);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(session.parses(), 2u);

  // The session hands out the text its trees view, so that checks of a
  // token against the text find it in place; other trees get the fallback.
  std::string held = "<p>ab</p> tail";
  auto d = session.parse(held, {});
  ASSERT_TRUE(d.ok());
  held.assign(held.size(), '#');  // the caller's buffer goes
  const std::string_view kept = session.text_of(**d, "fallback");
  EXPECT_EQ(kept, "<p>ab</p> tail");
  const ast::TemplateElement& tail = (*d)->elements.back();
  ASSERT_NE(ast::payload<ast::Text>(tail), nullptr);
  const ast::Token& token = ast::payload<ast::Text>(tail)->token;
  EXPECT_EQ(token.content.data(), kept.data() + token.start_index);
  ast::Template other;
  EXPECT_EQ(session.text_of(other, "fallback"), "fallback");
}

// The proof projects each text with the body layouts that its plans
// classified; the projection is the one that classifies on its own.
TEST(Verification, ProjectionWithThePlansLayoutsIsTheSame) {
  const char* texts[] = {
      "<div><p>a</p> <p>b</p></div>",
      "<ul><z-for each=\"i in xs\"><li>{{ i }}</li></z-for><z-empty><li>-</li></z-empty></ul>",
      "<z-if cond=\"a\"><p>x</p></z-if><z-elif cond=\"b\">y <b>z</b></z-elif><z-else><div>w</div></z-else>",
      "<z-card title=\"<><p>a</p> <p>b</p></>\"><z-fill name=\"body\"><pre> x </pre></z-fill></z-card>",
  };
  for (const char* text : texts) {
    FormatSession session;
    auto tree = session.parse(text, {});
    ASSERT_TRUE(tree.ok()) << text;
    PlanningInputs* inputs = session.planning_inputs(**tree);
    ASSERT_NE(inputs, nullptr);
    ASSERT_TRUE(plan_format_edits(text, **tree, {}, nullptr, inputs).ok()) << text;
    auto shared = project_document(text, **tree, nullptr, inputs);
    auto alone = project_document(text, **tree);
    ASSERT_TRUE(shared.ok() && alone.ok()) << text;
    EXPECT_EQ(*shared, *alone) << text;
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
    EXPECT_EQ(e.code, "zelvo.format.invariant");
    // A span mismatch shares the invariant code and says where the span lies.
    EXPECT_EQ(e.range.has_value(), c.kind == FormatErrorKind::SpanMismatch) << c.message;
    EXPECT_FALSE(e.cause()) << c.message;
    if (c.fault == VerificationFault::Contract) {
      EXPECT_NE(e.message.find("\nafter: DocumentProjection {\n"), std::string::npos);
      EXPECT_NE(e.message.find("\"{# injected #}\""), std::string::npos);
    }
  }
}

// Over the parser's fixtures and templates written for the formatter's edge
// cases: formatting succeeds or fails with a formatter code; a result formats
// to itself and projects equal to its input (the proof checks this too; here
// it is checked from outside, through the public entry).
TEST(Verification, CorpusResultsAreFixedPointsWithTheInputsProjection) {
  std::vector<std::string> corpus = {
      "<div><p>a</p> <p>b</p></div>",
      "<div><b>x</b> text</div>",
      "<div   class = \"a\"   id=\"b\"  >x</div>",
      "<br   />",
      "\r\n<div><p>a</p>\n<p>b</p></div>\r\n",
      "<!DOCTYPE html>\n<html><head><title>t</title></head><body><main><p>a</p></main></body></html>",
      "<select><option>a</option> <option>b</option></select>",
      "<div><p z-if=\"a\">x</p> <p z-elif=\"b\">y</p> <p z-else>z</p></div>",
      "<ul><z-for each=\"x in xs\"><li>{{ x }}</li></z-for><z-empty><li>none</li></z-empty></ul>",
      "<div>{# lead #}\n<p>a</p> {# trail #}\n\n{# own #}</div>",
      "<div>{# fmt: off #}<p   a = \"1\">x</p>  <p>y</p>{# fmt: on #}<p>z</p></div>",
      "<div>{# fmt: skip #}<p   a = \"1\">x</p> <p>y</p></div>",
      "<pre>\n  <p>a</p>  </pre><textarea> x </textarea><z-raw> <p>a</p> </z-raw>",
      "<script>\n  let a = 1;\n</script><style>.a { b: c }</style>",
      "<div></div {# end #}>",
      "<z-card z-title=\"<><div> <p>{{ t }}</p></div></>\" z-body=\"<b>x</b>\"><p>a</p></z-card>",
      "<p>{{ f(a,  # one\n  b) }}</p>",
      "<li z-for=\"x in xs  # each\n\" #z-key=\"x . id\">{{x}}</li>",
      std::string("<div>") + std::string(120, 'a') + "</div>",
      "<div " + std::string("data-a=\"1\" ") + std::string(90, 'b') + "=\"2\">x</div>",
      "",
      "   \n\n",
  };
  for (const char* name : {"card", "orders", "page"}) {
    std::ifstream in(std::string(ZELVO_SOURCE_DIR) + "/tests/python/fixtures/parse_template/" + name + ".html");
    ASSERT_TRUE(in) << name;
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& text : corpus) {
    auto once = format_template_source(text, {});
    if (!once.ok()) {
      EXPECT_TRUE(once.error().code.starts_with("zelvo.format.")) << text;
      ADD_FAILURE() << "refused: " << text << "\n" << once.error().message;
      continue;
    }
    auto twice = format_template_source(*once, {});
    ASSERT_TRUE(twice.ok()) << *once << "\n" << twice.error().message;
    EXPECT_EQ(*twice, *once) << text;
    auto before = build_contract_projection(text, {});
    auto after = build_contract_projection(*once, {});
    ASSERT_TRUE(before.ok() && after.ok()) << text;
    EXPECT_EQ(*before, *after) << text << "\n---\n" << *once;
  }
}

// The proof over the deepest nesting the parser accepts, on a thread with a
// small stack: a result or a formatter error, never a crash.
TEST(Verification, DeepestNestingOnSmallStack) {
  std::string text;
  for (std::size_t i = 0; i < parser::kMaxElementDepth; ++i) text += i % 2 ? "<section>" : "<div>";
  text += "{{ x }}";
  for (std::size_t i = parser::kMaxElementDepth; i-- > 0;) text += i % 2 ? "</section>" : "</div>";
  std::optional<FormatResult<std::string>> result;
  ASSERT_TRUE(test_support::run_on_small_stack(256 * 1024, [&] { result = format_template_source(text, {}); }));
  // A sanitizer build's larger frames may make a walk refuse the depth.
  if (!result->ok()) {
    EXPECT_TRUE(result->error().code.starts_with("zelvo.format.")) << result->error().message;
    return;
  }
  EXPECT_NE(**result, text);  // re-broken one element per line
  auto again = format_template_source(**result, {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, **result);
}

}  // namespace
}  // namespace zelvo::template_format
