/*
 * Grows, trims and frees an anonymous mapping in whole pages; capacity_ holds the mapped length
 * that the next mremap or munmap needs. release_pages instead drops page contents while the
 * addresses stay mapped.
 */
#include "common/page_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace zelvo {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void PageBlock::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // Keeps the addition in round_up from wrapping to a tiny size.
  if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
  const std::size_t size = round_up(bytes);
  void* p;
  if (data_ == nullptr) {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    p = mremap(data_, capacity_, size, MREMAP_MAYMOVE);
  }
  // On failure the old mapping and both fields are unchanged.
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = p;
  capacity_ = size;
}

void PageBlock::shrink_to(std::size_t bytes) {
  const std::size_t keep = round_up(bytes);
  if (keep >= capacity_) return;
  if (keep == 0) {
    release();
    return;
  }
  munmap(static_cast<char*>(data_) + keep, capacity_ - keep);
  capacity_ = keep;
}

void PageBlock::release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

void release_pages(void* data, std::size_t size) {
  const std::size_t page = page_size();
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down, so pages shared with neighbours stay: with
  // 4096-byte pages, 5000 to 13000 releases only 8192 to 12288.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + size) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

char* ReleaseBehind::page_floor(char* p) {
  const std::size_t page = page_size();
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
}

}  // namespace zelvo
