// Walking a JavaScript syntax tree in source order.
//
// for_each_child calls `fn(Node*)` for every direct child of a node, in source
// order, skipping absent ones (array holes, missing initialisers). A shorthand
// property (`{ a }`, `{ a = 1 }`) has one child, its value, which holds the
// key. Template literals give their substitutions (their text pieces are not
// nodes).
//
// Walker is the complete walk: override `visit` to handle chosen kinds and call
// `walk_children` to go on below them. Its depth is bounded by kMaxWalkDepth.
#pragma once

#include "js_syntax/ast.h"

namespace zelvo::js {

// Depth at which a walk gives up. Trees of accepted programs are within it:
// the semantic model refuses taller ones.
inline constexpr int kMaxWalkDepth = 4000;

// Casts the node to the struct for its kind and hands over its fields in source order; related
// kinds share a struct, as a pattern does with its expression form. The switch has no default, so
// a compiler that checks enum switches can point out a kind left off it. At run time such a kind
// would pass for a leaf and its subtree would be missed.
template <class Fn>
void for_each_child(Node& n, Fn&& fn) {
  // The null test sits here and in `all`, so the cases below pass optional fields as they are.
  auto one = [&](Node* c) {
    if (c) fn(c);
  };
  auto all = [&](auto seq) {
    // Lists may hold pointers to more specific node types; the cast gives `fn` one parameter type.
    for (auto* c : seq)
      if (c) fn(static_cast<Node*>(c));
  };
  switch (n.kind) {
    case NodeKind::Program: all(n.as<Program>().body); return;
    case NodeKind::Identifier:
    case NodeKind::PrivateName:
    case NodeKind::NullLiteral:
    case NodeKind::BooleanLiteral:
    case NodeKind::NumberLiteral:
    case NodeKind::BigIntLiteral:
    case NodeKind::StringLiteral:
    case NodeKind::RegExpLiteral:
    case NodeKind::This:
    case NodeKind::Super:
    case NodeKind::Empty:
    case NodeKind::Debugger:
      return;
    case NodeKind::TemplateLiteral: all(n.as<TemplateLiteral>().expressions); return;
    case NodeKind::TaggedTemplate: {
      auto& t = n.as<TaggedTemplate>();
      one(t.tag);
      one(t.quasi);
      return;
    }
    case NodeKind::Array:
    case NodeKind::ArrayPattern: all(n.as<Array>().elements); return;
    case NodeKind::Object:
    case NodeKind::ObjectPattern: all(n.as<Object>().properties); return;
    case NodeKind::Property: {
      auto& p = n.as<Property>();
      // In `{ a }` the value already covers the key, so visiting both would report `a` twice.
      if (!p.shorthand) one(p.key);
      one(p.value);
      return;
    }
    case NodeKind::Spread:
    case NodeKind::RestElement: one(n.as<Spread>().argument); return;
    case NodeKind::FunctionDeclaration:
    case NodeKind::FunctionExpression:
    case NodeKind::ArrowFunction: {
      auto& f = n.as<Function>();
      // An anonymous function has no name, and the null id is skipped.
      one(f.id);
      all(f.params);
      one(f.body);
      return;
    }
    case NodeKind::ClassDeclaration:
    case NodeKind::ClassExpression: {
      auto& c = n.as<Class>();
      one(c.id);
      // `class A extends B {}` puts the superclass between the name and the members.
      one(c.super_class);
      all(c.body);
      return;
    }
    case NodeKind::MethodDefinition: {
      auto& m = n.as<MethodDefinition>();
      one(m.key);
      one(m.value);
      return;
    }
    case NodeKind::PropertyDefinition: {
      auto& p = n.as<PropertyDefinition>();
      one(p.key);
      // A field without an initialiser, such as `x;`, gives its key only.
      one(p.value);
      return;
    }
    case NodeKind::StaticBlock: all(n.as<StaticBlock>().body); return;
    case NodeKind::Unary: one(n.as<Unary>().argument); return;
    case NodeKind::Update: one(n.as<Update>().argument); return;
    case NodeKind::Binary:
    case NodeKind::Logical: {
      auto& b = n.as<Binary>();
      one(b.left);
      one(b.right);
      return;
    }
    case NodeKind::Assignment:
    // A default in a pattern has the shape of an assignment: target on the left, default value on
    // the right.
    case NodeKind::AssignmentPattern: {
      auto& a = n.as<Assignment>();
      one(a.left);
      one(a.right);
      return;
    }
    case NodeKind::Conditional: {
      auto& c = n.as<Conditional>();
      one(c.test);
      one(c.consequent);
      one(c.alternate);
      return;
    }
    case NodeKind::Call:
    case NodeKind::New: {
      auto& c = n.as<Call>();
      one(c.callee);
      all(c.arguments);
      return;
    }
    case NodeKind::Member: {
      auto& m = n.as<Member>();
      one(m.object);
      // The property is visited for `a.b` as well as `a[b]`. A visitor that looks for variables
      // must tell the two apart, since `b` in `a.b` names none.
      one(m.property);
      return;
    }
    case NodeKind::Chain: one(n.as<Chain>().expression); return;
    case NodeKind::Sequence: all(n.as<Sequence>().expressions); return;
    case NodeKind::Yield: one(n.as<Yield>().argument); return;
    case NodeKind::Await: one(n.as<Await>().argument); return;
    case NodeKind::ImportCall: {
      auto& c = n.as<ImportCall>();
      one(c.source);
      one(c.options);
      return;
    }
    case NodeKind::MetaProperty: {
      auto& m = n.as<MetaProperty>();
      // Both halves of `new.target` or `import.meta` are visited, though neither is a variable.
      one(m.meta);
      one(m.property);
      return;
    }
    case NodeKind::Paren: one(n.as<Paren>().expression); return;
    case NodeKind::ExpressionStatement: one(n.as<ExpressionStatement>().expression); return;
    case NodeKind::Block: all(n.as<BlockStatement>().body); return;
    case NodeKind::Return: one(n.as<ReturnStatement>().argument); return;
    case NodeKind::Break:
    // A label is visited like other children but is not a variable; a plain `break` has none.
    case NodeKind::Continue: one(n.as<Jump>().label); return;
    case NodeKind::Labeled: {
      auto& l = n.as<LabeledStatement>();
      one(l.label);
      one(l.body);
      return;
    }
    case NodeKind::If: {
      auto& s = n.as<IfStatement>();
      one(s.test);
      one(s.consequent);
      one(s.alternate);
      return;
    }
    case NodeKind::Switch: {
      auto& s = n.as<SwitchStatement>();
      one(s.discriminant);
      all(s.cases);
      return;
    }
    case NodeKind::SwitchCase: {
      auto& c = n.as<SwitchCase>();
      // `default:` has no test, so its statements are its only children.
      one(c.test);
      all(c.consequent);
      return;
    }
    case NodeKind::Throw: one(n.as<ThrowStatement>().argument); return;
    case NodeKind::Try: {
      auto& t = n.as<TryStatement>();
      one(t.block);
      // Either the handler or the finalizer may be missing, but not both.
      one(t.handler);
      one(t.finalizer);
      return;
    }
    case NodeKind::CatchClause: {
      auto& c = n.as<CatchClause>();
      // `catch {}` without a parameter gives only its body.
      one(c.param);
      one(c.body);
      return;
    }
    case NodeKind::While: {
      auto& w = n.as<WhileStatement>();
      one(w.test);
      one(w.body);
      return;
    }
    case NodeKind::DoWhile: {
      auto& w = n.as<DoWhileStatement>();
      // The body comes first here, the reverse of `while`, because it does so in the source.
      one(w.body);
      one(w.test);
      return;
    }
    case NodeKind::For: {
      auto& f = n.as<ForStatement>();
      // Each of the three head parts may be absent, as in `for (;;)`.
      one(f.init);
      one(f.test);
      one(f.update);
      one(f.body);
      return;
    }
    case NodeKind::ForIn:
    case NodeKind::ForOf: {
      auto& f = n.as<ForInOf>();
      one(f.left);
      one(f.right);
      one(f.body);
      return;
    }
    case NodeKind::VariableDeclaration: all(n.as<VariableDeclaration>().declarations); return;
    case NodeKind::VariableDeclarator: {
      auto& d = n.as<VariableDeclarator>();
      one(d.id);
      one(d.init);
      return;
    }
    case NodeKind::ImportDeclaration: {
      auto& d = n.as<ImportDeclaration>();
      all(d.specifiers);
      one(d.source);
      return;
    }
    case NodeKind::ImportSpecifier:
    case NodeKind::ImportDefaultSpecifier:
    case NodeKind::ImportNamespaceSpecifier: {
      auto& s = n.as<ImportSpecifier>();
      // This compares pointers, not names. `import { a }` may hold one node in both fields, which
      // must be visited once; `import { a as b }` has two nodes and visits both.
      if (s.imported != s.local) one(s.imported);
      one(s.local);
      return;
    }
    case NodeKind::ExportNamed: {
      auto& e = n.as<ExportNamed>();
      one(e.declaration);
      all(e.specifiers);
      one(e.source);
      return;
    }
    case NodeKind::ExportSpecifier: {
      auto& s = n.as<ExportSpecifier>();
      one(s.local);
      // The mirror image of an import: the local name is written first, and the exported one
      // follows if it is a separate node.
      if (s.exported != s.local) one(s.exported);
      return;
    }
    case NodeKind::ExportDefault: one(n.as<ExportDefault>().declaration); return;
    case NodeKind::ExportAll: {
      auto& e = n.as<ExportAll>();
      // Plain `export * from 'm'` has no exported name and gives only its source.
      one(e.exported);
      one(e.source);
      return;
    }
  }
}

// The recursion runs from `visit` through walk_children and for_each_child back to `visit`. An
// override that does not call walk_children leaves out everything below that node. After a walk,
// too_deep() tells whether it was cut short.
class Walker {
 public:
  virtual ~Walker() = default;

  // Handles one node; the default goes on to its children.
  virtual void visit(Node& n) { walk_children(n); }

  void walk_children(Node& n) {
    // Counts nested calls of walk_children. The call at depth 4001 sets the flag and descends no
    // further. The flag then stops every later call as well, so the rest of the tree is left out,
    // not just the deep branch.
    if (++depth_ > kMaxWalkDepth) {
      too_deep_ = true;
    } else if (!too_deep_) {
      for_each_child(n, [this](Node* c) { visit(*c); });
    }
    // Runs on every path, including the refused one, so the count matches the nesting again once
    // the call returns.
    --depth_;
  }

  // True when the walk met a subtree deeper than kMaxWalkDepth and skipped it.
  bool too_deep() const { return too_deep_; }

 private:
  int depth_ = 0;
  // Stays set for the walker's lifetime; a new walk after a cut one needs a new walker.
  bool too_deep_ = false;
};

}  // namespace zelvo::js
