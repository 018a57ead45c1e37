// Every recursive walk over a tree stops with an error beyond kMaxWalkDepth
// instead of exhausting the stack, and handles trees up to that depth (which
// a rewrite can reach from the deepest tree the parser builds).
#include <gtest/gtest.h>

#include "common/arena.h"
#include "python_syntax/comparable.h"
#include "python_syntax/generator.h"
#include "python_syntax/limits.h"
#include "python_syntax/python_expression.h"
#include "python_syntax/visit.h"

namespace zelvo::python {
namespace {

// A chain of `depth` nodes: calls of calls of a name, f(f(...f(x)...)).
Expr* chain(Arena& arena, int depth) {
  Name* leaf = arena.make<Name>();
  leaf->id = "x";
  Expr* e = leaf;
  for (int i = 1; i < depth; ++i) {
    Name* f = arena.make<Name>();
    f->id = "f";
    Call* c = arena.make<Call>();
    c->func = f;
    c->arguments.data = arena.make_array<Argument>(1);
    c->arguments.size = 1;
    c->arguments[0].value = e;
    e = c;
  }
  return e;
}

TEST(WalkDepth, DeepTreesWithinTheLimitAreWalked) {
  Arena arena;
  Expr* deep = chain(arena, kMaxWalkDepth - 1);
  auto source = generate_source(*deep);
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->size(), static_cast<std::size_t>(kMaxWalkDepth - 2) * 3 + 1);
  EXPECT_TRUE(make_comparable(*deep).ok());
  EXPECT_FALSE(check_duplicate_keywords(*deep));
}

TEST(WalkDepth, DeeperTreesFailCleanly) {
  Arena arena;
  Expr* deeper = chain(arena, 100000);
  EXPECT_FALSE(generate_source(*deeper).ok());
  EXPECT_FALSE(make_comparable(*deeper).ok());
  EXPECT_FALSE(same_expression_tree(*deeper, *deeper));
  auto found = check_duplicate_keywords(*deeper);
  ASSERT_TRUE(found);
  EXPECT_EQ(parse_error_kind(*found), ParseErrorKind::TooDeep);
}

}  // namespace
}  // namespace zelvo::python
