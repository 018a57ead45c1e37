// Where the tree builder keeps the used variables of a template: one store of
// tokens filled front to back, viewed by the lists of the tree.
//
// The builder adds an expression's tokens when the expression joins its
// template, and a node's attribute uses when the node is finished, after
// everything of its body. So the uses of a body are one run of the store, the
// node's list is that run followed by its attributes' uses, and the template
// above runs on from there: each level views the run of the level below
// instead of copying it, and a deep tree costs memory in proportion to its
// uses, not to its depth times its uses. Where a run breaks (a node drops a
// variable that it introduces and its body uses) the list is copied once to
// the end of the store, from where the runs go on; the levels above such a
// node each copy their list once, as plain lists would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "template_ast/ast.h"

namespace zelvo::parser::detail {

class TokenStore {
 public:
  TokenStore() : tokens_(ast::TokenList::Store::make()) {}

  // `tokens` as a list at the end of the store.
  ast::TokenList append(std::span<const ast::Token> tokens) {
    if (tokens.empty()) return {};
    std::size_t at = push(tokens);
    return ast::TokenList(tokens_, at, tokens.size());
  }

  // `tokens` (which are not of the store), each changed by `place`, as a list
  // at the end of the store.
  template <class Place>
  ast::TokenList append_placed(std::span<const ast::Token> tokens, Place place) {
    if (tokens.empty()) return {};
    ast::TokenList::Storage& v = *tokens_;
    const std::size_t at = v.size();
    for (const ast::Token& t : tokens) place(v.emplace_back(t));
    return ast::TokenList(tokens_, at, tokens.size());
  }

  // `head` followed by `tail`: head's run going on into the store when the run
  // ends where the store does, else a copy of both.
  ast::TokenList extend(const ast::TokenList& head, std::span<const ast::Token> tail) {
    if (tail.empty()) return head;
    if (head.empty()) return append(tail);
    if (head.store() == tokens_ && head.offset() + head.size() == tokens_->size()) {
      push(tail);
      return ast::TokenList(tokens_, head.offset(), head.size() + tail.size());
    }
    std::size_t at = push(head);
    push(tail);
    return ast::TokenList(tokens_, at, head.size() + tail.size());
  }

  // The lists `parts` one after another: one run of the store when each part
  // starts where the one before ends, else a copy at the end of the store.
  ast::TokenList join(std::span<const ast::TokenList> parts) {
    std::size_t start = 0, next = 0, total = 0;
    bool one_run = true;
    for (const ast::TokenList& p : parts) {
      if (p.empty()) continue;
      if (p.store() != tokens_ || (total != 0 && p.offset() != next)) one_run = false;
      if (total == 0) start = p.offset();
      next = p.offset() + p.size();
      total += p.size();
    }
    if (total == 0) return {};
    if (one_run) return ast::TokenList(tokens_, start, total);
    tokens_->reserve(tokens_->size() + total);
    std::size_t at = tokens_->size();
    for (const ast::TokenList& p : parts) push(p);
    return ast::TokenList(tokens_, at, total);
  }

 private:
  // Appends `tokens`, which may be a run of the store itself; returns where
  // they start.
  std::size_t push(std::span<const ast::Token> tokens) {
    ast::TokenList::Storage& v = *tokens_;
    const std::size_t at = v.size();
    const ast::Token* data = v.data();
    if (!tokens.empty() && tokens.data() >= data && tokens.data() < data + v.size()) {
      const std::size_t from = static_cast<std::size_t>(tokens.data() - data);
      v.reserve(at + tokens.size());
      for (std::size_t i = 0; i < tokens.size(); ++i) v.push_back(v[from + i]);
    } else {
      v.insert(v.end(), tokens.begin(), tokens.end());
    }
    return at;
  }

  ast::TokenList::Store tokens_;
};

}  // namespace zelvo::parser::detail
