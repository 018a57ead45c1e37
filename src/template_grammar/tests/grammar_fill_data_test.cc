// Fill-data patterns (the second start rule) and the whitespace rules.
#include <gtest/gtest.h>

#include "template_grammar/tests/test_util.h"

namespace zelvo::grammar::testing {
namespace {

// Unlike the template tests that list bare elements, the result keeps the outer fill_data_pattern
// and its EOI, which shows that the whole input was consumed.
std::string pattern(std::string_view input) { return run(input, Rule::fill_data_pattern); }

TEST(GrammarFillData, Patterns) {
  // Braces, commas, "as", "**" and whitespace leave no match of their own. A field with "as"
  // therefore holds two identifiers, the name and then its alias, and a trailing comma adds no
  // item. In "{ as }" no name comes before the word, so it is itself the field's name.
  const Case cases[] = {
      {"item", R"((fill_data_pattern (fill_data_identifier "item") (EOI "")))"},
      {"  item\n", R"((fill_data_pattern (fill_data_identifier "item") (EOI "")))"},
      {"{ a, b as c, **rest }",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_field (fill_data_identifier "a"))) )"
       R"((fill_data_item (fill_data_field (fill_data_identifier "b") (fill_data_identifier "c"))) )"
       R"((fill_data_item (fill_data_rest (fill_data_identifier "rest")))) (EOI "")))"},
      {"{a,b,}",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_field (fill_data_identifier "a"))) )"
       R"((fill_data_item (fill_data_field (fill_data_identifier "b")))) (EOI "")))"},
      {"{ a , b , }",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_field (fill_data_identifier "a"))) )"
       R"((fill_data_item (fill_data_field (fill_data_identifier "b")))) (EOI "")))"},
      {"{ as }",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_field (fill_data_identifier "as")))) (EOI "")))"},
      {"{ ** rest }",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_rest (fill_data_identifier "rest")))) (EOI "")))"},
      {"{ **a, **b }",
       R"((fill_data_pattern (fill_data_destructure (fill_data_item (fill_data_rest (fill_data_identifier "a"))) )"
       R"((fill_data_item (fill_data_rest (fill_data_identifier "b")))) (EOI "")))"},
      {"\xC3\xA9", R"((fill_data_pattern (fill_data_identifier "é") (EOI "")))"},
      {"_x1", R"((fill_data_pattern (fill_data_identifier "_x1") (EOI "")))"},
      {"\xCE\xA9mega", R"((fill_data_pattern (fill_data_identifier "Ωmega") (EOI "")))"},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern(c.input), c.expected) << c.input;
}

TEST(GrammarFillData, NotPatterns) {
  // Braces need at least one item, so "{}" fails at 1, right after the "{". Whitespace is skipped
  // before EOI is tried, which puts the error of "{ a } x" on the "x" at 6 and not on the space at
  // 5. A digit may follow in a name but not begin one, so "1a" fails at 0.
  const Case cases[] = {
      {"", "error at 0: expected fill_data_pattern"},
      {"{}", "error at 1: expected fill_data_item"},
      {"{ , }", "error at 2: expected fill_data_item"},
      // Only literals fail after the field "a"; the farthest rule attempt is the
      // rest item tried before it.
      {"{ a asb }", "error at 2: expected fill_data_rest"},
      {"{ a as}", "error at 2: expected fill_data_rest"},
      {"a b", "error at 2: expected EOI"},
      {"{ a } x", "error at 6: expected EOI"},
      {"1a", "error at 0: expected fill_data_pattern"},
      {"x-y", "error at 1: expected EOI"},
      {"\f", "error at 0: expected fill_data_pattern"},
  };
  // An input accepted by mistake yields its match tree here, so the mismatch shows how it was
  // read.
  for (const Case& c : cases) EXPECT_EQ(pattern(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zelvo::grammar::testing
