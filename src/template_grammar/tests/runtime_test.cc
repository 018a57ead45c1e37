// The parser runtime on small grammars of its own: which calls make matches,
// how failed pieces discard theirs, atomic and silent rules, lookaheads, and
// each step of the attempt tracking that decides the rules of an error.
#include <gtest/gtest.h>

#include <string>

#include "template_grammar/runtime.h"

namespace zelvo::grammar {
namespace {

// Rules of the test grammars, named by existing rules (only their numbers and
// names matter here): A < B < C < D by number.
constexpr Rule A = Rule::template_element;  // 2
constexpr Rule B = Rule::html_comment;      // 3
constexpr Rule C = Rule::html_directive;    // 5
constexpr Rule D = Rule::html_raw;          // 9

class Toy : public ParserRuntime {
 public:
  using ParserRuntime::ParserRuntime;

  template <RuleKind K = RuleKind::Normal, class Body>
  bool call(Rule r, Body&& body) {
    return rule<K>(r, body);
  }
  bool lit(std::string_view s) { return literal(s); }
  template <class Body>
  bool seq(Body&& b) { return sequence(b); }
  template <class Body>
  bool star(Body&& b) { return zero_or_more(b); }
  template <class Body>
  bool opt(Body&& b) { return optional(b); }
  template <class Body>
  bool pos(Body&& b) { return positive_lookahead(b); }
  template <class Body>
  bool neg(Body&& b) { return negative_lookahead(b); }

