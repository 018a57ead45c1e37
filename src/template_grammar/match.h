// The matches of a successful grammar run.
//
// A run stores its matches in one flat array in pre-order: each entry holds its
// rule, its span and the index just past its own subtree, so the inner matches of
// an entry are the entries that follow it up to that index, and siblings are
// reached by jumping over subtrees. `GrammarMatch` and `MatchRange` are small
// views into that array; they borrow both the array and the parsed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template_grammar/rule.h"

namespace zelvo::grammar {

struct MatchEntry {
  std::uint32_t start;  // byte offsets into the parsed text, half-open
  std::uint32_t end;
  std::uint32_t next;  // index of the first entry after this match's inner matches
  Rule rule;
};

class MatchRange;

// One recognised piece of the input: its rule, its span and its inner matches.
class GrammarMatch {
 public:
  GrammarMatch() = default;
  GrammarMatch(std::string_view input, const MatchEntry* entries, std::uint32_t index)
      : input_(input), entries_(entries), index_(index) {}

  Rule rule() const { return entry().rule; }
  std::size_t start() const { return entry().start; }
  std::size_t end() const { return entry().end; }
  std::string_view text() const { return input_.substr(start(), end() - start()); }
  // The whole text given to `grammar_parse`, which `start()` and `end()` index.
  std::string_view input() const { return input_; }

  inline MatchRange inner() const;
  bool is_leaf() const { return entry().next == index_ + 1; }

  std::uint32_t index() const { return index_; }
  const MatchEntry& entry() const { return entries_[index_]; }

 private:
  std::string_view input_;
  const MatchEntry* entries_ = nullptr;
  std::uint32_t index_ = 0;
};

// A sequence of sibling matches (the top-level matches, or the inner matches of
// one match), in input order.
class MatchRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = GrammarMatch;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GrammarMatch;

    iterator() = default;
    iterator(std::string_view input, const MatchEntry* entries, std::uint32_t index)
        : input_(input), entries_(entries), index_(index) {}
    GrammarMatch operator*() const { return {input_, entries_, index_}; }
    iterator& operator++() {
      index_ = entries_[index_].next;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    std::string_view input_;
    const MatchEntry* entries_ = nullptr;
    std::uint32_t index_ = 0;
  };

  MatchRange() = default;
  MatchRange(std::string_view input, const MatchEntry* entries, std::uint32_t begin,
             std::uint32_t end)
      : input_(input), entries_(entries), begin_(begin), end_(end) {}

  iterator begin() const { return {input_, entries_, begin_}; }
  iterator end() const { return {input_, entries_, end_}; }
  bool empty() const { return begin_ == end_; }
  // The first match; the range must not be empty.
  GrammarMatch front() const { return {input_, entries_, begin_}; }
  // Number of sibling matches (a walk over the siblings).
  std::size_t size() const;
  std::vector<GrammarMatch> to_vector() const;

 private:
  std::string_view input_;
  const MatchEntry* entries_ = nullptr;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
};

inline MatchRange GrammarMatch::inner() const {
  return {input_, entries_, index_ + 1, entry().next};
}

// A growable array of match entries that a run appends to and truncates; plain
// memory, so that pushing and discarding entries costs a few instructions.
class MatchBuffer {
 public:
  MatchBuffer() = default;
  MatchBuffer(const MatchBuffer&) = delete;
  MatchBuffer& operator=(const MatchBuffer&) = delete;
  MatchBuffer(MatchBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
  }
  MatchBuffer& operator=(MatchBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
    return *this;
  }

  std::size_t size() const { return size_; }
  MatchEntry* data() { return data_.get(); }
  const MatchEntry* data() const { return data_.get(); }
  MatchEntry& operator[](std::size_t i) { return data_.get()[i]; }
  const MatchEntry& operator[](std::size_t i) const { return data_.get()[i]; }

  [[gnu::always_inline]] void push(const MatchEntry& e) {
    if (size_ == capacity_) grow();
    data_.get()[size_++] = e;
  }
  // Makes room for `capacity` entries (only touched memory costs anything).
  void reserve(std::size_t capacity);
  // Drops every entry from `size` on.
  void truncate(std::size_t size) { size_ = size; }

 private:
  struct Free {
    void operator()(MatchEntry* p) const { std::free(p); }
  };
  [[gnu::noinline, gnu::cold]] void grow() { reserve(capacity_ < 64 ? 64 : capacity_ * 2); }

  std::unique_ptr<MatchEntry, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The result of a successful run: owns the match array and borrows the text.
// Moving the tree keeps every view into it valid.
class MatchTree {
 public:
  MatchTree() = default;
  MatchTree(std::string_view input, MatchBuffer entries)
      : input_(input), entries_(std::move(entries)) {}

  std::string_view input() const { return input_; }
  MatchRange top_level() const {
    return {input_, entries_.data(), 0, static_cast<std::uint32_t>(entries_.size())};
  }
  std::span<const MatchEntry> entries() const { return {entries_.data(), entries_.size()}; }

 private:
  std::string_view input_;
  MatchBuffer entries_;
};

// A compact text form of matches for tests and debugging, one s-expression per
// match: `(rule inner...)`, with the text of each leaf quoted, e.g.
// `(template (template_element (text "a")) (EOI ""))`.
std::string format_matches(MatchRange matches);
std::string format_match(GrammarMatch match);

}  // namespace zelvo::grammar
