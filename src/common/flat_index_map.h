// Open-addressing hash maps from a key to a dense index (a row number, an
// interned number), hashed with the process's random key (keyed_hash.h).
//
// Linear probing over a power-of-two table kept at most half full; entries are
// never removed. `U64IndexMap` keys are integers; `BytesIndexMap` keys are byte
// strings that the caller keeps alive for the map's lifetime.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/keyed_hash.h"

namespace zelvo {

template <class Key>
class FlatIndexMap {
 public:
  FlatIndexMap() = default;
  explicit FlatIndexMap(std::size_t expected) { reserve(expected); }

  void reserve(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  std::size_t size() const { return size_; }

  // The index stored under `key`, if any.
  std::optional<std::uint64_t> find(const Key& key) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = keyed_hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return std::nullopt;
      if (s.key == key) return s.value;
    }
  }

  // Stores `value` under `key` unless the key is present; returns the stored
  // index and whether it was inserted now.
  std::pair<std::uint64_t, bool> insert(const Key& key, std::uint64_t value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = keyed_hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.value = value;
        ++size_;
        return {value, true};
      }
      if (s.key == key) return {s.value, false};
    }
  }

 private:
  struct Slot {
    Key key{};
    std::uint64_t value = 0;
    bool used = false;
  };

  void rehash(std::size_t cap) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(cap, Slot{});
    size_ = 0;
    for (const Slot& s : old)
      if (s.used) insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

using U64IndexMap = FlatIndexMap<std::uint64_t>;
using BytesIndexMap = FlatIndexMap<std::string_view>;

}  // namespace zelvo
