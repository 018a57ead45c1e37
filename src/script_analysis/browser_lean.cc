// The quick way to the free names of a small Alpine text.
//
// Most Alpine texts are an expression or a few statements whose only scopes
// are blocks, `for` heads and arrow functions, whose only declarations are
// `let`, `const` and arrow parameters. For those the answer needs neither the
// wrapper text nor the semantic model's tables: the text is parsed as the
// wrapper function's body on its own, and one walk declares names in a stack
// of small scopes and resolves each scope's references when it closes, as the
// semantic model does (same references, same write references of patterns
// and initialisers, same redeclaration errors). Whatever else the text holds
// (`var`, function and class forms, `switch`, `try`) is left to the full
// analysis, as are texts too long for the scans here to stay cheap.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/bounded_stack.h"
#include "js_syntax/visit.h"
#include "script_analysis/browser_source.h"
#include "script_analysis/syntax.h"

namespace zelvo::script::detail {

using namespace js;

namespace {

// Beyond these the full analysis answers: declarations are found by a linear
// scan of the open scopes, and the walk's depth stays far below the model's.
constexpr std::size_t kLeanMaxInput = 1024;
constexpr std::size_t kLeanMaxDeclarations = 48;
constexpr std::size_t kLeanMaxScopes = 32;
constexpr std::size_t kLeanMaxReferences = 128;
constexpr int kLeanMaxDepth = 3000;

// The names that the wrapper itself declares: its own name in the module, and
// the implicit `arguments` of the wrapper function.
constexpr std::string_view kWrapperName = "__zelvo_browser_expression__";
constexpr std::string_view kArguments = "arguments";

class LeanResolver {
 public:
  enum class Outcome { Resolved, Invalid, Declined };

  // User-provided, so that the stacks are not zeroed first.
  LeanResolver() {}

  // The free names of the wrapper's body, unsorted.
  Outcome run(const ParsedBody& body, BrowserMode mode, std::vector<IdentifierUse>& out) {
    open(0);
    if (mode == BrowserMode::Expression) {
      visit(body.expression);
    } else {
      for (Node* s : body.statements) visit(s);
    }
    if (outcome_ != Outcome::Resolved) return outcome_;
    close();
    out.reserve(pending_.size());
    for (const Identifier* id : pending_) {
      if (id->name == kArguments || id->name == kWrapperName) continue;
      out.push_back({std::string(id->name), id->range});
    }
    return Outcome::Resolved;
  }

 private:
  struct Declaration {
    std::string_view name;
    std::uint32_t at;  // start of the declaring identifier
    bool parameter;
  };
  struct OpenScope {
    std::size_t first_declaration;
    std::size_t first_reference;
    std::uint32_t body_start;  // a function's body: earlier references do not see its declarations
  };

  void decline() {
    if (outcome_ == Outcome::Resolved) outcome_ = Outcome::Declined;
  }
  void invalid() {
    if (outcome_ == Outcome::Resolved) outcome_ = Outcome::Invalid;
  }
  bool stopped() const { return outcome_ != Outcome::Resolved; }

  // ---- Scopes ---------------------------------------------------------------------

  void open(std::uint32_t body_start) {
    if (!scopes_.push({declarations_.size(), pending_.size(), body_start})) decline();
  }

  // Resolves the scope's pending references to its own declarations; the
  // rest go on to the enclosing scope.
  void close() {
    // A declined or invalid walk has no answer (and may have left a scope unopened).
    if (stopped()) return;
    const OpenScope s = scopes_.back();
    scopes_.pop();
    if (declarations_.size() > s.first_declaration) {
      std::size_t out = s.first_reference;
      for (std::size_t i = s.first_reference; i < pending_.size(); ++i) {
        const Identifier* id = pending_[i];
        if (!declared_here(s, *id)) pending_[out++] = id;
      }
      pending_.resize(out);
      declarations_.resize(s.first_declaration);
    }
  }

  bool declared_here(const OpenScope& s, const Identifier& use) const {
    for (std::size_t d = s.first_declaration; d < declarations_.size(); ++d) {
      const Declaration& decl = declarations_[d];
      if (decl.name != use.name) continue;
      // Parameter defaults do not see the declarations of the body.
      return !(use.range.start < s.body_start && decl.at >= s.body_start);
    }
    return false;
  }

