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

// A vector of items that lists share, with the count of its holders: one
// pointer, where a shared_ptr takes two (the lists of a tree are many and
// small, so the pointer's size is the list's). The count is atomic, since the
// copies of a tree may be dropped by different threads.
template <class T>
class SharedStore {
 public:
  SharedStore() = default;
  // A new, empty store.
  static SharedStore make() { return SharedStore(new Block); }
  // A new store holding `items`.
  static SharedStore make(std::vector<T> items) {
    SharedStore s = make();
    s->swap(items);
    return s;
  }
  SharedStore(const SharedStore& other) noexcept : block_(other.block_) {
    if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedStore(SharedStore&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedStore& operator=(SharedStore other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedStore() {
    if (block_ && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  }

  std::vector<T>* get() const { return block_ ? &block_->items : nullptr; }
  std::vector<T>* operator->() const { return get(); }
  std::vector<T>& operator*() const { return block_->items; }
  explicit operator bool() const { return block_ != nullptr; }
  // How many holders the store has (1: this one alone).
  std::size_t use_count() const { return block_ ? block_->count.load(std::memory_order_acquire) : 0; }
  friend bool operator==(const SharedStore& a, const SharedStore& b) { return a.block_ == b.block_; }

 private:
  struct Block {
    std::atomic<std::size_t> count{1};
    std::vector<T> items;
  };
  explicit SharedStore(Block* block) : block_(block) {}

  Block* block_ = nullptr;
};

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
  // (the list reads it through the store, never through a pointer kept).
  SharedList(Store store, std::size_t offset, std::size_t size) {
    if (size == 0) return;
    store_ = std::move(store);
    offset_ = checked_size(offset);
    size_ = checked_size(size);
  }

  SharedList(const SharedList&) = default;
  SharedList& operator=(const SharedList&) = default;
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

  const T* begin() const { return store_ ? store_->data() + offset_ : nullptr; }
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
    if (store_ && store_.use_count() == 1 && offset_ + size_ == store_->size()) {
      store_->push_back(item);
    } else {
      Store store = Store::make();
      store->reserve(std::max<std::size_t>(8, 2 * std::size_t{size_}));
      store->assign(begin(), end());
      store->push_back(item);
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
    return {store_->data(), std::size_t{size_}};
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
