/*
 * Follows results and errors from creation to comparison: functions return a value or a failure,
 * ZELVO_TRY hands a failure on to the caller, and errors gain a code, a range and a place that can
 * hold a cause. Copies of an error share that place until one of them is changed.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvo {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(Error::value("not a digit"));
  return c - '0';
}

Result<int> sum_digits(const char* s) {
  int total = 0;
  for (; *s; ++s) {
    // On failure this returns the error from sum_digits at once: "1x" adds 1, then stops at 'x'
    // and the total is dropped.
    ZELVO_TRY(int d, parse_digit(*s));
    total += d;
  }
  return total;
}

TEST(Result, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*sum_digits("123"), 6);
  auto bad = sum_digits("1x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Value);
  EXPECT_EQ(bad.error().message, "not a digit");
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  // The value is taken from an rvalue because a unique_ptr can only be moved out, not copied.
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 7);
  Status ok;
  EXPECT_TRUE(ok.ok());
  Status failed = fail(Error::syntax("bad"));
  EXPECT_EQ(failed.error().kind, ErrorKind::Syntax);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

TEST(Result, ErrorCarriesCodeAndRange) {
  // The range ends before its second number, so {3, 7} has length 7 - 3 = 4.
  Error e = Error::syntax("unexpected token").with_code("zelvo.format.syntax").at({3, 7});
  EXPECT_EQ(e.kind, ErrorKind::Syntax);
  EXPECT_EQ(e.code, "zelvo.format.syntax");
  ASSERT_TRUE(e.range.has_value());
  EXPECT_EQ(e.range->length(), 4u);
  EXPECT_TRUE(Error::value("x").code.empty());
  EXPECT_FALSE(Error::value("x").range.has_value());
}

// A cause is the collaborator's whole error; copies share it, and equality
// compares places and causes by value, an absent place equal to an empty one.
TEST(Result, ErrorCauseTravelsWithCopiesAndComparesByValue) {
  Error parse = Error::syntax("Parse error: x").with_code("zelvo.parse.syntax").at({1, 2});
  parse.place_mut().line_col = LineCol{1, 2};
  parse.place_mut().end_line_col = LineCol{1, 3};
  Error outer = Error::value(parse.message).with_code("zelvo.format.syntax").at({1, 2});
  EXPECT_EQ(outer.cause(), nullptr);
  outer.place_mut().cause = std::make_shared<const Error>(parse);

  Error copy = outer;
  ASSERT_NE(copy.cause(), nullptr);
  // This compares pointers: the copy refers to the same cause object, not to an equal one.
  EXPECT_EQ(copy.cause(), outer.cause());
  EXPECT_EQ(copy.cause()->place->end_line_col, (LineCol{1, 3}));
  copy.place_mut().subject = "s";  // copies the shared place first
  EXPECT_FALSE(outer.place->subject.has_value());
  EXPECT_NE(copy, outer);

  Error rebuilt = Error::value(parse.message).with_code("zelvo.format.syntax").at({1, 2});
  // A separate allocation of the same cause, so the equality below cannot come from a shared
  // pointer.
  rebuilt.place_mut().cause = std::make_shared<const Error>(parse);
  EXPECT_EQ(rebuilt, outer);
  Error other_cause = rebuilt;
  other_cause.place_mut().cause = std::make_shared<const Error>(Error::value("y"));
  EXPECT_NE(other_cause, outer);

  Error bare = Error::value("v");
  Error empty_place = Error::value("v");
  // Called only for its effect: the error now has a place with nothing set in it.
  empty_place.place_mut();
  EXPECT_EQ(bare, empty_place);
}

}  // namespace
}  // namespace zelvo
