// A value kept on the heap with the semantics of the value itself: copying a
// Box copies the value, comparing two Boxes compares their values. Records
// hold a large or recursive member in a Box so that the record stays small
// (a variant is as large as its largest alternative) and moves cheaply.
//
// A Box always holds a value, except after it was moved from: then it may only
// be destroyed or assigned to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zelvo {

template <class T>
class Box {
 public:
  Box() : value_(std::make_unique<T>()) {}
  // Implicit, so that a Box member or alternative takes a value as it is.
  Box(T value) : value_(std::make_unique<T>(std::move(value))) {}
  // The value made in place from `args`.
  template <class... Args>
  explicit Box(std::in_place_t, Args&&... args)
      : value_(std::make_unique<T>(std::forward<Args>(args)...)) {}
  Box(const Box& other) : value_(std::make_unique<T>(*other)) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = std::make_unique<T>(*other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  // The value, or null after a move.
  T* get() { return value_.get(); }
  const T* get() const { return value_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace zelvo
