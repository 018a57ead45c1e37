// Memory taken from the system in whole pages, for arrays that grow to
// millions of elements.
//
// A PageBlock grows in place: the system moves its pages to a larger range of
// addresses and copies nothing, so growing an array of N bytes never holds
// the old array and the new one at once (a doubling vector holds up to 3N
// while it copies). Only pages that were written count towards the resident
// set. The pages go back to the system when the block goes.
//
//   PageBlock block;
//   block.reserve(1 << 20);            // throws std::bad_alloc when refused
//   std::memcpy(block.data(), src, n);
//   block.shrink_to(n);                // drops the pages beyond n
#pragma once

#include <cstddef>
#include <utility>

namespace zelvo {

class PageBlock {
 public:
  PageBlock() = default;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  PageBlock& operator=(PageBlock&& other) noexcept {
    if (this != &other) {
      if (data_ != nullptr) release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~PageBlock() {
    if (data_ != nullptr) release();
  }

  // Room for at least `bytes`, the contents kept; the block may move.
  // Throws std::bad_alloc when the system refuses the memory.
  void reserve(std::size_t bytes);
  // Gives back the whole pages beyond the first `bytes` (the contents up to
  // `bytes` stay where they are).
  void shrink_to(std::size_t bytes);

  void* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void release();

  void* data_ = nullptr;
  std::size_t capacity_ = 0;  // whole pages
};

// Hands the whole pages inside [data, data + size) back to the system; what
// they held is lost (they read as zeros when next touched). For a large heap
// buffer whose contents were consumed, just before it is freed: the heap
// keeps the memory of a freed buffer that it did not map on its own, and the
// pages would stay resident until reused.
void release_pages(void* data, std::size_t size);

// Hands back the pages of an array behind a single forward pass that reads
// it for the last time, a step of at least `kStep` bytes at a time: a walk
// that writes a long tree out as text then holds the text and the part of
// the tree not yet written, not both whole. The pages that the array shares
// with memory before or after it stay.
//
//   ReleaseBehind behind(seq.data, seq.size);
//   for (i...) { write(seq[i]); behind.passed(&seq[i + 1]); }
class ReleaseBehind {
 public:
  static constexpr std::size_t kStep = std::size_t{64} << 10;

  template <class T>
  ReleaseBehind(T* data, std::size_t count)
      : next_(const_cast<char*>(reinterpret_cast<const char*>(data))),
        enabled_(count * sizeof(T) >= 2 * kStep) {}

  // Everything before `upto` is read for the last time.
  void passed(const void* upto) {
    if (!enabled_) return;
    char* end = const_cast<char*>(static_cast<const char*>(upto));
    if (static_cast<std::size_t>(end - next_) < kStep) return;
    release_pages(next_, static_cast<std::size_t>(end - next_));
    // The page that `upto` falls in is released by a later step (which
    // starts on its first byte, so that no page is skipped).
    next_ = page_floor(end);
  }

 private:
  static char* page_floor(char* p);

  char* next_;
  bool enabled_;
};

}  // namespace zelvo
