// A list of tokens whose storage its copies share.
//
// The used variables of a node are those of its body and attributes, and those
// of its body are those of the elements below: as plain lists, each level
// would copy the level below and a deep tree would cost the square of its
// depth. A TokenList is a run of a shared store of tokens, so that lists made
// of other lists can view the same tokens (the parser lays them out so that a
// body, its node and the template above usually share one run of one store;
// see template_parser/token_store.h).
//
// To its readers it is a sequence of tokens like a vector (iteration, size,
// indexing). Its value is its tokens: copying shares them, comparing compares
// them, and changing a list (`push_back`, assignment) never changes another.
//
// A parsed tree's store lies in the tree's arena (see ArenaItems), and its
// lists count no holders. A copy of such a list may outlive the arena (a
// copied tree does not share it), so it shares a copy of the store on the
// heap instead, made once for all the copies of the tree's lists. The lists
// of one tree share the arena's store through `view()` and the constructor
// from a store.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvo::ast {

struct Token;

template <class T>
class SharedStore;

// The items of a store that lies in an arena, at their final size (until
// then its builder points `data` at a room of its own that grows): in the
// arena, or in a heap block of their own that the arena holds (many items
// would leave much of an arena block unused). The arena calls `release` when
// it goes, which destroys the items and lets go of their heap block and of
// the heap copy that copies of its lists share. Filled on one thread; read
// and copied from any once filled.
template <class T>
struct ArenaItems {
  T* data = nullptr;
  std::size_t size = 0;
  // Whether an item holds memory of its own, which `release` frees (else it
  // reads no item: a dead tree's items are cold).
  bool destroy_items = true;
  bool on_heap = false;  // `data` is a heap block of `size` items
  // The heap copy's block (see SharedStore::for_copy), null until made.
  std::atomic<void*> copy{nullptr};

  static void release(void* self);
};

