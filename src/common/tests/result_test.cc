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
  Error e = Error::syntax("unexpected token").with_code("zelvo.format.syntax").at({3, 7});
  EXPECT_EQ(e.kind, ErrorKind::Syntax);
  EXPECT_EQ(e.code, "zelvo.format.syntax");
  ASSERT_TRUE(e.range.has_value());
  EXPECT_EQ(e.range->length(), 4u);
  EXPECT_TRUE(Error::value("x").code.empty());
  EXPECT_FALSE(Error::value("x").range.has_value());
}

}  // namespace
}  // namespace zelvo