  void declare(const Identifier& id, bool parameter) {
    if (++declared_ > kLeanMaxDeclarations) return decline();
    const OpenScope& s = scopes_.back();
    for (std::size_t d = s.first_declaration; d < declarations_.size(); ++d) {
      // A name declared twice in one scope: a redeclared `let`, a `let` that
      // repeats a parameter, or two parameters of one name.
      if (declarations_[d].name == id.name) return invalid();
    }
    declarations_.push({id.name, id.range.start, parameter});
  }

  void reference(const Identifier& id) {
    if (!pending_.push(&id)) decline();
  }

  // ---- The walk, with the semantic model's references -----------------------------

  struct Deeper {
    explicit Deeper(LeanResolver& r) : r_(r) { ++r_.depth_; }
    ~Deeper() { --r_.depth_; }
    LeanResolver& r_;
  };

  void visit(Node* n) {
    if (!n || stopped()) return;
    Deeper deeper(*this);
    if (depth_ > kLeanMaxDepth) return decline();
    switch (n->kind) {
      case NodeKind::Identifier:
        return reference(n->as<Identifier>());
      case NodeKind::Member: {
        auto& m = n->as<Member>();
        visit(m.object);
        if (m.computed) visit(m.property);
        return;
      }
      case NodeKind::FunctionDeclaration:
      case NodeKind::FunctionExpression:
      case NodeKind::ClassDeclaration:
      case NodeKind::ClassExpression:
      case NodeKind::Switch:
      case NodeKind::Try:
      case NodeKind::ImportDeclaration:
      case NodeKind::ExportNamed:
      case NodeKind::ExportDefault:
      case NodeKind::ExportAll:
        return decline();
      case NodeKind::ArrowFunction:
        return visit_arrow(n->as<Function>());
      case NodeKind::VariableDeclaration:
        return visit_declaration(n->as<VariableDeclaration>());
      case NodeKind::Block: {
        open(0);
        for (Node* s : n->as<BlockStatement>().body) visit(s);
        return close();
      }
      case NodeKind::For: {
        auto& f = n->as<ForStatement>();
        const bool scoped = f.init && f.init->is(NodeKind::VariableDeclaration);
        if (scoped) open(0);
        visit(f.init);
        visit(f.test);
        visit(f.update);
        visit(f.body);
        if (scoped) close();
        return;
      }
      case NodeKind::ForIn:
      case NodeKind::ForOf: {
        auto& f = n->as<ForInOf>();
        auto* decl = f.left->get<VariableDeclaration>();
        if (decl) {
          open(0);
          visit_declaration(*decl);
          if (decl->declarations.size) pattern(decl->declarations[0]->id, Mode::ForDeclared, 0, false);
        } else {
          pattern(f.left, Mode::Assign, 0, false);
        }
        visit(f.right);
        visit(f.body);
        if (decl) close();
        return;
      }
      case NodeKind::Labeled:
        return visit(n->as<LabeledStatement>().body);
      case NodeKind::Break:
      case NodeKind::Continue:
      case NodeKind::MetaProperty:
      case NodeKind::PrivateName:
        return;
      case NodeKind::Assignment: {
        auto& a = n->as<Assignment>();
        Node* target = strip_parens(a.left);
        if (a.op == Op::Assign) {
          pattern(a.left, Mode::Assign, 0, false);
        } else if (target->is(NodeKind::Identifier)) {
          reference(target->as<Identifier>());
        } else {
          visit(a.left);
        }
        return visit(a.right);
      }
      case NodeKind::Update: {
        Node* target = strip_parens(n->as<Update>().argument);
        if (target->is(NodeKind::Identifier)) return reference(target->as<Identifier>());
        return visit(target);
      }
      case NodeKind::Property: {
        auto& p = n->as<Property>();
        if (p.computed) visit(p.key);
        return visit(p.value);
      }
      default:
        return for_each_child(*n, [this](Node* c) { visit(c); });
    }
  }

  // Only `let` and `const` (a `var` hoists through the scopes; the full
  // analysis handles it).
  void visit_declaration(VariableDeclaration& d) {
    if (d.declaration_kind == DeclarationKind::Var) return decline();
    for (VariableDeclarator* v : d.declarations) {
      pattern(v->id, Mode::Declare, 0, v->init != nullptr);
      visit(v->init);
    }
  }

