#include "common/utf8.h"
#include "common/ascii.h"
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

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

TEST(Utf8, CountsEveryByteMix) {
  // The count goes a word at a time: every byte value at every place of a
  // word, and every length around a word, must give the byte-by-byte count
  // (lead and ASCII bytes, not continuation bytes).
  std::string text;
  for (int b = 0; b < 256; ++b) {
    text.push_back(static_cast<char>(b));
    text += "ab\xC3\xA9\xE2\x82\xAC";
  }
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 100, 1000}) {
      std::string_view v = std::string_view(text).substr(start, len);
      std::size_t expected = 0;
      for (unsigned char c : v) expected += (c & 0xC0) != 0x80;
      EXPECT_EQ(count_chars(v), expected) << start << " " << len;
    }
  }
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
  // A stray byte at every offset of a text longer than the wide ASCII steps,
  // after a valid character at every earlier offset: the first is found.
  for (std::size_t bad = 0; bad < 80; ++bad) {
    for (std::size_t wide = 0; wide + 2 <= bad; wide += 13) {
      std::string text(80, 'a');
      text.replace(wide, 2, "\xC3\xA9");
      text[bad] = '\xFF';
      EXPECT_EQ(first_invalid(text), bad) << wide;
    }
    std::string text(80, 'a');
    text[bad] = '\x80';
    EXPECT_EQ(first_invalid(text), bad);
  }
  EXPECT_EQ(first_invalid(std::string(80, 'a')), 80u);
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

// Every byte that does not start a well-formed sequence decodes as U+FFFD and
// takes one byte, forward and backward; well-formed sequences at the edges of
// each range decode to their values.
TEST(Utf8, DecodeRefusesIllFormedSequences) {
  constexpr char32_t R = 0xFFFD;
  struct Case {
    std::string text;
    std::vector<char32_t> forward;   // what decode yields from the start
    std::vector<char32_t> backward;  // what decode_before yields from the end
  } cases[] = {
      {std::string("\0", 1), {0}, {0}},
      {"\x7F", {0x7F}, {0x7F}},
      {"\xC2\x80", {0x80}, {0x80}},
      {"\xDF\xBF", {0x7FF}, {0x7FF}},
      {"\xE0\xA0\x80", {0x800}, {0x800}},
      {"\xED\x9F\xBF", {0xD7FF}, {0xD7FF}},
      {"\xEE\x80\x80", {0xE000}, {0xE000}},
      {"\xEF\xBF\xBF", {0xFFFF}, {0xFFFF}},
      {"\xF0\x90\x80\x80", {0x10000}, {0x10000}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}, {0x10FFFF}},
      // Overlong forms.
      {"\xC0\x80", {R, R}, {R, R}},
      {"\xC1\xBF", {R, R}, {R, R}},
      {"\xE0\x80\x80", {R, R, R}, {R, R, R}},
      {"\xE0\x9F\xBF", {R, R, R}, {R, R, R}},
      {"\xF0\x80\x80\x80", {R, R, R, R}, {R, R, R, R}},
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}, {R, R, R, R}},
      // Surrogates.
      {"\xED\xA0\x80", {R, R, R}, {R, R, R}},
      {"\xED\xBF\xBF", {R, R, R}, {R, R, R}},
      // Above U+10FFFF and leads that never start a sequence.
      {"\xF4\x90\x80\x80", {R, R, R, R}, {R, R, R, R}},
      {"\xF5\x80\x80\x80", {R, R, R, R}, {R, R, R, R}},
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}, {R, R, R, R, R}},
      {"\xFF\xFE", {R, R}, {R, R}},
      // Stray continuation bytes and sequences cut off by the end of the text.
      {"\x80", {R}, {R}},
      {"a\xBF\xBF\xBF\xBF\xBF", {'a', R, R, R, R, R}, {R, R, R, R, R, 'a'}},
      {"\xC3", {R}, {R}},
      {"\xE2\x82", {R, R}, {R, R}},
      {"\xF0\x9F\x98", {R, R, R}, {R, R, R}},
      {"a\xF0\x9F\x98", {'a', R, R, R}, {R, R, R, 'a'}},
      // A cut-off sequence before a whole one, and one after a whole one.
      {"\xE2\x82\xC3\xA9", {R, R, 0xE9}, {0xE9, R, R}},
      {"\xC3\xA9\xA9", {0xE9, R}, {R, 0xE9}},
      {"\xE0\xA0\x80\x80", {0x800, R}, {R, 0x800}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) {
      std::size_t before = i;
      got.push_back(decode(c.text, i));
      ASSERT_GT(i, before);
      ASSERT_LE(i, c.text.size());
    }
    EXPECT_EQ(got, c.forward) << testing::PrintToString(c.text);
    got.clear();
    for (std::size_t i = c.text.size(); i > 0;) {
      std::size_t before = i;
      got.push_back(decode_before(c.text, i));
      ASSERT_LT(i, before);
    }
    EXPECT_EQ(got, c.backward) << testing::PrintToString(c.text);
    // Whatever decodes to a character other than U+FFFD is valid text.
    bool replaced = std::find(c.forward.begin(), c.forward.end(), R) != c.forward.end();
    EXPECT_EQ(is_valid(c.text), !replaced) << testing::PrintToString(c.text);
  }
  // Outside the text: U+FFFD, and the index stays.
  std::string s = "ab";
  for (std::size_t at : {std::size_t{2}, std::size_t{3}}) {
    std::size_t i = at;
    EXPECT_EQ(decode(s, i), R);
    EXPECT_EQ(i, at);
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{3}}) {
    std::size_t i = at;
    EXPECT_EQ(decode_before(s, i), R);
    EXPECT_EQ(i, at);
  }
  std::string_view empty;
  std::size_t zero = 0;
  EXPECT_EQ(decode(empty, zero), R);
  EXPECT_EQ(decode_before(empty, zero), R);
}

