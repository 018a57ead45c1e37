// Parser behaviour that the differential test against acorn does not reach:
// nesting limits, decoded values, number texts and static key names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js_syntax/number.h"
#include "js_syntax/parser.h"
#include "js_syntax/semantic.h"
#include "js_syntax/static_key.h"
#include "js_syntax/visit.h"

namespace zelvo::js {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parses and analyses; true when both accept.
bool accepted(std::string_view text) {
  // The program is dereferenced only after a successful parse; `&&` stops before analysis
  // otherwise.
  auto p = parse_module(text);
  return p.ok() && analyze(*p->program).ok();
}

// One text per recursive construct, each repeated 100000 times. Several, such as the run of `[`,
// are left unclosed and would be refused at small depths too; for those the point is that an error
// comes back before the stack runs out.
TEST(JsParser, DeepNestingIsAnErrorNotACrash) {
  const int n = 100000;
  std::vector<std::string> cases = {
      repeat("(", n) + "a" + repeat(")", n), repeat("[", n), repeat("{", n), repeat("!", n) + "a",
      repeat("a => ", n) + "a", repeat("a = ", n) + "a", repeat("a + ", n) + "a", "a" + repeat(".b", n),
      "a" + repeat("()", n), repeat("a ** ", n) + "a", repeat("a ? b : ", n) + "c", repeat("new ", n) + "a",
      repeat("`${", n), repeat("({a:", n), repeat("if (a) ", n) + ";", repeat("function f() {", n),
      "let " + repeat("[", n) + "a" + repeat("]", n) + " = b", repeat("async () => ", n) + "a",
      repeat("class A extends (", n), repeat("-", n) + "a", repeat("typeof ", n) + "a",
  };
  for (const std::string& text : cases) {
    auto p = parse_module(text);
    // Either stage may do the refusing. A long `a + a + ...` is flat as text, but its tree leans
    // left and grows one level per operator, which the semantic model limits.
    bool ok = p.ok() && analyze(*p->program).ok();
    EXPECT_FALSE(ok) << text.substr(0, 40);
  }
  // Ordinary depths are fine.
  EXPECT_TRUE(accepted(repeat("(", 200) + "a" + repeat(")", 200)));
  // About 2000 levels of left operands, still within kMaxWalkDepth (4000).
  EXPECT_TRUE(accepted(repeat("a + ", 2000) + "a"));
}

TEST(JsParser, RefusesInputsWhoseOffsetsDoNotFit) {
  // Refused before a byte is read, so the view may be larger than its buffer.
  static const char small[] = "a";
  // 2^32 is one more than the largest offset that 32 bits hold, 4294967295.
  auto r = parse_module(std::string_view(small, std::size_t{1} << 32));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("4 GiB"), std::string::npos);
}

TEST(JsParser, RefusesInvalidUtf8AndReportsRanges) {
  auto bad = parse_module("let a = '\xff';");
  ASSERT_FALSE(bad.ok());
  // `let a = '` takes bytes 0 to 8, so the stray byte is at 9.
  EXPECT_EQ(bad.error().range.start, 9u);
  auto err = parse_module("let x = 1;\nlet y = ;");
  ASSERT_FALSE(err.ok());
  // Offsets count from the start of the text, not of the line: the first line with its newline is
  // 11 bytes, and the `;` is 8 further on.
  EXPECT_EQ(err.error().range.start, 19u);
}

