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
class SharedList {
 public:
  using Storage = std::vector<T>;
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
    store_ = std::make_shared<Storage>(std::move(items));
  }
  // A copy of `items` in a store of its own.
  explicit SharedList(std::span<const T> items) {
    if (items.empty()) return;
    size_ = checked_size(items.size());
    store_ = std::make_shared<Storage>(items.begin(), items.end());
  }
  // `size` items of `store` from `offset` on. The store may grow after them
  // (the list reads it through the store, never through a pointer kept).
  SharedList(std::shared_ptr<Storage> store, std::size_t offset, std::size_t size) {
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
      auto store = std::make_shared<Storage>();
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
    store_ = std::make_shared<Storage>(begin(), end());
    offset_ = 0;
    return {store_->data(), std::size_t{size_}};
  }

  // Where the items are: the store and the place in it.
  const std::shared_ptr<Storage>& store() const { return store_; }
  std::size_t offset() const { return offset_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Sizes and places are kept in 32 bits, so that a list is no larger than a
  // vector: four billion tokens would take 192 GB.
  static std::uint32_t checked_size(std::size_t n) {
    if (n > UINT32_MAX) throw std::length_error("SharedList: too many items");
    return static_cast<std::uint32_t>(n);
  }

  std::shared_ptr<Storage> store_;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace zelvo::ast
