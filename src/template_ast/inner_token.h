// A token that almost always lies inside another token of the same record, a
// few bytes from its start: a tag's name right after `<` or `</`, an
// attribute's key at its start, a quoted value inside its quotes. It is kept
// as its offset and length in that token (8 bytes in place of 32), and only a
// token that does not lie there (as one built by hand may not) is kept whole,
// on the heap. Reading it needs the token it lies in: the record that holds
// both reads it through an accessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/arena.h"
#include "template_ast/rare.h"
#include "template_ast/token.h"

namespace zelvo::ast {

template <class T>
class InnerTokenWithRare;

class InnerToken {
 public:
  // The largest offset kept in place.
  static constexpr std::uint64_t kMaxOffset = 3;

  InnerToken() = default;
  InnerToken(const InnerToken& other) : bits_(other.bits_) {
    if (const Token* t = other.own()) bits_ = reinterpret_cast<std::uintptr_t>(new Token(*t));
  }
  InnerToken(InnerToken&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  InnerToken& operator=(const InnerToken& other) {
    if (this != &other) *this = InnerToken(other);
    return *this;
  }
  InnerToken& operator=(InnerToken&& other) noexcept {
    if (this != &other) {
      reset();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~InnerToken() { reset(); }

  bool has_value() const { return bits_ != 0; }

  // The token, read inside `outer` (the token it was set inside). Empty when
  // none was set.
  Token get(const Token& outer) const {
    if ((bits_ & kInPlace) == 0) return bits_ == 0 ? Token() : *own();
    return at(outer, (bits_ >> 1) & kMaxOffset, bits_ >> 3);
  }
  // Its text alone, the cheaper read: for a token kept in place inside a
  // slice (nearly every one of a parsed tree), a pointer and a length.
  [[gnu::always_inline]] std::string_view text(const Token& outer) const {
    if ((bits_ & kInPlace) == 0) [[unlikely]] {
      return bits_ == 0 ? std::string_view() : own()->content;
    }
    const std::size_t offset = (bits_ >> 1) & kMaxOffset, size = bits_ >> 3;
    const char* data = outer.slice_data();
    if (data != nullptr && outer.end_index >= outer.start_index &&
        offset + size <= std::size_t{outer.end_index} - outer.start_index) [[likely]] {
      return std::string_view(data + offset, size);
    }
    return slice(outer.content, offset, size);
  }

  // Sets `t`, kept in place when reading it inside `outer` gives `t` again.
  [[gnu::always_inline]] void set(const Token& outer, const Token& t) {
    reset();
    const std::uint64_t offset = std::uint64_t{t.start_index} - outer.start_index;
    // Two slices of one text: in place when it starts `offset` bytes into
    // `outer` and ends inside it.
    const char* data = t.slice_data();
    const char* outer_data = outer.slice_data();
    if (data != nullptr && outer_data != nullptr && t.start_index >= outer.start_index &&
        offset <= kMaxOffset && data == outer_data + offset && t.end_index >= t.start_index &&
        t.end_index <= outer.end_index) [[likely]] {
      bits_ = (std::uintptr_t{t.end_index - t.start_index} << 3) | (offset << 1) | kInPlace;
      return;
    }
    set_other(outer, t, offset);
  }
  void set(const Token& outer, const std::optional<Token>& t) {
    if (t) {
      set(outer, *t);
    } else {
      reset();
    }
  }

  void reset() noexcept {
    delete own();
    bits_ = 0;
  }

  // The token kept whole on the heap, or null (none, or one kept in place).
  const Token* own() const {
    return (bits_ & kInPlace) == 0 ? reinterpret_cast<const Token*>(bits_) : nullptr;
  }
  Token* own() { return const_cast<Token*>(std::as_const(*this).own()); }

 private:
  template <class T>
  friend class InnerTokenWithRare;
  static constexpr std::uintptr_t kInPlace = 1;

  // set() for a token that is not a slice of the same text as `outer` at
  // most kMaxOffset bytes in (`offset`): in place when it reads back the
  // same all the same, else whole on the heap.
  [[gnu::noinline]] void set_other(const Token& outer, const Token& t, std::uint64_t offset) {
    if (t.start_index >= outer.start_index && offset <= kMaxOffset &&
        offset + t.content.size() <= outer.content.size() &&
        identical(at(outer, offset, t.content.size()), t)) {
      bits_ = (std::uintptr_t{t.content.size()} << 3) | (offset << 1) | kInPlace;
    } else {
      bits_ = reinterpret_cast<std::uintptr_t>(new Token(t));
    }
  }

  // The `size` bytes at `offset` in `text`, or as much of them as it holds
  // (the outer token may have been replaced by a shorter one since).
  static std::string_view slice(std::string_view text, std::size_t offset, std::size_t size) {
    if (offset + size <= text.size()) return std::string_view(text.data() + offset, size);
    return offset <= text.size() ? text.substr(offset) : std::string_view();
  }

  // The token of `size` bytes at `offset` in `outer`: a slice of the same
  // text, or on the line of a token placed by hand, one column a byte.
  static Token at(const Token& outer, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t start = std::uint64_t{outer.start_index} + offset;
    const std::string_view text = slice(outer.content, offset, size);
    if (!outer.has_own_line_col()) return Token(text, start, start + size);
    const LineCol lc = outer.line_col(nullptr);
    return Token(text, start, start + size, LineCol(lc.line, std::uint64_t{lc.column} + offset));
  }

  // 0: none; odd: (size << 3) | (offset << 1) | 1; otherwise a Token on the heap.
  std::uintptr_t bits_ = 0;
};
static_assert(sizeof(InnerToken) == 8);

// An inner token and the rare parts of the record that holds it (see Rare),
// in the one word of the inner token: while the record has no parts the word
// is the inner token itself; once it has some, the word points to a record on
// the heap (or, made by `make_in`, in an arena, which must outlive it) that
// holds both. A tag or attribute, whose name or key is almost always kept in
// place and whose comments and foreign parts are almost always empty, is a
// word smaller than with a pointer of its own for them. A copy holds its
// record on the heap.
template <class T>
class InnerTokenWithRare : public RareParts<InnerTokenWithRare<T>, T> {
 public:
  InnerTokenWithRare() = default;
  InnerTokenWithRare(const InnerTokenWithRare& other) {
    if (const Both* b = other.both()) {
      set_both(new Both(*b));
    } else {
      inline_ = other.inline_;
    }
  }
  InnerTokenWithRare(InnerTokenWithRare&& other) noexcept {
    inline_.bits_ = std::exchange(other.inline_.bits_, 0);
  }
  InnerTokenWithRare& operator=(const InnerTokenWithRare& other) {
    if (this != &other) *this = InnerTokenWithRare(other);
    return *this;
  }
  InnerTokenWithRare& operator=(InnerTokenWithRare&& other) noexcept {
    if (this != &other) {
      reset();
      inline_.bits_ = std::exchange(other.inline_.bits_, 0);
    }
    return *this;
  }
  ~InnerTokenWithRare() { reset(); }

  // The inner token.
  [[gnu::always_inline]] InnerToken& token() {
    Both* b = both();
    return b != nullptr ? b->token : inline_;
  }
  [[gnu::always_inline]] const InnerToken& token() const {
    const Both* b = both();
    return b != nullptr ? b->token : inline_;
  }

  // The parts, or null while there are none.
  const T* get() const {
    const Both* b = both();
    return b != nullptr ? &b->parts : nullptr;
  }
  // The parts, made empty when there are none, for changing them.
  T& make() { return make_in(nullptr); }
  // The parts, made empty in `arena` (when given, else on the heap) when
  // there are none.
  T& make_in(Arena* arena) {
    if (Both* b = both()) return b->parts;
    if (arena == nullptr) {
      Both* b = new Both{std::move(inline_), T{}};
      set_both(b);
      return b->parts;
    }
    void* mem = arena->allocate(sizeof(Both), kBothAlign);
    Both* b = new (mem) Both{std::move(inline_), T{}};
    set_both(b);
    inline_.bits_ |= kInArena;
    return b->parts;
  }
  // Whether the parts lie in an arena's memory.
  bool in_arena() const { return both() != nullptr && (inline_.bits_ & kInArena) != 0; }

  // The bytes of the record on the heap that holds the token and the parts.
  static constexpr std::size_t kPartsBytes = sizeof(T) + sizeof(InnerToken);

 private:
  struct Both {
    InnerToken token;
    T parts;
  };
  // The mark of a word that points to a Both: an inner token's own word is
  // odd (kept in place), zero, or a pointer from `new` (aligned to 16). A
  // Both in an arena (aligned to 8 at least) has bit 2 set as well.
  static constexpr std::uintptr_t kBoth = 2;
  static constexpr std::uintptr_t kInArena = 4;
  static constexpr std::size_t kBothAlign = alignof(Both) > 8 ? alignof(Both) : 8;

  Both* both() const {
    const std::uintptr_t w = inline_.bits_;
    return (w & 3) == kBoth ? reinterpret_cast<Both*>(w & ~(kBoth | kInArena)) : nullptr;
  }
  void set_both(Both* b) { inline_.bits_ = reinterpret_cast<std::uintptr_t>(b) | kBoth; }
  void reset() noexcept {
    const std::uintptr_t w = std::exchange(inline_.bits_, 0);
    if ((w & InnerToken::kInPlace) != 0 || w == 0) [[likely]] return;
    if ((w & 3) == kBoth) {
      Both* b = reinterpret_cast<Both*>(w & ~(kBoth | kInArena));
      if ((w & kInArena) != 0) {
        b->~Both();
      } else {
        delete b;
      }
    } else {
      delete reinterpret_cast<Token*>(w);
    }
  }

  // The inner token while there are no parts, else the word that points to both.
  InnerToken inline_;
};

}  // namespace zelvo::ast
