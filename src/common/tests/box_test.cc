// Box: a value on the heap or in an arena, with the semantics of the value.
#include "common/box.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelvo {
namespace {

// Counts the values alive, so that a test sees each one destroyed once.
struct Counted {
  static inline int alive = 0;
  std::string text;
  explicit Counted(std::string t = "") : text(std::move(t)) { ++alive; }
  Counted(const Counted& o) : text(o.text) { ++alive; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++alive; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --alive; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.text == b.text; }
};

TEST(Box, HeapAndArenaValuesBehaveAlike) {
  Counted::alive = 0;
  {
    Arena arena(256);
    // A text too long for the string's own buffer, so that a value whose
    // destructor never ran would leak it (and the sanitizer would say so).
    const std::string long_text(100, 'x');
    Box<Counted> heap(std::in_place, long_text);
    Box<Counted> placed = Box<Counted>::in(arena, long_text);
    EXPECT_FALSE(heap.in_arena());
    EXPECT_TRUE(placed.in_arena());
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_TRUE(heap == placed);

    Box<Counted> copy = placed;  // a copy is the copier's own
    EXPECT_FALSE(copy.in_arena());
    EXPECT_NE(copy.get(), placed.get());
    EXPECT_TRUE(copy == placed);

    Counted* at = placed.get();
    Box<Counted> moved = std::move(placed);  // a move keeps the place
    EXPECT_TRUE(moved.in_arena());
    EXPECT_EQ(moved.get(), at);
    EXPECT_EQ(placed.get(), nullptr);
    EXPECT_EQ(Counted::alive, 3);

    copy = std::move(moved);  // the heap value goes; the arena's stays
    EXPECT_TRUE(copy.in_arena());
    EXPECT_EQ(Counted::alive, 2);
    copy = heap;  // and the arena's value is destroyed in its place
    EXPECT_FALSE(copy.in_arena());
    EXPECT_EQ(Counted::alive, 2);

    Box<Counted> last = Box<Counted>::in(arena, "y");
    EXPECT_EQ(Counted::alive, 3);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace zelvo
