// Parser: what the differential tests against CPython cannot show (syntax that
// CPython 3.11 lacks, our expression-mode rules, module mode, the depth
// guards), plus the parse errors with their messages and ranges.
#include <gtest/gtest.h>

#include <string>

#include "python_syntax/comparable.h"
#include "python_syntax/parser.h"
#include "python_syntax/tokenizer.h"

namespace zelvo::python {
namespace {

std::string form(std::string_view source) {
  auto parsed = parse_expression(source);
  if (!parsed) return "error: " + display(parsed.error());
  auto c = make_comparable(*parsed->expr);
  return c ? c->text() : "too deep";
}

TEST(Parser, AcceptsLaterSyntaxAndFreeLayout) {
  struct Case {
    std::string_view source;
    std::string_view form;
  };
  const Case cases[] = {
      // Template strings, with conversion, spec and implicit concatenation.
      {"t'a{b!r:>{w}}' t'c'",
       "TString([\"a\",Interp(Name(b),debug=\"\",conv=r,spec=[\">\",Interp(Name(w),debug=\"\",conv=_,spec=_)]),\"c\"])"},
      // f-string fields with the enclosing quote, a backslash, a comment and a line break.
      {"f\"{\"a\" + '\\n'}\"", "FString([Interp(BinOp(Str(\"a\"),Add,Str(\"\\n\")),debug=\"\",conv=_,spec=_)])"},
      {"f'''{a # c\n}'''", "FString([Interp(Name(a),debug=\"\",conv=_,spec=_)])"},
      {"f'{ x = !r:>3}'", "FString([Interp(Name(x),debug=\" x = \",conv=r,spec=[\">3\"])])"},
      // Starred subscripts.
      {"a[*b]", "Sub(Name(a),Tuple([Starred(Name(b))]))"},
      // White space, blank lines and comments around the expression.
      {"\n   user.name  # trailing\n\n", "Attr(Name(user),name)"},
      // Soft keywords are names; targets that the sandbox refuses still parse.
      {"match(case, _)", "Call(Name(match),[Name(case),Name(_)])"},
      {"[a for [a, b] in c]", "ListComp(Name(a),[Comp(List([Name(a),Name(b)]),Name(c),[])])"},
      {"[1 for o.x in c]", "ListComp(Int(0x1),[Comp(Attr(Name(o),x),Name(c),[])])"},
      {"[x async for x in y]", "ListComp(Name(x),[AsyncComp(Name(x),Name(y),[])])"},
      {"lambda a, /, b=1, *c, d, e=2, **f: (yield)",
       "Lambda(Params(posonly=[a],args=[b=Int(0x1)],vararg=c,kwonly=[d,e=Int(0x2)],kwarg=f),Yield(_))"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.source), c.form) << c.source;
}

TEST(Parser, ErrorsCarryMessageAndRange) {
  struct Case {
    std::string_view source;
    std::string_view display;
  };
  const Case cases[] = {
      {"", "expected an expression at byte range 0..0"},
      {"  # nothing\n", "expected an expression at byte range 12..12"},
      {"a b", "invalid syntax at byte range 2..3"},
      {"(a b)", "invalid syntax. Perhaps you forgot a comma? at byte range 3..4"},
      {"f(a, b", "'(' was never closed at byte range 1..2"},
      {"a\n+b", "invalid syntax at byte range 2..3"},
      {"x = 1", "invalid syntax at byte range 2..3"},
      {"*a, b", "cannot use starred expression here at byte range 0..1"},
      {"yield x", "invalid syntax at byte range 0..5"},
      {"(a.b := 1)", "cannot use assignment expressions with attribute at byte range 1..4"},
      {"[x for f() in y]", "cannot assign to function call at byte range 7..10"},
      {"f(x for x in y, 1)", "Generator expression must be parenthesized at byte range 2..14"},
      {"f(a=1, b)", "positional argument follows keyword argument at byte range 7..8"},
      {"f(**a, *b)", "iterable argument unpacking follows keyword argument unpacking at byte range 7..9"},
      {"lambda a=1, b: 0", "non-default argument follows default argument at byte range 12..13"},
      {"lambda *: 0", "named arguments must follow bare * at byte range 7..8"},
      {"a if b", "expected 'else' after 'if' expression at byte range 6..6"},
      {"'a' b'b'", "cannot mix bytes and nonbytes literals at byte range 0..8"},
      {"t'a' 'b'", "cannot mix t-string literals with string or bytes literals at byte range 0..8"},
      {"b'\xc3\xa9'", "bytes can only contain ASCII literal characters at byte range 2..3"},
      {"'\\N{no such name}'",
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-15: unknown Unicode "
       "character name at byte range 1..17"},
      {"f'{}'", "f-string: empty expression not allowed at byte range 3..4"},
      {"f'{a!x}'", "f-string: invalid conversion character: expected 's', 'r', or 'a' at byte range 5..6"},
      {"f'{*a}'", "f-string: cannot use starred expression here at byte range 3..5"},
      {"[*a for a in b]", "iterable unpacking cannot be used in comprehension at byte range 1..3"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.source), "error: " + std::string(c.display)) << c.source;
}

TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  const std::string cases[] = {
      std::string(100000, '('),
      std::string(1000000, '-') + "1",
      std::string(1000000, '[') + std::string(1000000, ']'),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "not ";
        return s + "a";
      }(),
      [] {
        std::string s = "a";
        for (int i = 0; i < 200000; ++i) s += ".b";
        return s;
      }(),
      [] {
        std::string s = "a";
        for (int i = 0; i < 200000; ++i) s += "+a";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "lambda:";
        return s + "1";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "f'{";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "a**";
        return s + "1";
      }(),
  };
  for (const std::string& source : cases) {
    auto parsed = parse_expression(source);
    ASSERT_FALSE(parsed.ok()) << source.substr(0, 20);
    EXPECT_EQ(parse_error_kind(parsed.error()), ParseErrorKind::TooDeep) << display(parsed.error());
  }
  // Within the limits: 200 brackets (as the reference parser) and a long chain.
  EXPECT_TRUE(parse_expression(std::string(200, '(') + std::string(200, ')')).ok());
  std::string chain = "a";
  for (int i = 0; i < 900; ++i) chain += "+a";
  EXPECT_TRUE(parse_expression(chain).ok());
}

