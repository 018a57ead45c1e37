/*
 * Puts a ChunkedText and a plain string through the same fifty rounds of appends and inserts for
 * each chunk size, comparing size and last characters every round. The finished text is then read
 * out twice, joined from a copy and as separate chunks from the original.
 */
#include "common/chunked_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

// The chunked text must read, insert and join as one std::string written the
// same way would.
TEST(ChunkedText, BehavesAsOneString) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, ChunkedText::kUnlimited}) {
    ChunkedText text(chunk);
    std::string model;
    for (int i = 0; i < 50; ++i) {
      std::string piece = std::to_string(i * 37) + (i % 3 ? "," : "");
      text += piece;
      model += piece;
      text += 'x';
      model += 'x';
      text.append_with([&](std::string& tail) { tail += "{}"; });
      model += "{}";
      // Inserts at recent places, also behind closed chunks.
      const std::size_t at = model.size() - (static_cast<std::size_t>(i) % 6);
      // The place is 0 to 5 characters before the end: i = 6 inserts at the very end, i = 5 five
      // back.
      text.insert(at, 1, ' ');
      model.insert(at, 1, ' ');
      ASSERT_EQ(text.size(), model.size());
      ASSERT_EQ(text.back(), model.back());
      // The guard keeps the unsigned subtraction from wrapping: after round 0 the model holds 5
      // characters.
      for (std::size_t k = model.size() > 10 ? model.size() - 10 : 0; k < model.size(); ++k) {
        ASSERT_EQ(text[k], model[k]) << chunk << " at " << k;
      }
    }
    ChunkedText copy = text;
    EXPECT_EQ(std::move(copy).join(), model) << chunk;
    std::string joined;
    std::size_t pieces = 0;
    for (const std::string& c : std::move(text).take_chunks()) {
      joined += c;
      ++pieces;
      if (chunk != ChunkedText::kUnlimited) {
        // The longest piece appended is 5 characters, as in "1813,", within the slack of 8.
        EXPECT_LE(c.size(), chunk + 8);
      }
    }
    EXPECT_EQ(joined, model);
    if (chunk == ChunkedText::kUnlimited) {
      EXPECT_EQ(pieces, 1u);
    }
  }
  EXPECT_EQ(ChunkedText().join(), "");
  EXPECT_EQ(ChunkedText(4).take_chunks().size(), 1u);  // one empty chunk
}

}  // namespace
}  // namespace zelvo
