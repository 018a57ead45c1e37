// Walking the children of an expression node.
//
// for_each_child_slot calls `fn(Expr*& slot)` for every direct sub-expression
// of a node, in source order, with a reference to the pointer that holds it,
// so that a rewrite can replace the child in place. Sub-expressions include
// comprehension targets, iterables and conditions, lambda parameter defaults,
// dictionary keys and values, slice bounds, call functions and argument
// values (positional and keyword interleaved as written), and the expressions
// of f-string and t-string replacement fields together with those nested in
// their format specifications.
//
// These helpers visit one level; a recursive walk counts its own depth (see
// kMaxWalkDepth in limits.h).
#pragma once

#include <utility>

#include "python_syntax/ast.h"

namespace zelvo::python {

namespace visit_detail {

template <class Fn>
void elements(Seq<FStringElement> elems, Fn& fn) {
  for (FStringElement& el : elems) {
    if (el.kind != FStringElement::Kind::Interpolation) continue;
    if (el.expression) fn(el.expression);
    if (el.format_spec) elements(el.format_spec->elements, fn);
  }
}

template <class Fn>
void comprehensions(Seq<Comprehension> gens, Fn& fn) {
  for (Comprehension& c : gens) {
    fn(c.target);
    fn(c.iter);
    for (Expr*& cond : c.ifs) fn(cond);
  }
}

template <class Fn>
void parameter(Parameter* p, Fn& fn) {
  if (p && p->default_value) fn(p->default_value);
}

}  // namespace visit_detail

template <class Fn>
void for_each_child_slot(Expr& e, Fn&& fn) {
  using namespace visit_detail;
  switch (e.kind) {
    case ExprKind::BoolOp:
      for (Expr*& v : e.as<BoolOp>().values) fn(v);
      return;
    case ExprKind::Named: {
      auto& n = e.as<NamedExpr>();
      fn(n.target);
      fn(n.value);
      return;
    }
    case ExprKind::BinOp: {
      auto& n = e.as<BinOp>();
      fn(n.left);
      fn(n.right);
      return;
    }
    case ExprKind::UnaryOp:
      fn(e.as<UnaryOp>().operand);
      return;
    case ExprKind::Lambda: {
      auto& n = e.as<Lambda>();
      if (Parameters* p = n.parameters) {
        for (Parameter& q : p->posonlyargs) parameter(&q, fn);
        for (Parameter& q : p->args) parameter(&q, fn);
        parameter(p->vararg, fn);
        for (Parameter& q : p->kwonlyargs) parameter(&q, fn);
        parameter(p->kwarg, fn);
      }
      fn(n.body);
      return;
    }
    case ExprKind::If: {
      auto& n = e.as<IfExp>();
      fn(n.body);
      fn(n.test);
      fn(n.orelse);
      return;
    }
    case ExprKind::Dict:
      for (DictItem& item : e.as<Dict>().items) {
        if (item.key) fn(item.key);
        fn(item.value);
      }
      return;
    case ExprKind::Set:
      for (Expr*& v : e.as<Set>().elts) fn(v);
      return;
    case ExprKind::ListComp: {
      auto& n = e.as<ListComp>();
      fn(n.elt);
      comprehensions(n.generators, fn);
      return;
    }
    case ExprKind::SetComp: {
      auto& n = e.as<SetComp>();
      fn(n.elt);
      comprehensions(n.generators, fn);
      return;
    }
    case ExprKind::DictComp: {
      auto& n = e.as<DictComp>();
      fn(n.key);
      fn(n.value);
      comprehensions(n.generators, fn);
      return;
    }
    case ExprKind::Generator: {
      auto& n = e.as<GeneratorExp>();
      fn(n.elt);
      comprehensions(n.generators, fn);
      return;
    }
    case ExprKind::Await:
      fn(e.as<Await>().value);
      return;
    case ExprKind::Yield:
      if (e.as<Yield>().value) fn(e.as<Yield>().value);
      return;
    case ExprKind::YieldFrom:
      fn(e.as<YieldFrom>().value);
      return;
    case ExprKind::Compare: {
      auto& n = e.as<Compare>();
      fn(n.left);
      for (Expr*& v : n.comparators) fn(v);
      return;
    }
    case ExprKind::Call: {
      auto& n = e.as<Call>();
      fn(n.func);
      for (Argument& a : n.arguments) fn(a.value);
      return;
    }
    case ExprKind::FString:
      for (StringPart& part : e.as<FString>().parts) elements(part.elements, fn);
      return;
    case ExprKind::TString:
      for (StringPart& part : e.as<TString>().parts) elements(part.elements, fn);
      return;
    case ExprKind::Attribute:
      fn(e.as<Attribute>().value);
      return;
    case ExprKind::Subscript: {
      auto& n = e.as<Subscript>();
      fn(n.value);
      fn(n.slice);
      return;
    }
    case ExprKind::Starred:
      fn(e.as<Starred>().value);
      return;
    case ExprKind::List:
      for (Expr*& v : e.as<List>().elts) fn(v);
      return;
    case ExprKind::Tuple:
      for (Expr*& v : e.as<Tuple>().elts) fn(v);
      return;
    case ExprKind::Slice: {
      auto& n = e.as<Slice>();
      if (n.lower) fn(n.lower);
      if (n.upper) fn(n.upper);
      if (n.step) fn(n.step);
      return;
    }
    ZELVO_PYTHON_LITERAL_KINDS(ZELVO_PYTHON_EXPR_CASE)
    case ExprKind::Name:
    case ExprKind::IpyEscapeCommand:
      return;
  }
}

// Calls `fn(const Expr&)` for every direct sub-expression of `e`, in source order.
template <class Fn>
void for_each_child(const Expr& e, Fn&& fn) {
  for_each_child_slot(const_cast<Expr&>(e), [&](Expr*& slot) { fn(static_cast<const Expr&>(*slot)); });
}

// Recomputes `e.height` from the heights of its children.
inline void update_height(Expr& e) {
  int h = 0;
  for_each_child(e, [&](const Expr& c) {
    if (c.height > h) h = c.height;
  });
  e.height = static_cast<std::uint16_t>(h >= 0xFFFE ? 0xFFFF : h + 1);
}

}  // namespace zelvo::python