TEST(Parser, ModuleOfExpressionStatements) {
  auto parsed = parse_module("x((\n  a + b  # c\n))\ny; (yield)\n");
  ASSERT_TRUE(parsed.ok()) << display(parsed.error());
  const Module& m = *parsed->module;
  ASSERT_EQ(m.body.size, 3u);
  EXPECT_EQ(m.body[0].range, (TextRange{0, 19}));
  EXPECT_TRUE(m.body[0].value->is<Call>());
  EXPECT_TRUE(m.body[1].value->is<Name>());
  EXPECT_TRUE(m.body[2].value->is<Yield>());
  EXPECT_EQ(parsed->tokens.back().kind, TokenKind::EndOfFile);

  struct Case {
    std::string_view source;
    std::string_view display;
  };
  const Case errors[] = {
      {"x = 1\n", "only expression statements are supported here at byte range 0..3"},
      {"def f(): pass\n", "only expression statements are supported here at byte range 0..3"},
      {"a\n  b\n", "unexpected indent at byte range 2..4"},
      {"a\n  b\n c\n", "unexpected indent at byte range 2..4"},
  };
  for (const Case& c : errors) {
    auto bad = parse_module(c.source);
    ASSERT_FALSE(bad.ok()) << c.source;
    EXPECT_EQ(display(bad.error()), c.display) << c.source;
  }
}

