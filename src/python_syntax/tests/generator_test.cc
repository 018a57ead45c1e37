// Source generator: trees that a rewrite builds or changes (nodes without
// source text, new strings, replaced children), precedence of trees that no
// source produced, and literal tokens kept as written. The round trip of
// parsed source is covered by the differential tests over the corpus.
#include <gtest/gtest.h>

#include <string>

#include "python_syntax/builder.h"
#include "python_syntax/comparable.h"
#include "python_syntax/generator.h"
#include "python_syntax/parser.h"
#include "python_syntax/visit.h"

namespace zelvo::python {
namespace {

// Turns a tree into source text for the tests below, which mostly compare it with an exact
// spelling; a generator failure becomes the word "error". Some trees are parsed and then edited,
// others are assembled from nothing with NodeBuilder or directly in an Arena. Builders that edit a
// parsed tree use that result's own arena, so new and old nodes share one lifetime. The last test
// closes the loop by parsing the generated text again and comparing trees.
std::string gen(const Expr& e) {
  auto out = generate_source(e);
  return out ? *out : "error";
}

// The runtime call of a rewrite: name(context, source, (start, end), args...).
Call* runtime_call(NodeBuilder& b, std::string_view fn, TextRange r, std::initializer_list<Argument> args) {
  // The range goes in twice: as a tuple of integers that shows up in the generated source, and
  // below as the range of the call node itself.
  std::vector<Argument> all = {
      NodeBuilder::positional(b.name("context")),
      NodeBuilder::positional(b.name("source")),
      NodeBuilder::positional(b.tuple({b.integer(r.start), b.integer(r.end)})),
  };
  all.insert(all.end(), args.begin(), args.end());
  return b.call(b.name(fn), std::span<const Argument>(all), r);
}

TEST(Generator, PrintsARewrittenTree) {
  auto parsed = parse_expression("my_var + 1 if obj.attr else f'{price!r:.2f}'");
  ASSERT_TRUE(parsed.ok());
  NodeBuilder b(parsed->arena);
  auto& ifexp = parsed->expr->as<IfExp>();
  auto& sum = ifexp.body->as<BinOp>();
  // The old operand's range, 0..6 for my_var, is read while building the call, before the
  // assignment replaces the pointer.
  sum.left = runtime_call(b, "variable", sum.left->range, {NodeBuilder::positional(b.string("my_var"))});
  // This reference stays usable after ifexp.test is replaced, because the node lives in the arena.
  // Its value, obj, is reused as an argument of the new call.
  auto& attr = ifexp.test->as<Attribute>();
  ifexp.test = runtime_call(b, "attribute", attr.range,
                            {NodeBuilder::positional(attr.value), NodeBuilder::positional(b.string(attr.attr.id))});
  ifexp.orelse = runtime_call(
      b, "format", ifexp.orelse->range,
      {NodeBuilder::positional(b.string("Hello {}")),
       NodeBuilder::positional(b.tuple({b.name("price"), b.string("r"), b.string(".2f")}))});
  EXPECT_EQ(gen(*parsed->expr),
            "variable(context, source, (0, 6), \"my_var\") + 1 if attribute(context, source, (14, 22), obj, "
            "\"attr\") else format(context, source, (28, 44), \"Hello {}\", (price, \"r\", \".2f\"))");
}

TEST(Generator, KeepsArgumentKindsAndOrder) {
  auto parsed = parse_expression("foo(1, a=x, *args, **kw)");
  ASSERT_TRUE(parsed.ok());
  NodeBuilder b(parsed->arena);
  Call& call = parsed->expr->as<Call>();
  std::vector<Argument> args = {NodeBuilder::positional(call.func)};
  // Copying each Argument whole keeps its keyword or star form, so a=x stays ahead of *args as
  // written.
  for (const Argument& a : call.arguments) args.push_back(a);
  Expr* wrapped = b.call(b.name("call"), std::span<const Argument>(args));
  EXPECT_EQ(gen(*wrapped), "call(foo, 1, a=x, *args, **kw)");
  // Built ones of each kind: a kind is read from the argument's keyword part.
  Expr* built = b.call(b.name("g"), {NodeBuilder::positional(b.name("p")), b.keyword("k", b.name("v")),
                                      b.double_star(b.name("m"))});
  EXPECT_EQ(gen(*built), "g(p, k=v, **m)");
  EXPECT_EQ(built->as<Call>().arguments[2].kind(), Argument::Kind::DoubleStar);
}

TEST(Generator, StringsItWritesAreDoubleQuotedAndEscaped) {
  Arena arena;
  NodeBuilder b(arena);
  EXPECT_EQ(gen(*b.string("a\"b'c\\d\ne\x01")), "\"a\\\"b'c\\\\d\\ne\\x01\"");
  // ED A0 80 carries the bits D, 20 and 00 (hex), which make 0xD800. That is a surrogate and has
  // to be escaped, while the valid two-byte character after it passes through unchanged.
  EXPECT_EQ(gen(*b.string("\xed\xa0\x80\xc3\xa9")), "\"\\ud800\xc3\xa9\"");  // lone surrogate, é
  // Inside a double-quoted f-string a new string takes single quotes.
  auto parsed = parse_expression("f\"{x}\" f'{y}'");
  ASSERT_TRUE(parsed.ok());
  NodeBuilder pb(parsed->arena);
  auto& parts = parsed->expr->as<FString>().parts;
  parts[0].elements[0].expression = pb.string("a\"b");
  // The quote is chosen for each part of the concatenation: this part is single-quoted, so its new
  // string takes double quotes.
  parts[1].elements[0].expression = pb.string("c");
  EXPECT_EQ(gen(*parsed->expr), "f\"{'a\"b'}\" f'{\"c\"}'");
}

TEST(Generator, WritesLiteralTokensAsInTheSource) {
  // The spacing already matches what the generator prints, so each source must come back
  // unchanged, including digit case, underscores, prefixes and quotes. In the last field of the
  // fourth source, the space before {1} matters: two adjacent opening braces would read as one
  // literal brace.
  const char* sources[] = {
      "0XFF + 1_0 + 1E5 + 0o17 + 1_7J",
      "'a' \"b\" '''c''' r'\\d' U'e'",
      "rb'\\x00' B\"b\"",
      "f'{x!r:>{w}}{{}}' 'y' F\"\"\"z{ {1} }\"\"\"",
      "f'{x = }'",
  };
  for (const char* s : sources) {
    auto parsed = parse_expression(s);
    ASSERT_TRUE(parsed.ok()) << s;
    EXPECT_EQ(gen(*parsed->expr), s);
  }
}

TEST(Generator, ParenthesizesBuiltTreesByPrecedence) {
  Arena arena;
  NodeBuilder b(arena);
  // These nodes bypass the builder, so every field is set by hand; update_height comes last, once
  // the operands are attached.
  auto bin = [&](Expr* l, Operator op, Expr* r) {
    BinOp* n = arena.make<BinOp>();
    n->left = l;
    n->op = op;
    n->right = r;
    update_height(*n);
    return n;
  };
  auto unary = [&](UnaryOperator op, Expr* e) {
    UnaryOp* n = arena.make<UnaryOp>();
    n->op = op;
    n->operand = e;
    update_height(*n);
    return n;
  };
  Expr* a = b.name("a");
  Expr* c = b.name("c");
  // Without the parentheses this would read as a + (c * c).
  EXPECT_EQ(gen(*bin(bin(a, Operator::Add, c), Operator::Mult, c)), "(a + c) * c");
  // Subtraction groups to the left, so a right operand of equal precedence needs parentheses: a -
  // a - c would mean (a - a) - c.
  EXPECT_EQ(gen(*bin(a, Operator::Sub, bin(a, Operator::Sub, c))), "a - (a - c)");
  // Power groups to the right, so here it is the left operand that needs them.
  EXPECT_EQ(gen(*bin(bin(a, Operator::Pow, c), Operator::Pow, c)), "(a ** c) ** c");
  // Power binds tighter than a minus on its left, so -a ** -c would negate the whole power; a
  // minus on its right needs no parentheses.
  EXPECT_EQ(gen(*bin(unary(UnaryOperator::USub, a), Operator::Pow, unary(UnaryOperator::USub, c))), "(-a) ** -c");
  EXPECT_EQ(gen(*unary(UnaryOperator::Not, bin(a, Operator::Add, c))), "not a + c");
  EXPECT_EQ(gen(*unary(UnaryOperator::USub, unary(UnaryOperator::USub, a))), "--a");
  // Without parentheses, "1.real" would start with the float token "1.".
  EXPECT_EQ(gen(*b.attribute(b.integer(1), "real")), "(1).real");
  EXPECT_EQ(gen(*b.attribute(bin(a, Operator::Add, c), "x")), "(a + c).x");
  EXPECT_EQ(gen(*b.tuple({a})), "(a,)");
  EXPECT_EQ(gen(*b.tuple({})), "()");
  // The tuple keeps its own parentheses inside the call; otherwise a and c would become two
  // arguments.
  EXPECT_EQ(gen(*b.call(b.name("f"), {NodeBuilder::positional(b.tuple({a, c}))})), "f((a, c))");
}

TEST(Generator, ModuleStatementsOnePerLine) {
  // The doubled parentheses and the line breaks inside them are layout only, so they vanish, and
  // the two statements joined by a semicolon get a line each.
  auto parsed = parse_module("x((\n  a+b\n))\ny ; z\n");
  ASSERT_TRUE(parsed.ok());
  auto out = generate_source(*parsed->module);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "x(a + b)\ny\nz\n");
}

TEST(Generator, OutputOfBuiltTreesParsesBack) {
  // Every tree the builder makes must come out as source of the same tree.
  Arena arena;
  NodeBuilder b(arena);
  Expr* e = runtime_call(b, "subscript", {0, 11},
                         {NodeBuilder::positional(b.name("obj")),
                          NodeBuilder::positional(b.call(b.name("slice"), {NodeBuilder::positional(b.none()),
                                                                          NodeBuilder::positional(b.boolean(true))})),
                          b.keyword("k", b.string("{}\n"))});
  std::string text = gen(*e);
  auto back = parse_expression(text);
  // A failed generation would give "error", which parses as a plain name, so this check alone
  // would not notice it; the tree comparison does.
  ASSERT_TRUE(back.ok()) << text;
  // The built root carries the range 0..11 while the parsed one spans the longer generated text,
  // so this equality must not depend on ranges.
  EXPECT_TRUE(same_expression_tree(*e, *back->expr)) << text;
}

}  // namespace
}  // namespace zelvo::python
