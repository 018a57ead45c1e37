// The parser runtime under the template grammar: the state of one run and the
// primitive matchers and combinators that the rule functions are written with.
//
// Matches. A rule call that produces a match reserves an entry in the flat match
// array when it begins and fills in its end when it succeeds; a failed rule,
// sequence, repetition step, option or alternative truncates the array back to
// where it began, which discards every match made inside it. Nothing is produced
// inside a lookahead or while an atomic rule runs.
//
// Attempts. Every rule call that ends while no atomic rule runs may record itself
// for the error report: a failure outside a negative lookahead into the
// positives, a success inside one into the negatives. Only calls that began at
// the farthest position reached count; a rule whose inner calls left exactly one
// attempt at its own start is represented by that attempt instead of itself, and
// a rule whose inner calls left several is represented by itself alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "template_grammar/grammar_error.h"
#include "template_grammar/match.h"
#include "template_grammar/rule.h"

namespace zelvo::grammar {

// A list of attempted rules: plain memory with inline appends, since a run
// appends and drops attempts at nearly every position.
class RuleList {
 public:
  RuleList() = default;
  RuleList(const RuleList&) = delete;
  RuleList& operator=(const RuleList&) = delete;

  std::size_t size() const { return size_; }
  [[gnu::always_inline]] void push(Rule r) {
    if (size_ == data_.size()) grow();
    data_[size_++] = r;
  }
  void truncate(std::size_t size) { size_ = size; }
  void clear() { size_ = 0; }
  std::vector<Rule> to_vector() const { return {data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(size_)}; }

 private:
  [[gnu::noinline]] void grow() { data_.resize(data_.empty() ? 64 : data_.size() * 2); }

  std::vector<Rule> data_;
  std::size_t size_ = 0;
};

class ParserRuntime {
 public:
  explicit ParserRuntime(std::string_view input) : input_(input) {}

  std::size_t position() const { return pos_; }

  // Whether attempts are recorded for the error report (the default). A run
  // without them recognises and produces exactly the same; only its error
  // report is empty. So a run can go without them first and be repeated with
  // them once it has failed, which spares a successful run the bookkeeping at
  // nearly every position.
  void set_recording_attempts(bool on) { recording_attempts_ = on; }
  bool recording_attempts() const { return recording_attempts_; }
  std::string_view input() const { return input_; }

  // The matches made so far (the whole tree once the start rule has succeeded).
  MatchTree take_matches() { return MatchTree(input_, std::move(matches_)); }

  // The expected-rules error at the farthest position reached.
  GrammarError expected_rules() const {
    return expected_rules_error(input_, farthest_, positives_.to_vector(), negatives_.to_vector());
  }

  std::size_t farthest_position() const { return farthest_; }
  std::vector<Rule> positive_attempts() const { return positives_.to_vector(); }
  std::vector<Rule> negative_attempts() const { return negatives_.to_vector(); }

 protected:
  enum class Lookahead : std::uint8_t { None, Positive, Negative };

  // A call of rule `r` of kind `K` whose recognition is `body`. The body may leave
  // the position anywhere when it fails; the call restores it.
  template <RuleKind K, class Body>
  bool rule(Rule r, Body&& body) {
    if constexpr (K == RuleKind::Silent) {
      return sequence(body);
    } else {
      const std::size_t start = pos_;
      const bool producing = atomic_depth_ == 0 && lookahead_ == Lookahead::None;
      const bool tracking = atomic_depth_ == 0 && recording_attempts_;
      std::size_t pos_len = 0, neg_len = 0;
      if (tracking && start == farthest_) {
        pos_len = positives_.size();
        neg_len = negatives_.size();
      }
      const std::size_t index = matches_.size();
      if (producing) matches_.push({static_cast<std::uint32_t>(start), 0, 0, r});
      if constexpr (K == RuleKind::Atomic) ++atomic_depth_;
      const bool ok = body();
      if constexpr (K == RuleKind::Atomic) --atomic_depth_;
      if (ok) {
        if (tracking && lookahead_ == Lookahead::Negative) track(r, start, pos_len, neg_len);
        if (producing) {
          MatchEntry& m = matches_[index];
          m.end = static_cast<std::uint32_t>(pos_);
          m.next = static_cast<std::uint32_t>(matches_.size());
        }
      } else {
        if (tracking && lookahead_ != Lookahead::Negative) track(r, start, pos_len, neg_len);
        if (producing) matches_.truncate(index);
        pos_ = start;
      }
      return ok;
    }
  }