TEST(Parser, ResultOwnsItsTextAndSurvivesMoves) {
  std::string text = "f(a, 'b')";
  auto parsed = parse_expression(text);
  ASSERT_TRUE(parsed.ok());
  text.assign(text.size(), '#');  // the caller's text may change or go away
  ParsedExpression moved = std::move(parsed).value();
  ParsedExpression again = std::move(moved);
  const Call& call = again.expr->as<Call>();
  EXPECT_EQ(call.func->as<Name>().id, "f");
  EXPECT_EQ(call.arguments[1].value->as<StringLiteral>().value, "b");
  EXPECT_EQ(again.source, "f(a, 'b')");
}

// A number node keeps only its text; its kind is read from the text. The
// tokenizer, which tells Int, Float and Complex tokens apart, is the oracle.
TEST(Parser, NumberKindIsTheTokenKind) {
  const std::string_view numbers[] = {
      "0",     "00",   "0_0",  "7",     "1_000",  "0x1e",  "0X_1E", "0o17", "0b1",   "0B_1",
      "1e5",   "1E+5", "1.",   ".5",    "0.5",    "00.5",  "09.5",  "0e0",  "0E-1_0", "1_0.0_1e1_0",
      "1j",    "0j",   "1.5J", "1e3j",  "00j",    "09j",   ".5j",   "1_0J"};
  for (std::string_view n : numbers) {
    std::vector<Token> tokens;
    ASSERT_FALSE(tokenize(n, Mode::Expression, tokens).error) << n;
    const TokenKind token = tokens.front().kind;
    const NumberKind expected = token == TokenKind::Int     ? NumberKind::Int
                                : token == TokenKind::Float ? NumberKind::Float
                                                            : NumberKind::Complex;
    ASSERT_TRUE(token == TokenKind::Int || token == TokenKind::Float || token == TokenKind::Complex) << n;
    auto parsed = parse_expression(n);
    ASSERT_TRUE(parsed.ok()) << n;
    EXPECT_EQ(static_cast<int>(parsed->expr->as<NumberLiteral>().number_kind()), static_cast<int>(expected)) << n;
  }
}

}  // namespace
}  // namespace zelvo::python

namespace zelvo::python {
namespace {

TEST(Parser, CommentsOnlyParseReadsThroughAWindow) {
  // Far more tokens than the window holds, comments on many lines, and
  // errors at the end: the lean parse gives the same tree, comments and
  // errors as the parse that keeps every token.
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) {
    text += "a" + std::to_string(i) + ".b(c, d[1:2]),  # note " + std::to_string(i) + "\n";
  }
  for (std::string_view tail : {"]", "", "] +", "]\n  ", "x)"}) {
    std::string source = text + std::string(tail);
    auto all = parse_expression(source);
    auto lean = parse_expression(source, TokenKeeping::CommentsOnly);
    ASSERT_EQ(all.ok(), lean.ok()) << tail;
    if (!all.ok()) {
      EXPECT_EQ(display(all.error()), display(lean.error())) << tail;
      continue;
    }
    EXPECT_EQ(make_comparable(*all->expr)->text(), make_comparable(*lean->expr)->text());
    std::vector<Token> comments;
    for (const Token& t : all->tokens) {
      if (t.kind == TokenKind::Comment) comments.push_back(t);
    }
    ASSERT_EQ(comments.size(), 5000u);
    ASSERT_EQ(lean->tokens.size(), comments.size());
    for (std::size_t i = 0; i < comments.size(); ++i) {
      EXPECT_EQ(lean->tokens[i].range, comments[i].range) << i;
    }
  }
}

}  // namespace
}  // namespace zelvo::python

