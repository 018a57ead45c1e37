// A monotonic arena for trees: nodes are bump-allocated in blocks and freed all
// at once. Objects with non-trivial destructors are destroyed in reverse order
// of creation when the arena goes away.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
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
//
// The blocks are kept by size, each size a stack (the most recently given
// back on top): the trees of one caller ask for a few sizes only, so a take
// finds its block in a lookup among those sizes however many blocks are kept
// (a collector that frees dead trees in batches gives back hundreds at once).
// A stack that empties keeps its room while few sizes are kept, so that
// giving back a tree's blocks allocates nothing: small allocations between
// the blocks would split the heap's free blocks, and the next tree would
// take fresh pages for its blocks instead.
class BlockCache {
 public:
  explicit BlockCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The largest kept block if it has at least `size` bytes; an empty block otherwise.
  ArenaBlock take(std::size_t size) {
    for (auto it = by_size_.end(); it != by_size_.begin();) {
      --it;
      if (it->first < size) return {};
      if (!it->second.empty()) return pop(it);
    }
    return {};
  }

  // The smallest kept block of `size` to `at_most` bytes, of those the most
  // recently given back (the likeliest still in the processor's cache); an
  // empty block when none is kept. A small tree then does not take (and hold)
  // a large block.
  ArenaBlock take_fitting(std::size_t size, std::size_t at_most) {
    for (auto it = by_size_.lower_bound(size); it != by_size_.end() && it->first <= at_most; ++it) {
      if (!it->second.empty()) return pop(it);
    }
    return {};
  }

  // Keeps `block` while the cache stays within its bound; frees it otherwise.
  void give(ArenaBlock block) {
    if (block.size > max_bytes_ - bytes_) return;
    bytes_ += block.size;
    by_size_[block.size].push_back(std::move(block));
  }

