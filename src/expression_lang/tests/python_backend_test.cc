// The Python back-end's expression check and loop-clause reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "expression_lang/language.h"
#include "safe_eval/safe_eval.h"

namespace zelvo::lang {
namespace {

const ExpressionLanguage& python() { return language_backend(HostLanguage::Python); }

// Keeps just the text of each token, so the tables below can list names alone; offsets and lines
// are checked separately through placed().
std::vector<std::string> contents(const std::vector<ast::Token>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.emplace_back(t.content);
  return out;
}

using Names = std::vector<std::string>;

// `t` with the line and column that the lines of `text` place it at.
ast::Token placed(ast::Token t, std::string_view text) {
  // The token's offsets must refer to this same `text`, because the line and column are worked out
  // from them against the line starts found here.
  const utf8::LineIndex lines(text);
  t.set_line_col(t.line_col(&lines));
  return t;
}


TEST(PythonParseExpression, NamesAndComments) {
  // One text covers three outcomes: `user` and `count` are read, `n` is bound by `:=` and so is
  // not listed as used, and the attribute `name` is not reported at all.
  auto r = python().parse_expression("user.name + (n := count) # note");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(contents(r->used), (Names{"user", "count"}));
  EXPECT_EQ(contents(r->assigned), (Names{"n"}));
  ASSERT_EQ(r->comments.size(), 1u);
  // The comment's content starts right after the `#`, with the space that follows it kept.
  EXPECT_EQ(r->comments[0].value.content, " note");

  // Blank text is accepted and gives three empty lists; it is not a parse error.
  for (const char* blank : {"", "  "}) {
    auto e = python().parse_expression(blank);
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(e->used.empty() && e->assigned.empty() && e->comments.empty());
  }
  // The offsets in the message are two higher than in the text passed in: `x` is at byte 6 but is
  // reported at 8, and the whole seven-byte expression as 2..9.
  EXPECT_EQ(python().parse_expression("await x").error().message,
            "Validation Error: Unsupported expression: Await(Name(x)@8..9)@2..9");
}

TEST(PythonLoopVariables, Clauses) {
  // A name is left out of `used` only when a clause to its left, or its own clause for a
  // condition, has already bound it. In `x in range(3) for y in range(x)` the last x is bound, so
  // just the two `range` reads remain, duplicates kept. In `x in x` the iterable is read before
  // the binding, and in `x in a if y for y in b` the condition reads y before its clause binds it,
  // so both count as used.
  struct Case {
    const char* each;
    Names variables;
    Names used;
  } cases[] = {
      {"item in items", {"item"}, {"items"}},
      {"k, v in pairs.items() if v", {"k", "v"}, {"pairs"}},
      {"x in range(3) for y in range(x)", {"x", "y"}, {"range", "range"}},
      {"x in x", {"x"}, {"x"}},
      {"a, *rest in rows", {"a", "rest"}, {"rows"}},
      {"x in a if y for y in b", {"x", "y"}, {"a", "y", "b"}},
      {"x in items # trailing comment", {"x"}, {"items"}},
      // Python binds and looks up names in NFKC form: the fullwidth x binds x.
      {"\xef\xbd\x98 in y if x", {"\xef\xbd\x98"}, {"y"}},
      {"x in y for z in \xef\xbd\x98", {"x", "z"}, {"y"}},
  };
  for (const auto& c : cases) {
    auto r = python().extract_for_loop_variables(c.each);
    // The lines below read the result's value, so a refused clause has to end the test here, with
    // its text and error printed.
    ASSERT_TRUE(r.ok()) << c.each << ": " << r.error().message;
    EXPECT_EQ(contents(r->variables), c.variables) << c.each;
    EXPECT_EQ(contents(r->used), c.used) << c.each;
  }
}

TEST(PythonLoopVariables, Positions) {
  auto r = python().extract_for_loop_variables("item in items");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(placed(r->variables[0], "item in items"), (ast::Token{"item", 0, 4, {1, 1}}));
  // Offsets count from 0 with an exclusive end, while line and column count from 1: `items` fills
  // bytes 8 to 12, which gives 8, 13 and column 9.
  EXPECT_EQ(placed(r->used[0], "item in items"), (ast::Token{"items", 8, 13, {1, 9}}));
  // Lines count line feeds only; columns count characters.
  const std::string_view text = "\xc3\xa9 in (a +\r b +\n  c)";
  auto multi = python().extract_for_loop_variables(text);
  ASSERT_TRUE(multi.ok()) << multi.error().message;
  EXPECT_EQ(placed(multi->variables[0], text), (ast::Token{"\xc3\xa9", 0, 2, {1, 1}}));
  // Guards the indexing of `used[1]` and `used[2]` below.
  ASSERT_EQ(multi->used.size(), 3u);
  // The two-byte é puts `b` at byte 12 with eleven characters before it, hence column 12. The
  // carriage return at byte 10 is one of those characters and does not start a second line.
  EXPECT_EQ(placed(multi->used[1], text), (ast::Token{"b", 12, 13, {1, 12}}));
  EXPECT_EQ(placed(multi->used[2], text), (ast::Token{"c", 18, 19, {2, 3}}));
}

TEST(PythonLoopVariables, SimpleClausesAgreeWithTheParse) {
  // `name in dotted.name` is answered without a parse; a trailing comment
  // sends the same clause through the parse, which must find the same tokens.
  // The clauses close to that shape take the parse either way.
  for (const char* each : {"item in items", "  row  in  page.rows.visible ", "x in x", "a1 in b_2",
                           "match in case", "x in None", "None in x", "x in a.", "x in a .b",
                           "x in _a", "_x in a", "x in 1", "x\tin a", "x in\ta", "x,y in a", "in in a",
                           "x in in_", "\xc3\xa9 in a", "x in \xc3\xa9", "x  in  a  ",
                           "row in orders[:16]", "r in orders[ 1 : -1 ] ", "r in a.b[0]", "r in a[:]",
                           "r in a[]", "r in a[01]", "r in a[-]", "r in a[1:2:3]", "r in a[x]",
                           "r in a [0]", "r in a[0][1]", "x in range(3)", "x in f(x)",
                           "x in f(a, k=x.y)", "x in f(a)[0]", "x in (a)", "x in f(k=1, j)"}) {
    // Appended at the end, the comment moves no byte of the clause itself, so tokens from both
    // calls can be compared directly.
    const std::string commented = std::string(each) + " #x";
    auto fast = python().extract_for_loop_variables(each);
    auto parsed = python().extract_for_loop_variables(commented);
    // (A refused clause is refused either way, at places the comment may move.)
    ASSERT_EQ(fast.ok(), parsed.ok()) << each;
    // A refused clause has no tokens to compare; agreeing on the refusal is enough here, and the
    // messages are not compared.
    if (!fast.ok()) continue;
    // The token vectors themselves are compared, not just their contents() strings as in the table
    // tests.
    EXPECT_EQ(fast->variables, parsed->variables) << each;
    EXPECT_EQ(fast->used, parsed->used) << each;
  }
}

// The back-end answers some shapes of expression without a parse; the
// sandbox's own full walk (safe_eval_transform takes no shortcut) must find
// the same names, and refuse what the back-end refuses.
void check(const std::string& text) {
  auto fast = python().parse_expression(text);
  auto full = sandbox::safe_eval_transform(text);
  // A failed ASSERT leaves only this helper, so the calling loop goes on to its next text. The
  // macro also requires the helper to return void.
  ASSERT_EQ(fast.ok(), full.ok()) << text;
  if (!fast.ok()) {
    // Both sides must refuse in the same words, so a shortcut may not reject a text with a message
    // of its own.
    EXPECT_EQ(fast.error().message, full.error().message) << text;
    return;
  }
  EXPECT_EQ(fast->used, full->names.used_names) << text;
  EXPECT_EQ(fast->assigned, full->names.assigned_names) << text;
  // Comments are compared by number only, names as whole tokens.
  EXPECT_EQ(fast->comments.size(), full->names.comments.size()) << text;
}

TEST(PythonParseExpression, CallsAgreeWithTheSandbox) {
  // A call of a dotted name with plain arguments: the table holds the shape
  // and its near misses; the loop below joins pieces at random.
  for (const char* text :
       {"f()", "f(x)", " a.b ( c.d , 'e' , 12 , ) ", "static('app.css')", "fmt(price, cur)",
        "f(0)", "f(00)", "f(01)", "f(1_0)", "f(1.5)", "f(1x)", "f('a' 'b')", "f('a'  , \"b\")",
        "f('\\n')", "f('\xc3\xa9')", "f('\t')", "f(\"'\")", "f('a)", "f(,)", "f(x,,)", "f(x y)",
        "f(x", "f x)", "f(x))", "f(x)(y)", "f(x).y", "f(x)[0]", "f(x) + 1", "None(x)", "f(None)",
        "f(True, x)", "match(case)", "f(lambda)", "f(_x)", "_f(x)", "f(x._y)", "f(x.)", "f(.x)",
        "f(x . y)", "f(x,\ty)", "f(\nx)", "f(*x)", "f(x=1)", "print(x)", "f(__debug__)",
        "\xc3\xa9(x)", "f(\xc3\xa9)", "f(x) #c", "", "url_for('save', id=10)",
        "greeting(user, locale='en')", "f(x, y = z.w , )", "f(a=1, b)", "f(a=1, a=2)", "f(a=b==c)",
        "f(a == b)", "f(class=1)", "f(=1)", "f(a=)", "f(1=2)", "f(a.b=1)", "f(_a=1)", "f(a=1 b=2)",
        "f(a=1, *b)", "f(a=1, **b)", "f(match=case, type=x)",
        "f(a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10,k=11,l=12,m=13,n=14,o=15,p=16,q=17)"}) {
    check(text);
  }
  // Broken pieces such as a lone quote, `.` or `=` are there on purpose: most joins should land
  // close to a valid call without being one.
  const char* pieces[] = {"f", "a.b", "x1", "'s'", "\"t t\"", "0", "7", "42", "(", ")", ",", " ",
                          ".", "if", "None", "'", "1", "_", "\xc3\xa9", "=", "k="};
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds open a call and every third round closes one, so every sixth round, starting with
    // round 3, wraps its six pieces as `g(...)`. The others leave a parenthesis missing or have
    // none added.
    std::string text = round % 2 ? "g(" : "";
    for (int k = 0; k < 6; ++k) {
      // Unsigned arithmetic wraps without undefined behaviour. The upper bits are used because the
      // low bits of such a generator repeat after short cycles. With a 32-bit unsigned, the first
      // step turns 12345 into 3554416254, whose upper half 54236 modulo 21 is 14, which picks
      // "None".
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    if (round % 3 == 0) text += ")";
    check(text);
  }
}

TEST(PythonParseExpression, ConditionalsAgreeWithTheSandbox) {
  // `a if b else c` with plain parts: the table holds the shape and its near
  // misses; the loop below puts random pieces in the three places.
  for (const char* text :
       {"'active' if item.active else ''", "a if b else c", " a.b  if  c.d.e  else  f ", "a if a else a",
        "user.name if user else 'guest'", "1 if x else 0", "None if x else True", "x if False else y",
        "'a' if \"b\" else 'c'", "a if b else c if d else e", "a if b", "a if b else", "if a else b",
        "a if b else c d", "a ifb else c", "a if b elsec", "a  if\tb else c", "a if b else c #x",
        "a.b.c if d.e else f.g", "a.if if b else c", "a. if b else c", "_a if b else c", "a if _b else c",
        "a if b._c else d", "None.x if a else b", "Nonex if a else b", "a if not b else c",
        "(a) if b else c", "a if b else (c)", "a if b else c()", "'a' 'b' if c else d", "'a'if c else d",
        "a if b else 01", "a if b else 1_0", "a if b else 1.5", "a if b else f'x'", "a if b else b'x'",
        "a if b else '\\n'", "a if b else '\xc3\xa9'", "\xc3\xa9 if b else c", "match if case else type",
        "lambda if b else c", "a if b else __debug__", "", "  "}) {
    check(text);
  }
  const char* pieces[] = {"a", "b.c", "x1", "'s'", "\"t t\"", "0", "7", "None", "True", "if", "else",
                          " ", ".", "'", "_", "(", "1", "\xc3\xa9", ","};
  unsigned seed = 54321;
  // Captures `seed` by reference, so each call moves the one sequence on and the three places get
  // separate draws.
  auto piece = [&] {
    seed = seed * 1103515245u + 12345u;
    return std::string(pieces[(seed >> 16) % std::size(pieces)]);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string parts[3];
    for (std::string& p : parts) {
      p = piece();
      // Every fourth round glues two pieces together with no space, so `a` and `7` become the
      // single name `a7`, while `'s'` next to `'s'` gives adjoining strings.
      if (round % 4 == 0) p += piece();
    }
    check(parts[0] + " if " + parts[1] + " else " + parts[2]);
  }
}

TEST(PythonParseExpression, OperatorsAgreeWithTheSandbox) {
  // Plain parts joined by operators: the table holds the shape and its near
  // misses; the loop below joins random parts with random operators.
  for (const char* text :
       {"user.is_admin and not user.banned", "row.total * rate", "form.note or \"\"", "not form.valid",
        "n % 2 == 0", "x not in seen", "a is not None", "a is None", "not not a", "a and b or c",
        "a<b<=c>d>=e!=f==g", "a+b-c*d/e//f%g", "a ** b", "a**b", "a * * b", "a // / b", "a <> b",
        "a << b", "a >> b", "a & b", "a | b", "a ^ b", "a @ b", "~a", "-a", "a - -1", "a -1",
        "a == not b", "a + not b", "a and not not b", "a in not b", "a not b", "a is not not b",
        "not", "not a", "not  a", "nota", "a andb", "a and", "and a", "a and  b", "a  and b",
        "a\tand b", "a and\tb", "1 and x", "1and x", "a or1", "1 + 1", "'a' + 'b'", "'a' 'b' + c",
        "x is 1", "x is 'a'", "1 is x", "None is None", "True and False", "None.x and y",
        "a.b.c + d.e", "a.if + b", "a._b + c", "_a + b", "a + _b", "a + 01", "a + 1_0", "a + 1.5",
        "a + f'x'", "a + b'x'", "a + '\\n'", "a + '\xc3\xa9'", "\xc3\xa9 + a", "a = b", "a === b",
        "a != b", "a !b", "a =! b", "a <== b", "a += b", "a //= b", "a %= b", "a -= b", "a <= = b",
        "(a) + b", "a + (b)", "a + b()", "a + b[0]", "a if b else c", "match + case", "type in x",
        "lambda + x", "a + __debug__", "a in b in c", "a not in b not in c", "a is b is not c",
        "a + b #c", "", "  ", " a + b ", "a + b,", "a , b", "a * b % c ** d"}) {
    check(text);
  }
  // Entries such as `not a`, `b.` and `(` are not plain operands; they put unary operators and
  // broken operands where a shortcut might expect a simple part.
  const char* parts[] = {"a", "b.c", "x1", "'s'", "\"t t\"", "0", "7", "None", "True", "not a",
                         "(", "_", "1", "\xc3\xa9", "'", "b.", "not not c", "if"};
  // The spacing differs from entry to entry: `not` and ` and` can run into the next part, as in
  // `nota`, while `**`, ` = ` and `,` fall outside the plain operator shape or are errors.
  const char* operators[] = {" and ", " or ", " == ", "!=", " < ", "<=", ">", " >= ", " + ", "-",
                             " * ", "/", " // ", " % ", " in ", " not in ", " is ", " is not ",
                             " and not ", " ", "**", " = ", ",", "not", " and"};
  unsigned seed = 13579;
  // Taking the table by reference keeps its array type, so std::size works for both tables
  // although their lengths differ.
  auto pick = [&](auto& table) {
    seed = seed * 1103515245u + 12345u;
    return std::string(table[(seed >> 16) % std::size(table)]);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text = pick(parts);
    // Counting down to 0 inclusive adds round % 4 + 1 operator and part pairs: one in round 0,
    // four in round 3, and never a bare part.
    for (int k = round % 4; k >= 0; --k) text += pick(operators) + pick(parts);
    check(text);
  }
}

TEST(PythonLoopVariables, ManyClausesOnManyLines) {
  // Positions of many names on many lines, each clause reading the last.
  std::string each = "x0 in y";
  for (int i = 1; i < 300; ++i) {
    each += "\n for x" + std::to_string(i) + " in f(x" + std::to_string(i - 1) + ", g)";
  }
  auto r = python().extract_for_loop_variables(each);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->variables.size(), 300u);
  // The argument x(i-1) is bound by the clause before, so it is not counted as used; that leaves 1
  // + 598 = 599 names.
  ASSERT_EQ(r->used.size(), 1u + 2 * 299);  // y, then f and g of each clause
  // The text ends in `g)`, so g is the last byte but one. Its column is its distance from the last
  // line feed: in ` for x299 in f(x298, g)` it is character 22, and size - rfind - 2 gives 24 - 2
  // = 22.
  EXPECT_EQ(placed(r->used.back(), each), (ast::Token{"g", each.size() - 2, each.size() - 1,
                                        {300, static_cast<std::uint32_t>(each.size() - each.rfind('\n') - 2)}}));
}

TEST(PythonLoopVariables, Refusals) {
  // Messages are matched in full, numbers included. `x in a), (b` has parentheses that balance
  // only inside an outer pair, so it must be refused for its form and not as a parse error. In `x
  // in a if await b` the await starts at byte 10 but is reported at 2, as for `await x` alone: the
  // position belongs to the condition's own text.
  struct Case {
    const char* each;
    std::string message;
  } cases[] = {
      {"() in rows",
       "Tag '<z-for>' 'each' attribute: each 'for ... in ...' clause must have at least one loop variable."},
      {"x in a), (b",
       "Tag '<z-for>' 'each' attribute must be a comprehension expression (e.g., 'target in iterable' or "
       "'x in range(3) for y in range(2) if x > y')."},
      {"[a, b] in rows",
       "Invalid expression type in loop variable: expected variable name, tuple, or starred expression, "
       "but found: Discriminant(29)"},
      {"o.x in rows",
       "Invalid expression type in loop variable: expected variable name, tuple, or starred expression, "
       "but found: Discriminant(25)"},
      {"o[0] in rows",
       "Invalid expression type in loop variable: expected variable name, tuple, or starred expression, "
       "but found: Discriminant(26)"},
      // The sandbox refuses constructs in iterables and conditions.
      {"x in a if await b", "Validation Error: Unsupported expression: Await(Name(b)@8..9)@2..9"},
      {"x in (lambda call: call)(a)",
       "Validation Error: Cannot bind the reserved name 'call' as a lambda parameter"},
  };
  for (const auto& c : cases) {
    auto r = python().extract_for_loop_variables(c.each);
    ASSERT_FALSE(r.ok()) << c.each;
    EXPECT_EQ(r.error().message, c.message) << c.each;
  }
  // A value without `in` fails with the parser's message about the wrapped text.
  auto bad = python().extract_for_loop_variables("items");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the message is the parser's wording and is left open.
  EXPECT_EQ(bad.error().message.rfind("Parse error: ", 0), 0u) << bad.error().message;
}

}  // namespace
}  // namespace zelvo::lang
