// A list of 16 bytes whose items lie either in a heap block of its own, as a
// vector's do, or in an Arena: a parsed tree places each of its lists there
// once, at its exact size (`ArenaList::in`), so that a list costs no heap block,
// no allocator overhead and no spare capacity. Built by hand, a list grows on
// the heap like a vector.
//
// It reads like a vector (size, indexing, iteration, data, front/back) and
// has the semantics of a value: copying copies the items (a copy of an
// arena-held list is on the heap), comparing compares them. An arena-held list
// may be changed too: it keeps its items in place while they fit in what the
// arena gave it, and moves them to the heap when it must grow. Destroying it
// destroys its items and leaves their memory to the arena, which must outlive
// it. Removing items never allocates, nor does adding one in the room that a
// removal left (the tree's destruction relies on both).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/arena.h"

namespace zelvo {

template <class T>
class ArenaList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reference = T&;
  using const_reference = const T&;

  ArenaList() = default;
  // Takes the items of `items` (on the heap, at their exact size).
  ArenaList(std::vector<T> items) {
    reserve(items.size());
    for (T& item : items) new (data_ + size_++) T(std::move(item));
  }
  ArenaList(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) new (data_ + size_++) T(item);
  }
  ArenaList(const ArenaList& other) {
    reserve(other.size_);
    for (const T& item : other) new (data_ + size_++) T(item);
  }
  ArenaList(ArenaList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        bits_(std::exchange(other.bits_, 0)) {}
  ArenaList& operator=(const ArenaList& other) {
    if (this != &other) *this = ArenaList(other);
    return *this;
  }
  ArenaList& operator=(ArenaList&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~ArenaList() { release(); }

  // The items of `items`, moved into `arena` at their exact size. `items` is
  // left with moved-from items, which the caller clears.
  static ArenaList in(Arena& arena, std::span<T> items) {
    ArenaList out;
    if (items.empty()) return out;
    check_size(items.size());
    out.data_ = static_cast<T*>(arena.allocate(sizeof(T) * items.size(), alignof(T)));
    for (T& item : items) new (out.data_ + out.size_++) T(std::move(item));
    out.bits_ = out.size_ | kInArena;
    return out;
  }

  // An empty list with room for `n` items in `arena`: the items added up to
  // that number are placed there.
  static ArenaList with_room(Arena& arena, std::size_t n) {
    ArenaList out;
    if (n == 0) return out;
    check_size(n);
    out.data_ = static_cast<T*>(arena.allocate(sizeof(T) * n, alignof(T)));
    out.bits_ = static_cast<std::uint32_t>(n) | kInArena;
    return out;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The items it has room for without allocating.
  std::size_t capacity() const { return bits_ & ~kInArena; }
  // Whether the items lie in an arena's memory.
  bool in_arena() const { return (bits_ & kInArena) != 0; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T* cbegin() const { return data_; }
  const T* cend() const { return data_ + size_; }
  std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
  std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }
  std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
  std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }
  T& operator[](std::size_t i) {
    assert(i < size_);
    return data_[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data_[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("ArenaList::at");
    return data_[i];
  }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  operator std::span<const T>() const { return {data_, size_}; }
  operator std::span<T>() { return {data_, size_}; }

  void reserve(std::size_t n) {
    if (n > capacity()) reallocate(n);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) {
      // Made before the move, since `args` may name an item of this list.
      T item(std::forward<Args>(args)...);
      reallocate(grown(size_ + 1));
      return *new (data_ + size_++) T(std::move(item));
    }
    return *new (data_ + size_++) T(std::forward<Args>(args)...);
  }
  void pop_back() {
    assert(size_ > 0);
    data_[--size_].~T();
  }
  // Inserts [first, last) before `pos` (a place of this list).
  template <class It>
  void insert(const T* pos, It first, It last) {
    const std::size_t at = static_cast<std::size_t>(pos - data_);
    std::vector<T> added(first, last);
    if (added.empty()) return;
    if (size_ + added.size() > capacity()) reallocate(grown(size_ + added.size()));
    for (T& item : added) new (data_ + size_++) T(std::move(item));
    std::rotate(data_ + at, data_ + size_ - added.size(), data_ + size_);
  }
  T* insert(const T* pos, T item) {
    const std::size_t at = static_cast<std::size_t>(pos - data_);
    emplace_back(std::move(item));
    std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
    return data_ + at;
  }
  T* erase(const T* first, const T* last) {
    T* from = data_ + (first - data_);
    T* to = data_ + (last - data_);
    T* new_end = std::move(to, end(), from);
    while (end() != new_end) pop_back();
    return from;
  }
  T* erase(const T* pos) { return erase(pos, pos + 1); }
  // Removes every item; the room stays.
  void clear() {
    while (size_ > 0) pop_back();
  }

  friend bool operator==(const ArenaList& a, const ArenaList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The top bit of `bits_` marks items in an arena; the others are the capacity.
  static constexpr std::uint32_t kInArena = std::uint32_t{1} << 31;

  static void check_size(std::size_t n) {
    if (n >= kInArena) throw std::length_error("ArenaList: too many items");
  }
  std::size_t grown(std::size_t at_least) const {
    return std::max<std::size_t>({at_least, 2 * capacity(), 4});
  }
  // Moves the items to a heap block with room for `n`.
  void reallocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    check_size(n);
    T* fresh = static_cast<T*>(::operator new(sizeof(T) * n));
    for (std::uint32_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move_if_noexcept(data_[i]));
      data_[i].~T();
    }
    free_block();
    data_ = fresh;
    bits_ = static_cast<std::uint32_t>(n);
  }
  void free_block() noexcept {
    if (data_ != nullptr && !in_arena()) ::operator delete(data_);
  }
  void release() noexcept {
    for (std::uint32_t i = 0; i < size_; ++i) data_[i].~T();
    free_block();
    data_ = nullptr;
    size_ = 0;
    bits_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t bits_ = 0;
};

}  // namespace zelvo
