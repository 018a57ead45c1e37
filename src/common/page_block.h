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

}  // namespace zelvo
