// The compact writer's escaping, integers and the UTF-16 key order.
#include <gtest/gtest.h>

#include "json/writer.h"

namespace zelvo::json {
namespace {

TEST(JsonWriter, EscapesOneFixedWay) {
  std::string out;
  append_string(out, std::string_view("\t\"\\\x01/\x7f\xc3\xa9\b\f\n\r\0", 13));
  EXPECT_EQ(out, "\"\\t\\\"\\\\\\u0001/\x7f\xc3\xa9\\b\\f\\n\\r\\u0000\"");
  out.clear();
  append_escaped_code_point(out, 0xD800);
  append_escaped_code_point(out, 0x1F600);
  append_escaped_code_point(out, 0x1F);
  EXPECT_EQ(out, "\\ud800\xf0\x9f\x98\x80\\u001f");
}

TEST(JsonWriter, Integers) {
  std::string out;
  append_u64(out, 18446744073709551615ULL);
  out += ',';
  append_i64(out, -2147483648LL);
  EXPECT_EQ(out, "18446744073709551615,-2147483648");
  EXPECT_EQ(safe_integer_of(9007199254740991.0), 9007199254740991LL);
  EXPECT_EQ(safe_integer_of(9007199254740992.0), -1);
  EXPECT_EQ(safe_integer_of(2.5), -1);
  EXPECT_EQ(safe_integer_of(-1.0), -1);
}

TEST(JsonWriter, Utf16KeyOrder) {
  // U+FF61 is one unit above the surrogates, so an emoji (D83D DE00) sorts
  // before it although its UTF-8 bytes sort after.
  EXPECT_TRUE(less_utf16("\xf0\x9f\x98\x80", "\xef\xbd\xa1"));
  EXPECT_FALSE(less_utf16("\xef\xbd\xa1", "\xf0\x9f\x98\x80"));
  EXPECT_TRUE(less_utf16("a", "ab"));
  EXPECT_TRUE(less_utf16("ab", "b"));
  EXPECT_FALSE(less_utf16("b", "b"));
  EXPECT_TRUE(less_utf16("\xed\x9f\xbf", "\xf0\x9f\x98\x80"));  // U+D7FF before any pair
  EXPECT_TRUE(less_utf16("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"));
}

}  // namespace
}  // namespace zelvo::json
