// Used-variable lists: their value semantics, the store the tree builder lays
// them out in, and that a deep tree's lists share their tokens instead of
// copying each level's into the level above (memory in proportion to the uses,
// not to depth times uses).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "template_parser/tests/test_support.h"
#include "template_parser/token_store.h"

namespace zelvo::parser {
namespace {

using testing::names;
using testing::parse;

ast::Token tok(std::string_view s) { return ast::Token{s, 0, s.size(), {1, 1}}; }

TEST(TokenList, CopiesShareTokensButChangeApart) {
  ast::TokenList a{tok("x"), tok("y")};
  ast::TokenList b = a;
  EXPECT_EQ(b.data(), a.data());
  EXPECT_TRUE(a == b);
  b.push_back(tok("z"));
  EXPECT_EQ(names(a), "x,y");
  EXPECT_EQ(names(b), "x,y,z");
  ast::TokenList c = b;  // a copy of a list with room to grow may not grow in it
  c.push_back(tok("c"));
  b.push_back(tok("b"));
  EXPECT_EQ(names(c), "x,y,z,c");
  EXPECT_EQ(names(b), "x,y,z,b");
  for (ast::Token& t : c.make_unique()) t.content = "w";
  EXPECT_EQ(names(c), "w,w,w,w");
  EXPECT_EQ(names(b), "x,y,z,b");
  EXPECT_FALSE(b == c);
  EXPECT_EQ(c.at(3).content, "w");
  EXPECT_THROW((void)c.at(4), std::out_of_range);
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(c == ast::TokenList());
}

TEST(TokenStore, JoinsRunsAndCopiesWhereARunBreaks) {
  detail::TokenStore store;
  const std::vector<ast::Token> ab{tok("a"), tok("b")};
  const std::vector<ast::Token> c{tok("c")};
  ast::TokenList first = store.append(ab);
  ast::TokenList second = store.append(c);
  // Adjacent runs join into a view of both; empty lists are skipped.
  ast::TokenList joined = store.join(std::vector<ast::TokenList>{first, {}, second});
  EXPECT_EQ(joined.data(), first.data());
  EXPECT_EQ(names(joined), "a,b,c");
  // Out of order, or from elsewhere: a copy at the end.
  ast::TokenList swapped = store.join(std::vector<ast::TokenList>{second, first});
  EXPECT_EQ(names(swapped), "c,a,b");
  EXPECT_NE(swapped.data(), first.data());
  ast::TokenList own{tok("o")};
  ast::TokenList mixed = store.join(std::vector<ast::TokenList>{own, first});
  EXPECT_EQ(names(mixed), "o,a,b");
  EXPECT_NE(mixed.data(), own.data());

  // A list that ends where the store does goes on in place; any other is copied.
  ast::TokenList tail = store.append(c);
  ast::TokenList longer = store.extend(tail, ab);
  EXPECT_EQ(longer.data(), tail.data());
  EXPECT_EQ(names(longer), "c,a,b");
  ast::TokenList again = store.extend(tail, ab);
  EXPECT_NE(again.data(), tail.data());
  EXPECT_EQ(names(again), "c,a,b");
  EXPECT_EQ(names(tail), "c");
  EXPECT_EQ(names(store.extend({}, c)), "c");
  EXPECT_EQ(names(store.extend(tail, {})), "c");
}

// Runs go on as the store grows: lists read it by place, not by pointer.
TEST(TokenStore, RunsGoOnAsTheStoreGrows) {
  detail::TokenStore store;
  ast::TokenList list = store.append(std::vector<ast::Token>(700, tok("a")));
  for (int i = 0; i < 20; ++i) list = store.extend(list, std::vector<ast::Token>(700, tok("b")));
  ast::TokenList more = store.join(std::vector<ast::TokenList>{list, store.append(std::vector<ast::Token>{tok("c")})});
  ASSERT_EQ(more.size(), 21 * 700u + 1);
  EXPECT_EQ(more.data(), list.data());
  EXPECT_EQ(list[0].content, "a");
  EXPECT_EQ(list[699].content, "a");
  EXPECT_EQ(list[700].content, "b");
  EXPECT_EQ(more.back().content, "c");
  // Copying a run of the store to its own end.
  ast::TokenList copy = store.join(std::vector<ast::TokenList>{more, list});
  ASSERT_EQ(copy.size(), more.size() + list.size());
  EXPECT_EQ(copy[more.size() - 1].content, "c");
  EXPECT_EQ(copy[more.size()].content, "a");
}

// The tokens of every used-variable list of a tree, counted once per place
// they are stored: the union of the address ranges the lists view.
std::size_t stored_tokens(const ast::Template& root) {
  std::vector<std::pair<const ast::Token*, const ast::Token*>> ranges;
  auto add = [&](const ast::TokenList& l) {
    if (!l.empty()) ranges.emplace_back(l.begin(), l.end());
  };
  std::vector<const ast::Template*> work{&root};
  while (!work.empty()) {
    const ast::Template* t = work.back();
    work.pop_back();
    add(t->used_variables);
    for (const ast::TemplateElement& e : t->elements) {
      if (const ast::Expr* x = ast::payload<ast::Expr>(e)) add(x->used_variables);
      if (const ast::Node* n = ast::node_of(e)) {
        ast::visit([&](const auto& v) { add(ast::used_variables_of(v)); }, *n);
        if (const ast::NodeWithBody* w = ast::node_with_body(e)) work.push_back(&w->body);
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::size_t total = 0;
  const ast::Token* covered = nullptr;
  for (auto [from, to] : ranges) {
    if (covered != nullptr && from < covered) from = covered;
    if (to > from) {
      total += static_cast<std::size_t>(to - from);
      covered = to;
    }
  }
  return total;
}

// `depth` nested elements, each using two names of its own around the next
// level; the levels in `loops` are loops that drop the name they introduce,
// so that their lists are copies and the runs go on from there.
std::string nested_uses(std::size_t depth, const std::vector<std::size_t>& loops) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    std::string k = std::to_string(i);
    if (std::find(loops.begin(), loops.end(), i) != loops.end()) {
      open += "<z-for each=\"i" + k + " in xs" + k + "\">{{ i" + k + " }}";
      close = "</z-for>" + close;
    } else {
      open += "<div>{{ a" + k + " }}";
      close = "{{ b" + k + " }}</div>" + close;
    }
  }
  return open + close;
}

// A node that drops a name its body uses has a list of its own, and so do the
// levels above it; below it, and where nothing is dropped, the levels share.
TEST(UsedLists, DeepTreeStoresEachUseAboutOnce) {
  const std::vector<std::size_t> cases[] = {{}, {0, 1}};
  for (const std::vector<std::size_t>& loops : cases) {
    const std::size_t depth = 1000;
    std::string text = nested_uses(depth, loops);
    auto tree = parse(text);
    ASSERT_TRUE(tree.ok()) << loops.size();
    std::size_t uses = 0;  // the expressions' own tokens
    for (std::size_t i = 0; i + 1 < text.size(); ++i) uses += text.compare(i, 2, "{{") == 0;
    // Each use once, and per loop a few copies of the list at its level: far
    // below the million tokens that lists copied level by level would hold.
    EXPECT_LE(stored_tokens(*tree), 2 * uses + loops.size() * 4 * depth) << loops.size();

    // The values: a level's uses are its body's in order, then nothing of its
    // own (no attribute uses), less the loop's variable.
    const ast::Template* t = &*tree;
    std::vector<std::string> expected_inner;
    for (std::size_t i = depth; i-- > 0;) {
      std::string k = std::to_string(i);
      if (std::find(loops.begin(), loops.end(), i) != loops.end()) {
        std::vector<std::string> next{"i" + k};
        next.insert(next.end(), expected_inner.begin(), expected_inner.end());
        std::erase(next, "i" + k);
        next.push_back("xs" + k);
        expected_inner = std::move(next);
      } else {
        std::vector<std::string> next{"a" + k};
        next.insert(next.end(), expected_inner.begin(), expected_inner.end());
        next.push_back("b" + k);
        expected_inner = std::move(next);
      }
    }
    std::string root_names;
    for (const std::string& n : expected_inner) root_names += (root_names.empty() ? "" : ",") + n;
    EXPECT_EQ(names(t->used_variables), root_names) << loops.size();
    const ast::NodeWithBody* top = ast::node_with_body(t->elements.at(0));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(names(top->used_variables()), root_names);
    // The innermost level: its own two uses.
    while (!top->body.elements.empty()) {
      const ast::NodeWithBody* next = nullptr;
      for (const ast::TemplateElement& e : top->body.elements) {
        if (const ast::NodeWithBody* w = ast::node_with_body(e)) next = w;
      }
      if (next == nullptr) break;
      top = next;
    }
    EXPECT_EQ(names(top->used_variables()), "a999,b999");
  }
}

}  // namespace
}  // namespace zelvo::parser
