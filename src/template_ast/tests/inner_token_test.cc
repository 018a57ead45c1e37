// Tokens kept inside another token: a name, key or inner value reads back as
// it was set whether it lies in its outer token (kept in place) or not (kept
// whole), and copies, equality, token walks and held_bytes see the same value.
#include "template_ast/inner_token.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "template_ast/ast.h"
#include "template_ast/tokens.h"
#include "template_ast/tests/tree_fixtures.h"

namespace zelvo::ast {
namespace {

using testing::kept;

Token at(std::string_view content, std::uint64_t start, std::uint64_t end, std::uint64_t line,
         std::uint64_t column) {
  return Token(kept(std::string(content)), start, end, LineCol(line, column));
}

struct Case {
  const char* what;
  Token outer;
  Token inner;
  bool in_place;
};

std::vector<Case> cases() {
  const Token tag = at("<div>", 10, 15, 2, 4);
  const std::uint64_t top = UINT32_MAX;
  return {
      {"name after `<`", tag, at("div", 11, 14, 2, 5), true},
      {"at the start", tag, at("<di", 10, 13, 2, 4), true},
      {"empty, at the largest offset", tag, at("", 13, 13, 2, 7), true},
      {"empty, past the largest offset", tag, at("", 15, 15, 2, 9), false},
      {"the whole token", tag, tag, true},
      {"another column", tag, at("div", 11, 14, 2, 6), false},
      {"another line", tag, at("div", 11, 14, 3, 5), false},
      {"another text", tag, at("dix", 11, 14, 2, 5), false},
      {"end not start plus size", tag, at("div", 11, 15, 2, 5), false},
      {"before the token", tag, at("div", 9, 12, 2, 3), false},
      {"past the largest offset", at("<    div>", 0, 9, 1, 1), at("div", 5, 8, 1, 6), false},
      {"past the token's end", tag, at("div>x", 11, 16, 2, 5), false},
      {"positions at the 32-bit limit", at("<d>", top - 3, top, 1, top - 2),
       at("d", top - 2, top - 1, 1, top - 1), true},
      {"a column held at the limit", at("<d>", 0, 3, 1, top), at("d", 1, 2, 1, top), true},
      {"a column below the limit", at("<d>", 0, 3, 1, top), at("d", 1, 2, 1, top - 1), false},
  };
}

TEST(InnerToken, ReadsBackAsSetInPlaceOnlyWhereItLies) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    InnerToken t;
    EXPECT_FALSE(t.has_value());
    t.set(c.outer, c.inner);
    EXPECT_TRUE(t.has_value());
    EXPECT_EQ(t.get(c.outer), c.inner);
    EXPECT_EQ(t.text(c.outer), c.inner.content);
    EXPECT_EQ(t.own() == nullptr, c.in_place);

    InnerToken copy = t;
    EXPECT_EQ(copy.get(c.outer), c.inner);
    EXPECT_EQ(copy.own() == nullptr, c.in_place);
    if (!c.in_place) {
      EXPECT_NE(copy.own(), t.own());
    }
    InnerToken moved = std::move(copy);
    EXPECT_EQ(moved.get(c.outer), c.inner);
    t = moved;
    EXPECT_EQ(t.get(c.outer), c.inner);
    t.set(c.outer, std::optional<Token>());
    EXPECT_FALSE(t.has_value());
  }
}

// Slices of one text, as a parse makes them: the same reads through the
// quick path (both tokens slices) as through a token made by hand, and the
// outer slice replaced by a shorter or an empty one clips the read.
TEST(InnerToken, SlicesOfOneTextReadInPlace) {
  const std::string_view text = kept("..<section class>..");
  const auto slice = [&](std::uint32_t start, std::uint32_t end) {
    Token t;
    t.set_slice(text.data() + start, start, end);
    return t;
  };
  const Token tag = slice(2, 17);  // "<section class>"
  struct SliceCase {
    const char* what;
    Token inner;
    bool in_place;
    const char* read_in_shorter;  // read inside slice(2, 6), "<sec"
  };
  const SliceCase slice_cases[] = {
      {"name after `<`", slice(3, 10), true, "sec"},
      {"at the start", slice(2, 4), true, "<s"},
      {"at the largest offset", slice(5, 10), true, "c"},
      {"past the largest offset", slice(6, 10), false, "tion"},
      {"the whole token", tag, true, "<sec"},
      {"empty", slice(4, 4), true, ""},
      {"before the token", slice(1, 5), false, ".<se"},
      {"past the token's end", slice(3, 18), false, "section class>."},
      {"a token made by hand on the same bytes", at("sec", 3, 6, 1, 4), false, "sec"},
  };
  for (const SliceCase& c : slice_cases) {
    SCOPED_TRACE(c.what);
    InnerToken t;
    t.set(tag, c.inner);
    EXPECT_EQ(t.own() == nullptr, c.in_place);
    EXPECT_EQ(t.get(tag), c.inner);
    EXPECT_EQ(t.text(tag), c.inner.content);
    EXPECT_EQ(t.text(tag), t.get(tag).content);
    const Token shorter = slice(2, 6);
    EXPECT_EQ(t.text(shorter), c.read_in_shorter);
    EXPECT_EQ(t.text(shorter), t.get(shorter).content);
    EXPECT_EQ(t.text(Token()), t.get(Token()).content);
  }
}

