/*
 * Holds the out-of-line parts of the runtime: the attempt bookkeeping that `rule` ends with, and
 * character and literal matchers that move the position only when they succeed.
 */
#include "template_grammar/runtime.h"

#include "common/ascii.h"
#include "common/utf8.h"

namespace zelvo::grammar {

void ParserRuntime::track(Rule r, std::size_t start, std::size_t pos_len, std::size_t neg_len) {
  const std::size_t before = pos_len + neg_len;
  // Attempts count as 0 unless `start` is still the farthest position. With 2 before the call, 3
  // now means one inner attempt, which stays; 4 means several, cut back to 2 before `r` is added.
  const std::size_t now = start == farthest_ ? positives_.size() + negatives_.size() : 0;
  // The single attempt that the inner calls left here stands for this rule.
  if (now == before + 1) return;
  if (start == farthest_) {
    positives_.truncate(pos_len);
    negatives_.truncate(neg_len);
  } else if (start > farthest_) {
    positives_.clear();
    negatives_.clear();
    farthest_ = start;
  }
  if (start == farthest_) {
    (lookahead_ == Lookahead::Negative ? negatives_ : positives_).push(r);
  }
}

bool ParserRuntime::literal_insensitive(std::string_view lit) {
  if (input_.size() - pos_ < lit.size()) return false;
  if (!ascii::iequals(input_.substr(pos_, lit.size()), lit)) return false;
  pos_ += lit.size();
  return true;
}

std::size_t ParserRuntime::char_length_at(std::size_t at) const {
  std::size_t len = utf8::sequence_length(static_cast<unsigned char>(input_[at]));
  std::size_t left = input_.size() - at;
  // A sequence cut off by the end of the input is shortened, so any_char cannot step past it.
  return len < left ? len : left;
}

bool ParserRuntime::char_range(char32_t lo, char32_t hi) {
  if (at_end()) return false;
  std::size_t i = pos_;
  char32_t c = utf8::decode(input_, i);
  if (c < lo || c > hi) return false;
  pos_ = i;
  return true;
}

bool ParserRuntime::any_char() {
  if (at_end()) return false;
  pos_ += char_length_at(pos_);
  return true;
}

}  // namespace zelvo::grammar