namespace zelvo::python {
namespace {

// Every list of the tree is built in the parser's own buffer and then placed
// at its exact size: short ones from the builder itself, longer ones from the
// heap, the longest from pages of their own. Lists of every size across those
// steps, and builders filled side by side (a comparison's operators and
// operands) or one inside another, keep their elements in order.
TEST(Parser, ListsOfEverySizeKeepTheirElementsInOrder) {
  auto names = [](std::size_t n, std::string_view sep, std::string_view open = "",
                  std::string_view close = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += sep;
      out += open;
      out += "x" + std::to_string(i);
      out += close;
    }
    return out;
  };
  auto is_name = [](const Expr* e, std::size_t i) {
    return e != nullptr && e->is<Name>() && e->as<Name>().id == "x" + std::to_string(i);
  };
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 17u, 1025u, 1639u, 2049u, 8193u, 20000u}) {
    SCOPED_TRACE(n);
    auto list = parse_expression("[" + names(n, ", ") + "]");
    ASSERT_TRUE(list.ok());
    const auto& elts = list->expr->as<List>().elts;
    ASSERT_EQ(elts.size, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(is_name(elts[i], i)) << i;

    auto call = parse_expression("f(" + names(n, ", ") + ")");
    ASSERT_TRUE(call.ok());
    const auto& args = call->expr->as<Call>().arguments;
    ASSERT_EQ(args.size, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(is_name(args[i].value, i)) << i;

    auto fstring = parse_expression("f'" + names(n, "-", "{", "}") + "'");
    ASSERT_TRUE(fstring.ok());
    const auto& elements = fstring->expr->as<FString>().parts[0].elements;
    ASSERT_EQ(elements.size, 2 * n - 1);
    for (std::size_t i = 0; i < elements.size; ++i) {
      if (i % 2) {
        ASSERT_EQ(elements[i].kind, FStringElement::Kind::Literal);
        ASSERT_EQ(elements[i].value, "-");
      } else {
        ASSERT_EQ(elements[i].kind, FStringElement::Kind::Interpolation);
        ASSERT_TRUE(is_name(elements[i].expression, i / 2)) << i;
        ASSERT_EQ(elements[i].format_spec, nullptr);
        ASSERT_TRUE(elements[i].debug_text.empty());
      }
    }

    auto compare = parse_expression("y < " + names(n, " <= "));
    ASSERT_TRUE(compare.ok());
    const Compare& c = compare->expr->as<Compare>();
    ASSERT_EQ(c.ops.size, n);
    ASSERT_EQ(c.comparators.size, n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(c.ops[i], i == 0 ? CmpOp::Lt : CmpOp::LtE);
      ASSERT_TRUE(is_name(c.comparators[i], i)) << i;
    }

    // Lists of 0 to 9 names inside a list of them.
    std::string nested = "[";
    for (std::size_t i = 0; i < n; ++i) nested += "[" + names(i % 10, ", ") + "], ";
    auto outer = parse_expression(nested + "]");
    ASSERT_TRUE(outer.ok());
    const auto& rows = outer->expr->as<List>().elts;
    ASSERT_EQ(rows.size, n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& row = rows[i]->as<List>().elts;
      ASSERT_EQ(row.size, i % 10);
      ASSERT_EQ(row.data == nullptr, row.size == 0);
      for (std::size_t k = 0; k < row.size; ++k) ASSERT_TRUE(is_name(row[k], k)) << i;
    }
  }
}

// An attribute keeps the text of its name, not the name's range: the range
// is the end of the reference, as the tokens show it.
TEST(Parser, AttributeNameRangeIsTheEndOfTheReference) {
  for (std::string_view source : {"a.b", "a . bc", "(a).b", "a.\\\n  long_name", "f(x)[0].y"}) {
    auto parsed = parse_expression(source);
    ASSERT_TRUE(parsed.ok()) << source;
    const Attribute& a = parsed->expr->as<Attribute>();
    std::vector<Token> tokens;
    ASSERT_FALSE(tokenize(source, Mode::Expression, tokens).error);
    const Token* last_name = nullptr;
    for (const Token& t : tokens) {
      if (t.kind == TokenKind::Name) last_name = &t;
    }
    ASSERT_NE(last_name, nullptr);
    EXPECT_EQ(a.attr_range(), last_name->range) << source;
    EXPECT_EQ(a.attr.id, last_name->text(source)) << source;
  }
}

}  // namespace
}  // namespace zelvo::python