// The generalised form lets lone surrogates through and nothing else.
TEST(Utf8, DecodeGeneralizedTakesSurrogates) {
  std::string s = "\xED\xA0\x80\xED\xBF\xBF\xC0\x80\xED\x9F\xBF\xED\xA0";
  std::vector<char32_t> got;
  for (std::size_t i = 0; i < s.size();) got.push_back(decode_generalized(s, i));
  EXPECT_EQ(got, (std::vector<char32_t>{0xD800, 0xDFFF, 0xFFFD, 0xFFFD, 0xD7FF, 0xFFFD, 0xFFFD}));
  std::string lone;
  append(lone, 0xDC80);
  std::size_t i = 0;
  EXPECT_EQ(decode_generalized(lone, i), 0xDC80u);
  EXPECT_EQ(i, 3u);
}

// Decoding agrees with is_valid on every two-byte and every three-byte text
// that starts with a multi-byte lead.
TEST(Utf8, DecodeAgreesWithValidityExhaustively) {
  for (unsigned a = 0x80; a < 0x100; ++a) {
    for (unsigned b = 0; b < 0x100; ++b) {
      for (unsigned c : {0x00u, 0x80u, 0x8Fu, 0x90u, 0xBFu, 0xC0u}) {
        std::string t{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
          std::string_view v(t.data(), len);
          std::size_t i = 0;
          char32_t first = decode(v, i);
          bool whole = i == len && first != 0xFFFD;
          EXPECT_EQ(whole, is_valid(v) && count_chars(v) == 1) << a << " " << b << " " << c;
          if (whole) {
            std::string back;
            append(back, first);
            EXPECT_EQ(back, v);
          }
        }
      }
    }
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
  LineIndex::Cursor index_cursor(index);
  for (const auto& c : cases) {
    EXPECT_EQ(line_col_at(text, c.offset), c.want) << c.offset;
    EXPECT_EQ(index.line_col(c.offset), c.want) << c.offset;
    EXPECT_EQ(cursor.line_col(c.offset), c.want) << c.offset;
    EXPECT_EQ(index_cursor.line_col(c.offset), c.want) << c.offset;
  }
  // Going back starts over.
  EXPECT_EQ(cursor.line_col(5), (LineCol{2, 2}));
  EXPECT_EQ(index_cursor.line_col(5), (LineCol{2, 2}));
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
                             std::string_view(mixed), std::string_view("ascii\r\nonly\n\n")}) {
    // The index and a cursor over it (which keeps the bounds of its line),
    // and the copy of an index whose tables lay in room of the caller's,
    // which reads on after the room is gone.
    LineIndex index(t);
    LineIndex::Cursor cursor(index);
    const LineIndex::Shape shape = LineIndex::shape_of(t);
    ASSERT_EQ(shape.bytes(t.size()), index.table_bytes());
    std::vector<std::size_t> room(shape.bytes(t.size()) / sizeof(std::size_t));
    auto placed = std::make_unique<LineIndex>(t, shape, room.data());
    ASSERT_EQ(placed->line_col(t.size()), line_col_at(t, t.size()));
    const LineIndex copy(*placed);
    placed.reset();
    room.assign(room.size(), ~std::size_t{0});
    auto check = [&](std::size_t offset) {
      ASSERT_EQ(index.line_col(offset), line_col_at(t, offset)) << offset;
      ASSERT_EQ(cursor.line_col(offset), line_col_at(t, offset)) << offset;
      ASSERT_EQ(copy.line_col(offset), line_col_at(t, offset)) << offset;
    };
    for (std::size_t offset = 0; offset <= t.size() + 1; ++offset) check(offset);
    // Lookups out of order (the index remembers the last line as a hint).
    for (std::size_t offset = t.size() + 1; offset-- > 0;) check(offset);
    for (std::size_t offset = 0; offset <= t.size(); offset += 97) {
      check(t.size() - offset);
      check(offset);
    }
  }
}

