// The characters of stored text in each of the interpreters' layouts: their
// UTF-16 order and JSON form agree with the JSON library's on the same text
// as UTF-8, whatever the layout; lone surrogates are code units.
#include "binding/core/stored_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "json/writer.h"

namespace zelvo::binding {
namespace {

// One text in every layout it fits: UTF-8, and the narrowest code units.
struct Layouts {
  std::string utf8;
  std::vector<std::uint8_t> ucs1;
  std::vector<std::uint16_t> ucs2;
  std::vector<std::uint32_t> ucs4;
  char32_t widest = 0;

  explicit Layouts(const std::u32string& cps) {
    for (char32_t c : cps) {
      utf8::append(utf8, c);
      widest = std::max(widest, c);
      ucs4.push_back(c);
      ucs2.push_back(static_cast<std::uint16_t>(c));
      ucs1.push_back(static_cast<std::uint8_t>(c));
    }
  }
  StoredText as_utf8() const {
    bool ascii = widest < 0x80;
    return {StoredText::Utf8, utf8.data(), utf8.size(), ascii, false};
  }
  // The layout CPython would choose.
  StoredText as_units() const {
    if (widest < 0x100) return {StoredText::Ucs1, ucs1.data(), ucs1.size(), widest < 0x80, false};
    if (widest < 0x10000) return {StoredText::Ucs2, ucs2.data(), ucs2.size(), false, true};
    return {StoredText::Ucs4, ucs4.data(), ucs4.size(), false, true};
  }
};

std::u32string random_text(std::mt19937& rng) {
  static const char32_t kPool[] = {U'a', U'b', U'~', 0x7F, 0xE9, 0xFF, 0x100, 0x4E2D, 0xE000,
                                   0xFFFF, 0x10000, 0x1F600, 0x10FFFF, U'"', U'\\', 0x1F};
  std::uniform_int_distribution<std::size_t> len(0, 5), pick(0, std::size(kPool) - 1);
  std::u32string out(len(rng), U'a');
  for (char32_t& c : out) c = kPool[pick(rng)];
  return out;
}

TEST(StoredText, OrderAndJsonAgreeWithTheJsonLibraryInEveryLayout) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    const Layouts a(random_text(rng)), b(random_text(rng));
    const bool want = json::less_utf16(a.utf8, b.utf8);
    for (const StoredText& x : {a.as_utf8(), a.as_units()}) {
      for (const StoredText& y : {b.as_utf8(), b.as_units()}) {
        ASSERT_EQ(less_utf16(x, y), want) << a.utf8 << " < " << b.utf8;
      }
      std::string ours, theirs;
      append_json_string(ours, x);
      json::append_string(theirs, a.utf8);
      ASSERT_EQ(ours, theirs);
    }
  }
}

TEST(StoredText, LoneSurrogatesAreCodeUnits) {
  const std::uint16_t lone[] = {0xD83D, u'a', 0xDE00};
  const std::uint16_t pair[] = {0xD83D, 0xDE00};
  const StoredText t{StoredText::Ucs2, lone, 3, false, true};
  const StoredText p{StoredText::Ucs2, pair, 2, false, true};
  std::string out;
  append_json_string(out, t);
  EXPECT_EQ(out, "\"\\ud83da\\ude00\"");
  out.clear();
  append_json_string(out, p);
  EXPECT_EQ(out, "\"\xF0\x9F\x98\x80\"");
  // By code units U+D83D sorts before U+E000 (though U+1F600 > U+E000 as a code point).
  const std::uint16_t e000[] = {0xE000};
  const StoredText e{StoredText::Ucs2, e000, 1, false, true};
  EXPECT_TRUE(less_utf16(t, e));
  EXPECT_TRUE(less_utf16(p, e));
  EXPECT_FALSE(less_utf16(e, t));
}

}  // namespace
}  // namespace zelvo::binding
