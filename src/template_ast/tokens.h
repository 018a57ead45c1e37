// Every token of a record, at any depth: `for_each_token(record, fn)` calls
// `fn(Token&)` on each, in no particular order. Nested templates are walked
// with a work list of their own, so a deep tree cannot exhaust the stack.
//
// Used to move the texts that the tokens view, as when a copy of a record must
// own its texts apart from the tree it was copied from.
#pragma once

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "template_ast/ast.h"

namespace zelvo::ast {

template <class F>
void for_each_token(Template& t, F& fn);

template <class F>
void for_each_token(Token& t, F& fn) {
  fn(t);
}

// A shared list first gets tokens of its own, so that the change reaches no
// other list.
template <class F>
void for_each_token(TokenList& v, F& fn) {
  for (Token& t : v.make_unique()) fn(t);
}

template <class T, class F>
void for_each_token(std::optional<T>& v, F& fn) {
  if (v) for_each_token(*v, fn);
}

template <class T, class F>
void for_each_token(Box<T>& v, F& fn) {
  if (v.get() != nullptr) for_each_token(*v, fn);
}

template <class T, class F>
void for_each_token(std::vector<T>& v, F& fn) {
  for (T& x : v) for_each_token(x, fn);
}

template <class T, class F>
void for_each_token(ArenaList<T>& v, F& fn) {
  for (T& x : v) for_each_token(x, fn);
}

// A token kept in place follows the token it lies in.
template <class F>
void for_each_token(InnerToken& t, F& fn) {
  if (Token* own = t.own()) fn(*own);
}

template <class F>
void for_each_token(Comment& c, F& fn) {
  fn(c.token);
  fn(c.value);
}

template <class F>
void for_each_token(Expr& e, F& fn) {
  fn(e.token);
  fn(e.value);
  for_each_token(e.used_variables, fn);
  for_each_token(e.comments, fn);
}

template <class F>
void for_each_token(Text& t, F& fn) {
  fn(t.token);
}

template <class F>
void for_each_token(ForeignSourcePart& p, F& fn) {
  fn(p.token);
}

template <class F>
void for_each_token(FillDataField& f, F& fn) {
  fn(f.source);
  fn(f.target);
}

template <class F>
void for_each_token(FillDataPattern& p, F& fn) {
  fn(p.token);
  for_each_token(p.whole, fn);
  for_each_token(p.fields, fn);
  for_each_token(p.rest, fn);
}

template <class F>
void for_each_token(HtmlAttr& a, F& fn) {
  fn(a.token);
  for_each_token(a.key_storage(), fn);
  for_each_token(a.value, fn);
  for_each_token(a.inner_value_storage(), fn);
  if (!a.comments().empty()) for_each_token(a.mutable_comments(), fn);
  for_each_token(a.used_variables, fn);
  if (a.fill_data_pattern()) for_each_token(a.mutable_fill_data_pattern(), fn);
  if (!a.foreign_parts().empty()) for_each_token(a.mutable_foreign_parts(), fn);
}

template <class F>
void for_each_token(HtmlStartTag& s, F& fn) {
  fn(s.token);
  for_each_token(s.name_storage(), fn);
  for_each_token(s.attrs, fn);
  if (!s.comments().empty()) for_each_token(s.mutable_comments(), fn);
  if (!s.foreign_parts().empty()) for_each_token(s.mutable_foreign_parts(), fn);
}

template <class F>
void for_each_token(HtmlEndTag& e, F& fn) {
  fn(e.token);
  for_each_token(e.name_storage(), fn);
  if (!e.comments().empty()) for_each_token(e.mutable_comments(), fn);
}

template <class F>
void for_each_token(StaticNamedSlot& s, F& fn) {
  fn(s.token);
}

namespace detail {

// The comments and slots of a template (which a body seldom has).
template <class F>
void for_each_token_of_extras(Template& t, F& fn) {
  if (!t.comments().empty()) for_each_token(t.mutable_comments(), fn);
  if (!t.slots().empty()) for_each_token(t.mutable_slots(), fn);
}

// Everything of a node but the elements of its body.
template <class F>
void for_each_token_outside_body(Node& n, F& fn) {
  ast::visit(
      [&](auto& v) {
        for_each_token(v.start_tag, fn);
        if (!v.introduced_variables().empty()) for_each_token(v.mutable_introduced_variables(), fn);
        if (!v.comments().empty()) for_each_token(v.mutable_comments(), fn);
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, NodeWithBody>) {
          for_each_token(v.end_tag, fn);
          for_each_token_of_extras(v.body, fn);
          // A node's list that runs on from its body's (see NodeWithBody)
          // gets a store of its own, and the body's list its start.
          TokenList used = v.used_variables();
          if (v.used_variables_run_on_body()) {
            const std::size_t body_size = v.body.used_variables.size();
            for_each_token(used, fn);
            v.body.used_variables = TokenList(used.store(), used.offset(), body_size);
          } else {
            for_each_token(used, fn);
            for_each_token(v.body.used_variables, fn);
          }
          v.set_used_variables(std::move(used));
        } else if (!v.used_variables().empty()) {
          for_each_token(v.extras.make().used_variables, fn);
        }
      },
      n);
}

// The elements of a list and of every body below it.
template <class F>
void for_each_token_in_elements(ElementList& top, F& fn) {
  std::vector<ElementList*> work{&top};
  while (!work.empty()) {
    ElementList* elements = work.back();
    work.pop_back();
    for (TemplateElement& e : *elements) {
      if (Node* n = node_of(e)) {
        for_each_token_outside_body(*n, fn);
        if (auto* w = ast::get_if<NodeWithBody>(n)) work.push_back(&w->body.elements);
      } else if (Expr* x = payload<Expr>(e)) {
        for_each_token(*x, fn);
      } else if (Text* x = payload<Text>(e)) {
        for_each_token(*x, fn);
      } else if (ForeignSourcePart* x = payload<ForeignSourcePart>(e)) {
        for_each_token(*x, fn);
      }
    }
  }
}

}  // namespace detail

template <class F>
void for_each_token(Template& t, F& fn) {
  detail::for_each_token_of_extras(t, fn);
  for_each_token(t.used_variables, fn);
  detail::for_each_token_in_elements(t.elements, fn);
}

template <class F>
void for_each_token(Node& n, F& fn) {
  detail::for_each_token_outside_body(n, fn);
  if (auto* w = ast::get_if<NodeWithBody>(&n)) detail::for_each_token_in_elements(w->body.elements, fn);
}

template <class F>
void for_each_token(TemplateElement& e, F& fn) {
  e.visit([&](auto& v) { for_each_token(v, fn); });
}

// Gives every token of `record` that is placed by the lines of its text (see
// Token) the line and column that `lines` give it, so that the record reads
// the same apart from that text.
template <class T>
void give_line_cols(T& record, const utf8::LineIndex* lines) {
  auto give = [lines](Token& t) {
    if (!t.has_own_line_col()) t.set_line_col(t.line_col(lines));
  };
  if constexpr (requires { for_each_token(record, give); }) for_each_token(record, give);
}

}  // namespace zelvo::ast
