// Python regions of a template: the widths, the rendering of a template
// expression, the loop clause, the fill binding and the attribute guards.
// Whole templates through `format_template` are covered by the Python suite.
#include "template_format/python_regions.h"

#include "python_format/expression_adapter.h"

#include "template_ast/tests/tree_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo::template_format {
namespace {

// Only the content is set, so positions and the other fields keep their defaults. The tests that
// use it therefore depend on token text alone, never on offsets into a source.
ast::Token token(std::string text) {
  ast::Token t;
  t.content = ast::testing::kept(std::move(text));
  return t;
}

TEST(LineSuffixWidth, CountsCharactersToTheLineEnd) {
  // Offset 7 is the space right after the closing braces. From there to the line break lie six
  // bytes but four characters, because each "é" takes two bytes. The "\r\n" and the line after it
  // are not counted.
  std::string source = "{{ a }} \xC3\xA9t\xC3\xA9\r\nnext";
  auto w = line_suffix_width(source, 7);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, 4u);  // " été": characters, not bytes
  // The end of the source is a valid position and has width zero. Only an offset that splits a
  // character, such as 9 below, is an error.
  EXPECT_EQ(*line_suffix_width(source, source.size()), 0u);
  auto bad = line_suffix_width(source, 9);  // inside "é"
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "expression suffix is not valid UTF-8 source");
  EXPECT_EQ(bad.error().code, "zelvo.format.invariant");
  // The error carries an empty range at the offending offset itself, not at the start of the
  // character that it splits.
  EXPECT_EQ(bad.error().range, (ByteRange{9, 9}));
}

TEST(LineSuffixWidths, AgreesWithTheScanAtEveryBoundary) {
  // Chosen to cover the empty text, a text without a line break, all three line endings, an empty
  // line, and characters of two and three bytes. Asking at each byte offset thus also lands inside
  // characters.
  const std::string texts[] = {"", "abc", "a\r\nb\n\nc\r", "\xC3\xA9t\xC3\xA9 {{ x }}\n\xE2\x82\xAC\rz"};
  for (const std::string& text : texts) {
    LineSuffixWidths widths(text);
    // The loop goes one past the end of the text, so the scan and the index must also agree on an
    // offset that is out of range. No expected widths are listed: the scan is the reference for
    // the index.
    for (std::size_t p = 0; p <= text.size() + 1; ++p) {
      auto scanned = line_suffix_width(text, p);
      auto indexed = widths.at(p);
      ASSERT_EQ(scanned.ok(), indexed.ok()) << text << " @" << p;
      if (scanned.ok()) {
        EXPECT_EQ(*scanned, *indexed) << text << " @" << p;
      } else {
        EXPECT_EQ(scanned.error().message, indexed.error().message);
      }
    }
  }
}

TEST(WithoutClosingIndent, OnlyAWhiteSpaceLastLineGoes) {
  // Only the blanks after the last line break go; the break itself stays. A text without a line
  // break keeps its trailing space, and a last line that holds code keeps its indentation.
  EXPECT_EQ(without_closing_indent("\n    f(a)\n  "), "\n    f(a)\n");
  EXPECT_EQ(without_closing_indent("\r\n  f(a)\r\n\t"), "\r\n  f(a)\r\n");
  EXPECT_EQ(without_closing_indent(" f(a) "), " f(a) ");
  EXPECT_EQ(without_closing_indent("a\n  + b"), "a\n  + b");
}

TEST(RenderTemplateExpression, OneLineAndMultiLineForms) {
  // The second argument is the column where the opening braces stand. At column 3 the code is
  // indented by 5 and the closing braces by 3, while the opening braces get no indentation because
  // they are already in place. The expression's own inner indentation is added to the 5, which
  // puts the arguments at 7.
  EXPECT_EQ(render_template_expression("user.name", 0, "\n", false), "{{ user.name }}");
  EXPECT_EQ(render_template_expression("f(\n  a,\n  b,\n)", 3, "\n", false),
            "{{\n     f(\n       a,\n       b,\n     )\n   }}");
  // Written over several lines: stays multi-line although it fits.
  EXPECT_EQ(render_template_expression("a + b", 0, "\r\n", true), "{{\r\n  a + b\r\n}}");
}

