// Memory for large tables that are read at random places, such as hash tables
// of a million entries: blocks of 4 MiB and more are mapped on their own,
// aligned to 2 MiB and marked for transparent huge pages, so that a random
// probe costs one cache miss rather than a cache miss and a page-table walk.
// Smaller blocks come from the ordinary heap. Where the system has no huge
// pages the marking is ignored and the block is ordinary memory.
#pragma once

#include <cstddef>
#include <new>

namespace zelvo {

namespace huge_pages {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kThreshold = std::size_t{4} << 20;

// A block of `bytes` (at least kThreshold), 2 MiB aligned; nullptr when the
// system refuses the mapping.
void* map(std::size_t bytes);
void unmap(void* p, std::size_t bytes);

}  // namespace huge_pages

// A standard allocator over the blocks above.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= huge_pages::kThreshold) {
      if (void* p = huge_pages::map(bytes)) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= huge_pages::kThreshold)
      huge_pages::unmap(p, bytes);
    else
      ::operator delete(p, std::align_val_t{alignof(T)});
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace zelvo
