// The compact records of a tree: an element keeps a text in place and any
// other kind behind its box, and the parts that records seldom have stay
// behind one pointer until they are set.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

// A node keeps its kind in the room after its start tag too: assigning the
// tag of a node of either kind leaves the node's kind as it was. And a
// self-closing node that the parser places at its own size (Node::in) is
// read, copied, moved from and destroyed without a byte past it written: the
// arena's next bytes, filled with a mark, stay as they were.
TEST(Node, KeepsItsKindAndASelfClosingOneKeepsToItsOwnSize) {
  for (std::size_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    Node n = kind == 0 ? Node(NodeWithBody{}) : Node(NodeSelfClosing{});
    HtmlStartTag tag;
    tag.token = tok("<br/>");
    tag.set_name(tok("br", 1));
    tag.is_self_closing = true;
    visit([&](auto& v) { v.start_tag = tag; }, n);
    EXPECT_EQ(n.index(), kind);
    EXPECT_EQ(holds_alternative<NodeWithBody>(n), kind == 0);
    EXPECT_EQ(get_if<NodeSelfClosing>(&n) != nullptr, kind == 1);
  }

  Arena arena(4096);
  NodeSelfClosing made;
  made.start_tag.token = tok("<br>");
  made.start_tag.set_name(tok("br", 1));
  made.contains_fills = true;
  // Its used variables and comments in extras of the arena, as a parsed
  // node's: the node moves in with them, and a copy has them on the heap.
  made.place_used_variables(TokenList{tok("x"), tok("y")}, &arena);
  made.set_comments(ArenaList<Comment>(std::vector<Comment>{Comment{tok("<!-- c -->"), tok(" c ", 4)}}));
  ASSERT_TRUE(made.extras.in_arena());
  const NodeSelfClosing expected = made;
  EXPECT_FALSE(expected.extras.in_arena());
  EXPECT_EQ(expected, made);
  Box<Node> box = Node::in(arena, std::in_place_type<NodeSelfClosing>, std::move(made));
  EXPECT_EQ(made.extras.get(), nullptr);
  EXPECT_TRUE(get<NodeSelfClosing>(*box).extras.in_arena());
  auto* after = static_cast<unsigned char*>(arena.allocate(sizeof(Node), alignof(Node)));
  ASSERT_EQ(after, reinterpret_cast<unsigned char*>(box.get()) + sizeof(NodeSelfClosing));
  std::memset(after, 0xA5, sizeof(Node));
  EXPECT_TRUE(box.in_arena());
  EXPECT_EQ(get<NodeSelfClosing>(*box), expected);
  EXPECT_EQ(get_if<NodeWithBody>(box.get()), nullptr);
  Node copy = *box;
  EXPECT_EQ(copy, *box);
  Node moved = std::move(*box);
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(used_variables_of(moved), expected.used_variables());
  ASSERT_EQ(used_variables_of(copy).size(), 2u);
  EXPECT_EQ(used_variables_of(copy)[1].content, "y");
  { Box<Node> gone = std::move(box); }
  for (std::size_t i = 0; i < sizeof(Node); ++i) ASSERT_EQ(after[i], 0xA5) << i;
}

TEST(RareParts, MadeInAnArenaTheyCopyToTheHeapAndStillChange) {
  Arena arena(1024);
  const Comment c{tok("{# c #}"), tok(" c ", 3)};
  std::vector<Comment> one{c};
  HtmlAttr attr;
  attr.token = tok("a=x");
  attr.set_key(tok("a"));
  attr.make_extras_in(&arena).comments = ArenaList<Comment>::placed(&arena, one);
  EXPECT_TRUE(attr.extras_in_arena());
  EXPECT_TRUE(attr.comments().in_arena());
  EXPECT_EQ(attr.key_text(), "a");
  const HtmlAttr copy = attr;
  EXPECT_FALSE(copy.extras_in_arena());
  EXPECT_FALSE(copy.comments().in_arena());
  EXPECT_EQ(copy, attr);
  attr.mutable_comments().push_back(c);  // past the list's room: the list goes to the heap
  EXPECT_TRUE(attr.extras_in_arena());
  EXPECT_FALSE(attr.comments().in_arena());
  EXPECT_EQ(attr.comments().size(), 2u);
  EXPECT_EQ(attr.key_text(), "a");

  // A body's extras, gathered on the heap and settled once it is complete.
  Template body;
  body.mutable_comments().push_back(c);
  body.mutable_slots().push_back(StaticNamedSlot{tok("s"), true});
  const Template before = body;
  body.settle_extras(&arena);
  EXPECT_TRUE(body.extras_in_arena());
  EXPECT_TRUE(body.comments().in_arena());
  EXPECT_TRUE(body.slots().in_arena());
  EXPECT_EQ(body, before);
  const Template copied = body;
  EXPECT_FALSE(copied.extras_in_arena());
  EXPECT_FALSE(copied.comments().in_arena());
  Template moved = std::move(body);
  EXPECT_TRUE(moved.extras_in_arena());
  EXPECT_EQ(moved, before);
  moved.mutable_comments().push_back(c);
  EXPECT_EQ(moved.comments().size(), 2u);
}

