// Text written at its end in chunks, so that a long output never exists as
// one block that grows by copies, and its reader can take it chunk by chunk,
// releasing each as it goes (a result of hundreds of megabytes is then not
// held twice while it is handed on).
//
//   ChunkedText out(1 << 20);
//   out += "abc";
//   out.append_with([&](std::string& tail) { append_escaped(tail, value); });
//   for (std::string& chunk : out.take_chunks()) consume(chunk);
//
// A chunk is closed once it holds `chunk_size` bytes or more; a text whose
// chunk size is kUnlimited stays one chunk, and `join` then moves it out.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

class ChunkedText {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  explicit ChunkedText(std::size_t chunk_size = kUnlimited, std::size_t reserve = 0)
      : chunk_size_(chunk_size == 0 ? 1 : chunk_size) {
    tail_.reserve(reserve < chunk_size_ ? reserve : chunk_size_);
  }

  ChunkedText& operator+=(std::string_view s) {
    tail_.append(s);
    roll();
    return *this;
  }
  ChunkedText& operator+=(char c) {
    tail_.push_back(c);
    roll();
    return *this;
  }
  // Appends through `write(std::string& tail)`, for writers of std::string.
  template <class Write>
  void append_with(Write&& write) {
    write(tail_);
    roll();
  }

  std::size_t size() const { return closed_size_ + tail_.size(); }
  bool empty() const { return size() == 0; }
  char back() const { return tail_.empty() ? chunks_.back().back() : tail_.back(); }
  char operator[](std::size_t pos) const {
    if (pos >= closed_size_) return tail_[pos - closed_size_];
    auto [chunk, at] = locate(pos);
    return chunks_[chunk][at];
  }
  // Inserts `n` copies of `c` before `pos`. Costs the bytes after `pos` in
  // its chunk, no more.
  void insert(std::size_t pos, std::size_t n, char c) {
    if (pos >= closed_size_) {
      tail_.insert(pos - closed_size_, n, c);
    } else {
      auto [chunk, at] = locate(pos);
      chunks_[chunk].insert(at, n, c);
      closed_size_ += n;
    }
  }

  // The chunks in order, the text empty afterwards.
  std::vector<std::string> take_chunks() && {
    if (!tail_.empty() || chunks_.empty()) chunks_.push_back(std::move(tail_));
    closed_size_ = 0;
    return std::move(chunks_);
  }
  // The whole text as one string: moved out when it is one chunk.
  std::string join() && {
    if (chunks_.empty()) return std::move(tail_);
    std::string out;
    out.reserve(size());
    for (std::string& chunk : chunks_) {
      out += chunk;
      std::string().swap(chunk);
    }
    out += tail_;
    return out;
  }

 private:
  void roll() {
    if (tail_.size() < chunk_size_) return;
    closed_size_ += tail_.size();
    chunks_.push_back(std::move(tail_));
    tail_ = std::string();
    tail_.reserve(chunk_size_ + kSlack);
  }
  // Room past a chunk's size for the append that closes it.
  static constexpr std::size_t kSlack = 4096;
  // The closed chunk holding `pos` (< closed_size_) and the offset in it,
  // searched from the end: positions asked for lie near the end.
  std::pair<std::size_t, std::size_t> locate(std::size_t pos) const {
    std::size_t start = closed_size_;
    std::size_t i = chunks_.size();
    while (i > 0) {
      --i;
      start -= chunks_[i].size();
      if (pos >= start) break;
    }
    return {i, pos - start};
  }

  std::size_t chunk_size_;
  std::vector<std::string> chunks_;  // closed chunks
  std::size_t closed_size_ = 0;      // their bytes
  std::string tail_;
};

}  // namespace zelvo
