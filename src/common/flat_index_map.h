// Open-addressing hash maps from a key to a dense index (a row number, an
// interned number), hashed with the process's random key (keyed_hash.h).
//
// Linear probing over a power-of-two table kept at most half full; entries are
// never removed, and `clear` keeps the table's memory for the next use. A slot
// is 16 bytes: `U64IndexMap` stores the key and the index; `TextIndexMap`
// stores the key's hash and the index, and keeps the key texts (views that the
// caller keeps alive) in a list, so a probe compares texts only when the full
// hashes agree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/huge_pages.h"
#include "common/keyed_hash.h"

namespace zelvo {

namespace detail {

// The probing shared by both maps. `Slot` has `hash_or_key` and `index_plus_one`
// (0 marks an empty slot).
struct IndexSlot {
  std::uint64_t hash_or_key = 0;
  std::uint64_t index_plus_one = 0;
};

class IndexTable {
 public:
  // `stored_is_key`: slots hold integer keys, hashed again when the table grows;
  // otherwise they hold the keys' hashes.
  explicit IndexTable(bool stored_is_key) : by_key_(stored_is_key) {}
  std::size_t size() const { return size_; }

  void clear() {
    std::fill(slots_.begin(), slots_.end(), IndexSlot{});
    size_ = 0;
  }

  void reserve(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  // Asks the processor to load the first slot a key hashing to `h` is probed
  // at, so that a lookup issued a little later does not wait on memory.
  void prefetch(std::uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }

  // Finds the slot of a key hashing to `h` for which `same(index)` holds.
  template <class Same>
  std::optional<std::uint64_t> find(std::uint64_t h, std::uint64_t stored, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const IndexSlot& s = slots_[i];
      if (s.index_plus_one == 0) return std::nullopt;
      if (s.hash_or_key == stored && same(s.index_plus_one - 1)) return s.index_plus_one - 1;
    }
  }

  template <class Same>
  std::pair<std::uint64_t, bool> insert(std::uint64_t h, std::uint64_t stored, std::uint64_t index,
                                        Same&& same) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      IndexSlot& s = slots_[i];
      if (s.index_plus_one == 0) {
        s = {stored, index + 1};
        ++size_;
        return {index, true};
      }
      if (s.hash_or_key == stored && same(s.index_plus_one - 1)) return {s.index_plus_one - 1, false};
    }
  }

 private:
  void rehash(std::size_t cap) {
    Slots old(cap);
    old.swap(slots_);
    const std::size_t mask = cap - 1;
    for (const IndexSlot& s : old) {
      if (s.index_plus_one == 0) continue;
      // Keys are hashed again; stored hashes are placed directly.
      const std::uint64_t h = by_key_ ? keyed_hash(s.hash_or_key) : s.hash_or_key;
      std::size_t i = h & mask;
      while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  // Large tables are probed at random places: their slots live on huge pages.
  using Slots = std::vector<IndexSlot, HugePageAllocator<IndexSlot>>;
  Slots slots_;
  std::size_t size_ = 0;
  bool by_key_;
};

}  // namespace detail

// Integer keys.
class U64IndexMap {
 public:
  U64IndexMap() = default;
  void reserve(std::size_t expected) { table_.reserve(expected); }
  void clear() { table_.clear(); }
  std::size_t size() const { return table_.size(); }

  std::optional<std::uint64_t> find(std::uint64_t key) const {
    return table_.find(keyed_hash(key, key_), key, [](std::uint64_t) { return true; });
  }
  // Starts loading the memory that a lookup of `key` reads first.
  void prefetch(std::uint64_t key) const { table_.prefetch(keyed_hash(key, key_)); }
  // Stores `index` under `key` unless the key is present; returns the stored
  // index and whether it was inserted now.
  std::pair<std::uint64_t, bool> insert(std::uint64_t key, std::uint64_t index) {
    return table_.insert(keyed_hash(key, key_), key, index, [](std::uint64_t) { return true; });
  }

 private:
  HashKey key_ = process_hash_key();
  detail::IndexTable table_{true};
};

// Text keys, numbered densely in insertion order: the index of a new text is
// the number of texts before it.
class TextIndexMap {
 public:
  void reserve(std::size_t expected) {
    table_.reserve(expected);
    texts_.reserve(expected);
  }
  void clear() {
    table_.clear();
    texts_.clear();
  }
  std::size_t size() const { return texts_.size(); }
  std::string_view text(std::uint64_t index) const { return texts_[index]; }

  std::optional<std::uint64_t> find(std::string_view key) const {
    const std::uint64_t h = keyed_hash(key);
    return table_.find(h, h, [&](std::uint64_t i) { return same(texts_[i], key); });
  }
  // The index of `key`, which is added (its view kept) when new.
  std::pair<std::uint64_t, bool> insert(std::string_view key) { return insert(key, hash(key)); }
  // The same with the key's `hash` already computed, for callers that compute
  // hashes ahead and `prefetch` the slots they will probe.
  static std::uint64_t hash(std::string_view key) { return keyed_hash(key); }
  void prefetch(std::uint64_t h) const { table_.prefetch(h); }
  std::pair<std::uint64_t, bool> insert(std::string_view key, std::uint64_t h) {
    auto r = table_.insert(h, h, texts_.size(), [&](std::uint64_t i) { return same(texts_[i], key); });
    if (r.second) texts_.push_back(key);
    return r;
  }

 private:
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.data() == b.data() || a == b);
  }

  detail::IndexTable table_{false};
  std::vector<std::string_view> texts_;
};

// Text keys numbered densely in insertion order, as TextIndexMap numbers them,
// but with copies of the texts kept by the map, so that numbers stay valid
// after the keys' owners are gone: for numberings that last longer than the
// texts they were made from.
class OwnedTextIndexMap {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view text(std::uint64_t index) const {
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(start, ends_[index] - start);
  }
  static std::uint64_t hash(std::string_view key) { return keyed_hash(key); }
  // The index of `key` (whose hash is `h`), which is added when new.
  std::pair<std::uint64_t, bool> insert(std::string_view key, std::uint64_t h) {
    auto r = table_.insert(h, h, ends_.size(), [&](std::uint64_t i) { return text(i) == key; });
    if (r.second) {
      bytes_.append(key);
      ends_.push_back(bytes_.size());
    }
    return r;
  }

 private:
  detail::IndexTable table_{false};
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace zelvo