  // Shortcut for a rule that fails at the current position without having made
  // any rule call of its own (every failing atomic rule qualifies): the same
  // bookkeeping as `rule`, without running a body.
  [[gnu::always_inline]] bool reject(Rule r) {
    if (recording_attempts_ && atomic_depth_ == 0 && lookahead_ != Lookahead::Negative) {
      record(r, positives_);
    }
    return false;
  }

  // Shortcut for a rule without rule calls of its own (an atomic rule, or a rule
  // made of primitives only) that matched from the current position to `end`.
  [[gnu::always_inline]] bool leaf(Rule r, std::size_t end) {
    if (atomic_depth_ == 0) {
      if (lookahead_ == Lookahead::Negative) {
        if (recording_attempts_) record(r, negatives_);
      } else if (lookahead_ == Lookahead::None) {
        const auto next = static_cast<std::uint32_t>(matches_.size() + 1);
        matches_.push({static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(end), next, r});
      }
    }
    pos_ = end;
    return true;
  }

  // Matches of the one-character leaf rule `r` for every character from the
  // current position up to `end`, with nothing recorded. Only for a run that
  // ends where the caller then calls the rule the ordinary way: the attempts
  // recorded there lie farther than any this run could record, so they replace
  // them, and the run leaves the same state as character-by-character calls.
  void leaf_run(Rule r, std::size_t end) {
    if (atomic_depth_ == 0 && lookahead_ == Lookahead::None) {
      while (pos_ < end) {
        const std::size_t next = pos_ + char_length_at(pos_);
        const auto after = static_cast<std::uint32_t>(matches_.size() + 1);
        matches_.push({static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(next), after, r});
        pos_ = next;
      }
    }
    pos_ = end;
  }

  // e1 e2 ...: on failure the position and the matches are restored.
  template <class Body>
  bool sequence(Body&& body) {
    const std::size_t start = pos_;
    const std::size_t count = matches_.size();
    if (body()) return true;
    pos_ = start;
    matches_.truncate(count);
    return false;
  }

  // e?
  template <class Body>
  bool optional(Body&& body) {
    sequence(body);
    return true;
  }

  // e*: greedy; a failed iteration consumes nothing. An iteration that succeeds
  // without consuming anything ends the repetition (it would repeat forever).
  template <class Body>
  bool zero_or_more(Body&& body) {
    for (;;) {
      const std::size_t start = pos_;
      if (!sequence(body) || pos_ == start) return true;
    }
  }

  // e+
  template <class Body>
  bool one_or_more(Body&& body) {
    if (!sequence(body)) return false;
    return zero_or_more(body);
  }

  // &e and !e: consume nothing and produce nothing. A lookahead inside a negative
  // one counts with the opposite sense.
  template <class Body>
  bool positive_lookahead(Body&& body) {
    return lookahead(body, lookahead_ == Lookahead::Negative ? Lookahead::Negative
                                                             : Lookahead::Positive);
  }
  template <class Body>
  bool negative_lookahead(Body&& body) {
    return !lookahead(body, lookahead_ == Lookahead::Negative ? Lookahead::Positive
                                                              : Lookahead::Negative);
  }

  // Runs `body` with attempts recorded as usual but no match produced inside
  // it: for inner matches that nobody reads. Attempts are recorded the same
  // way inside a positive lookahead as outside any, so the run takes that mode.
  template <class Body>
  bool unproduced(Body&& body) {
    if (lookahead_ != Lookahead::None) return body();
    lookahead_ = Lookahead::Positive;
    const bool ok = body();
    lookahead_ = Lookahead::None;
    return ok;
  }

