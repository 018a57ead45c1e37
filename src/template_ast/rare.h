// The parts of a record that it seldom has, behind one pointer that stays null
// while they are all empty: a record is a word per part smaller.
#pragma once

#include <memory>
#include <utility>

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

// Rare parts on their own: one pointer. Copying copies them; two compare
// equal when their parts do (none reads as empty).
template <class T>
class Rare : public RareParts<Rare<T>, T> {
 public:
  Rare() = default;
  Rare(const Rare& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Rare(Rare&&) noexcept = default;
  Rare& operator=(const Rare& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Rare& operator=(Rare&&) noexcept = default;
  ~Rare() = default;

  // The parts, or null while there are none.
  const T* get() const { return p_.get(); }
  // The parts, made empty when there are none, for changing them.
  T& make() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace zelvo::ast