// A token's record beside it moves into an arena, where the token reads,
// compares, moves and changes as before and no longer counts as held on the
// heap; a copy's record is on the heap again, and the arena's goes with the
// arena (the token does not free it: the sanitizer build sees a wrong free).
TEST(Token, ItsRecordSettlesInAnArenaAndCopiesToTheHeap) {
  static const std::string text = "<z-slot>";
  Token made_up(text, 10, 18);
  made_up.content = "default";  // another length than its range
  const Token cases[] = {made_up, tok("own line", 4), Token(text, 10, 18)};
  for (const Token& want : cases) {
    SCOPED_TRACE(std::string(want.content));
    Arena arena(256);
    Token t = want;
    t.settle(arena);
    EXPECT_EQ(t.wide_bytes(), 0u);
    EXPECT_TRUE(identical(t, want));
    t.settle(arena);  // once is enough
    const Token copy = t;
    EXPECT_EQ(copy.wide_bytes(), want.wide_bytes());
    EXPECT_TRUE(identical(copy, want));
    Token moved = std::move(t);
    EXPECT_TRUE(identical(moved, want));
    moved.set_line_col(LineCol(7, 2));
    EXPECT_EQ(moved.own_line_col(), LineCol(7, 2));
    EXPECT_EQ(moved.content, want.content);
  }
}

TEST(RareParts, ANameOrKeyKeepsItsPlaceWhenTheRecordGainsOrLosesParts) {
  // The name shares its word with the parts (see InnerTokenWithRare): making,
  // copying, moving and emptying the parts keeps it, whether it lies in place
  // in its tag's token or is kept whole.
  const std::string text = "</p><a x>";
  const Comment c{tok("{# c #}"), tok(" c ", 2)};
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place);
    HtmlEndTag end;
    end.token = Token(std::string_view(text).substr(0, 4), 0, 4);
    const Token name = in_place ? Token(std::string_view(text).substr(2, 1), 2, 3) : tok("q");
    end.set_name(name);
    ASSERT_EQ(end.name_storage().own() == nullptr, in_place);
    EXPECT_EQ(end.extras_or_null(), nullptr);
    end.set_comments({c});
    ASSERT_NE(end.extras_or_null(), nullptr);
    EXPECT_EQ(end.name(), name);
    HtmlEndTag copy = end;
    HtmlEndTag moved = std::move(end);
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(copy.name(), name);
    EXPECT_EQ(copy.comments().at(0), c);
    moved.mutable_comments().clear();
    EXPECT_NE(copy, moved);
    EXPECT_EQ(moved.name(), name);
    moved.set_name(tok("r"));
    EXPECT_EQ(copy.name(), name);  // the copy's name is its own
    EXPECT_EQ(moved.name_text(), "r");

    HtmlAttr attr;
    attr.token = Token(std::string_view(text).substr(4, 5), 4, 9);
    const Token key = in_place ? Token(std::string_view(text).substr(7, 1), 7, 8) : tok("y");
    attr.set_key(key);
    attr.set_foreign_parts({ForeignSourcePart{tok("<?php ?>"), "php", 1, false}});
    attr.mutable_comments().push_back(c);
    HtmlAttr attr_copy = attr;
    attr.set_foreign_parts({});
    EXPECT_EQ(attr.key(), key);
    EXPECT_EQ(attr_copy.key(), key);
    EXPECT_EQ(attr_copy.foreign_parts().size(), 1u);
    EXPECT_NE(attr, attr_copy);
  }
}

