// A stack of at most N trivially copyable items held in place (on the
// caller's stack, for a walk over a small tree), left uninitialised until
// pushed. push() is false when the stack is full, so that the caller can
// give up or take another way.
#pragma once

#include <cassert>
#include <cstddef>
#include <type_traits>

namespace zelvo {

template <class T, std::size_t N>
class BoundedStack {
 public:
  BoundedStack() {}
  bool push(const T& item) {
    if (count_ == N) return false;
    slots_.items[count_++] = item;
    return true;
  }
  T& back() { return slots_.items[count_ - 1]; }
  void pop() { --count_; }
  // Drops the items from `count` on.
  void resize(std::size_t count) {
    assert(count <= count_);
    count_ = count;
  }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return slots_.items[i]; }
  const T& operator[](std::size_t i) const { return slots_.items[i]; }
  const T* begin() const { return slots_.items; }
  const T* end() const { return slots_.items + count_; }

 private:
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  union Slots {
    Slots() {}
    T items[N];
  } slots_;
  std::size_t count_ = 0;
};

}  // namespace zelvo
