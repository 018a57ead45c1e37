// Destroying a template allocates nothing, however the tree is shaped: it runs
// where no exception may leave, and may be running because memory ran out.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "template_ast/ast.h"
#include "template_ast/tests/tree_fixtures.h"

namespace {

// Counted while `g_counting` is set, on the thread that set it.
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zelvo::ast {
namespace {

using testing::div_with_body;
using testing::nested_template;
using testing::run_on_small_stack;
using testing::text_element;

template <class Fn>
std::size_t allocations_of(Fn fn) {
  g_allocations = 0;
  g_counting = true;
  fn();
  g_counting = false;
  return g_allocations;
}

// Every level holds `width` nodes with bodies between texts, `depth` levels deep.
Template bushy_template(std::size_t depth, std::size_t width) {
  Template t;
  t.elements.push_back(text_element("leaf"));
  for (std::size_t i = 0; i < depth; ++i) {
    Template outer;
    for (std::size_t j = 0; j < width; ++j) {
      outer.elements.push_back(text_element("between"));
      outer.elements.push_back(TemplateElement{Node{div_with_body(j + 1 == width ? std::move(t) : Template(t))}});
    }
    t = std::move(outer);
  }
  return t;
}

TEST(TemplateDestruction, AllocatesNothingAndUsesNoStack) {
  run_on_small_stack([] {
    struct Case {
      const char* shape;
      Template tree;
      std::size_t elements;
    };
    Case cases[] = {
        {"one chain 50000 deep", nested_template(50000), 50001},
        {"three bodies per level, 9 deep", bushy_template(9, 3), 0},
        {"a chain below a wide level", Template(), 0},
    };
    for (int i = 0; i < 1000; ++i)
      cases[2].tree.elements.push_back(i % 2 ? text_element("t") : TemplateElement{Node{div_with_body(nested_template(3))}});
    for (Case& c : cases) {
      const std::size_t count = element_count(c.tree);
      if (c.elements != 0) {
        EXPECT_EQ(count, c.elements) << c.shape;
      }
      EXPECT_EQ(allocations_of([&] { Template gone = std::move(c.tree); }), 0u) << c.shape;
    }
    // A loose list of elements destroys its nodes' bodies the same way.
    ElementList loose = std::move(nested_template(50000).elements);
    EXPECT_EQ(allocations_of([&] { loose.clear(); }), 0u);
  });
}

}  // namespace
}  // namespace zelvo::ast
