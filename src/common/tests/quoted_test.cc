// The quoted form of values in error messages.
#include <gtest/gtest.h>

#include "common/quoted.h"

namespace zelvo {
namespace {

TEST(Quoted, EscapesQuotesControlsAndInvisibleCharacters) {
  EXPECT_EQ(quoted("en-US"), "\"en-US\"");
  EXPECT_EQ(quoted(std::string_view("a\"b\\c\td\re\nf\0g'", 14)), "\"a\\\"b\\\\c\\td\\re\\nf\\0g'\"");
  EXPECT_EQ(quoted("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  // A no-break space (a separator), a left-to-right mark (a format character)
  // and a combining acute accent (extends a grapheme) are escaped; letters are not.
  EXPECT_EQ(quoted("\xc2\xa0\xe2\x80\x8e\xcc\x81\xc3\xa9 x"), "\"\\u{a0}\\u{200e}\\u{301}\xc3\xa9 x\"");
}

}  // namespace
}  // namespace zelvo
