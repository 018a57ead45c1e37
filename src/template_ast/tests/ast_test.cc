// Copy, equality and destruction of templates: values share nothing, compare
// every field at every depth, and deep nesting costs no stack.
#include "template_ast/ast.h"

#include <gtest/gtest.h>

#include "template_ast/tests/tree_fixtures.h"

namespace zelvo::ast {
namespace {

using testing::nested_template;
using testing::run_on_small_stack;
using testing::text_element;
using testing::tok;

// Deep enough that one stack frame per level would overflow the test thread.
constexpr std::size_t kDeep = 50000;

const Template* innermost(const Template& t) {
  const Template* cur = &t;
  while (const NodeWithBody* n = node_with_body(cur->elements.front())) cur = &n->body;
  return cur;
}

Template* innermost(Template& t) {
  return const_cast<Template*>(innermost(static_cast<const Template&>(t)));
}

TEST(Template, CopySharesNothingAndComparesEqual) {
  Template t = nested_template(3);
  t.mutable_comments().push_back(Comment{tok("{# c #}"), tok(" c ", 2)});
  t.used_variables.push_back(tok("x"));
  t.mutable_slots().push_back(StaticNamedSlot{tok("foo"), true});
  Template copy = t;
  EXPECT_TRUE(copy == t);
  ASSERT_EQ(copy.comments().size(), 1u);
  EXPECT_EQ(copy.slots()[0].required, std::optional<bool>(true));

  payload<Text>(innermost(copy)->elements[0])->token.content = "changed";
  EXPECT_FALSE(copy == t);
  EXPECT_EQ(payload<Text>(innermost(t)->elements[0])->token.content, "leaf");

  Template assigned;
  assigned = t;
  EXPECT_TRUE(assigned == t);
}

TEST(Template, EqualityLooksAtEveryField) {
  const Template base = nested_template(2);
  auto differs = [&](auto change) {
    Template other = base;
    change(other);
    return !(other == base) && !(base == other);
  };
  EXPECT_TRUE(differs([](Template& t) { t.mutable_comments().push_back(Comment{tok("{##}"), tok("")}); }));
  EXPECT_TRUE(differs([](Template& t) { innermost(t)->used_variables.push_back(tok("y")); }));
  EXPECT_TRUE(differs([](Template& t) {
    node_with_body(t.elements[0])->contains_fills = true;
  }));
  EXPECT_TRUE(differs([](Template& t) {
    ast::HtmlEndTag& end = node_with_body(node_with_body(t.elements[0])->body.elements[0])->end_tag;
    Token name = end.name();
    name.set_line_col({name.line_col(nullptr).line, 9});
    end.set_name(name);
  }));
  EXPECT_TRUE(differs([](Template& t) { innermost(t)->elements.push_back(text_element("more")); }));
  EXPECT_TRUE(differs([](Template& t) {
    // Same depth, but a self-closing node in place of the innermost text.
    innermost(t)->elements[0] = TemplateElement{Node{NodeSelfClosing{}}};
  }));
  // A node with a body against one without.
  Template a;
  a.elements.push_back(TemplateElement{Node{NodeSelfClosing{}}});
  Template b;
  b.elements.push_back(TemplateElement{Node{NodeWithBody{}}});
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  EXPECT_TRUE(base == nested_template(2));
}

TEST(Template, DeepTreeCopyCompareAndDestroyUseNoStack) {
  run_on_small_stack([] {
    Template t = nested_template(kDeep);
    Template copy = t;
    EXPECT_TRUE(copy == t);
    EXPECT_EQ(element_count(copy), kDeep + 1);
    payload<Text>(innermost(copy)->elements[0])->token.start_index = 1;
    EXPECT_FALSE(copy == t);
    // Elements and nodes copy and destroy through the same routines.
    TemplateElement element = t.elements[0];
    EXPECT_TRUE(element == t.elements[0]);
    Node node = *node_of(element);
    ElementList loose = std::move(t.elements);
  });
  SUCCEED();
}

}  // namespace
}  // namespace zelvo::ast
