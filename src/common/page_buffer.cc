#include "common/page_buffer.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace zelvo {

namespace {

constexpr std::size_t kMinCapacity = 256;

}  // namespace

void PageBuffer::grow_to(std::size_t bytes) {
  if (bytes < size_) throw std::bad_alloc();  // size_ + n overflowed
  std::size_t want = bytes;
  if (capacity_ <= std::numeric_limits<std::size_t>::max() / 3 && want < capacity_ + capacity_ / 2) {
    want = capacity_ + capacity_ / 2;
  }
  if (want < kMinCapacity) want = kMinCapacity;
  if (want < map_threshold_) {
    void* p = std::realloc(data_, want);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = want;
    return;
  }
  const bool on_heap = !mapped();
  // Mapped pages grow in place or move by their table entries, not their bytes.
  pages_.reserve(want);
  char* pages = static_cast<char*>(pages_.data());
  if (on_heap && data_ != nullptr) {
    std::memcpy(pages, data_, size_);  // less than the threshold
    std::free(data_);
  }
  data_ = pages;
  capacity_ = pages_.capacity();
}

void PageBuffer::truncate(std::size_t size) {
  if (size >= size_) return;
  size_ = size;
  if (size == 0) {
    release();
    return;
  }
  // A heap block is kept whole: cutting it would hand the heap's pages back
  // and have the next buffer fault them in again.
  if (!mapped()) return;
  pages_.shrink_to(size);
  capacity_ = pages_.capacity();
}

void PageBuffer::release() {
  if (mapped()) {
    pages_ = PageBlock();
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace zelvo
