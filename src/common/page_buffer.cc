#include "common/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace zelvo {

namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// `bytes` rounded up to whole pages; 0 when that overflows.
std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  if (bytes > std::numeric_limits<std::size_t>::max() - (page - 1)) return 0;
  return (bytes + page - 1) & ~(page - 1);
}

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
  const std::size_t capacity = whole_pages(want);
  if (capacity == 0) throw std::bad_alloc();
  void* p;
  if (mapped_) {
    // The kernel moves the pages' table entries, not their bytes.
    p = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  } else {
    p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (!mapped_ && data_ != nullptr) {
    std::memcpy(p, data_, size_);  // less than the threshold
    std::free(data_);
  }
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  mapped_ = true;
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
  if (!mapped_) return;
  const std::size_t keep = whole_pages(size);
  if (keep < capacity_) {
    munmap(data_ + keep, capacity_ - keep);
    capacity_ = keep;
  }
}

void PageBuffer::release() {
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

}  // namespace zelvo
