// A value kept on the heap with the semantics of the value itself: copying a
// Box copies the value, comparing two Boxes compares their values. Records
// hold a large or recursive member in a Box so that the record stays small
// (a variant is as large as its largest alternative) and moves cheaply.
//
// A Box may also hold a value placed in an Arena (`Box<T>::in(arena, ...)`):
// the records of a parsed tree live in the tree's arena, so that building the
// tree costs no allocation per record and the records of a tree lie together.
// Such a Box destroys its value but leaves the memory to the arena, which must
// outlive it; a copy of it is an ordinary Box on the heap.
//
// A Box always holds a value, except after it was moved from: then it may only
// be destroyed or assigned to.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/arena.h"

namespace zelvo {

template <class T>
class Box {
 public:
  Box() : bits_(heap(new T())) {}
  // Implicit, so that a Box member or alternative takes a value as it is.
  Box(T value) : bits_(heap(new T(std::move(value)))) {}
  // The value made in place from `args`.
  template <class... Args>
  explicit Box(std::in_place_t, Args&&... args) : bits_(heap(new T(std::forward<Args>(args)...))) {}
  // The value made in place from `args`, in `arena`'s memory.
  template <class... Args>
  static Box in(Arena& arena, Args&&... args) {
    static_assert(alignof(T) >= 2, "the low bit of a value's address marks where it lies");
    void* mem = arena.allocate(sizeof(T), alignof(T));
    return Box(reinterpret_cast<std::uintptr_t>(new (mem) T(std::forward<Args>(args)...)) | kInArena);
  }
  // A Box of `value`, which its caller made in an arena's memory (as for a
  // value that takes less room than a T: see ast::Node::in).
  static Box placed_in_arena(T* value) { return Box(reinterpret_cast<std::uintptr_t>(value) | kInArena); }
  Box(const Box& other) : bits_(heap(new T(*other))) {}
  Box(Box&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      release();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~Box() { release(); }

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  // The value, or null after a move.
  T* get() { return reinterpret_cast<T*>(bits_ & ~kInArena); }
  const T* get() const { return reinterpret_cast<const T*>(bits_ & ~kInArena); }
  // Whether the value lies in an arena's memory.
  bool in_arena() const { return (bits_ & kInArena) != 0; }

  // The Box's bits, given up (the Box is left as after a move), and a Box
  // taking such bits back: for a record that keeps a Box's pointer among
  // bits of its own. The bits are below 2**48 (a pointer into user space).
  std::uintptr_t release_bits() noexcept { return std::exchange(bits_, 0); }
  static Box from_bits(std::uintptr_t bits) noexcept { return Box(bits); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  // The low bit of the pointer marks a value in an arena.
  // (The heap's values are aligned to 16; an arena's to their type's.)
  static constexpr std::uintptr_t kInArena = 1;

  explicit Box(std::uintptr_t bits) : bits_(bits) {}
  static std::uintptr_t heap(T* p) { return reinterpret_cast<std::uintptr_t>(p); }

  void release() noexcept {
    if (bits_ == 0) return;
    T* p = get();
    if (in_arena()) {
      p->~T();
    } else {
      delete p;
    }
    bits_ = 0;
  }

  std::uintptr_t bits_ = 0;
};

}  // namespace zelvo