TEST(JsParser, NumberTextsFollowNumberToString) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {16, "16"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {0.5, "0.5"}, {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"}, {-0.0, "0"}, {-2, "-2"}, {123.456, "123.456"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  // The pairs around each switch of notation matter most: 1e20 is written out while 1e21 has an
  // exponent, and 0.000001 is written out while 1.5e-7 is not. Negative zero loses its sign.
  for (const Case& c : cases) EXPECT_EQ(number_to_string(c.value), c.text);
  EXPECT_EQ(number_value("0x10"), 16);
  EXPECT_EQ(number_value("1_000.5e1"), 10005);
  EXPECT_EQ(number_value("0b1010"), 10);
  EXPECT_EQ(number_value("0o17"), 15);
  EXPECT_EQ(number_value("1e400"), std::numeric_limits<double>::infinity());
  // The value is 2^57 - 15, too long for a double's 53 bits. The text and the C++ literal must
  // both round to the nearest double, 2^57 - 16.
  EXPECT_EQ(number_value("0x1FFFFFFFFFFFFF1"), 144115188075855857.0);
  EXPECT_EQ(bigint_decimal("0x10n"), "16");
  // Twenty F digits are 2^80 - 1, beyond any 64-bit integer, so the conversion has to work on
  // arbitrary lengths.
  EXPECT_EQ(bigint_decimal("0xFFFFFFFFFFFFFFFFFFFFn"), "1208925819614629174706175");
  EXPECT_EQ(bigint_decimal("1_000n"), "1000");
}

// Records a key before walking below its node, so the names come out in source order and an outer
// key precedes those nested in its value.
class KeyCollector : public Walker {
 public:
  std::vector<std::string> names;
  void visit(Node& n) override {
    const Node* key = nullptr;
    bool computed = false;
    // A node has one kind, so at most one of these three tests succeeds.
    if (auto* p = n.get<Property>()) key = p->key, computed = p->computed;
    if (auto* m = n.get<MethodDefinition>()) key = m->key, computed = m->computed;
    if (auto* f = n.get<PropertyDefinition>()) key = f->key, computed = f->computed;
    if (key) {
      auto name = static_key_name(*key, computed);
      // A placeholder keeps the list aligned with the keys in the source when a key has no name.
      names.push_back(name ? *name : "<none>");
    }
    // Without this the walk would end at the program node and no key would be found.
    walk_children(n);
  }
};

TEST(JsParser, StaticKeyNames) {
  auto p = parse_module(
      "({ a: 1, 'b\\x21': 2, 3: 3, 0x10: 4, 1e21: 5, 10n: 6, [`t\\u0041`]: 7, ['s']: 8, [x]: 9,"
      " [('p')]: 10, null: 11, [/r/g]: 12, 1.50: 13, [`a${b}`]: 14, [true]: 15, 0xFFn: 16, if: 17 });"
      "class C { #priv = 1; static m() {} [1e-7]() {} }");
  ASSERT_TRUE(p.ok()) << p.error().message;
  KeyCollector c;
  c.visit(*p->program);
  // The entries without a name are, in order, `[x]`, `[('p')]`, the template with a substitution,
  // `[true]` and `#priv`.
  std::vector<std::string> expected = {"a", "b!", "3", "16", "1e+21", "10", "tA", "s", "<none>", "<none>",
                                       "null", "/r/g", "1.5", "<none>", "<none>", "255", "if",
                                       "<none>", "m", "1e-7"};
  EXPECT_EQ(c.names, expected);
}

TEST(JsParser, DecodedValuesAndParenthesisNodes) {
  auto p = parse_module("tag`a\\unicode${x}\\x41`; `\\u{1F600}`; (props).title; '\\u00e9\\uD83D\\uDE00';");
  ASSERT_TRUE(p.ok()) << p.error().message;
  auto& body = p->program->body;
  auto& tagged = body[0]->as<ExpressionStatement>().expression->as<TaggedTemplate>();
  EXPECT_FALSE(tagged.quasi->quasis[0].has_cooked);
  EXPECT_EQ(tagged.quasi->quasis[0].raw, "a\\unicode");
  EXPECT_EQ(tagged.quasi->quasis[1].cooked, "A");
  auto& plain = body[1]->as<ExpressionStatement>().expression->as<TemplateLiteral>();
  EXPECT_EQ(plain.quasis[0].cooked, "\xF0\x9F\x98\x80");
  auto& member = body[2]->as<ExpressionStatement>().expression->as<Member>();
  ASSERT_TRUE(member.object->is(NodeKind::Paren));
  // The parenthesis has its own node with its own range, so it starts at 37 and the identifier
  // inside it at 38.
  EXPECT_EQ(member.object->range.start, 37u);
  EXPECT_EQ(member.object->as<Paren>().expression->range.start, 38u);
  auto& str = body[3]->as<ExpressionStatement>().expression->as<StringLiteral>();
  // The escaped surrogate pair joins into the single code point U+1F600, four bytes of UTF-8, not
  // two separately encoded halves.
  EXPECT_EQ(str.value, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsParser, IdentifierEscapesAreDecoded) {
  auto p = parse_module("var \\u{61}b = 1; ab; caf\\u00e9 = 2");
  ASSERT_TRUE(p.ok());
  auto m = analyze(*p->program);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->symbols().size(), 1u);
  EXPECT_EQ(m->symbols()[0].name, "ab");
  // The escaped declaration and the plain `ab` are one name: the initialiser's write and the later
  // read both belong to it.
  EXPECT_EQ(m->references_of(0).size(), 2u);
  ASSERT_EQ(m->unresolved().size(), 1u);
  EXPECT_EQ(m->unresolved()[0].name, "caf\xC3\xA9");
}

}  // namespace
}  // namespace zelvo::js
