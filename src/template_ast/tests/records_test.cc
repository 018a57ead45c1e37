// The compact records of a tree: an element keeps a text in place and any
// other kind behind its box, and the parts that records seldom have stay
// behind one pointer until they are set.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "common/arena.h"
#include "template_ast/ast.h"
#include "template_ast/tests/tree_fixtures.h"

namespace zelvo::ast {
namespace {

using testing::div_with_body;
using testing::text_element;
using testing::tok;

// One element of each kind, with a plain slice among the texts and a wide
// token (one carrying its own line and column) beside it.
std::vector<TemplateElement> one_of_each(Arena& arena) {
  std::vector<TemplateElement> out;
  static const std::string text = "hello";
  out.push_back(TemplateElement{Text{Token(text, 3, 8)}});
  out.push_back(text_element("wide"));
  out.push_back(TemplateElement{Node{div_with_body(Template())}});
  out.push_back(TemplateElement{Box<Node>::in(arena, Node{NodeSelfClosing{}})});
  out.push_back(TemplateElement{Expr{tok("{{ x }}"), tok(" x ", 2), {}, {}}});
  out.push_back(TemplateElement{Box<Expr>::in(arena, Expr{tok("{{ y }}"), tok(" y ", 2), {}, {}})});
  out.push_back(TemplateElement{ForeignSourcePart{tok("<?php ?>"), "php", 2, true}});
  return out;
}

TEST(TemplateElement, EachKindReadsCopiesMovesAndComparesAsItsPayload) {
  Arena arena(256);
  const std::vector<TemplateElement> elements = one_of_each(arena);
  const TemplateElement::Kind kinds[] = {TemplateElement::kText, TemplateElement::kText,
                                         TemplateElement::kNode, TemplateElement::kNode,
                                         TemplateElement::kExpr, TemplateElement::kExpr,
                                         TemplateElement::kForeign};
  const bool arena_held[] = {false, false, false, true, false, true, false};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    const TemplateElement& e = elements[i];
    EXPECT_EQ(e.index(), kinds[i]);
    EXPECT_EQ(e.in_arena(), arena_held[i]);
    EXPECT_EQ(payload<Text>(e) != nullptr, kinds[i] == TemplateElement::kText);
    EXPECT_EQ(node_of(e) != nullptr, kinds[i] == TemplateElement::kNode);
    EXPECT_EQ(payload<Expr>(e) != nullptr, kinds[i] == TemplateElement::kExpr);
    EXPECT_EQ(payload<ForeignSourcePart>(e) != nullptr, kinds[i] == TemplateElement::kForeign);

    TemplateElement copy = e;  // a copy of an arena-held payload is on the heap
    EXPECT_EQ(copy, e);
    EXPECT_FALSE(copy.in_arena());
    TemplateElement moved = std::move(copy);
    EXPECT_EQ(moved, e);
    EXPECT_EQ(copy.index(), TemplateElement::kText);  // NOLINT: moved-from reads as an empty text
    EXPECT_EQ(payload<Text>(copy)->token.content, "");
    for (std::size_t j = 0; j < elements.size(); ++j) EXPECT_EQ(e == elements[j], i == j) << j;
  }
  EXPECT_EQ(payload<Text>(elements[0])->token.content, "hello");
  EXPECT_EQ(payload<Text>(elements[0])->token.start_index, 3u);
  EXPECT_TRUE(payload<Text>(elements[1])->token.has_own_line_col());
  EXPECT_EQ(payload<ForeignSourcePart>(elements[6])->provider, "php");
}

TEST(TemplateElement, AllZeroBytesAreAnEmptyTextAndAssignmentReplacesAnyKind) {
  alignas(TemplateElement) unsigned char raw[sizeof(TemplateElement)];
  std::memset(raw, 0, sizeof(raw));
  auto* zero = reinterpret_cast<TemplateElement*>(raw);
  EXPECT_EQ(zero->index(), TemplateElement::kText);
  EXPECT_EQ(payload<Text>(*zero)->token.content, "");
  zero->~TemplateElement();

  Arena arena(256);
  const std::vector<TemplateElement> originals = one_of_each(arena);
  const std::size_t n = originals.size();
  for (std::size_t i = 0; i < n; ++i) {
    TemplateElement e = text_element("before");
    e = originals[i];
    EXPECT_EQ(e, originals[i]) << i;
    TemplateElement next = originals[(i + 1) % n];
    e = std::move(next);
    EXPECT_EQ(e, originals[(i + 1) % n]) << i;
  }
}

TEST(RareParts, StayUnsetUntilGivenAndCompareAsTheirLists) {
  HtmlStartTag a, b;
  a.set_comments({});
  a.set_foreign_parts({});
  EXPECT_EQ(a.extras_or_null(), nullptr);  // empty lists keep nothing
  b.mutable_comments();                     // made, and still empty
  EXPECT_NE(b.extras_or_null(), nullptr);
  EXPECT_EQ(a, b);
  b.mutable_comments().push_back(Comment{tok("{# c #}"), tok(" c ", 2)});
  EXPECT_NE(a, b);
  HtmlStartTag c = b;
  b.mutable_comments().clear();
  ASSERT_EQ(c.comments().size(), 1u);  // the copy has lists of its own
  EXPECT_EQ(c.comments()[0].value.content, " c ");

  HtmlAttr attr;
  attr.set_fill_data_pattern(std::nullopt);
  attr.set_comments({});
  EXPECT_EQ(attr.extras_or_null(), nullptr);
  attr.set_fill_data_pattern(Box<FillDataPattern>(FillDataPattern{tok("{ a }"), std::nullopt, {}, {}}));
  HtmlAttr attr_copy = attr;
  attr.mutable_fill_data_pattern().reset();
  ASSERT_TRUE(attr_copy.fill_data_pattern().has_value());
  EXPECT_EQ((*attr_copy.fill_data_pattern())->token.content, "{ a }");
  EXPECT_EQ(attr, HtmlAttr());  // emptied parts compare as none

  NodeSelfClosing n;
  EXPECT_EQ(n.extras.get(), nullptr);
  n.set_introduced_variables({tok("x")});
  NodeSelfClosing m = n;
  EXPECT_EQ(m, n);
  m.set_introduced_variables({});
  EXPECT_TRUE(m.introduced_variables().empty());
  EXPECT_NE(m, n);
  EXPECT_EQ(m, NodeSelfClosing{});
}

TEST(RareParts, ANodeKeepsItsFlagInTheRoomAfterItsStartTag) {
  // The flag does not widen the node (see NodeWithBody).
  NodeWithBody n;
  EXPECT_LT(reinterpret_cast<const char*>(&n.contains_fills) -
                reinterpret_cast<const char*>(&n.start_tag),
            static_cast<std::ptrdiff_t>(sizeof(HtmlStartTag)));
  n.contains_fills = true;
  n.start_tag = HtmlStartTag();
  n.start_tag.is_self_closing = true;
  HtmlStartTag other;
  other.set_name(tok("p", 1));
  n.start_tag = other;  // assigning the tag leaves the node's flag alone
  EXPECT_TRUE(n.contains_fills);
  n.contains_fills = false;
  EXPECT_FALSE(n.start_tag.is_self_closing);
}

}  // namespace
}  // namespace zelvo::ast
