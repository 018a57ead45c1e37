// Rows packed flat: the fields keep each text's byte length, the numbers and
// the pair lists in row order, and the character form counts code points so
// that texts can be cut from one str.
#include "binding/core/row_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelvo::binding {
namespace {

struct Range {
  std::uint32_t start, end;
};

TEST(RowPack, TextsNumbersAndPairsInRowOrder) {
  RowPack pack(2, 1, true);
  pack.text("a");
  pack.text("\xC3\xA9t\xC3\xA9");  // "été": 5 bytes, 3 code points
  pack.number(7);
  pack.pairs(std::vector<Range>{{1, 2}, {3, 9}});
  pack.text("\xF0\x9F\x99\x82");  // one supplementary character, 4 bytes
  pack.text("");
  pack.number(0);
  pack.pairs(std::vector<Range>{});

  EXPECT_EQ(pack.rows(), 2u);
  EXPECT_EQ(pack.width(), 4u);
  EXPECT_EQ(pack.all_text(), "a\xC3\xA9t\xC3\xA9\xF0\x9F\x99\x82");
  EXPECT_EQ(pack.fields(), (std::vector<std::uint32_t>{1, 5, 7, 2, 1, 2, 3, 9, 4, 0, 0, 0}));
  EXPECT_EQ(pack.fields_in_chars(), (std::vector<std::uint32_t>{1, 3, 7, 2, 1, 2, 3, 9, 1, 0, 0, 0}));
}

TEST(RowPack, RowsCountedByTheirFirstText) {
  struct Case {
    std::size_t texts, rows_filled;
  };
  for (Case c : {Case{1, 0}, Case{1, 3}, Case{3, 1}, Case{3, 4}}) {
    RowPack pack(c.texts, 0, false);
    for (std::size_t r = 0; r < c.rows_filled; ++r)
      for (std::size_t j = 0; j < c.texts; ++j) pack.text("x\xE2\x82\xAC");  // "x€"
    EXPECT_EQ(pack.rows(), c.rows_filled) << c.texts;
    EXPECT_EQ(pack.fields(), std::vector<std::uint32_t>(c.texts * c.rows_filled, 4)) << c.texts;
    EXPECT_EQ(pack.fields_in_chars(), std::vector<std::uint32_t>(c.texts * c.rows_filled, 2)) << c.texts;
  }
}

}  // namespace
}  // namespace zelvo::binding
