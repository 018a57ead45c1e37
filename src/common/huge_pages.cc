#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zelvo::huge_pages {

namespace {

std::size_t round_up(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* map(std::size_t bytes) {
  const std::size_t size = round_up(bytes);
  // Mapped one huge page larger, then trimmed to a 2 MiB aligned block.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);  // advice only: refused, the block stays usable
  return block;
}

void unmap(void* p, std::size_t bytes) { munmap(p, round_up(bytes)); }

}  // namespace zelvo::huge_pages