// A vector of items that lists share, with the count of its holders: one
// pointer, where a shared_ptr takes two (the lists of a tree are many and
// small, so the pointer's size is the list's). The count is atomic, since the
// copies of a tree may be dropped by different threads. Or the items of an
// arena (ArenaItems), whose holders are not counted: the low bit of the
// pointer tells which.
template <class T>
class SharedStore {
 public:
  SharedStore() = default;
  // A new, empty store.
  static SharedStore make() { return SharedStore(new Block); }
  // A new store holding `items`.
  static SharedStore make(std::vector<T> items) {
    SharedStore s = make();
    s.heap_block()->items.swap(items);
    return s;
  }
  // The store of `items`, whose arena outlives every list of it.
  static SharedStore in_arena(ArenaItems<T>& items) {
    return SharedStore(reinterpret_cast<std::uintptr_t>(&items) | kInArena);
  }
  SharedStore(const SharedStore& other) noexcept : bits_(other.bits_) {
    if (Block* b = heap_block()) b->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedStore(SharedStore&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  SharedStore& operator=(SharedStore other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~SharedStore() { release(heap_block()); }

  const T* data() const {
    if (in_arena()) return arena_items()->data;
    return bits_ != 0 ? heap_block()->items.data() : nullptr;
  }
  std::size_t size() const {
    if (in_arena()) return arena_items()->size;
    return bits_ != 0 ? heap_block()->items.size() : 0;
  }
  // The items of a store on the heap, for its sole holder to change (null
  // for a store in an arena).
  std::vector<T>* heap_items() const {
    Block* b = heap_block();
    return b != nullptr ? &b->items : nullptr;
  }
  // Calls `count(bytes)` for each heap block that this store keeps alive (its
  // own and its items', or for a store in an arena the block of its items
  // when they lie on the heap and the copy that copies of its lists share,
  // once made), and returns what it holds them by (null: nothing).
  template <class Count>
  const void* count_heap_blocks(Count count) const {
    const Block* b = heap_block();
    if (in_arena()) {
      const ArenaItems<T>& items = *arena_items();
      if (items.on_heap) count(items.size * sizeof(T));
      b = static_cast<const Block*>(items.copy.load(std::memory_order_acquire));
      if (b == nullptr) return items.on_heap ? &items : nullptr;
    }
    if (b == nullptr) return nullptr;
    count(sizeof(Block));
    if (b->items.capacity() != 0) count(b->items.capacity() * sizeof(T));
    return in_arena() ? static_cast<const void*>(arena_items()) : b;
  }
  bool in_arena() const { return (bits_ & kInArena) != 0; }
  // Whether an item may hold memory of its own (a store in an arena knows
  // that none does; see ArenaItems::destroy_items).
  bool items_may_own_memory() const { return !in_arena() || arena_items()->destroy_items; }
  explicit operator bool() const { return bits_ != 0; }
  // What the store is, for telling stores apart (null: none).
  const void* id() const { return reinterpret_cast<const void*>(bits_); }
  // How many holders the store has (1: this one alone; 0 for a store in an
  // arena, whose holders are not counted).
  std::size_t use_count() const {
    const Block* b = heap_block();
    return b != nullptr ? b->count.load(std::memory_order_acquire) : 0;
  }
  friend bool operator==(const SharedStore& a, const SharedStore& b) { return a.bits_ == b.bits_; }

  // The store that a copy of a list of this one, reading up to item `end`,
  // shares: this one, unless it lies in an arena, which the copy may
  // outlive. Then it is the heap copy of all the arena's items that the
  // arena keeps for such copies (made by the first, on whichever thread), or
  // while the items still grow past that copy, a heap copy of its own.
  SharedStore for_copy(std::size_t end) const {
    if (!in_arena()) return *this;
    ArenaItems<T>& items = *arena_items();
    void* kept = items.copy.load(std::memory_order_acquire);
    if (kept == nullptr) {
      auto* made = new Block;  // its first holder is the arena
      made->items.assign(items.data, items.data + items.size);
      if (items.copy.compare_exchange_strong(kept, made, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        kept = made;
      } else {
        delete made;  // another thread's came first
      }
    }
    Block* block = static_cast<Block*>(kept);
    if (block->items.size() < end) return make(std::vector<T>(items.data, items.data + items.size));
    block->count.fetch_add(1, std::memory_order_relaxed);
    return SharedStore(reinterpret_cast<std::uintptr_t>(block));
  }

 private:
  friend struct ArenaItems<T>;
  struct Block {
    std::atomic<std::size_t> count{1};
    std::vector<T> items;
  };
  static constexpr std::uintptr_t kInArena = 1;

  explicit SharedStore(Block* block) : bits_(reinterpret_cast<std::uintptr_t>(block)) {}
  explicit SharedStore(std::uintptr_t bits) : bits_(bits) {}

  Block* heap_block() const {
    return (bits_ & kInArena) != 0 ? nullptr : reinterpret_cast<Block*>(bits_);
  }
  ArenaItems<T>* arena_items() const { return reinterpret_cast<ArenaItems<T>*>(bits_ & ~kInArena); }
  static void release(Block* b) {
    if (b != nullptr && b->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }

  std::uintptr_t bits_ = 0;
};

template <class T>
void ArenaItems<T>::release(void* self) {
  auto* items = static_cast<ArenaItems*>(self);
  if (items->destroy_items) std::destroy_n(items->data, items->size);
  if (items->on_heap) std::allocator<T>().deallocate(items->data, items->size);
  using Block = typename SharedStore<T>::Block;
  SharedStore<T>::release(static_cast<Block*>(items->copy.exchange(nullptr, std::memory_order_acq_rel)));
}

template <class T>
class SharedList {
 public:
  using Storage = std::vector<T>;
  using Store = SharedStore<T>;
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;
  using const_reference = const T&;
  using reference = const T&;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) : SharedList(std::span<const T>(items.begin(), items.size())) {}
  SharedList(const std::vector<T>& items) : SharedList(std::span<const T>(items)) {}
  SharedList(std::vector<T>&& items) {
    if (items.empty()) return;
    size_ = checked_size(items.size());
    store_ = Store::make(std::move(items));
  }
  // A copy of `items` in a store of its own.
  explicit SharedList(std::span<const T> items) {
    if (items.empty()) return;
    size_ = checked_size(items.size());
    store_ = Store::make(std::vector<T>(items.begin(), items.end()));
  }
  // `size` items of `store` from `offset` on. The store may grow after them
  // (the list reads it through the store, never through a pointer kept). A
  // store in an arena is shared as it is: the list must not outlive the arena.
  SharedList(Store store, std::size_t offset, std::size_t size) {
    if (size == 0) return;
    store_ = std::move(store);
    offset_ = checked_size(offset);
    size_ = checked_size(size);
  }

  // A copy shares the store, or for a store in an arena its heap copy (see
  // SharedStore::for_copy).
  SharedList(const SharedList& other)
      : store_(other.store_.for_copy(std::size_t{other.offset_} + other.size_)),
        offset_(other.offset_),
        size_(other.size_) {}
  SharedList& operator=(const SharedList& other) {
    if (this != &other) *this = SharedList(other);
    return *this;
  }
  SharedList(SharedList&& other) noexcept
      : store_(std::move(other.store_)),
        offset_(std::exchange(other.offset_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  SharedList& operator=(SharedList&& other) noexcept {
    store_ = std::move(other.store_);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ~SharedList() = default;

  // The same items in the same store, even one in an arena: for a list of
  // the same tree, which the arena outlives (a copy would take the store's
  // heap copy).
  SharedList view() const { return SharedList(store_, offset_, size_); }

  const T* begin() const { return store_ ? store_.data() + offset_ : nullptr; }
  const T* end() const { return begin() + size_; }
  const T* data() const { return begin(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return begin()[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("SharedList::at");
    return begin()[i];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  operator std::span<const T>() const { return {begin(), std::size_t{size_}}; }

  // Appends `item`: in place when this list alone holds its store and ends
  // where the store does, else in a new store of its own.
  void push_back(const T& item) {
    if (store_.use_count() == 1 && offset_ + size_ == store_.size()) {
      store_.heap_items()->push_back(item);
    } else {
      Store store = Store::make();
      std::vector<T>& items = *store.heap_items();
      items.reserve(std::max<std::size_t>(8, 2 * std::size_t{size_}));
      items.assign(begin(), end());
      items.push_back(item);
      store_ = std::move(store);
      offset_ = 0;
    }
    size_ = checked_size(std::size_t{size_} + 1);
  }
  void clear() { *this = SharedList(); }

  // The items in a store of this list's own, for changing them in place.
  std::span<T> make_unique() {
    if (size_ == 0) return {};
    store_ = Store::make(std::vector<T>(begin(), end()));
    offset_ = 0;
    return {store_.heap_items()->data(), std::size_t{size_}};
  }

  // Where the items are: the store and the place in it.
  const Store& store() const { return store_; }
  std::size_t offset() const { return offset_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Sizes and places are kept in 32 bits, so that a list takes two pointers:
  // four billion tokens would take 128 GB.
  static std::uint32_t checked_size(std::size_t n) {
    if (n > UINT32_MAX) throw std::length_error("SharedList: too many items");
    return static_cast<std::uint32_t>(n);
  }

  Store store_;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace zelvo::ast