TEST(NodeWithBody, KeepsItsPartsInTheWordOfItsBodysExtrasAndTakesThemAlong) {
  // The node's parts share one word with its body's extras (see Template):
  // they go with the node when it is copied, moved or assigned, and never
  // with the body's value, whether the body has extras before the node has
  // parts, after, or not at all.
  const auto comments = [](std::string_view text) {
    return ArenaList<Comment>(std::vector<Comment>{Comment{tok(std::string(text)), tok(std::string(text.substr(4, 3)), 4)}});
  };
  enum BodyExtras { kNone, kBefore, kAfter };
  for (BodyExtras b : {kNone, kBefore, kAfter}) {
    SCOPED_TRACE(static_cast<int>(b));
    const std::size_t body_comments = b == kNone ? 0 : 1;
    NodeWithBody n;
    if (b == kBefore) n.body.mutable_comments() = comments("<!-- b -->");
    n.set_introduced_variables({tok("x")});
    n.set_comments(comments("<!-- n -->"));
    if (b == kAfter) n.body.mutable_comments() = comments("<!-- b -->");
    const auto check = [&](const NodeWithBody& m, std::string_view introduced) {
      ASSERT_EQ(m.introduced_variables().size(), 1u);
      EXPECT_EQ(m.introduced_variables()[0].content, introduced);
      ASSERT_EQ(m.comments().size(), 1u);
      EXPECT_EQ(m.comments()[0].value.content, " n ");
      EXPECT_EQ(m.body.comments().size(), body_comments);
    };
    check(n, "x");
    NodeWithBody copy = n;
    check(copy, "x");
    EXPECT_EQ(copy, n);
    NodeWithBody moved = std::move(copy);
    check(moved, "x");
    EXPECT_EQ(copy.extras_or_null(), nullptr);
    NodeWithBody assigned;
    assigned.set_introduced_variables({tok("y")});
    assigned = moved;
    check(assigned, "x");
    Node node{std::move(moved)};
    check(get<NodeWithBody>(node), "x");
    Node node_copy = node;
    EXPECT_EQ(node_copy, node);
    check(get<NodeWithBody>(node_copy), "x");

    // The body read on its own carries none of the node's parts; moved out,
    // it leaves them with the node; assigned, it keeps those of the node it
    // is assigned in.
    Template body = n.body;
    EXPECT_EQ(body.comments().size(), body_comments);
    NodeWithBody other;
    other.set_introduced_variables({tok("y")});
    other.set_comments(comments("<!-- n -->"));
    other.body = body;
    check(other, "y");
    Template taken = std::move(n.body);
    EXPECT_EQ(taken.comments().size(), body_comments);
    EXPECT_TRUE(n.body.comments().empty());
    ASSERT_EQ(n.introduced_variables().size(), 1u);
    EXPECT_EQ(n.comments().size(), 1u);
    other.body = std::move(taken);
    check(other, "y");
    n.body = std::move(other.body);
    check(n, "x");
    EXPECT_TRUE(other.body.comments().empty());
    EXPECT_EQ(other.introduced_variables()[0].content, "y");
  }
}

TEST(NodeWithBody, UsedVariablesThatRunOnFromTheBodysReadBackAsSet) {
  // The parser's layout: the body's run of a store, and the node's the same
  // run going on; a node whose list does not continue its body's keeps it
  // among its extras. Each reads back as set, copies and compares by value.
  TokenList::Store store = TokenList::Store::make({tok("a"), tok("b"), tok("c"), tok("d")});
  const TokenList body_run(store, 1, 2);
  struct Case {
    TokenList body;
    TokenList node;
    bool kept_in_extras;
  };
  const Case cases[] = {
      {{}, {}, false},
      {body_run, body_run, false},
      {body_run, TokenList(store, 1, 3), false},  // "b,c" then "d"
      {body_run, {}, false},                       // drops every use: an empty list
      {{}, TokenList(store, 0, 1), true},
      {body_run, TokenList(store, 0, 3), true},   // starts before the body's run
      {body_run, TokenList(store, 1, 1), true},   // shorter than the body's
      {body_run, TokenList({tok("b"), tok("c")}), true},  // equal tokens, another store
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& k = cases[i];
    NodeWithBody n;
    n.body.used_variables = k.body;
    n.set_used_variables(k.node);
    EXPECT_EQ(n.used_variables(), k.node);
    EXPECT_EQ(n.extras_or_null() != nullptr, k.kept_in_extras);
    EXPECT_EQ(used_variables_of(Node{n}), k.node);
    NodeWithBody copy = n;
    EXPECT_EQ(copy, n);
    EXPECT_EQ(copy.used_variables(), k.node);
    // The same value kept the other way compares equal.
    NodeWithBody other;
    other.body.used_variables = k.body;
    other.set_used_variables(TokenList(std::vector<Token>(k.node.begin(), k.node.end())));
    EXPECT_EQ(other, n);
    other.set_used_variables({tok("z")});
    EXPECT_NE(other, n);
    // Set again, a list of the other kind replaces the one kept before.
    n.set_used_variables(k.body);
    EXPECT_EQ(n.used_variables(), k.body);
  }
  NodeWithBody fresh;  // a new node uses nothing, whatever its body does
  fresh.body.used_variables = body_run;
  EXPECT_TRUE(fresh.used_variables().empty());
}

}  // namespace
}  // namespace zelvo::ast
