// A monotonic arena for trees: nodes are bump-allocated in blocks and freed all
// at once. Objects with non-trivial destructors are destroyed in reverse order
// of creation when the arena goes away.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelvo {

// One block of arena memory and its size.
struct ArenaBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Spare arena blocks kept from one tree to the next. A caller that builds
// tree after tree (an analysis per call) would otherwise free its blocks
// after each, and the allocator would hand the larger ones back to the
// system, to be faulted in page by page by the next tree. Holds at most
// `max_bytes`; a block given beyond that is freed. Not thread-safe: one
// arena at a time takes from it and gives back to it.
class BlockCache {
 public:
  explicit BlockCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The largest kept block if it has at least `size` bytes; an empty block otherwise.
  ArenaBlock take(std::size_t size) {
    if (blocks_.empty()) return {};
    auto largest = std::max_element(blocks_.begin(), blocks_.end(),
                                    [](const ArenaBlock& a, const ArenaBlock& b) { return a.size < b.size; });
    if (largest->size < size) return {};
    std::iter_swap(largest, blocks_.end() - 1);
    ArenaBlock out = std::move(blocks_.back());
    blocks_.pop_back();
    bytes_ -= out.size;
    return out;
  }

  // Keeps `block` while the cache stays within its bound; frees it otherwise.
  void give(ArenaBlock block) {
    if (block.size > max_bytes_ - bytes_) return;
    bytes_ += block.size;
    blocks_.push_back(std::move(block));
  }

  std::size_t bytes() const { return bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  std::vector<ArenaBlock> blocks_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

class Arena {
 public:
  explicit Arena(std::size_t first_block = 4096) : next_block_(first_block) {}
  // Blocks from `first_block` bytes on, doubling up to `largest_block`: a
  // bound below the allocator's threshold for mapping blocks of their own
  // keeps the blocks in the heap, where the next tree reuses them.
  Arena(std::size_t first_block, std::size_t largest_block)
      : next_block_(first_block), largest_block_(largest_block) {}
  // Starts with `size` bytes at `first`, memory that the caller owns and
  // keeps alive for as long as the arena (a buffer on its stack, for a small
  // tree); later blocks are allocated from `next_block` bytes on.
  Arena(void* first, std::size_t size, std::size_t next_block = 4096)
      : cur_(static_cast<char*>(first)), end_(static_cast<char*>(first) + size), next_block_(next_block) {}
  // Takes its blocks from `cache` while it has any large enough and gives
  // them back when reset; `cache` must outlive the arena.
  explicit Arena(BlockCache& cache, std::size_t first_block = 4096)
      : next_block_(first_block), cache_(&cache) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept { swap(other); }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      Arena tmp(std::move(other));
      swap(tmp);
    }
    return *this;
  }
  ~Arena() { reset(); }

  void* allocate(std::size_t size, std::size_t align) {
    std::size_t p = (reinterpret_cast<std::size_t>(cur_) + align - 1) & ~(align - 1);
    if (cur_ == nullptr || p + size > reinterpret_cast<std::size_t>(end_)) [[unlikely]] {
      grow(size + align);
      p = (reinterpret_cast<std::size_t>(cur_) + align - 1) & ~(align - 1);
    }
    cur_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  template <class T, class... Args>
  T* make(Args&&... args) {
    void* mem = allocate(sizeof(T), alignof(T));
    T* obj = new (mem) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({obj, [](void* o) { static_cast<T*>(o)->~T(); }});
    }
    return obj;
  }

  template <class T>
  T* make_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    void* mem = allocate(sizeof(T) * n, alignof(T));
    return new (mem) T[n]();
  }

  // Copies `s` into the arena; the view lives as long as the arena.
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* mem = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(mem, s.data(), s.size());
    return {mem, s.size()};
  }

  void reset() {
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->obj);
    dtors_.clear();
    if (cache_ != nullptr) {
      for (ArenaBlock& b : blocks_) cache_->give(std::move(b));
    }
    blocks_.clear();
    cur_ = end_ = nullptr;
  }

  std::size_t bytes_reserved() const { return reserved_; }

 private:
  struct Dtor {
    void* obj;
    void (*fn)(void*);
  };

  // Out of line, so that allocate() stays small enough to inline.
  [[gnu::noinline]] void grow(std::size_t at_least) {
    std::size_t size = next_block_ > at_least ? next_block_ : at_least;
    ArenaBlock block = cache_ != nullptr ? cache_->take(size) : ArenaBlock{};
    if (block.data == nullptr) block = {std::unique_ptr<char[]>(new char[size]), size};
    cur_ = block.data.get();
    end_ = cur_ + block.size;
    reserved_ += block.size;
    blocks_.push_back(std::move(block));
    if (next_block_ < largest_block_) next_block_ = std::min(2 * next_block_, largest_block_);
  }

  void swap(Arena& o) noexcept {
    std::swap(blocks_, o.blocks_);
    std::swap(dtors_, o.dtors_);
    std::swap(cur_, o.cur_);
    std::swap(end_, o.end_);
    std::swap(next_block_, o.next_block_);
    std::swap(reserved_, o.reserved_);
    std::swap(largest_block_, o.largest_block_);
    std::swap(cache_, o.cache_);
  }

  std::vector<ArenaBlock> blocks_;
  std::vector<Dtor> dtors_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 4096;
  std::size_t largest_block_ = std::size_t{1} << 20;
  std::size_t reserved_ = 0;
  BlockCache* cache_ = nullptr;
};

// An array in arena memory: a view of `size` elements whose storage the arena
// owns. Elements may be replaced in place; the array itself never grows.
template <class T>
struct ArenaSeq {
  T* data = nullptr;
  std::uint32_t size = 0;

  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](std::size_t i) const {
    assert(i < size);
    return data[i];
  }
  bool empty() const { return size == 0; }
};

}  // namespace zelvo
