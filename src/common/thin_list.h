// A list that costs one pointer while it is empty: a std::vector kept on the
// heap only once it has an item. For the lists of records that are almost
// always empty (the comments of a tag, the foreign parts of an attribute),
// where a std::vector would cost three pointers each in every record.
//
// It reads like the vector it holds (iteration, size, indexing, and a
// `const std::vector<T>&` wherever one is asked for), appends like one, and
// has the semantics of a value: copying copies the items, comparing compares
// them.
#pragma once

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace zelvo {

template <class T>
class ThinList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reference = T&;
  using const_reference = const T&;

  ThinList() = default;
  ThinList(std::vector<T> items) { assign(std::move(items)); }
  ThinList(std::initializer_list<T> items) : ThinList(std::vector<T>(items)) {}
  ThinList(const ThinList& other) {
    if (other.items_) items_ = std::make_unique<std::vector<T>>(*other.items_);
  }
  ThinList(ThinList&&) noexcept = default;
  ThinList& operator=(const ThinList& other) {
    if (this != &other) *this = ThinList(other);
    return *this;
  }
  ThinList& operator=(ThinList&&) noexcept = default;
  ~ThinList() = default;

  // The items as a vector (a shared empty one while there are none).
  const std::vector<T>& vector() const { return items_ ? *items_ : empty_vector(); }
  operator const std::vector<T>&() const { return vector(); }
  operator std::span<const T>() const { return {data(), size()}; }
  // The vector itself, for changing it in place (made when there is none).
  std::vector<T>& mut() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return items_ ? items_->data() : nullptr; }
  T* data() { return items_ ? items_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T& operator[](std::size_t i) const {
    assert(i < size());
    return (*items_)[i];
  }
  T& operator[](std::size_t i) {
    assert(i < size());
    return (*items_)[i];
  }
  const T& at(std::size_t i) const { return vector().at(i); }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }

  void push_back(const T& item) { mut().push_back(item); }
  void push_back(T&& item) { mut().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return mut().emplace_back(std::forward<Args>(args)...);
  }
  // Inserts [first, last) before `pos` (a place of this list).
  template <class It>
  void insert(const T* pos, It first, It last) {
    if (first == last) return;
    const std::size_t at = empty() ? 0 : static_cast<std::size_t>(pos - data());
    std::vector<T>& v = mut();
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), first, last);
  }
  void reserve(std::size_t n) {
    if (n > 0) mut().reserve(n);
  }
  void clear() { items_.reset(); }

  friend bool operator==(const ThinList& a, const ThinList& b) { return a.vector() == b.vector(); }

 private:
  void assign(std::vector<T>&& items) {
    if (items.empty()) {
      items_.reset();
    } else {
      items_ = std::make_unique<std::vector<T>>(std::move(items));
    }
  }
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> empty;
    return empty;
  }

  std::unique_ptr<std::vector<T>> items_;
};

}  // namespace zelvo
