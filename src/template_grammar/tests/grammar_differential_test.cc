// The grammar against the literal reference recogniser (reference_grammar.h) on
// generated inputs: for every start rule, the same success, the same matches,
// and on failure the same farthest position and expected rules. This checks the
// shortcuts, scans and remembered searches of the real grammar. The streamed
// run of `template` is checked against the whole run on the same inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "template_grammar/grammar.h"
#include "template_grammar/tests/reference_grammar.h"

namespace zelvo::grammar::testing {
namespace {

struct Outcome {
  bool ok = false;
  std::string matches;
  std::size_t position = 0;
  std::vector<Rule> positives, negatives;
};

Outcome reference(Rule start, std::string_view input) {
  ReferenceGrammar g(input);
  Outcome o;
  o.ok = g.run(start);
  if (o.ok) {
    MatchTree tree = g.take_matches();
    o.matches = format_matches(tree.top_level());
  } else {
    GrammarError e = g.expected_rules();
    o.position = e.start;
    o.positives = e.positives;
    o.negatives = e.negatives;
  }
  return o;
}

Outcome actual(Rule start, std::string_view input) {
  auto r = grammar_parse(start, input);
  Outcome o;
  o.ok = r.ok();
  if (o.ok) {
    o.matches = format_matches(r->top_level());
  } else {
    o.position = r.error().start;
    o.positives = r.error().positives;
    o.negatives = r.error().negatives;
  }
  return o;
}

std::string names(const std::vector<Rule>& rules) {
  std::string s;
  for (Rule r : rules) s += std::string(rule_name(r)) + " ";
  return s;
}

void expect_same(Rule start, std::string_view input) {
  Outcome want = reference(start, input);
  Outcome got = actual(start, input);
  SCOPED_TRACE("start rule " + std::string(rule_name(start)) + ", input \"" + std::string(input) + "\"");
  ASSERT_EQ(got.ok, want.ok);
  if (want.ok) {
    ASSERT_EQ(got.matches, want.matches);
  } else {
    ASSERT_EQ(got.position, want.position);
    ASSERT_EQ(names(got.positives), names(want.positives));
    ASSERT_EQ(names(got.negatives), names(want.negatives));
  }
}

// A match in the form of format_match, with every python_expr shown as a leaf.
std::string format_without_expression_insides(GrammarMatch m) {
  if (m.rule() != Rule::python_expr && !m.is_leaf()) {
    std::string out = "(" + std::string(rule_name(m.rule()));
    for (GrammarMatch inner : m.inner()) out += " " + format_without_expression_insides(inner);
    return out + ")";
  }
  MatchBuffer one;
  one.push({static_cast<std::uint32_t>(m.start()), static_cast<std::uint32_t>(m.end()), 1, m.rule()});
  return format_match(GrammarMatch(m.input(), one.data(), 0));
}

struct Collect final : ElementSink {
  std::vector<std::string> elements;
  void top_level_element(GrammarMatch m) override { elements.push_back(format_match(m)); }
};

// The streamed run of `template` against the whole one: the same top-level
// elements (python_expr without inner matches) and the same error.
void expect_same_streamed(std::string_view input) {
  SCOPED_TRACE("streamed, input \"" + std::string(input) + "\"");
  auto whole = grammar_parse(Rule::template_, input);
  Collect sink;
  auto streamed = grammar_parse_elements(input, sink);
  ASSERT_EQ(streamed.ok(), whole.ok());
  if (!whole.ok()) {
    ASSERT_EQ(render_grammar_error(streamed.error()), render_grammar_error(whole.error()));
    return;
  }
  std::vector<std::string> want;
  for (GrammarMatch m : whole->top_level().front().inner()) {
    if (m.rule() == Rule::template_element) want.push_back(format_without_expression_insides(m));
  }
  ASSERT_EQ(sink.elements, want);
}

// Pieces that the generated inputs are made of: the grammar's delimiters, tag
// and attribute shapes, quotes, escapes, whitespace and a few characters of
// other kinds.
const char* const kPieces[] = {
    "<", "</", ">", "/>", "/", "<!--", "-->", "--", "<!", "<?", "!", "?", "{{", "}}", "{#", "#}",
    "{", "}", "'", "\"", "'''", "\"\"\"", "\\", "#", "z-raw", "Z-RAW", "script", "STYLE",
    "textarea", "Title", "scripts", "div", "a", "b", " ", "  ", "\n", "\r", "\r\n", "\t", "=",
    "#z-", "#z-key", "x", "1", "\xC3\xA9", "\xE2\x84\xA6", "**", ",", "as", " as ", "_", "\f",
    "<div class=\"a\">", "</div>", "{{ x }}", "{# c #}", "<script>", "</script>", "<z-raw>",
    "</z-raw >", "<br/>", "{ a, b as c, **rest }", "'it\\'s'", "\"a}}b\"", "# note\n",
};

TEST(GrammarDifferential, GeneratedInputsMatchTheLiteralReference) {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::size_t piece_count = std::size(kPieces);
  for (int i = 0; i < 6000; ++i) {
    std::string input;
    int n = 1 + static_cast<int>(next() % 14);
    for (int k = 0; k < n; ++k) input += kPieces[next() % piece_count];
    expect_same(Rule::template_, input);
    expect_same_streamed(input);
    expect_same(Rule::fill_data_pattern, input);
    expect_same(static_cast<Rule>(next() % kRuleCount), input);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(GrammarDifferential, EveryStartRuleOnHandPickedInputs) {
  const char* const inputs[] = {
      "",
      "a",
      "a{#",
      "<div class=\"a\" id='b' data-x=1 #z-key=k {# c #}>text {{ f({'a': [1]}) }}</div>",
      "<script type=\"module\" >var x = {{ y }};</SCRIPT>",
      "<style>a{#b}</style>",
      "<textarea>{{ x }",
      "<title>t</title >",
      "<z-raw class=\"a\">{{ x }}<b>{# c #}</z-raw>",
      "<!-- a -- b --><!DOCTYPE html><?xml version=\"1.0\"?>",
      "<!-- open <p>",
      "<img src=a.png/><br /><a<b>",
      "{{ '''a\\''' }} {{ 'it\\'s' }} {{ x # note\n+ 1 }}",
      "{{ 'abc }} it's",
      "< a> </ div>",
      "{ a, b as c, **rest }",
      "  item\n",
      "{ a asb }",
      "<a\n\tb>",
      "<a{# c #} b>",
      "<a  >",
      "<a b = 'c' d=\"e\" f =g h/><a b=\"c></a><a b='c>",
      "<a b=\"{{ c }}\" {# d #} e {# f #}/ >",
      "<p\n  class=\"x\"\n>t</p\n>",
      "<script src=x>{{ '''a''' }} {{ \"b\\\"c\" }}</script>",
      "{{ {a: {b: 'c}'}} }}{{ {x }}{{ {{ }}",
      "{{ '''a }}{{ \"\"\"b\" }}",
      "{{ x # c }} y }}",
  };
  for (const char* input : inputs) {
    for (int r = 0; r < kRuleCount; ++r) expect_same(static_cast<Rule>(r), input);
    expect_same_streamed(input);
  }
  // Malformed UTF-8 inside an expression: a lead byte takes the quote or
  // brace after it into its character, as ANY does.
  for (const char* input : {"{{ \xC3\" }}", "{{ \xE2} }}", "{{ a\xF0{'}} }}", "{{ \xC3'x' }}"}) {
    expect_same_streamed(input);
  }
  // Braces nested past the limit, inside and outside the limit.
  for (int depth : {kMaxBraceNesting, kMaxBraceNesting + 1}) {
    expect_same_streamed("a{{ " + std::string(depth, '{') + std::string(depth, '}') + " }}b");
  }
}

}  // namespace
}  // namespace zelvo::grammar::testing