TEST(FormatLoopClause, Table) {
  // An empty expected value means that the clause stays as written, which is a success and not an
  // error.
  struct Case {
    std::string clause;
    std::size_t width;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"x  in   items", 80, "x in items"},
      {"(a,b) in pairs if a>b", 80, "(a, b) in pairs if a > b"},
      {"x in items  # fmt: skip", 80, std::nullopt},
      {"x in '''a\nb'''", 80, std::nullopt},  // a string over two lines stays as written
  };
  for (const Case& c : cases) {
    auto got = format_loop_clause(c.clause, c.width, "\n");
    ASSERT_TRUE(got.ok()) << c.clause << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.clause;
  }
  // Never gains a leading `for`, also when it breaks over lines.
  auto long_clause = format_loop_clause("item in some_function_with_a_long_name(argument_one, argument_two)", 20, "\n");
  ASSERT_TRUE(long_clause.ok()) << long_clause.error().message;
  // An empty result would mean "leave it as written", so this must hold before the text below is
  // read. At width 20 the clause is still handed back as formatted text.
  ASSERT_TRUE(long_clause->has_value());
  EXPECT_TRUE((*long_clause)->starts_with("item in")) << **long_clause;
  // A clause without an iterable is an error, unlike the clauses above that are merely left alone.
  // Only the start of the message is compared, since the formatter's own words follow it.
  auto rejected = format_loop_clause("x in", 80, "\n");
  ASSERT_FALSE(rejected.ok());
  EXPECT_TRUE(rejected.error().message.starts_with(
      "Zelvo accepted a z-for clause that the formatter provider rejected: "))
      << rejected.error().message;
}

// The cache answers a width from a result found at another width when the
// one-line form fits both. Every answer must be what formatting the text
// alone at that width gives, whatever order the widths are asked in.
TEST(PythonFormatCache, EveryWidthAsFormattedAlone) {
  const std::string expressions[] = {
      "item.label",
      "format_price(price,cur)",
      "greeting(user, locale='en')",
      "'active' if item.active else ''",
      "user.is_admin and not user.banned",
      "f(a, b,)",  // a trailing comma keeps it split at every width
      "(1,)",
      "(a)",
      "((a))",
      "[x for x in range(10) if x % 2]",
      "{'a': 1, 'b': [1, 2, 3], 'c': {'d': (4, 5)}}",
      "lambda x, y: x ** 2 + y ** -1",
      "a[1:2, ::3]",
      "(n := len(items)) > 10",
      "f\"{x!r:>{w}}\" + 'tail'",
      "'caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC' + name",
      "some.very.long.attribute.chain.that.goes.on.and.on.until.it.cannot.fit.on.one.line.any.longer.at.all",
      "call_one(argument_number_one, argument_number_two)(another_argument_here)[index_value].method()",
      "a  # note\n",
      "x # fmt: skip",
      "'''a\nb'''",
      "not   x",
      "-x ** -y",
      "a if b else c if d else e",
      "x in",  // refused at every width
  };
  const std::string clauses[] = {
      "x  in   items",
      "(a,b) in pairs if a>b",
      "k, v in mapping.items() if k not in excluded_keys and v is not None",
      "item in some_function_with_a_long_name(argument_one, argument_two)",
      "x in items  # fmt: skip",
  };
  const std::size_t kWidths = 111;
  // Descending, ascending and a scattered order.
  std::vector<std::vector<std::size_t>> orders(3);
  // The first list runs from 110 down to 0, so a wide result is already held when a narrower width
  // is asked for; the second runs from 0 up to 110, the opposite case.
  for (std::size_t w = 0; w < kWidths; ++w) {
    orders[0].push_back(kWidths - 1 - w);
    orders[1].push_back(w);
    orders[2].push_back((w * 37 + 11) % kWidths);
  }
  // Two entries are equal when both succeed with the same value, or both fail with the same
  // message. Error codes and ranges are not compared.
  auto same = [](const PythonFormatCache::Entry& a, const PythonFormatCache::Entry& b) {
    if (a.ok() != b.ok()) return false;
    return a.ok() ? a.value() == b.value() : a.error().message == b.error().message;
  };
  for (const std::vector<std::size_t>& order : orders) {
    for (const std::string& text : expressions) {
      // A new cache for each text and order means that whatever it holds was found for this text
      // at the widths asked earlier in this order, so no answer can come from a previous round.
      PythonFormatCache cache;
      for (std::size_t w : order) {
        EXPECT_TRUE(same(cache.format(text, w, "\n"), screened_python_format(text, w, "\n")))
            << text << " at width " << w;
      }
    }
    for (const std::string& clause : clauses) {
      PythonFormatCache cache;
      for (std::size_t w : order) {
        // Clauses are asked with "\r\n" and expressions with "\n", so both line endings pass
        // through the cache. The reference on the right is the free function of the same name,
        // which is called without the cache.
        EXPECT_TRUE(same(cache.format_loop_clause(clause, w, "\r\n"), format_loop_clause(clause, w, "\r\n")))
            << clause << " at width " << w;
      }
    }
  }
}