  // Whether `body` matches here, with nothing produced or recorded and the
  // position unchanged: how an atomic rule asks about another rule.
  template <class Body>
  bool probe(Body&& body) {
    const std::size_t start = pos_;
    ++atomic_depth_;
    const bool ok = body();
    --atomic_depth_;
    pos_ = start;
    return ok;
  }

  // Whether every rule call here produces its match and records nothing: a
  // run without attempts, outside any lookahead and atomic rule. Rules may
  // then build their matches directly instead of through `rule`.
  bool plain() const {
    return !recording_attempts_ && atomic_depth_ == 0 && lookahead_ == Lookahead::None;
  }

  // Direct production for a plain run: a match of `r` that opens here and
  // is closed (given its end and inner matches) once its body has matched; a
  // body that fails truncates the matches back to the index and restores the
  // position itself.
  [[gnu::always_inline]] std::size_t open_match(Rule r) {
    const std::size_t index = matches_.size();
    matches_.push({static_cast<std::uint32_t>(pos_), 0, 0, r});
    return index;
  }
  [[gnu::always_inline]] bool close_match(std::size_t index) {
    MatchEntry& m = matches_[index];
    m.end = static_cast<std::uint32_t>(pos_);
    m.next = static_cast<std::uint32_t>(matches_.size());
    return true;
  }
  // A match of `r` without inner matches from here to `end`, in a plain run.
  [[gnu::always_inline]] bool plain_leaf(Rule r, std::size_t end) {
    const auto next = static_cast<std::uint32_t>(matches_.size() + 1);
    matches_.push({static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(end), next, r});
    pos_ = end;
    return true;
  }

  // Primitives. They record nothing.
  bool at_end() const { return pos_ >= input_.size(); }
  unsigned char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < input_.size() ? static_cast<unsigned char>(input_[pos_ + ahead]) : 0;
  }
  [[gnu::always_inline]] bool starts_with(std::string_view lit) const {
    if (input_.size() - pos_ < lit.size()) return false;
    for (std::size_t i = 0; i < lit.size(); ++i) {
      if (input_[pos_ + i] != lit[i]) return false;
    }
    return true;
  }
  [[gnu::always_inline]] bool literal(std::string_view lit) {
    if (!starts_with(lit)) return false;
    pos_ += lit.size();
    return true;
  }
  // ASCII letters compared without case; the literal must be ASCII.
  bool literal_insensitive(std::string_view lit);
  // One character whose code point lies in lo..hi.
  bool char_range(char32_t lo, char32_t hi);
  // One character; fails only at the end of the input.
  bool any_char();
  bool start_of_input() const { return pos_ == 0; }
  bool end_of_input() const { return pos_ == input_.size(); }
  // Byte length of the character at `at` (at least 1, clamped to the input).
  std::size_t char_length_at(std::size_t at) const;

  std::string_view input_;
  std::size_t pos_ = 0;
  MatchBuffer matches_;

 private:
  template <class Body>
  bool lookahead(Body&& body, Lookahead mode) {
    const Lookahead saved = lookahead_;
    const std::size_t start = pos_;
    lookahead_ = mode;
    const bool ok = body();
    lookahead_ = saved;
    pos_ = start;
    return ok;
  }

  // Appends `r` to `list` when the current position is the farthest one,
  // first moving the farthest position forward when it lies behind.
  [[gnu::always_inline]] void record(Rule r, RuleList& list) {
    if (pos_ > farthest_) {
      positives_.clear();
      negatives_.clear();
      farthest_ = pos_;
    }
    if (pos_ == farthest_) list.push(r);
  }

  void track(Rule r, std::size_t start, std::size_t pos_len, std::size_t neg_len);

  std::size_t farthest_ = 0;
  RuleList positives_;
  RuleList negatives_;
  int atomic_depth_ = 0;
  Lookahead lookahead_ = Lookahead::None;
  bool recording_attempts_ = true;
};

}  // namespace zelvo::grammar
