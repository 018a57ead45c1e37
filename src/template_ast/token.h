// A piece of text and where it stands, the record that every other record of
// a template is made of.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/arena.h"

namespace zelvo::utf8 {
class LineIndex;
}

namespace zelvo::ast {

// Positions are kept in 32 bits, as everywhere in this system: a parse refuses
// a text (or a root source) of 4 GiB or more, so no parsed tree holds a larger
// one. A value given from outside that does not fit is clamped to the largest
// (the binding refuses such values before they get here).
namespace detail {
constexpr std::uint32_t clamp_position(std::uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}
}  // namespace detail

struct LineCol {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  constexpr LineCol() = default;
  constexpr LineCol(std::uint64_t line_, std::uint64_t column_)
      : line(detail::clamp_position(line_)), column(detail::clamp_position(column_)) {}
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

struct Token;

// The text of a token, read as a `std::string_view` (it converts to one and
// has the read members of one). It is the first member of its Token and
// reads the token's positions: it cannot be copied out on its own, only
// converted.
class TokenText {
 public:
  TokenText(const TokenText&) = delete;
  TokenText& operator=(const TokenText& other) { return *this = other.view(); }
  // A new text: kept as a view of `s` (see Token).
  TokenText& operator=(std::string_view s);

  std::string_view view() const;
  operator std::string_view() const { return view(); }

  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  std::size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](std::size_t i) const { return view()[i]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  std::string_view substr(std::size_t pos = 0, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = std::string_view::npos) const {
    return view().rfind(s, pos);
  }
  std::size_t rfind(char c, std::size_t pos = std::string_view::npos) const {
    return view().rfind(c, pos);
  }
  std::size_t find_first_of(std::string_view s, std::size_t pos = 0) const {
    return view().find_first_of(s, pos);
  }
  std::size_t find_first_not_of(std::string_view s, std::size_t pos = 0) const {
    return view().find_first_not_of(s, pos);
  }
  std::size_t find_last_not_of(std::string_view s,
                               std::size_t pos = std::string_view::npos) const {
    return view().find_last_not_of(s, pos);
  }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool starts_with(char c) const { return view().starts_with(c); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  bool ends_with(char c) const { return view().ends_with(c); }
  int compare(std::string_view s) const { return view().compare(s); }

  friend bool operator==(const TokenText& a, const TokenText& b) { return a.view() == b.view(); }
  friend bool operator==(const TokenText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TokenText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const TokenText& a, const std::string& b) { return a.view() == b; }
  friend auto operator<=>(const TokenText& a, const TokenText& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const TokenText& a, std::string_view b) { return a.view() <=> b; }

 private:
  friend struct Token;
  constexpr TokenText() = default;
  const Token& token() const;
  Token& token();

  // The first byte of the text (a view of `end_index - start_index` bytes),
  // or, with kWide set, the Token::Wide that holds the rest.
  std::uintptr_t bits_ = 0;
};

// A piece of text and where it stands: 16 bytes, the record that every other
// one is made of.
//
// Almost every token is a slice of the text of its tree: `content` is the
// `end_index - start_index` bytes at a pointer into that text, and its line
// and column are those of `start_index` in that text, read through the
// text's line index (`line_col(lines)`; a parsed tree keeps one, see
// TreeStorage). A token whose text has another length, or that carries a line
// and column of its own (one built by hand: whoever builds a tree by hand
// places it), keeps its text and its line and column in a small record on
// the heap beside it, which copies with it; a parsed tree places that record
// in its arena (see `settle`), and a copy's is on the heap.
struct Token {
  TokenText content;
  std::uint32_t start_index = 0;
  std::uint32_t end_index = 0;

  constexpr Token() = default;
  // A slice of a text, its line and column read from that text's lines.
  Token(std::string_view content_, std::uint64_t start, std::uint64_t end)
      : start_index(detail::clamp_position(start)), end_index(detail::clamp_position(end)) {
    content = content_;
  }
  // A token with a line and column of its own.
  Token(std::string_view content_, std::uint64_t start, std::uint64_t end, LineCol lc)
      : start_index(detail::clamp_position(start)), end_index(detail::clamp_position(end)) {
    content.bits_ = wrap(new Wide{content_, lc, true});
  }
  Token(const Token& other) : start_index(other.start_index), end_index(other.end_index) {
    content.bits_ = other.content.bits_;
    if (other.wide() != nullptr) [[unlikely]] copy_wide(other);
  }
  Token(Token&& other) noexcept : start_index(other.start_index), end_index(other.end_index) {
    content.bits_ = std::exchange(other.content.bits_, 0);
    if (wide()) other.end_index = other.start_index;  // left empty
  }
  Token& operator=(const Token& other) {
    if (this != &other) *this = Token(other);
    return *this;
  }
  Token& operator=(Token&& other) noexcept {
    if (this != &other) {
      drop_wide();
      start_index = other.start_index;
      end_index = other.end_index;
      content.bits_ = std::exchange(other.content.bits_, 0);
      if (wide()) other.end_index = other.start_index;
    }
    return *this;
  }
  ~Token() { drop_wide(); }

  // True when the token carries a line and column of its own.
  bool has_own_line_col() const { return wide() != nullptr && wide()->own_line_col; }
  // Its line and column: its own, or those of `start_index` in `lines` (the
  // text it is a slice of); without either, line 1, column 1.
  LineCol line_col(const utf8::LineIndex* lines) const;
  // Makes the token the slice of `end - start` bytes at `data` of its text
  // (the positions already clamped), with no record beside it.
  void set_slice(const char* data, std::uint32_t start, std::uint32_t end) {
    drop_wide();
    content.bits_ = reinterpret_cast<std::uintptr_t>(data);
    start_index = start;
    end_index = end;
  }
  // The first byte of a slice without a record beside it, else null.
  const char* slice_data() const {
    return wide() == nullptr ? reinterpret_cast<const char*>(content.bits_) : nullptr;
  }
  // The bytes of the record beside it on the heap (0 for a slice, and for a
  // record in an arena).
  std::size_t wide_bytes() const {
    return wide() != nullptr && (content.bits_ & kWideInArena) == 0 ? sizeof(Wide) : 0;
  }
  // Moves the record beside it, when it has one on the heap, into `arena`,
  // which must outlive it: a parsed tree's made-up text (a default slot's
  // name) costs it no memory outside its arena. A copy's record is on the heap.
  void settle(Arena& arena) {
    Wide* w = wide();
    if (w == nullptr || (content.bits_ & kWideInArena) != 0) return;
    Wide* placed = new (arena.allocate(sizeof(Wide), alignof(Wide))) Wide(*w);
    delete w;
    content.bits_ = wrap(placed) | kWideInArena;
  }
  // Its own line and column (line 1, column 1 for a slice).
  LineCol own_line_col() const { return has_own_line_col() ? wide()->line_col : LineCol(); }
  // Gives the token a line and column of its own.
  void set_line_col(LineCol lc) {
    Wide* w = make_wide();
    w->line_col = lc;
    w->own_line_col = true;
  }

  // Equal texts and positions, and equal lines and columns where both
  // carry their own (a slice's are those of its text, which a token does
  // not know).
  friend bool operator==(const Token& a, const Token& b) {
    if (a.start_index != b.start_index || a.end_index != b.end_index ||
        a.content.view() != b.content.view()) {
      return false;
    }
    return !(a.has_own_line_col() && b.has_own_line_col()) ||
           a.wide()->line_col == b.wide()->line_col;
  }
  // Equal as above and alike in whether they carry a line and column.
  friend bool identical(const Token& a, const Token& b) {
    return a == b && a.has_own_line_col() == b.has_own_line_col();
  }

 private:
  friend class TokenText;
  struct Wide {
    std::string_view content;
    LineCol line_col;
    bool own_line_col = false;
  };
  // A pointer into user space never has its top bit set, nor the one below,
  // which marks a record in an arena (which the token does not free).
  static constexpr std::uintptr_t kWide = std::uintptr_t{1} << 63;
  static constexpr std::uintptr_t kWideInArena = std::uintptr_t{1} << 62;
  static_assert(std::is_trivially_destructible_v<Wide>);  // left to its arena
  static_assert(sizeof(std::uintptr_t) == 8);

  static std::uintptr_t wrap(Wide* w) { return reinterpret_cast<std::uintptr_t>(w) | kWide; }
  // The copy of `other`'s record beside it (the rare case of the copy).
  [[gnu::noinline]] void copy_wide(const Token& other) { content.bits_ = wrap(new Wide(*other.wide())); }
  Wide* wide() const {
    return (content.bits_ & kWide) != 0 ? reinterpret_cast<Wide*>(content.bits_ & ~(kWide | kWideInArena))
                                        : nullptr;
  }
  Wide* make_wide() {
    if (Wide* w = wide()) return w;
    Wide* w = new Wide{content.view(), LineCol(), false};
    content.bits_ = wrap(w);
    return w;
  }
  void drop_wide() noexcept {
    if (Wide* w = wide(); w != nullptr && (content.bits_ & kWideInArena) == 0) delete w;
    content.bits_ = 0;
  }
};
static_assert(sizeof(Token) == 16);

inline const Token& TokenText::token() const { return *reinterpret_cast<const Token*>(this); }
inline Token& TokenText::token() { return *reinterpret_cast<Token*>(this); }

[[gnu::always_inline]] inline std::string_view TokenText::view() const {
  if (const Token::Wide* w = token().wide()) return w->content;
  const Token& t = token();
  if (bits_ == 0 || t.end_index < t.start_index) return {};
  return {reinterpret_cast<const char*>(bits_), std::size_t{t.end_index} - t.start_index};
}

inline TokenText& TokenText::operator=(std::string_view s) {
  Token& t = token();
  if (Token::Wide* w = t.wide()) {
    w->content = s;
    if (w->own_line_col || t.end_index < t.start_index ||
        s.size() != std::size_t{t.end_index} - t.start_index) {
      return *this;
    }
    t.drop_wide();
  } else if (t.end_index >= t.start_index && s.size() == std::size_t{t.end_index} - t.start_index) {
    bits_ = reinterpret_cast<std::uintptr_t>(s.data());
    assert((bits_ & Token::kWide) == 0);
    return *this;
  }
  if (t.end_index >= t.start_index && s.size() == std::size_t{t.end_index} - t.start_index) {
    bits_ = reinterpret_cast<std::uintptr_t>(s.data());
  } else {
    bits_ = Token::wrap(new Token::Wide{s, LineCol(), false});
  }
  return *this;
}

}  // namespace zelvo::ast
