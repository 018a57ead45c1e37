// The parts of a record that it seldom has, behind one pointer that stays null
// while they are all empty: a record is a word per part smaller.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "common/arena.h"
#include "common/box.h"

namespace zelvo::ast {

// The reads, changes and comparison of rare parts, for a holder that gives
// `get()` (the parts, or null while there are none) and `make()` (the parts,
// made empty when there are none).
template <class Holder, class T>
class RareParts {
 public:
  // The part `field`, or `none` while there are no parts.
  template <class F>
  const F& part(F T::*field, const F& none) const {
    const T* p = holder().get();
    return p ? p->*field : none;
  }
  // The part `field` made for changing.
  template <class F>
  F& mutable_part(F T::*field) {
    return static_cast<Holder&>(*this).make().*field;
  }
  // Sets the part `field`: an empty value makes no parts.
  template <class F>
  void set_part(F T::*field, F value) {
    bool empty;
    if constexpr (requires { value.empty(); }) {
      empty = value.empty();
    } else {
      empty = !value;
    }
    if (!empty || holder().get()) static_cast<Holder&>(*this).make().*field = std::move(value);
  }

  // Equal parts (none reads as empty).
  friend bool operator==(const Holder& a, const Holder& b) {
    const T* pa = a.get();
    const T* pb = b.get();
    if (pa == nullptr && pb == nullptr) return true;
    const T none{};
    return (pa ? *pa : none) == (pb ? *pb : none);
  }

 private:
  const Holder& holder() const { return static_cast<const Holder&>(*this); }
};

// Rare parts on their own: one pointer, to the heap or (made by `make_in`)
// to an arena, which must outlive them: a parsed tree places the parts of its
// records in its own arena. Copying copies them (a copy is on the heap); two
// compare equal when their parts do (none reads as empty). It is a Box that
// may be empty.
template <class T>
class Rare : public RareParts<Rare<T>, T> {
 public:
  Rare() = default;
  Rare(const Rare& other) {
    if (const T* p = other.get()) parts_ = Box<T>(*p);
  }
  Rare(Rare&&) noexcept = default;
  Rare& operator=(const Rare& other) {
    if (this != &other) *this = Rare(other);
    return *this;
  }
  Rare& operator=(Rare&&) noexcept = default;

  // The parts, or null while there are none.
  const T* get() const { return parts_.get(); }
  // The parts, made empty on the heap when there are none, for changing them.
  T& make() {
    if (parts_.get() == nullptr) parts_ = Box<T>(std::in_place);
    return *parts_;
  }
  // The parts, made empty in `arena` (when given) when there are none.
  T& make_in(Arena* arena) {
    if (parts_.get() == nullptr && arena != nullptr) parts_ = Box<T>::in(*arena);
    return make();
  }
  // Whether the parts lie in an arena's memory.
  bool in_arena() const { return parts_.in_arena(); }

  // Its bits, given up (it is left without parts), and a Rare taking such
  // bits back: for a record that keeps the pointer among bits of its own.
  // The address is aligned to 8 at least, so bits 1 and 2 are free.
  std::uintptr_t release_bits() noexcept { return parts_.release_bits(); }
  static Rare from_bits(std::uintptr_t bits) noexcept {
    Rare r;
    r.parts_ = Box<T>::from_bits(bits);
    return r;
  }

 private:
  Box<T> parts_ = Box<T>::from_bits(0);
};

}  // namespace zelvo::ast
