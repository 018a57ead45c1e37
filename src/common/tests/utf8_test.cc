#include "common/utf8.h"
#include "common/unicode.h"

#include <gtest/gtest.h>

namespace zelvo::utf8 {
namespace {

TEST(Utf8, BoundariesAndCounts) {
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, 😀
  EXPECT_TRUE(is_boundary(s, 0));
  EXPECT_TRUE(is_boundary(s, 1));
  EXPECT_FALSE(is_boundary(s, 2));
  EXPECT_TRUE(is_boundary(s, 3));
  EXPECT_FALSE(is_boundary(s, 5));
  EXPECT_TRUE(is_boundary(s, s.size()));
  EXPECT_FALSE(is_boundary(s, s.size() + 1));
  EXPECT_EQ(count_chars(s), 3u);
}

TEST(Utf8, Validity) {
  struct Case { std::string text; bool valid; } cases[] = {
      {"", true},
      {"plain ascii text that is long enough for the fast path", true},
      {"\xC3\xA9", true},
      {"\xC3", false},             // truncated
      {"\xC0\xAF", false},         // overlong
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xF0\x9F\x98\x80", true},
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, FirstInvalidOffset) {
  EXPECT_EQ(first_invalid("abc"), 3u);
  EXPECT_EQ(first_invalid("abcdefghij\xC3"), 10u);  // truncated after the ASCII fast path
  EXPECT_EQ(first_invalid("a\xC3\xA9" "b\xED\xA0\x80"), 4u);
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append(s, c);
    std::size_t i = 0;
    EXPECT_EQ(decode(s, i), c);
    EXPECT_EQ(i, s.size());
    std::size_t j = s.size();
    EXPECT_EQ(decode_before(s, j), c);
    EXPECT_EQ(j, 0u);
  }
}

TEST(Utf8, LineColumnsCountCharactersAndIgnoreLoneCarriageReturn) {
  std::string text = "ab\r\ncd\ré\nx";
  // offsets: a0 b1 \r2 \n3 c4 d5 \r6 é7-8 \n9 x10
  struct Case { std::size_t offset; LineCol want; } cases[] = {
      {0, {1, 1}}, {2, {1, 3}}, {4, {2, 1}}, {6, {2, 3}}, {7, {2, 4}},
      {9, {2, 5}}, {10, {3, 1}}, {11, {3, 2}}, {99, {3, 2}},
  };
  LineIndex index(text);
  LineCursor cursor(text);
  for (const auto& c : cases) {
    EXPECT_EQ(line_col_at(text, c.offset), c.want) << c.offset;
    EXPECT_EQ(index.line_col(c.offset), c.want) << c.offset;
    EXPECT_EQ(cursor.line_col(c.offset), c.want) << c.offset;
  }
  // Going back starts over.
  EXPECT_EQ(cursor.line_col(5), (LineCol{2, 2}));
  EXPECT_EQ(index.line_count(), 3u);
  EXPECT_EQ(index.line_start(2), 4u);
}

TEST(Utf8, LineIndexAgreesWithLinearScanAcrossLongLines) {
  // Lines longer than the index's character-count blocks, with multi-byte
  // characters straddling block edges and a text length that is a block multiple.
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i % 7 == 0) ? "\xC3\xA9" : (i % 50 == 49 ? "\n" : "x");
  text.resize(512);
  // Lines of ASCII only (short and longer than a block) among lines that are not.
  std::string mixed = "plain\n\xC3\xA9\xC3\xA9 two\n" + std::string(300, 'a') + "\nx\xC3\xA9" +
                      std::string(300, 'b') + "\n\nend";
  for (std::string_view t : {std::string_view(text), std::string_view(text).substr(0, 300),
                             std::string_view(mixed)}) {
    LineIndex index(t);
    for (std::size_t offset = 0; offset <= t.size(); ++offset) {
      ASSERT_EQ(index.line_col(offset), line_col_at(t, offset)) << offset;
    }
    // Lookups out of order (the index remembers the last line as a hint).
    for (std::size_t offset = t.size() + 1; offset-- > 0;) {
      ASSERT_EQ(index.line_col(offset), line_col_at(t, offset)) << offset;
    }
    for (std::size_t offset = 0; offset <= t.size(); offset += 97) {
      ASSERT_EQ(index.line_col(t.size() - offset), line_col_at(t, t.size() - offset)) << offset;
      ASSERT_EQ(index.line_col(offset), line_col_at(t, offset)) << offset;
    }
  }
}

TEST(Unicode, NfkcAndIdentifierProperties) {
  EXPECT_EQ(unicode::nfkc("x"), "x");
  EXPECT_EQ(unicode::nfkc("\xEF\xBD\x98"), "x");  // FULLWIDTH LATIN SMALL LETTER X
  EXPECT_TRUE(unicode::is_xid_start(U'\u00e9'));
  EXPECT_FALSE(unicode::is_xid_start(U'1'));
  EXPECT_TRUE(unicode::is_xid_continue(U'1'));
  EXPECT_FALSE(unicode::is_xid_continue(U'-'));
  EXPECT_EQ(unicode::char_from_name("LATIN SMALL LETTER A"), U'a');
  EXPECT_EQ(unicode::char_from_name("no such character"), std::nullopt);
}

TEST(Unicode, GraphemeExtendAndGeneralCategory) {
  using unicode::GeneralCategory;
  EXPECT_TRUE(unicode::is_grapheme_extend(U'\u0301'));   // combining acute accent
  EXPECT_TRUE(unicode::is_grapheme_extend(U'\ufe0f'));   // variation selector 16
  EXPECT_FALSE(unicode::is_grapheme_extend(U'a'));
  struct Case { char32_t c; GeneralCategory want; } cases[] = {
      {U'A', GeneralCategory::Lu},      {U'\u00e9', GeneralCategory::Ll},
      {U'7', GeneralCategory::Nd},      {U' ', GeneralCategory::Zs},
      {U'\u00a0', GeneralCategory::Zs}, {U'\u2028', GeneralCategory::Zl},
      {U'\u2029', GeneralCategory::Zp}, {U'\u007f', GeneralCategory::Cc},
      {U'\u200b', GeneralCategory::Cf}, {0xD800, GeneralCategory::Cs},
      {U'\ue000', GeneralCategory::Co}, {0x0378, GeneralCategory::Cn},
      {U'\u0301', GeneralCategory::Mn}, {U'$', GeneralCategory::Sc},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode::general_category(c.c), c.want) << int(c.c);
}

}  // namespace
}  // namespace zelvo::utf8