  std::string matches() { return format_matches(take_matches().top_level()); }
  std::string error() {
    GrammarError e = expected_rules();
    return std::to_string(e.start) + ": " + grammar_error_message(e);
  }
};

TEST(Runtime, RulesMakeNestedMatchesAndSilentRulesPassTheirsUp) {
  Toy t("ab");
  auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
  auto silent = [&] { return t.call<RuleKind::Silent>(C, b); };
  ASSERT_TRUE(t.call(A, [&] { return t.lit("a") && silent(); }));
  EXPECT_EQ(t.matches(), R"((template_element (html_comment "b")))");
}

TEST(Runtime, FailedSequencesAlternativesAndIterationsDiscardTheirMatches) {
  {
    // (B "x") / (B "y"): the B of the failed first alternative is discarded.
    Toy t("by");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    ASSERT_TRUE(t.call(A, [&] {
      return t.seq([&] { return b() && t.lit("x"); }) || t.seq([&] { return b() && t.lit("y"); });
    }));
    EXPECT_EQ(t.matches(), R"((template_element (html_comment "b")))");
  }
  {
    // (B "x")* "by": the third iteration's B goes with it; the trailing B stays.
    Toy t("bxbxby");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    ASSERT_TRUE(t.call(A, [&] {
      return t.star([&] { return b() && t.lit("x"); }) && b() && t.lit("y");
    }));
    EXPECT_EQ(t.matches(),
              R"((template_element (html_comment "b") (html_comment "b") (html_comment "b")))");
  }
  {
    // (B "x")? "b": the option fails and leaves nothing.
    Toy t("b");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    ASSERT_TRUE(t.call(A, [&] { return t.opt([&] { return b() && t.lit("x"); }) && t.lit("b"); }));
    EXPECT_EQ(t.matches(), R"((template_element "b"))");
  }
}

TEST(Runtime, AtomicRulesAreLeavesAndRecordNothingInside) {
  Toy t("bc");
  auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
  auto c = [&] { return t.call(C, [&] { return t.lit("c"); }); };
  auto d = [&] { return t.call(D, [&] { return t.lit("d"); }); };
  // A is atomic: B and C make no matches, and D's failure inside records nothing.
  ASSERT_TRUE(t.call<RuleKind::Atomic>(A, [&] { return b() && (d() || c()); }));
  EXPECT_EQ(t.matches(), R"((template_element "bc"))");
  EXPECT_EQ(t.error(), "0: unknown parsing error");
}

TEST(Runtime, LookaheadsConsumeAndProduceNothing) {
  Toy t("b");
  auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
  auto c = [&] { return t.call(C, [&] { return t.lit("c"); }); };
  ASSERT_TRUE(t.call(A, [&] { return t.pos(b) && t.neg(c) && b(); }));
  EXPECT_EQ(t.matches(), R"((template_element (html_comment "b")))");
}

TEST(Runtime, AttemptsInsideLookaheads) {
  {
    // A rule that succeeds inside a negative lookahead is a negative; its one
    // attempt stands for the rule that failed because of it.
    Toy t("b");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    EXPECT_FALSE(t.call(A, [&] { return t.neg(b) && t.lit("x"); }));
    EXPECT_EQ(t.error(), "0: unexpected html_comment");
  }
  {
    // A failure inside a positive lookahead is a positive.
    Toy t("x");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    EXPECT_FALSE(t.call(A, [&] { return t.pos(b) && t.lit("x"); }));
    EXPECT_EQ(t.error(), "0: expected html_comment");
  }
  {
    // A positive lookahead inside a negative one counts as negative...
    Toy t("b");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    EXPECT_FALSE(t.call(A, [&] { return t.neg([&] { return t.pos(b); }); }));
    EXPECT_EQ(t.error(), "0: unexpected html_comment");
  }
  {
    // ...and a negative one inside a negative one as positive.
    Toy t("x");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    EXPECT_FALSE(t.call(A, [&] { return t.neg([&] { return t.neg(b); }); }));
    EXPECT_EQ(t.error(), "0: expected html_comment");
  }
  {
    // Both lists filled: "unexpected ...; expected ...".
    Toy t("b");
    auto b = [&] { return t.call(B, [&] { return t.lit("b"); }); };
    auto c = [&] { return t.call(C, [&] { return t.lit("c"); }); };
    EXPECT_FALSE(t.call<RuleKind::Silent>(D, [&] { return (t.neg(b) && t.lit("x")) || c(); }));
    EXPECT_EQ(t.error(), "0: unexpected html_comment; expected html_directive");
  }
}

TEST(Runtime, AttemptTrackingSteps) {
  {
    // Step 1: a failed call is recorded.
    Toy t("x");
    EXPECT_FALSE(t.call(B, [&] { return t.lit("b"); }));
    EXPECT_EQ(t.error(), "0: expected html_comment");
  }
  {
    // Step 2: the single attempt that the inner calls left at the start stands
    // for the rule.
    Toy t("x");
    EXPECT_FALSE(t.call(A, [&] { return t.call(C, [&] { return t.lit("c"); }); }));
    EXPECT_EQ(t.error(), "0: expected html_directive");
  }
  {
    // Step 3: several inner attempts at the start are replaced by the rule.
    Toy t("x");
    EXPECT_FALSE(t.call(A, [&] {
      return t.call(B, [&] { return t.lit("b"); }) || t.call(C, [&] { return t.lit("c"); });
    }));
    EXPECT_EQ(t.error(), "0: expected template_element");
  }
  {
    // Step 3: an attempt beyond the farthest position clears the lists.
    Toy t("ax");
    EXPECT_FALSE(t.call<RuleKind::Silent>(D, [&] {
      return t.call(B, [&] { return t.lit("b"); }) ||
             (t.lit("a") && t.call(C, [&] { return t.lit("c"); }));
    }));
    EXPECT_EQ(t.error(), "1: expected html_directive");
  }
  {
    // Step 4: a rule that began before the farthest position adds nothing; it
    // is represented by the rule that failed farther on.
    Toy t("ax");
    EXPECT_FALSE(t.call(A, [&] { return t.lit("a") && t.call(C, [&] { return t.lit("c"); }); }));
    EXPECT_EQ(t.error(), "1: expected html_directive");
  }
  {
    // Attempts at one position are sorted by rule number without duplicates.
    Toy t("x");
    EXPECT_FALSE(t.call<RuleKind::Silent>(D, [&] {
      return t.call(C, [&] { return t.lit("c"); }) || t.call(B, [&] { return t.lit("b"); }) ||
             t.call(C, [&] { return t.lit("c"); });
    }));
    EXPECT_EQ(t.error(), "0: expected html_comment or html_directive");
  }
  {
    // A run that records nothing fails at 0 with empty lists.
    Toy t("abc");
    EXPECT_FALSE(t.call<RuleKind::Silent>(D, [&] { return t.lit("a") && t.lit("x"); }));
    EXPECT_EQ(t.error(), "0: unknown parsing error");
  }
}

TEST(Runtime, RepetitionOfAnEmptySuccessEnds) {
  Toy t("a");
  EXPECT_TRUE(t.star([&] { return true; }));
  EXPECT_EQ(t.position(), 0u);
}

}  // namespace
}  // namespace zelvo::grammar