TEST(Utf8, LineIndexFindsBreaksAndWideCharactersAtEveryByteOfAChunk) {
  // The index reads its text sixteen bytes at a time and the rest byte by
  // byte: a line break and a character above ASCII at each offset of the
  // first chunks and of the tail, and high bytes that continue nothing (a
  // character per byte, as line_col_at counts them), against the linear scan.
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < 40; ++at) {
    std::string t(37, 'x');
    t[at % 37] = '\n';
    texts.push_back(t);
    std::string wide = t;
    wide.replace((at * 7) % 36, 1, "\xC3\xA9");
    texts.push_back(wide);
    std::string lone = t;
    lone[(at * 5) % 37] = '\xC3';
    texts.push_back(lone);
  }
  texts.push_back(std::string(32, '\n'));
  texts.push_back("");
  for (const std::string& t : texts) {
    LineIndex index(t);
    LineIndex::Cursor cursor(index);
    for (std::size_t offset = 0; offset <= t.size() + 1; ++offset) {
      ASSERT_EQ(index.line_col(offset), line_col_at(t, offset)) << offset << " in " << t;
      ASSERT_EQ(cursor.line_col(offset), line_col_at(t, offset)) << offset << " in " << t;
    }
  }
}

TEST(Ascii, ShortWordsAreEqualExactlyWhenTheirStringsAre) {
  // Checked against plain string comparison over every pair, folded and not.
  const std::string_view names[] = {"", "a", "A", "z-if", "z-IF", "Z-if", std::string_view("z-if\0", 5),
                                    "z-fill", "z-fil", "abcdefg", "ABCDEFG", "\xc3\xa9",
                                    "\xc3\x89", "br", "bR", "b"};
  for (bool fold : {false, true}) {
    for (std::string_view a : names) {
      for (std::string_view b : names) {
        const bool same = fold ? ascii::iequals(a, b) : a == b;
        EXPECT_EQ(ascii::short_word(a, fold) == ascii::short_word(b, fold), same)
            << a << " / " << b << " fold " << fold;
      }
    }
  }
  EXPECT_EQ(ascii::short_word("abcdefgh"), 0u);  // longer than 7 bytes: no word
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

namespace zelvo::ascii {
namespace {

// The word-at-a-time scan against a byte-by-byte one: a byte above 0x7F at
// every position of texts of every length across the 32- and 8-byte steps,
// starting at every alignment.
TEST(Ascii, AllAsciiFindsAHighByteAnywhere) {
  const std::string plain(80, 'a');
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n + offset <= plain.size(); ++n) {
      EXPECT_TRUE(is_all_ascii(std::string_view(plain).substr(offset, n)));
      for (std::size_t at = 0; at < n; ++at) {
        for (const char high : {'\x80', '\xFF', '\xC3'}) {
          std::string s = plain;
          s[offset + at] = high;
          EXPECT_FALSE(is_all_ascii(std::string_view(s).substr(offset, n))) << offset << " " << n << " " << at;
        }
      }
    }
  }
  EXPECT_TRUE(is_all_ascii(std::string_view("\x7F\x00 ~", 4)));
}

}  // namespace
}  // namespace zelvo::ascii
