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
//
// A tree with an arena keeps its store there (see ast::ArenaItems): while the
// tree is built the tokens grow in a room of the builder's, and `place` moves
// them into the arena at their final size, so that the tree holds no heap
// block for them and its lists count no holders. The lists of the tree share
// the store as views (see ast::SharedList::view); a copy of one takes the
// store's heap copy. Without an arena the store is a shared one on the heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "common/arena.h"
#include "template_ast/ast.h"

namespace zelvo::parser::detail {

class TokenStore {
 private:
  // Calls `f` with the vector that holds the tokens, and keeps the arena's
  // view of them up to date.
  template <class F>
  decltype(auto) edit(F f) {
    if (heap_ != nullptr) return f(*heap_);
    struct Sync {
      TokenStore& s;
      ~Sync() {
        s.items_->data = s.room_.data();
        s.items_->size = s.room_.size();
      }
    } sync{*this};
    return f(room_);
  }

 public:
  using Items = ast::ArenaItems<ast::Token>;

  // A store on the heap.
  TokenStore() : tokens_(ast::TokenList::Store::make()), heap_(tokens_.heap_items()) {}
  // A store that `place` moves into `records` (null: on the heap, as above);
  // the tokens grow in `room` until then, which starts with room for
  // `expected` of them.
  TokenStore(Arena* records, std::pmr::memory_resource* room, std::size_t expected = 0)
      : room_(room != nullptr ? room : std::pmr::get_default_resource()) {
    if (records == nullptr) {
      tokens_ = ast::TokenList::Store::make();
      heap_ = tokens_.heap_items();
      return;
    }
    records_ = records;
    items_ = new (records->allocate(sizeof(Items), alignof(Items))) Items;
    tokens_ = ast::TokenList::Store::in_arena(*items_);
    room_.reserve(expected);
  }
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;
  // A store never placed (its tree was not built) lets go of what it made.
  ~TokenStore() {
    if (items_ == nullptr || placed_) return;
    items_->data = nullptr;
    items_->size = 0;
    Items::release(items_);
  }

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
    const std::size_t at = edit([&](auto& v) {
      const std::size_t end = v.size();
      for (const ast::Token& t : tokens) place(v.emplace_back(t));
      return end;
    });
    return ast::TokenList(tokens_, at, tokens.size());
  }

  // `head` followed by `tail`: head's run going on into the store when the run
  // ends where the store does, else a copy of both.
  ast::TokenList extend(const ast::TokenList& head, std::span<const ast::Token> tail) {
    if (tail.empty()) return head.view();
    if (head.empty()) return append(tail);
    if (head.store() == tokens_ && head.offset() + head.size() == tokens_.size()) {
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
    edit([&](auto& v) { v.reserve(v.size() + total); });
    std::size_t at = tokens_.size();
    for (const ast::TokenList& p : parts) push(p);
    return ast::TokenList(tokens_, at, total);
  }

  // Stores of more tokens than this lie in a heap block that the arena
  // holds: placed at the end of a build, they would leave most of the last
  // arena block unused (a 100 KB page's store takes 49 KB).
  static constexpr std::size_t kMostInArena = 1024;

  // Moves the tokens into the arena at their final size, once the tree is
  // built; the arena destroys them when it goes.
  void place() {
    if (items_ == nullptr || placed_) return;
    const std::size_t n = room_.size();
    const bool on_heap = n > kMostInArena;
    auto* to = n == 0  ? nullptr
               : on_heap ? std::allocator<ast::Token>().allocate(n)
                         : static_cast<ast::Token*>(records_->allocate(n * sizeof(ast::Token), alignof(ast::Token)));
    bool own_memory = false;
    for (std::size_t i = 0; i < n; ++i) {
      own_memory = own_memory || room_[i].wide_bytes() != 0;
      new (to + i) ast::Token(std::move(room_[i]));
    }
    items_->data = to;
    items_->size = n;
    items_->destroy_items = own_memory;
    items_->on_heap = on_heap;
    records_->on_reset(items_, &Items::release);
    placed_ = true;
    room_.clear();
  }

 private:
  // Appends `tokens`, which may be a run of the store itself; returns where
  // they start.
  std::size_t push(std::span<const ast::Token> tokens) {
    return edit([&](auto& v) {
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
    });
  }

  ast::TokenList::Store tokens_;
  std::vector<ast::Token>* heap_ = nullptr;  // the items of a store on the heap
  // A store in an arena: the arena, its items there, and the room they grow
  // in until placed.
  Arena* records_ = nullptr;
  Items* items_ = nullptr;
  std::pmr::vector<ast::Token> room_;
  bool placed_ = false;
};

}  // namespace zelvo::parser::detail
