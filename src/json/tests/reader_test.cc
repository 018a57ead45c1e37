// The reader's grammar faults, with the line and byte column at which reading
// stopped, and its nesting limit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/record.h"

namespace zelvo::json {

// A recursive record in array form: "[[[]]]" nests any number of levels.
struct Tree {
  // The vector holds the type that is still being defined, which std::vector permits, so one small
  // struct can nest without bound.
  std::vector<Tree> kids;
};
template <>
struct Record<Tree> {
  // Brackets alternate between a Tree and its list: in "[[[]]]" the first opens a Tree, the second
  // its kids, the third a Tree inside them. An odd depth therefore ends in an empty Tree, which
  // reads only because the member is Defaulted.
  static constexpr Field<Tree> fields[] = {field<&Tree::kids>("kids", Sort::Defaulted)};
  static constexpr RecordSpec<Tree> spec{"Tree", Strictness::Strict, fields};
};

namespace {

template <class T>
std::string fault(std::string_view text) {
  auto r = read_text<T>(text);
  return r.ok() ? "ok" : r.error().message;
}

TEST(JsonReader, GrammarFaultsArePlacedAtTheByteWhereReadingStopped) {
  using U32s = std::vector<std::uint32_t>;
  using Map = std::map<std::string, std::uint32_t>;
  // At the end of input the column counts the bytes already read on the line, so empty text gives
  // 0. A fault at a byte gives that byte's 1-based column.
  EXPECT_EQ(fault<U32s>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(fault<U32s>("  \n "), "EOF while parsing a value at line 2 column 1");
  EXPECT_EQ(fault<U32s>("[1] x"), "trailing characters at line 1 column 5");
  EXPECT_EQ(fault<U32s>("[1,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(fault<U32s>("[1\n,2"), "EOF while parsing a list at line 2 column 2");
  EXPECT_EQ(fault<U32s>("[1 2]"), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(fault<U32s>("[01]"), "invalid number at line 1 column 3");
  EXPECT_EQ(fault<U32s>("[1.]"), "invalid number at line 1 column 4");
  // A form feed is not JSON white space, so it is refused as the start of a value.
  EXPECT_EQ(fault<U32s>("\f[1]"), "expected value at line 1 column 1");
  EXPECT_EQ(fault<Map>("{1:2}"), "key must be a string at line 1 column 2");
  EXPECT_EQ(fault<Map>("{\"a\" 2}"), "expected `:` at line 1 column 6");
  EXPECT_EQ(fault<Map>("{\"a\":1,}"), "trailing comma at line 1 column 8");
  EXPECT_EQ(fault<Map>("{\"a"), "EOF while parsing a string at line 1 column 3");
  EXPECT_EQ(fault<Map>("{\"a\x01\":1}"), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4");
  EXPECT_EQ(fault<Map>("{\"\\x\":1}"), "invalid escape at line 1 column 4");
  EXPECT_EQ(fault<Map>("{\"\\udc00\":1}"), "lone leading surrogate in hex escape at line 1 column 8");
  EXPECT_EQ(fault<Map>("{\"a\":nul}"), "expected ident at line 1 column 9");
  // The fault is placed on the last digit, byte 6, not on the bracket after it: the range is
  // judged once the whole number is read.
  EXPECT_EQ(fault<U32s>("[1e400]"), "number out of range at line 1 column 6");
}

TEST(JsonReader, DecodesEscapesAndKeepsTheLaterOfTwoEqualMapKeys) {
  auto m = read_text<std::map<std::string, std::string>>(
      R"({"b":"x","a":"\u00e9\ud83d\ude00\n\/","b":"y"})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  ASSERT_EQ(m->size(), 2u);
  // The pair D83D DE00 joins into U+1F600, which takes four UTF-8 bytes.
  EXPECT_EQ(m->at("a"), "\xc3\xa9\xf0\x9f\x98\x80\n/");
  EXPECT_EQ(m->at("b"), "y");
}

TEST(JsonReader, NestsAtMost127Levels) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(fault<Tree>(nested(127)), "ok");
  EXPECT_EQ(fault<Tree>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // A million levels fail the same way, without using the native stack.
  EXPECT_EQ(fault<Tree>(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each repeat is 9 bytes and opens two levels, an object and an array. Level 128 is thus the
  // bracket that ends repeat 64, at byte 64 * 9 = 576.
  for (int i = 0; i < 500000; ++i) objects += "{\"kids\":[";
  EXPECT_EQ(fault<Tree>(objects), "recursion limit exceeded at line 1 column 576");
}

TEST(JsonReader, SkipsValuesOfAnyDepth) {
  // Skipping is not bound by the 127 levels that apply to reading records.
  std::string deep = std::string(200000, '[') + "{\"k\":[1,-2.5e3,\"s\",true,null]}" + std::string(200000, ']');
  Reader r(deep);
  ASSERT_TRUE(r.skip_value().ok());
  EXPECT_TRUE(r.finish().ok());
  Reader bad("[[1,{\"a\" 1}]]");
  auto st = bad.skip_value();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "expected `:` at line 1 column 10");
}

TEST(JsonReader, FloatTextIsTheShortestRoundTrip) {
  EXPECT_EQ(float_text(1.0), "1.0");
  EXPECT_EQ(float_text(-0.0), "-0.0");
  EXPECT_EQ(float_text(1.5), "1.5");
  EXPECT_EQ(float_text(0.001), "0.001");
  EXPECT_EQ(float_text(1e-7), "1e-7");
  // The exponent form starts here: the 16-digit whole number below is still written out, with ".0"
  // to mark it as a float.
  EXPECT_EQ(float_text(1e16), "1e16");
  EXPECT_EQ(float_text(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(float_text(18446744073709551616.0), "1.8446744073709552e19");
}

}  // namespace
}  // namespace zelvo::json