  std::size_t bytes() const { return bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  using Stacks = std::map<std::size_t, std::vector<ArenaBlock>>;
  // Empty stacks are kept while there are at most this many sizes.
  static constexpr std::size_t kKeptSizes = 16;

  // The top of the stack at `it`; a stack left empty goes when many sizes are kept.
  ArenaBlock pop(Stacks::iterator it) {
    ArenaBlock out = std::move(it->second.back());
    it->second.pop_back();
    if (it->second.empty() && by_size_.size() > kKeptSizes) by_size_.erase(it);
    bytes_ -= out.size;
    return out;
  }

  Stacks by_size_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

// Spare arena blocks shared by the trees that one caller builds call after
// call, when the trees outlive the calls and may be destroyed on any thread:
// a BlockCache behind a lock, held through a shared pointer by every arena that
// took from it, so that it outlives them all. A block is taken only when it is
// at most kMaxOversize times the size asked for: a tree reports the blocks it
// holds to the interpreter's collector, and a small tree should not hold (and
// report) a large block.
class SharedBlockCache {
 public:
  static constexpr std::size_t kMaxOversize = 2;

  explicit SharedBlockCache(std::size_t max_bytes) : cache_(max_bytes) {}
  SharedBlockCache(const SharedBlockCache&) = delete;
  SharedBlockCache& operator=(const SharedBlockCache&) = delete;

  ArenaBlock take(std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.take_fitting(size, size > SIZE_MAX / kMaxOversize ? SIZE_MAX : size * kMaxOversize);
  }
  // Keeps `block` while within the bound (freeing it, outside the lock, beyond).
  void give(ArenaBlock&& block) {
    ArenaBlock excess;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!keep(block)) excess = std::move(block);
    }
  }
  // Keeps each of `blocks` while within the bound (freeing the rest, outside
  // the lock) and empties the list.
  void give(std::vector<ArenaBlock>& blocks) {
    std::vector<ArenaBlock> excess;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (ArenaBlock& b : blocks) {
        if (!keep(b)) excess.push_back(std::move(b));
      }
    }
    blocks.clear();
  }

  std::size_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.bytes();
  }
  std::size_t max_bytes() const { return cache_.max_bytes(); }

 private:
  // Under the lock: keeps `block` (taking it) while it fits within the bound.
  bool keep(ArenaBlock& block) {
    if (block.size > cache_.max_bytes() - cache_.bytes()) return false;
    cache_.give(std::move(block));
    return true;
  }

  mutable std::mutex mutex_;
  BlockCache cache_;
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
  // Blocks as for (first_block, largest_block), taken from `shared` when it
  // keeps one that fits and given back to it when reset; the arena holds
  // `shared` alive (null: none). With `second_block`, the block after the
  // first has that size and the later ones double from it: a caller that
  // knows about how much it will place sizes the first block to hold it and
  // the rest to cover a shortfall, where doubling would leave up to half of
  // the last block unused.
  Arena(std::size_t first_block, std::size_t largest_block, std::shared_ptr<SharedBlockCache> shared,
        std::size_t second_block = 0)
      : next_block_(first_block),
        second_block_(second_block),
        largest_block_(largest_block),
        shared_(std::move(shared)) {}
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
      on_reset(obj, [](void* o) { static_cast<T*>(o)->~T(); });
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

  // Calls `fn(object)` when the arena is reset, the latest first (as `make`
  // destroys what it made): for an object in the arena that holds memory
  // outside it. The note lies in the arena, so it allocates nothing of its own.
  void on_reset(void* object, void (*fn)(void*)) {
    auto* note = static_cast<ResetNote*>(allocate(sizeof(ResetNote), alignof(ResetNote)));
    *note = {object, fn, resets_};
    resets_ = note;
  }

  // Copies `s` into the arena; the view lives as long as the arena.
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* mem = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(mem, s.data(), s.size());
    return {mem, s.size()};
  }

  void reset() {
    for (ResetNote* n = std::exchange(resets_, nullptr); n != nullptr; n = n->next) n->fn(n->obj);
    if (cache_ != nullptr) {
      for (ArenaBlock& b : blocks_) cache_->give(std::move(b));
    } else if (shared_ != nullptr && !blocks_.empty()) {
      shared_->give(blocks_);
    }
    blocks_.clear();
    cur_ = end_ = nullptr;
  }

  std::size_t bytes_reserved() const { return reserved_; }
  // The part of bytes_reserved() in blocks taken from a cache, which the
  // arena did not allocate itself.
  std::size_t bytes_reused() const { return reused_; }
  // The bytes of its blocks up to the last place handed out (with what the
  // earlier blocks left unused at their ends; a caller's first buffer is not
  // counted, as in bytes_reserved).
  std::size_t bytes_in_use() const {
    return reserved_ == 0 ? 0 : reserved_ - static_cast<std::size_t>(end_ - cur_);
  }

 private:
  struct ResetNote {
    void* obj;
    void (*fn)(void*);
    ResetNote* next;
  };

  // Out of line, so that allocate() stays small enough to inline.
  [[gnu::noinline]] void grow(std::size_t at_least) {
    std::size_t size = next_block_ > at_least ? next_block_ : at_least;
    ArenaBlock block = cache_ != nullptr    ? cache_->take(size)
                       : shared_ != nullptr ? shared_->take(size)
                                            : ArenaBlock{};
    if (block.data == nullptr) {
      block = {std::unique_ptr<char[]>(new char[size]), size};
    } else {
      reused_ += block.size;
    }
    cur_ = block.data.get();
    end_ = cur_ + block.size;
    reserved_ += block.size;
    blocks_.push_back(std::move(block));
    if (second_block_ != 0) {
      next_block_ = std::min(second_block_, largest_block_);
      second_block_ = 0;
    } else if (next_block_ < largest_block_) {
      next_block_ = std::min(2 * next_block_, largest_block_);
    }
  }

  void swap(Arena& o) noexcept {
    std::swap(blocks_, o.blocks_);
    std::swap(resets_, o.resets_);
    std::swap(cur_, o.cur_);
    std::swap(end_, o.end_);
    std::swap(next_block_, o.next_block_);
    std::swap(second_block_, o.second_block_);
    std::swap(reserved_, o.reserved_);
    std::swap(reused_, o.reused_);
    std::swap(largest_block_, o.largest_block_);
    std::swap(cache_, o.cache_);
    std::swap(shared_, o.shared_);
  }

  std::vector<ArenaBlock> blocks_;
  ResetNote* resets_ = nullptr;  // see on_reset, the latest first
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 4096;
  std::size_t second_block_ = 0;  // the size of the block after the first (0: doubling)
  std::size_t largest_block_ = std::size_t{1} << 20;
  std::size_t reserved_ = 0;
  std::size_t reused_ = 0;
  BlockCache* cache_ = nullptr;
  std::shared_ptr<SharedBlockCache> shared_;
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
