// The expression language's answers for the expressions of one parse.
//
// A template repeats its expressions (the same `item.name` in every row, the
// same condition on every card), and the language's answer for an expression
// depends on its text alone. The parse therefore asks the language once per
// distinct text and hands out the answer it keeps (valid for the life of the
// memo), which names places relative to the text like the language's own. A
// failure is not kept: it ends the parse.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/keyed_hash.h"
#include "expression_lang/language.h"
#include "template_ast/ast.h"
#include "template_parser/scopes.h"

namespace zelvo::parser {

// A `<z-fill>` data binding as read from its text alone: its pattern (without
// the attribute value's token) and the variables it binds, in that order,
// placed relative to the text.
struct DataBindingAnswer {
  ast::FillDataPattern pattern;
  std::vector<ast::Token> variables;
};

class ExpressionMemo {
 public:
  explicit ExpressionMemo(const lang::ExpressionLanguage& language) : language_(language) {}

  const lang::ExpressionLanguage& language() const { return language_; }

  // The answer of `language.parse_expression(text)`.
  Result<const lang::ParsedExpressionInfo*> parse_expression(std::string_view text);
  // The answer of `language.extract_for_loop_variables(clause)`.
  Result<const lang::LoopVariables*> extract_for_loop_variables(std::string_view clause);

  // The data binding kept for `text`, or null; and the one to keep for it
  // (read by the template parser itself, which keeps only bindings it accepted).
  const DataBindingAnswer* data_binding(std::string_view text) const;
  void keep_data_binding(std::string_view text, const DataBindingAnswer& answer);

 private:
  // The answers by text: an open-addressed table of the texts' hashes numbers
  // the entries, whose texts (copied) and answers live in the memo's arena,
  // and so does the table. A lookup hashes its text once, for the search and
  // the entry.
  template <class V>
  class Answers {
   public:
    explicit Answers(std::pmr::memory_resource& arena) : arena_(arena), slots_(&arena), entries_(&arena) {}
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;
    ~Answers() {
      for (const Entry& e : entries_) e.answer->~V();
    }
    static std::uint64_t hash(std::string_view text) { return keyed_hash(text); }
    const V* find(std::string_view text, std::uint64_t hash) const {
      if (slots_.empty()) return nullptr;
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.index_plus_one == 0) return nullptr;
        const Entry& e = entries_[s.index_plus_one - 1];
        if (s.hash == hash && e.text == text) return e.answer;
      }
    }
    // Keeps `answer` for `text`, which has none yet.
    const V* add(std::string_view text, std::uint64_t hash, V answer) {
      char* copy = static_cast<char*>(arena_.allocate(text.empty() ? 1 : text.size(), 1));
      if (!text.empty()) std::memcpy(copy, text.data(), text.size());
      V* kept = new (arena_.allocate(sizeof(V), alignof(V))) V(std::move(answer));
      if ((entries_.size() + 1) * 2 > slots_.size()) grow();
      entries_.push_back({std::string_view(copy, text.size()), kept});
      place(hash, entries_.size());
      return kept;
    }

   private:
    struct Entry {
      std::string_view text;
      V* answer;
    };
    struct Slot {
      std::uint64_t hash = 0;
      std::size_t index_plus_one = 0;  // 0: free
    };
    void place(std::uint64_t hash, std::size_t index_plus_one) {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = hash & mask;
      while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = {hash, index_plus_one};
    }
    // Doubles the table (16 slots at first), entries placed again.
    void grow() {
      std::pmr::vector<Slot> old(std::move(slots_), &arena_);
      slots_ = std::pmr::vector<Slot>(old.empty() ? 16 : old.size() * 2, &arena_);
      entries_.reserve(slots_.size() / 2);
      for (const Slot& s : old) {
        if (s.index_plus_one != 0) place(s.hash, s.index_plus_one);
      }
    }
    std::pmr::memory_resource& arena_;
    std::pmr::vector<Slot> slots_;
    std::pmr::vector<Entry> entries_;  // by number
  };

  const lang::ExpressionLanguage& language_;
  // The first answers of a parse fit in the memo itself, so a small page
  // asks for no block of its own (a parse keeps its memo on the stack).
  alignas(std::max_align_t) std::byte first_block_[4096];
  std::pmr::monotonic_buffer_resource arena_{first_block_, sizeof first_block_};
  Answers<lang::ParsedExpressionInfo> expressions_{arena_};
  Answers<lang::LoopVariables> loops_{arena_};
  Answers<DataBindingAnswer> bindings_{arena_};
};

}  // namespace zelvo::parser