// Dotted names and simple loop clauses skip the code formatter: at every
// width where the shortcut answers (for a dotted name, every width), its
// answer is what the formatter makes of the text (the loop clause in its
// "(None for ...)" wrapper), and texts that are not simple are left to the
// formatter.
TEST(SimpleRegionForm, AnswersAsTheCodeFormatterDoes) {
  struct Case {
    std::string text;
    bool loop_clause;
    bool simple;  // answered at a wide enough width
  };
  // Keywords such as None, if and and are refused, but match, case and _type pass because Python
  // allows them as names. Spaces around dots are accepted, while line breaks, comments and letters
  // beyond ASCII are not. One subscript may follow at the very end, with plain decimal numbers and
  // at most one colon: [2:] is answered, while [-1:], [01:], [1_0:] and [1:2:3] are not.
  const Case cases[] = {
      {"item", false, true},
      {"item.label", false, true},
      {"  x . id  ", false, true},
      {"a.\n  b\n.c", false, false},
      {"a.\r\nb", false, false},
      {"\tmatch", false, false},
      {"match.case._type", false, true},
      {"some.very.long.attribute.chain.that.goes.on.then.on.until.it.cannot.fit.on.one.line.any.longer", false,
       true},
      {"None", false, false},
      {"x.if", false, false},
      {"on.and.on", false, false},
      {"a.", false, false},
      {".a", false, false},
      {"a..b", false, false},
      {"a b", false, false},
      {"1a", false, false},
      {"a1.b_2", false, true},
      {"caf\xC3\xA9", false, false},
      {"a\rb", false, false},
      {"a # c", false, false},
      {"a\\\n.b", false, false},
      {"f(x)", false, false},
      {"product in products_18", true, true},
      {"x  in  items . all", true, true},
      {"x in\n items", true, false},
      {"x in", true, false},
      {"x inside", true, false},
      {"xin items", true, false},
      {"in in items", true, false},
      {"(a, b) in pairs", true, false},
      {"a, b in pairs", true, false},
      {"x in items if x", true, false},
      {"x in items  # fmt: skip", true, false},
      {"row in orders[:10]", true, true},
      {"row  in  orders . all [ 2 : ]", true, true},
      {"row in orders[0:15]", true, true},
      {"row in orders[3]", true, true},
      {"row in orders[:]", true, true},
      {"row in orders[:10][1]", true, false},
      {"row in orders[-1:]", true, false},
      {"row in orders[01:]", true, false},
      {"row in orders[1_0:]", true, false},
      {"row in orders[1.5:]", true, false},
      {"row in orders[0x1:]", true, false},
      {"row in orders[1:2:3]", true, false},
      {"row in orders[n:]", true, false},
      {"row in orders[]", true, false},
      {"row in orders[:10", true, false},
      {"rows[:10]", false, true},
      {"rows [ 1 ]  ", false, true},
      {"a.b[12:345]", false, true},
      {"a[1] .b", false, false},
      {"a[1]b", false, false},
      {"a[1,]", false, false},
      {"a[1, 2]", false, false},
      {"a[\n1]", false, false},
      {"some.very.long.attribute.chain.that.goes.on.then.on.until.it.cannot.fit.on.one.line[:100]", false, true},
  };
  for (const Case& c : cases) {
    bool answered = false;
    for (std::size_t w = 0; w <= 120; ++w) {
      const std::optional<std::string> simple = simple_region_form(c.text, w, c.loop_clause);
      // No answer means that the text is left to the formatter at this width, which is allowed
      // even for a simple text. The flag checked after the loop tells whether any width was
      // answered.
      if (!simple) continue;
      answered = true;
      if (c.loop_clause) {
        // A clause is not an expression by itself, so the wrapper turns it into a generator
        // expression that the formatter can parse. The width applies to the wrapped text, which is
        // 11 characters longer than the clause: "x in items" takes 21. If the formatter breaks the
        // wrapped form at some width, the shortcut must not answer there, since the comparison
        // expects one line.
        auto full = python_format::format_python_expression("(None for " + c.text + "\n)", w, "\n");
        EXPECT_TRUE(full.ok()) << c.text;
        if (!full.ok()) continue;
        EXPECT_EQ("(None for " + *simple + ")", *full) << c.text << " at width " << w;
      } else {
        auto full = python_format::format_python_expression(c.text, w, "\n");
        EXPECT_TRUE(full.ok()) << c.text;
        if (!full.ok()) continue;
        EXPECT_EQ(*simple, *full) << c.text << " at width " << w;
      }
      // An answer must stay the same at the next wider width. Checked at each step, this means
      // that once a text is answered, it is answered alike at all wider widths up to 121.
      EXPECT_EQ(simple_region_form(c.text, w + 1, c.loop_clause), simple) << c.text;
    }
    EXPECT_EQ(answered, c.simple) << c.text;
    // A dotted name is answered at every width.
    if (c.simple && !c.loop_clause && c.text.find('[') == std::string::npos) {
      // Width 0 is the hardest case; with the check of neighbouring widths above, it covers the
      // wider ones too. Names with a subscript are not held to this.
      EXPECT_TRUE(simple_region_form(c.text, 0, false)) << c.text;
    }
  }
}

