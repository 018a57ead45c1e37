#include "safe_eval/safe_eval.h"

#include <gtest/gtest.h>


#include <optional>
#include <string>
#include <vector>

#include "common/testing/small_stack.h"
#include "common/utf8.h"
#include "python_syntax/generator.h"

namespace zelvo::sandbox {
namespace {

std::string rewrite(std::string_view source) {
  auto r = safe_eval(source);
  return r.ok() ? *r : "ERROR " + r.error().message;
}

std::string refusal(std::string_view source) {
  auto r = safe_eval(source);
  return r.ok() ? "ACCEPTED " + *r : r.error().message;
}

// Shorthand for the expected output: V(a,b,"x") is the variable call of x.
std::string V(int start, int end, std::string_view name) {
  return "variable(context, source, (" + std::to_string(start) + ", " + std::to_string(end) +
         "), \"" + std::string(name) + "\")";
}

struct Case {
  const char* source;
  std::string want;
};

// `t` with the line and column that the lines of `text` place it at.
[[maybe_unused]] ast::Token placed(ast::Token t, std::string_view text) {
  const utf8::LineIndex lines(text);
  t.set_line_col(t.line_col(&lines));
  return t;
}

TEST(SafeEvalRewrite, RuntimeCallShapes) {
  const Case cases[] = {
      {"my_var + 1", V(0, 6, "my_var") + " + 1"},
      {"lambda x: x + my_var", "lambda x: x + " + V(14, 20, "my_var")},
      {"obj.attr", "attribute(context, source, (0, 8), " + V(0, 3, "obj") + ", \"attr\")"},
      {"obj[1:10:2]", "subscript(context, source, (0, 11), " + V(0, 3, "obj") +
                          ", slice(context, source, (4, 10), 1, 10, 2))"},
      {"obj[:]", "subscript(context, source, (0, 6), " + V(0, 3, "obj") +
                     ", slice(context, source, (4, 5), None, None, None))"},
      {"obj[a, 1:]", "subscript(context, source, (0, 10), " + V(0, 3, "obj") + ", (" + V(4, 5, "a") +
                         ", slice(context, source, (7, 9), 1, None, None)))"},
      {"foo(1, a=x)", "call(context, source, (0, 11), " + V(0, 3, "foo") + ", 1, a=" + V(9, 10, "x") + ")"},
      {"obj.m(x)", "call(context, source, (0, 8), attribute(context, source, (0, 5), " + V(0, 3, "obj") +
                       ", \"m\"), " + V(6, 7, "x") + ")"},
      // Arguments keep their kinds and places.
      {"f(1, a=x, *r, **k)", "call(context, source, (0, 18), " + V(0, 1, "f") + ", 1, a=" + V(7, 8, "x") +
                                 ", *" + V(11, 12, "r") + ", **" + V(16, 17, "k") + ")"},
      // A generator that was the only argument gets its own parentheses.
      {"f(x for x in y)", "call(context, source, (0, 15), " + V(0, 1, "f") + ", (x for x in " +
                              V(13, 14, "y") + "))"},
      {"f\"Hello {price!r:.2f}\"",
       "format(context, source, (0, 22), \"Hello {}\", (" + V(9, 14, "price") + ", \"r\", \".2f\"))"},
      {"f\"{x}\"", "format(context, source, (0, 6), \"{}\", (" + V(3, 4, "x") + ", None, \"\"))"},
      {"t\"Hello {name!r:>10}\"",
       "template(context, source, (0, 21), \"Hello \", interpolation(context, source, (8, 20), " +
           V(9, 13, "name") + ", \"\", \"r\", \">10\"))"},
      {"[x for x in items]", "[x for x in " + V(12, 17, "items") + "]"},
      {"", "()"},
      {"a, b", "(" + V(0, 1, "a") + ", " + V(3, 4, "b") + ")"},
      {"x) + (y", V(0, 1, "x") + " + " + V(6, 7, "y")},
      {"x + x", V(0, 1, "x") + " + " + V(4, 5, "x")},
      {"(x := 1) + x", "assign(context, source, (1, 7), \"x\", 1) + " + V(11, 12, "x")},
      {"a if b else c", V(0, 1, "a") + " if " + V(5, 6, "b") + " else " + V(12, 13, "c")},
      {"{**m, 'k': v}", "{**" + V(3, 4, "m") + ", 'k': " + V(11, 12, "v") + "}"},
      // Literals alone are left as written.
      {"1", "1"},
      {"'a'", "'a'"},
      {"None", "None"},
      {"...", "..."},
      {"b'x' b'y'", "b'x' b'y'"},
      // Positions are bytes of the caller's text.
      {"\xc3\xa9 + x", V(0, 2, "\xc3\xa9") + " + " + V(5, 6, "x")},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.source), c.want) << c.source;
}

TEST(SafeEvalRewrite, Scopes) {
  const Case cases[] = {
      {"[x for x in x]", "[x for x in " + V(12, 13, "x") + "]"},
      {"[y for x in a for y in x]", "[y for x in " + V(12, 13, "a") + " for y in x]"},
      {"{k: v for k, v in pairs}", "{k: v for k, v in " + V(18, 23, "pairs") + "}"},
      {"[x for x in a if x > t]", "[x for x in " + V(12, 13, "a") + " if x > " + V(21, 22, "t") + "]"},
      {"lambda x=y: x", "lambda x=" + V(9, 10, "y") + ": x"},
      {"lambda a, /, b=1, *c, d=e, **f: a + b + c + d + f + g",
       "lambda a, /, b=1, *c, d=" + V(24, 25, "e") + ", **f: a + b + c + d + f + " + V(52, 53, "g")},
      {"[lambda: i for i in a]", "[lambda: i for i in " + V(20, 21, "a") + "]"},
      {"lambda: [z for z in y]", "lambda: [z for z in " + V(20, 21, "y") + "]"},
      {"[(j := i) for i in a]", "[assign(context, source, (2, 8), \"j\", i) for i in " + V(19, 20, "a") + "]"},
      {"[a for a, (b, c) in d]", "[a for a, (b, c) in " + V(20, 21, "d") + "]"},
      // Python compares identifiers in NFKC form: the fullwidth x is the parameter.
      {"lambda x: \xef\xbd\x98", "lambda x: \xef\xbd\x98"},
      {"[\xc3\xa9 for \xc3\xa9 in e]", "[\xc3\xa9 for \xc3\xa9 in " + V(14, 15, "e") + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.source), c.want) << c.source;
}

TEST(SafeEvalRewrite, FormattedStringsStayUnambiguous) {
  const Case cases[] = {
      // Literal braces are doubled in the template.
      {"f\"{{}}{x}\"", "format(context, source, (0, 10), \"{{}}{}\", (" + V(7, 8, "x") + ", None, \"\"))"},
      // Plain string parts of an implicit concatenation are kept.
      {"\"a{\" f\"{x}\"", "format(context, source, (0, 11), \"a{{{}\", (" + V(8, 9, "x") + ", None, \"\"))"},
      // A self-documenting field keeps its text and shows the repr by default.
      {"f\"{x = }\"", "format(context, source, (0, 9), \"x = {}\", (" + V(3, 4, "x") + ", \"r\", \"\"))"},
      {"f\"{x=:>3}\"", "format(context, source, (0, 10), \"x={}\", (" + V(3, 4, "x") + ", None, \">3\"))"},
      {"f\"{x=!s}\"", "format(context, source, (0, 9), \"x={}\", (" + V(3, 4, "x") + ", \"s\", \"\"))"},
      // Nested fields of a spec: a template of the format spec and its values.
      {"f\"{x:{w}.{p}}\"", "format(context, source, (0, 14), \"{}\", (" + V(3, 4, "x") + ", None, (\"{}.{}\", " +
                              V(6, 7, "w") + ", " + V(10, 11, "p") + ")))"},
      // A literal brace in a spec with nested fields is doubled.
      {"f\"{x:\\x7b>{w}}\"", "format(context, source, (0, 15), \"{}\", (" + V(3, 4, "x") + ", None, (\"{{>{}\", " +
                                V(11, 12, "w") + ")))"},
      // Without nested fields a format spec is plain text, not a template.
      {"f\"{x:\\x7b>3}\"", "format(context, source, (0, 13), \"{}\", (" + V(3, 4, "x") + ", None, \"{>3\"))"},
      // A nested field with its own conversion is formatted by a runtime call.
      {"f\"{x:{w!r}}\"", "format(context, source, (0, 12), \"{}\", (" + V(3, 4, "x") +
                            ", None, (\"{}\", format(context, source, (5, 10), \"{}\", (" + V(6, 7, "w") +
                            ", \"r\", \"\")))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.source), c.want) << c.source;
  // t-strings: literals are arguments; a spec with nested fields is formatted
  // by str.format on a template whose literal braces are doubled.
  EXPECT_EQ(rewrite("t\"a{x=}\""),
            "template(context, source, (0, 8), \"a\", \"x=\", interpolation(context, source, (3, 7), " +
                V(4, 5, "x") + ", \"\", \"r\", \"\"))");
  EXPECT_EQ(rewrite("t\"{x:\\x7b{w}}\""),
            "template(context, source, (0, 14), interpolation(context, source, (2, 13), " + V(3, 4, "x") +
                ", \"\", None, \"{{{}\".format(" + V(10, 11, "w") + ")))");
}

TEST(SafeEvalRefusal, Messages) {
  const Case cases[] = {
      {"f(a=1, a=2)", "Parse error: Duplicate keyword argument a at byte range 7..10: 'a=2'"},
      {"lambda x: (x := 1)", "SyntaxError: assignment expression cannot rebind lambda parameter 'x'"},
      {"[(i := 0) for i in a]",
       "SyntaxError: assignment expression cannot rebind comprehension iteration variable 'i'"},
      {"[x async for x in a]", "Validation Error: Async comprehensions are not allowed for security reasons"},
      {"await x", "Validation Error: Unsupported expression: Await(Name(x)@8..9)@2..9"},
      // The last refusal in walk order is reported.
      {"await a + await b", "Validation Error: Unsupported expression: Await(Name(b)@18..19)@12..19"},
      {"(yield)", "Validation Error: Unsupported expression: Yield(_)@3..8"},
      {"lambda: (yield from x)",
       "Validation Error: Unsupported expression: YieldFrom(Name(x)@22..23)@11..23"},
      {"[a for [a, b] in c]",
       "Validation Error: Unsupported target type in comprehension: List([Name(a)@10..11,Name(b)@13..14])@9..15"},
      {"[a for *a, b in c]",
       "Validation Error: Unsupported target type in comprehension: Starred(Name(a)@10..11)@9..11"},
      {"[1 for o.a in c]",
       "Validation Error: Unsupported target type in comprehension: Attr(Name(o)@9..10,a)@9..12"},
      // The unsupported target ends the walk: a later refusal does not replace it.
      {"[a for [a] in c] + await z", "Validation Error: Unsupported target type in comprehension: "
                                     "List([Name(a)@10..11])@9..12"},
      // Binding a name that the rewritten code relies on would let the
      // expression replace the runtime or its context.
      {"(lambda call: f(1))(g)", "Validation Error: Cannot bind the reserved name 'call' as a lambda parameter"},
      {"lambda *context: 1", "Validation Error: Cannot bind the reserved name 'context' as a lambda parameter"},
      {"lambda **variable: 1",
       "Validation Error: Cannot bind the reserved name 'variable' as a lambda parameter"},
      {"[x.y for context in [z]]",
       "Validation Error: Cannot bind the reserved name 'context' as a comprehension variable"},
      {"{k: 1 for k, source in s}",
       "Validation Error: Cannot bind the reserved name 'source' as a comprehension variable"},
      {"(format := 1)", "Validation Error: Cannot bind the reserved name 'format' with an assignment expression"},
      // ... also when written in another form of the same identifier (NFKC).
      {"lambda \xef\xbd\x83ontext: x",
       "Validation Error: Cannot bind the reserved name '\xef\xbd\x83ontext' as a lambda parameter"},
      // Parse errors: ranges in the caller's text, quoted when inside it.
      {"(", "Parse error: '(' was never closed at byte range 0..0"},
      {"1 +", "Parse error: invalid syntax at byte range 4..5"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.source), c.want) << c.source;
}

TEST(SafeEvalRefusal, ErrorRecords) {
  // Every failure is a SyntaxError record with its code; a parse error carries
  // its range in the caller's text as numbers, the same the message shows.
  struct RecordCase {
    const char* source;
    std::string_view code;
    std::optional<ByteRange> range;
  };
  const RecordCase cases[] = {
      {"f(a=1, a=2)", kParseErrorCode, ByteRange{7, 10}},
      {"1 +", kParseErrorCode, ByteRange{4, 5}},
      {"(", kParseErrorCode, ByteRange{0, 0}},
      {"'\\N{nope}'", kParseErrorCode, ByteRange{1, 9}},
      {"await x", kValidationErrorCode, std::nullopt},
      {"lambda *context: 1", kValidationErrorCode, std::nullopt},
  };
  for (const RecordCase& c : cases) {
    auto check = [&](const Error& e) {
      EXPECT_EQ(e.kind, ErrorKind::Syntax) << c.source;
      EXPECT_EQ(e.code, c.code) << c.source;
      EXPECT_EQ(e.range, c.range) << c.source << ": " << e.message;
    };
    auto printed = safe_eval(c.source);
    auto names = inspect_expression(c.source);
    ASSERT_FALSE(printed.ok() || names.ok()) << c.source;
    check(printed.error());
    check(names.error());
  }
}

TEST(SafeEvalNames, TokensCommentsAndPositions) {
  const std::string_view text = "b + a  # first\n  + (c := \xc3\xa9l\xc3\xa8ve) # \"q\" 'x'\n";
  auto r = safe_eval_transform(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const SafeEvalNames& n = r->names;
  ASSERT_EQ(n.used_names.size(), 3u);
  EXPECT_EQ(placed(n.used_names[0], text), (ast::Token{"b", 0, 1, {1, 1}}));
  EXPECT_EQ(placed(n.used_names[1], text), (ast::Token{"a", 4, 5, {1, 5}}));
  // Columns count characters.
  EXPECT_EQ(placed(n.used_names[2], text), (ast::Token{"\xc3\xa9l\xc3\xa8ve", 25, 32, {2, 11}}));
  ASSERT_EQ(n.assigned_names.size(), 1u);
  EXPECT_EQ(placed(n.assigned_names[0], text), (ast::Token{"c", 20, 21, {2, 6}}));
  ASSERT_EQ(n.comments.size(), 2u);
  EXPECT_EQ(placed(n.comments[0].token, text), (ast::Token{"# first", 7, 14, {1, 8}}));
  EXPECT_EQ(placed(n.comments[0].value, text), (ast::Token{" first", 8, 14, {1, 9}}));
  EXPECT_EQ(placed(n.comments[1].token, text), (ast::Token{"# \"q\" 'x'", 34, 43, {2, 18}}));
}

TEST(SafeEvalNames, UsedNamesAreSortedByPosition) {
  // Walk order differs from source order: comprehension parts, call arguments.
  auto r = inspect_expression("[e for v in it if c] + f(k=kw, *st)");
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> names;
  for (const auto& t : r->used_names) names.emplace_back(t.content);
  EXPECT_EQ(names, (std::vector<std::string>{"e", "it", "c", "f", "kw", "st"}));
}

TEST(SafeEvalNames, CommentsAreThoseOfThePythonTokenizer) {
  struct CommentCase {
    const char* source;
    std::vector<std::string> comments;
  } cases[] = {
      {"'#' + \"\"\"a\n# b\"\"\" # c", {"# c"}},
      {"f\"{x['#']}\" # d", {"# d"}},
      {"x # last line", {"# last line"}},
      {"'\\'#' #e", {"#e"}},
      {"(a # one\r\n + b)", {"# one"}},
  };
  for (const auto& c : cases) {
    auto r = inspect_expression(c.source);
    ASSERT_TRUE(r.ok()) << c.source << ": " << r.error().message;
    std::vector<std::string> got;
    for (const auto& cm : r->comments) got.emplace_back(cm.token.content);
    EXPECT_EQ(got, c.comments) << c.source;
  }
}

TEST(SafeEvalNames, LinesBreakAtLineFeedsOnly) {
  // As everywhere in template positions, a lone carriage return does not
  // start a line; CR LF does.
  auto r = inspect_expression("(a +\r b +\r\n c)");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->used_names.size(), 3u);
  const utf8::LineIndex lines("(a +\r b +\r\n c)");
  EXPECT_EQ(r->used_names[1].line_col(&lines), (ast::LineCol{1, 7}));
  EXPECT_EQ(r->used_names[2].line_col(&lines), (ast::LineCol{2, 2}));
}

TEST(SafeEvalNames, InspectionAgreesWithTheRewrite) {
  for (const char* s : {"f(a.b[c], *d, k=e)[g:h]", "[x for x in y if (z := x)]", "f\"{a:{b}}\" t\"{c!r:{d}}\"",
                        "lambda q=r: q + s", "await a", "{k: v for k, v in m.items()}", "",
                        // Dotted names, which are answered without a parse, and texts close to them.
                        "a", "  item.label ", "row2.total_due", "match.case", "a.b.c.d",
                        "None", "a.if", "a.", ".a", "a..b", "a .b", "_x.y", "a._b", "a.__class__",
                        "1a", "a.1", "a\t", "\na", "a # c", "\xc3\xa9t\xc3\xa9", "x.\xc3\xa9",
                        "__debug__", "context", "not_a.in_"}) {
    auto full = safe_eval_transform(s);
    auto names = inspect_expression(s);
    ASSERT_EQ(full.ok(), names.ok()) << s;
    if (!full.ok()) {
      EXPECT_EQ(full.error().message, names.error().message);
      continue;
    }
    EXPECT_EQ(full->names.used_names, names->used_names) << s;
    EXPECT_EQ(full->names.assigned_names, names->assigned_names) << s;
    EXPECT_EQ(full->names.comments, names->comments) << s;
  }
}

TEST(SafeEvalNames, EmptyAndBlankSources) {
  for (const char* s : {"", "   ", "\n\n", "# only a comment"}) {
    auto r = inspect_expression(s);
    ASSERT_TRUE(r.ok()) << s << ": " << r.error().message;
    EXPECT_TRUE(r->used_names.empty());
    EXPECT_TRUE(r->assigned_names.empty());
  }
}

TEST(SafeEvalDepth, DeepestParsedTreesAreRewritten) {
  // Chains of attributes and calls are as tall as the parser allows; nested
  // brackets as deep. Both are walked without exhausting the stack; the chain
  // cannot be written as source Python compiles (each access adds a level of
  // brackets), so safe_eval refuses it.
  std::string chain = "x";
  for (int i = 0; i < 990; ++i) chain += i % 2 ? ".a" : "(b)";
  EXPECT_TRUE(safe_eval_transform(chain).ok());
  EXPECT_TRUE(inspect_expression(chain).ok());
  auto r = safe_eval(chain);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Validation Error: Expression is too deeply nested");
  std::string nested = std::string(190, '[') + "f\"{x:{y}}\"" + std::string(190, ']');
  EXPECT_TRUE(safe_eval(nested).ok());
  std::string lambdas;
  for (int i = 0; i < 150; ++i) lambdas += "lambda a" + std::to_string(i) + "=d: ";
  lambdas += "z";
  EXPECT_TRUE(safe_eval(lambdas).ok());
}

TEST(SafeEvalRewrite, PrintedAsTheRewrittenTreeWouldBe) {
  // safe_eval prints the rewrite without building it; the text is the one
  // that printing the rewritten tree gives.
  const char* sources[] = {
      "a.b[c:d, ::e, f](g, *h, k=i, **j)[1:]",
      "f(x for x in y)", "f((x for x in y), z)", "[(a := b) for c in d if c]",
      "lambda p, q=r, *s, t=u, **v: p + w(q) + [x for x in s]",
      "f'{a!r:>{w}} {b=} {c:{d}.{e!s}} {{}} {f:x{g!r:>3}}' 'lit{' f'{i}'",
      "t'a{b!r:>{w}}{c=}{d:{e}x{f!a}}' t'z'", "f'{x:{y=}}'", "t'{x:{y!r}}'", "f\"{'q'}\" + f'{\"d\"}'",
      "{**a, 'k': b[1:2:3]}", "{*a, b} | {c for c in d}", "(a, *b) if c else not d",
      "x[1:2, *y]", "\xef\xbd\x8c\xef\xbd\x85\xef\xbd\x8e(s).\xef\xbd\x95p(\xef\xbd\x8b=1)",
      "1 .real + 1.0.imag", "-a ** -b", "(yield_ := 1) + yield_", "f(a)(b)[c](d)", "",
      "(lambda: (x := 1))()", "[[y for y in x] for x in z]", "a if b else c if d else e",
  };
  for (const char* source : sources) {
    auto printed = safe_eval(source);
    auto tree = safe_eval_transform(source);
    ASSERT_TRUE(printed.ok() && tree.ok()) << source << ": " << (printed.ok() ? tree.error().message : printed.error().message);
    auto generated = python::generate_source(*tree->expression.expr);
    ASSERT_TRUE(generated.ok());
    EXPECT_EQ(*printed, *generated) << source;
  }
}

// Runs `fn` on a thread whose stack is `bytes` long.
template <class Fn>
void on_small_stack(std::size_t bytes, Fn fn) {
  ASSERT_TRUE(test_support::run_on_small_stack(bytes, fn));
}

TEST(SafeEvalDepth, SmallStacksRefuseInsteadOfOverflowing) {
  // Each walk stops where the thread's stack runs short: on a small stack
  // (128 KB; a sanitizer's frames are larger, so 512 KB there) the deepest
  // inputs are refused as too deeply nested, never overflow.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kStack = 512 * 1024;
#else
  constexpr std::size_t kStack = 128 * 1024;
#endif
  std::string chain = "x";
  for (int i = 0; i < 990; ++i) chain += i % 2 ? ".a" : "(b)";
  std::string plus;
  for (int i = 0; i < 990; ++i) plus += (i ? "+" : "") + std::string("a.b");
  const std::string sources[] = {chain, plus, std::string(199, '[') + "x" + std::string(199, ']'),
                                 "await " + chain, std::string(240, '-') + "x"};
  for (const std::string& source : sources) {
    std::string outcome, names;
    on_small_stack(kStack, [&] {
      auto r = safe_eval(source);
      outcome = r.ok() ? "ok" : r.error().message;
      auto n = inspect_expression(source);
      names = n.ok() ? "ok" : n.error().message;
    });
    for (const std::string& result : {outcome, names}) {
      EXPECT_TRUE(result == "ok" || result.find("too deeply nested") != std::string::npos ||
                  result.find("Unsupported expression") != std::string::npos)
          << source.substr(0, 20) << ": " << result.substr(0, 100);
    }
  }
}

TEST(ReservedNames, ExactAndNormalized) {
  for (std::string_view n : kRuntimeFunctions) EXPECT_TRUE(is_reserved_name(n)) << n;
  EXPECT_TRUE(is_reserved_name("context"));
  EXPECT_TRUE(is_reserved_name("source"));
  EXPECT_TRUE(is_reserved_name("\xef\xbd\x93ource"));  // fullwidth s
  EXPECT_FALSE(is_reserved_name("Context"));
  EXPECT_FALSE(is_reserved_name("calls"));
  EXPECT_FALSE(is_reserved_name("\xc3\xa9l\xc3\xa8ve"));
  // A name that cannot be normalised might be a reserved one: refused.
  EXPECT_TRUE(is_reserved_name("\xff"));
  EXPECT_TRUE(is_reserved_name("\xc3\xa9l\xe8ve"));
}

}  // namespace
}  // namespace zelvo::sandbox