  void visit_arrow(Function& f) {
    open(f.body->range.start);
    for (Node* p : f.params) pattern(p, Mode::Parameter, 0, false);
    if (auto* body = f.body->get<BlockStatement>()) {
      for (Node* s : body->body) visit(s);
    } else {
      visit(f.body);
    }
    if (!stopped()) close();
  }

  enum class Mode { Declare, Parameter, Assign, ForDeclared };

  // Declares and references the names of a pattern. `defaults` counts the
  // defaults around the current node; `flag` is the initialiser of a
  // declaration or, for a parameter, whether the name has a default of its own.
  void pattern(Node* p, Mode mode, int defaults, bool flag) {
    if (!p || stopped()) return;
    Deeper deeper(*this);
    if (depth_ > kLeanMaxDepth) return decline();
    switch (p->kind) {
      case NodeKind::Identifier: {
        const auto& id = p->as<Identifier>();
        int writes = 0;
        switch (mode) {
          case Mode::Declare:
            declare(id, false);
            writes = defaults + (flag ? 1 : 0);
            break;
          case Mode::Parameter:
            declare(id, true);
            writes = flag ? 1 : 0;
            break;
          case Mode::Assign:
            writes = defaults + 1;
            break;
          case Mode::ForDeclared:
            writes = 1;
            break;
        }
        for (int i = 0; i < writes; ++i) reference(id);
        return;
      }
      case NodeKind::Paren: {
        Node* inner = strip_parens(p);
        if (inner->is(NodeKind::Identifier)) return pattern(inner, mode, defaults, flag);
        return visit(inner);
      }
      case NodeKind::ObjectPattern:
        for (Node* q : p->as<Object>().properties) {
          if (auto* prop = q->get<Property>()) {
            if (prop->computed && mode != Mode::ForDeclared) visit(prop->key);
            pattern(prop->value, mode, defaults, mode == Mode::Parameter ? false : flag);
          } else {
            pattern(q, mode, defaults, mode == Mode::Parameter ? false : flag);
          }
        }
        return;
      case NodeKind::ArrayPattern:
        for (Node* q : p->as<Array>().elements) pattern(q, mode, defaults, mode == Mode::Parameter ? false : flag);
        return;
      case NodeKind::RestElement:
        return pattern(p->as<Spread>().argument, mode, defaults, mode == Mode::Parameter ? false : flag);
      case NodeKind::AssignmentPattern: {
        auto& a = p->as<Assignment>();
        const bool own = mode == Mode::Parameter ? a.left->is(NodeKind::Identifier) : flag;
        pattern(a.left, mode, defaults + 1, own);
        if (mode != Mode::ForDeclared) visit(a.right);
        return;
      }
      default:
        // A member expression target reads its object.
        return visit(p);
    }
  }

  BoundedStack<OpenScope, kLeanMaxScopes> scopes_;
  BoundedStack<Declaration, kLeanMaxDeclarations> declarations_;
  BoundedStack<const Identifier*, kLeanMaxReferences> pending_;  // references not resolved yet, innermost scope last
  std::size_t declared_ = 0;
  int depth_ = 0;
  Outcome outcome_ = Outcome::Resolved;
};

}  // namespace

std::optional<BrowserSourceAnalysis> analyze_browser_source_lean(std::string_view input, BrowserMode mode) {
  if (input.size() > kLeanMaxInput) return std::nullopt;
  std::optional<BrowserSourceAnalysis> answer;
  const bool ran = run_with_room_for(input.size() + kWrapperLength, [&] {
    // The tree of a typical text fits here, and needs no allocation.
    alignas(16) std::byte tree_memory[4096];
    auto body = parse_async_function_body(
        input, mode == BrowserMode::Expression ? BodyGoal::ReturnedExpression : BodyGoal::Statements,
        tree_memory);
    // A text that is no body of the wrapper is no text that the wrapper can
    // hold either: the full analysis refuses it too.
    if (!body.ok()) {
      answer.emplace();
      return;
    }
    BrowserSourceAnalysis out;
    switch (LeanResolver().run(*body, mode, out.identifiers)) {
      case LeanResolver::Outcome::Declined:
        return;
      case LeanResolver::Outcome::Invalid:
        answer.emplace();
        return;
      case LeanResolver::Outcome::Resolved:
        out.analysed = true;
        sort_uses(out.identifiers);
        answer = std::move(out);
        return;
    }
  });
  if (!ran) return std::nullopt;
  return answer;
}

}  // namespace zelvo::script::detail
