// A small cache of shared, immutable entries keyed by text, bounded in size:
// when it is full the oldest entry goes first. It belongs to its owner, whose
// lock guards it; entries handed out stay alive while a caller holds them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvo {

template <class V>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const V> find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  void insert(std::string_view key, std::shared_ptr<const V> value) {
    if (capacity_ == 0 || entries_.find(key) != entries_.end()) return;
    if (entries_.size() >= capacity_ && !order_.empty()) {
      entries_.erase(entries_.find(std::string_view(order_.front())));
      order_.pop_front();
    }
    entries_.emplace(std::string(key), std::move(value));
    order_.emplace_back(key);
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::size_t capacity_;
  std::unordered_map<std::string, std::shared_ptr<const V>, Hash, std::equal_to<>> entries_;
  std::deque<std::string> order_;  // insertion order, for eviction
};

}  // namespace zelvo