TEST(RenderFillDataPattern, OneLineThenOneItemPerLine) {
  ast::FillDataPattern p;
  // A field whose two tokens are equal is written once, as "a"; differing tokens give "b as c".
  p.fields.push_back(ast::FillDataField{token("a"), token("a")});
  p.fields.push_back(ast::FillDataField{token("b"), token("c")});
  p.rest = token("rest");
  EXPECT_EQ(render_fill_data_pattern(p, 100), "{a, b as c, **rest}");
  // The one-line form is exactly 19 characters long, so it still fits at 19 and breaks at 18.
  // Broken, each item ends in a comma, also the rest item.
  EXPECT_EQ(render_fill_data_pattern(p, 19), "{a, b as c, **rest}");
  EXPECT_EQ(render_fill_data_pattern(p, 18), "{\n  a,\n  b as c,\n  **rest,\n}");
  // A binding to a single name has no braces and nothing to break, so it comes back unchanged even
  // at width 0.
  ast::FillDataPattern whole;
  whole.whole = token("data");
  EXPECT_EQ(render_fill_data_pattern(whole, 0), "data");
}

TEST(FormatAttributeValue, PathsAndGuards) {
  auto attr = [](std::string key, std::string value, std::optional<char32_t> quote,
                 ast::HtmlAttrKind kind = ast::HtmlAttrKind::Expression) {
    ast::HtmlAttr a;
    a.set_key(token(std::move(key)));
    a.set_inner_value(token(std::move(value)));
    a.quote_char = quote;
    a.kind = kind;
    return a;
  };
  struct Case {
    const char* name;
    std::string tag;
    ast::HtmlAttr attr;
    std::size_t col;
    std::optional<std::string> expected;
  };
  ast::HtmlAttr fill = attr("data", "{ a , b as c }", '"', ast::HtmlAttrKind::Static);
  ast::FillDataPattern pattern;
  pattern.fields.push_back(ast::FillDataField{token("a"), token("a")});
  pattern.fields.push_back(ast::FillDataField{token("b"), token("c")});
  // The helper sets only the text of the value, so the pattern that goes with it is attached by
  // hand here.
  fill.mutable_fill_data_pattern() = Box<ast::FillDataPattern>(std::move(pattern));
  // An empty expected value means that the attribute stays as written. That happens when the
  // result would contain the quote that delimits the value: f( 'x' ) is left alone inside single
  // quotes but becomes f('x') inside double quotes. Without quotes, a result with a space or a
  // line break cannot stand, so a+b stays while x passes. In the last case the trailing comma
  // forces a split; at column 4 the closing parenthesis is indented by 6 and the argument by 8.
  const Case cases[] = {
      {"expression", "div", attr(":class", "f(a,b)", '"'), 0, "f(a, b)"},
      {"static is not Python", "div", attr("class", "f(a,b)", '"', ast::HtmlAttrKind::Static), 0, std::nullopt},
      {"key of any kind", "li", attr("#z-key", "item . id", '"', ast::HtmlAttrKind::Meta), 0, "item.id"},
      {"loop clause", "z-for", attr("each", "x  in   items", '"', ast::HtmlAttrKind::Static), 0, "x in items"},
      {"names in any case", "Z-FOR", attr("EACH", "x  in   items", '"', ast::HtmlAttrKind::Static), 0,
       "x in items"},
      {"z-for on an ordinary element", "li", attr("z-for", "x  in   items", '"'), 0, "x in items"},
      {"fill binding", "z-fill", fill, 0, "{a, b as c}"},
      {"own quote unescaped", "div", attr(":a", "f( 'x' )", '\''), 0, std::nullopt},
      {"other quote", "div", attr(":a", "f( 'x' )", '"'), 0, "f('x')"},
      {"own quote after a character beyond ASCII", "div", attr(":a", "f( \"\xC3\xA9'\" )", '\''), 0,
       std::nullopt},
      {"characters beyond ASCII in other quotes", "div", attr(":a", "f( \"\xC3\xA9\" )", '\''), 0,
       "f(\"\xC3\xA9\")"},
      {"unquoted name beyond ASCII", "div", attr(":a", "caf\xC3\xA9", std::nullopt), 0, "caf\xC3\xA9"},
      {"unquoted with a space", "div", attr(":a", "a+b", std::nullopt), 0, std::nullopt},
      {"unquoted plain", "div", attr(":a", "f(a,)", std::nullopt), 0, std::nullopt},
      {"unquoted name", "div", attr(":a", "x", std::nullopt), 0, "x"},
      {"suppressed", "div", attr(":a", "f(a,b)  # fmt: skip", '"'), 0, std::nullopt},
      {"multi-line string stays", "div", attr(":a", "f('''a\n  b''')", '"'), 0, std::nullopt},
      {"continuation lines at col + 2", "div", attr(":a", "f(a,)", '"'), 4, "f(\n        a,\n      )"},
  };
  for (const Case& c : cases) {
    auto got = format_attribute_value(c.tag, c.attr, c.col, "\n");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zelvo::template_format