// A token kept in place reads no further than the token it lies in, even
// when that token was replaced by a shorter one after it was set.
TEST(InnerToken, OuterTokenReplacedByAShorterOne) {
  const std::string_view whole = kept("<abc>");
  InnerToken t;
  t.set(Token(whole, 0, 5, {1, 1}), Token(whole.substr(1, 3), 1, 4, {1, 2}));
  ASSERT_EQ(t.own(), nullptr);
  EXPECT_EQ(t.text(Token(whole.substr(0, 2), 0, 2, {1, 1})), "a");
  EXPECT_EQ(t.get(Token(whole.substr(0, 2), 0, 2, {1, 1})).content, "a");
  EXPECT_EQ(t.text(Token()), "");
  EXPECT_EQ(t.get(Token()).content, "");
}

// The records compare what they read, however each side keeps it.
TEST(InnerToken, RecordsCompareValuesNotStorage) {
  const Token tag = at("<p>", 0, 3, 1, 1);
  const Token name = at("p", 1, 2, 1, 2);
  HtmlStartTag a;
  a.token = tag;
  a.set_name(name);
  ASSERT_EQ(a.name_storage().own(), nullptr);
  HtmlStartTag b;
  b.token = tag;
  b.set_name(at("p", 1, 2, 1, 3));
  ASSERT_NE(b.name_storage().own(), nullptr);
  EXPECT_FALSE(a == b);
  b.set_name(name);
  EXPECT_TRUE(a == b);

  // An end tag whose name is kept whole equals one whose name lies in its token.
  HtmlEndTag e1, e2;
  e1.token = at("</p>", 3, 7, 1, 4);
  e1.set_name(at("p", 5, 6, 1, 6));
  e2.set_name(at("p", 5, 6, 1, 6));  // set before its token: kept whole
  e2.token = e1.token;
  ASSERT_EQ(e1.name_storage().own(), nullptr);
  ASSERT_NE(e2.name_storage().own(), nullptr);
  EXPECT_TRUE(e1 == e2);
}

// A walk over every token sees a token kept whole, and one kept in place
// follows the token it lies in (as when a copy of a record takes texts of its
// own).
TEST(InnerToken, TokenWalksMoveTextsOfBothKinds) {
  HtmlAttr a;
  a.token = at("k=\"v\"", 0, 5, 1, 1);
  a.set_key(at("k", 0, 1, 1, 1));
  a.value = at("\"v\"", 2, 5, 1, 3);
  a.set_inner_value(at("v", 3, 4, 9, 9));  // not where it lies: kept whole
  ASSERT_EQ(a.key_storage().own(), nullptr);
  ASSERT_NE(a.inner_value_storage().own(), nullptr);
  const HtmlAttr before = a;
  std::vector<std::string> copies;
  copies.reserve(8);
  auto copy = [&](Token& t) { t.content = copies.emplace_back(t.content); };
  for_each_token(a, copy);
  EXPECT_EQ(copies.size(), 3u);  // the token, the value, the inner value kept whole
  EXPECT_TRUE(a == before);
  const std::string_view key = a.key_text();
  EXPECT_GE(key.data(), copies[0].data());
  EXPECT_LT(key.data(), copies[0].data() + copies[0].size());
  EXPECT_EQ(a.inner_value()->content.data(), copies.back().data());
}

// A token kept whole is memory the tree holds.
TEST(InnerToken, HeldBytesCountTokensKeptWhole) {
  auto tree = [](std::uint64_t name_column) {
    NodeWithBody n;
    n.start_tag.token = at("<b>", 0, 3, 1, 1);
    n.start_tag.set_name(at("b", 1, 2, 1, name_column));
    n.end_tag.token = at("</b>", 3, 7, 1, 4);
    n.end_tag.set_name(at("b", 5, 6, 1, 6));
    Template t;
    t.elements.push_back(TemplateElement{Node{std::move(n)}});
    return t;
  };
  // 16 bytes and, with a line and column of its own, a 32-byte record beside
  // it: 32 and 48 bytes as malloc serves them.
  EXPECT_EQ(held_bytes(tree(3)), held_bytes(tree(2)) + 80);
}

}  // namespace
}  // namespace zelvo::ast
