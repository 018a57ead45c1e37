// A list of one pointer whose items lie either in a heap block of its own, as
// a vector's do, or in an Arena: a parsed tree places each of its lists there
// once, at its exact size (`ArenaList::in`), so that a list costs no heap block,
// no allocator overhead and no spare capacity. Built by hand, a list grows on
// the heap like a vector. Its size and room lie at the head of the block, in
// front of the items: an empty list without room is a null pointer and takes
// no block at all (a tag without attributes, an element without a body).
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
    for (T& item : items) construct_back(std::move(item));
  }
  ArenaList(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) construct_back(item);
  }
  ArenaList(const ArenaList& other) {
    reserve(other.size());
    for (const T& item : other) construct_back(item);
  }
  ArenaList(ArenaList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  ArenaList& operator=(const ArenaList& other) {
    if (this != &other) *this = ArenaList(other);
    return *this;
  }
  ArenaList& operator=(ArenaList&& other) noexcept {
    if (this != &other) {
      release();
      head_ = std::exchange(other.head_, nullptr);
    }
    return *this;
  }
  ~ArenaList() { release(); }

  // The items of `items`, moved into `arena` at their exact size. `items` is
  // left with moved-from items, which the caller clears.
  static ArenaList in(Arena& arena, std::span<T> items) {
    ArenaList out = with_room(arena, items.size());
    for (T& item : items) out.construct_back(std::move(item));
    return out;
  }

  // The items of `items` moved into `arena` when one is given (the arena of
  // a tree being built), else onto the heap; at their exact size either way.
  static ArenaList placed(Arena* arena, std::span<T> items) {
    ArenaList out = with_room_in(arena, items.size());
    for (T& item : items) out.construct_back(std::move(item));
    return out;
  }

  // Copies of `items`, in `arena` when one is given, else on the heap; at
  // their exact size either way.
  static ArenaList copied(Arena* arena, std::span<const T> items) {
    ArenaList out = with_room_in(arena, items.size());
    for (const T& item : items) out.construct_back(item);
    return out;
  }

  // An empty list with room for exactly `n` items, in `arena` when one is
  // given, else on the heap.
  static ArenaList with_room_in(Arena* arena, std::size_t n) {
    if (arena != nullptr) return with_room(*arena, n);
    ArenaList out;
    out.reserve(n);
    return out;
  }

  // An empty list with room for `n` items in `arena`: the items added up to
  // that number are placed there.
  static ArenaList with_room(Arena& arena, std::size_t n) {
    ArenaList out;
    if (n == 0) return out;
    check_size(n);
    void* mem = arena.allocate(block_bytes(n), alignof(Head));
    out.head_ = new (mem) Head{0, static_cast<std::uint32_t>(n) | kInArena};
    return out;
  }

  // Moves items held on the heap into `arena` (when given) at their exact
  // size: for a list that a builder grew item by item.
  void settle(Arena* arena) {
    if (arena != nullptr && !empty() && !in_arena()) *this = in(*arena, std::span<T>(*this));
  }

  std::size_t size() const { return head_ != nullptr ? head_->size : 0; }
  bool empty() const { return size() == 0; }
  // The items it has room for without allocating.
  std::size_t capacity() const { return head_ != nullptr ? head_->bits & ~kInArena : 0; }
  // Whether the items lie in an arena's memory.
  bool in_arena() const { return head_ != nullptr && (head_->bits & kInArena) != 0; }
  // The bytes of its block on the heap (0 for none, or one in an arena).
  std::size_t heap_bytes() const {
    return head_ != nullptr && !in_arena() ? block_bytes(capacity()) : 0;
  }

  T* data() { return head_ != nullptr ? items() : nullptr; }
  const T* data() const { return head_ != nullptr ? items() : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T* cbegin() const { return begin(); }
  const T* cend() const { return end(); }
  std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
  std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }
  std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
  std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }
  T& operator[](std::size_t i) {
    assert(i < size());
    return items()[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size());
    return items()[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("ArenaList::at");
    return items()[i];
  }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  operator std::span<const T>() const { return {data(), size()}; }
  operator std::span<T>() { return {data(), size()}; }

  void reserve(std::size_t n) {
    if (n > capacity()) reallocate(n);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // Made before the move, since `args` may name an item of this list.
      T item(std::forward<Args>(args)...);
      reallocate(grown(size() + 1));
      return construct_back(std::move(item));
    }
    return construct_back(std::forward<Args>(args)...);
  }
  void pop_back() {
    assert(size() > 0);
    items()[--head_->size].~T();
  }
  // Inserts [first, last) before `pos` (a place of this list).
  template <class It>
  void insert(const T* pos, It first, It last) {
    const std::size_t at = static_cast<std::size_t>(pos - data());
    if constexpr (std::forward_iterator<It>) {
      const auto n = static_cast<std::size_t>(std::distance(first, last));
      if (n == 0) return;
      if (size() + n <= capacity()) {
        // In the room there is: no item moves, so [first, last) may lie in this list.
        for (; first != last; ++first) construct_back(*first);
        std::rotate(begin() + at, end() - n, end());
        return;
      }
    }
    std::vector<T> added(first, last);
    if (added.empty()) return;
    if (size() + added.size() > capacity()) reallocate(grown(size() + added.size()));
    for (T& item : added) construct_back(std::move(item));
    std::rotate(begin() + at, end() - added.size(), end());
  }
  T* insert(const T* pos, T item) {
    const std::size_t at = static_cast<std::size_t>(pos - data());
    emplace_back(std::move(item));
    std::rotate(begin() + at, end() - 1, end());
    return begin() + at;
  }
  T* erase(const T* first, const T* last) {
    T* from = begin() + (first - data());
    T* to = begin() + (last - data());
    T* new_end = std::move(to, end(), from);
    while (end() != new_end) pop_back();
    return from;
  }
  T* erase(const T* pos) { return erase(pos, pos + 1); }
  // Lets go of the items without destroying them, leaving them and their
  // memory to the arena: for a list whose items own nothing outside the
  // arena, or only what the arena's reset notes release, when the arena goes
  // right after (see ast::Template::leave_records_to_arena). A list on the heap
  // destroys its items as usual.
  void leave_to_arena() noexcept {
    if (in_arena()) {
      head_ = nullptr;
    } else {
      release();
    }
  }
  // Removes every item; the room stays.
  void clear() {
    while (size() > 0) pop_back();
  }

  friend bool operator==(const ArenaList& a, const ArenaList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The head of a block: the items follow it.
  struct alignas(8) Head {
    std::uint32_t size;
    // The top bit marks a block in an arena; the others are the capacity.
    std::uint32_t bits;
  };
  static constexpr std::uint32_t kInArena = std::uint32_t{1} << 31;

  static void check_size(std::size_t n) {
    if (n >= kInArena) throw std::length_error("ArenaList: too many items");
  }
  static std::size_t block_bytes(std::size_t n) { return sizeof(Head) + sizeof(T) * n; }
  T* items() const {
    static_assert(alignof(T) <= alignof(Head), "the items follow the head, aligned as it is");
    return reinterpret_cast<T*>(head_ + 1);
  }
  // Makes an item at the end, in the room there is.
  template <class... Args>
  T& construct_back(Args&&... args) {
    assert(size() < capacity());
    T* item = new (items() + head_->size) T(std::forward<Args>(args)...);
    ++head_->size;
    return *item;
  }
  std::size_t grown(std::size_t at_least) const {
    return std::max<std::size_t>({at_least, 2 * capacity(), 4});
  }
  // Moves the items to a heap block with room for `n`.
  void reallocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    check_size(n);
    const std::uint32_t count = static_cast<std::uint32_t>(size());
    Head* fresh = new (::operator new(block_bytes(n))) Head{0, static_cast<std::uint32_t>(n)};
    T* to = reinterpret_cast<T*>(fresh + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      new (to + i) T(std::move_if_noexcept(items()[i]));
      items()[i].~T();
    }
    fresh->size = count;
    free_block();
    head_ = fresh;
  }
  void free_block() noexcept {
    if (head_ != nullptr && !in_arena()) ::operator delete(head_);
  }
  void release() noexcept {
    if (head_ == nullptr) return;
    for (std::uint32_t i = 0; i < head_->size; ++i) items()[i].~T();
    free_block();
    head_ = nullptr;
  }

  Head* head_ = nullptr;
};

}  // namespace zelvo
