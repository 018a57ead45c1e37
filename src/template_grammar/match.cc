/*
 * Grows the flat entry array that a run fills, and walks finished matches as sibling ranges. The
 * text forms recurse through `inner()`, which turns the pre-order array back into nested
 * parentheses.
 */
#include "template_grammar/match.h"

#include <new>

namespace zelvo::grammar {

void MatchBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* p = std::realloc(data_.get(), capacity * sizeof(MatchEntry));
  if (p == nullptr) throw std::bad_alloc();
  // After a successful realloc the old pointer is no longer valid, so it is released without being
  // freed; `reset` alone would free it again. When realloc fails, `data_` still owns the old block
  // and the buffer is unchanged.
  data_.release();
  data_.reset(static_cast<MatchEntry*>(p));
  capacity_ = capacity;
}

std::size_t MatchRange::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

std::vector<GrammarMatch> MatchRange::to_vector() const {
  std::vector<GrammarMatch> out;
  for (GrammarMatch m : *this) out.push_back(m);
  return out;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

void append_match(std::string& out, GrammarMatch m) {
  out += '(';
  out += rule_name(m.rule());
  if (m.is_leaf()) {
    out += ' ';
    append_quoted(out, m.text());
  } else {
    for (GrammarMatch inner : m.inner()) {
      out += ' ';
      append_match(out, inner);
    }
  }
  out += ')';
}

}  // namespace

std::string format_match(GrammarMatch match) {
  std::string out;
  append_match(out, match);
  return out;
}

std::string format_matches(MatchRange matches) {
  std::string out;
  for (GrammarMatch m : matches) {
    // `append_match` writes at least its parentheses, so an empty `out` means the first match.
    if (!out.empty()) out += ' ';
    append_match(out, m);
  }
  return out;
}

}  // namespace zelvo::grammar
