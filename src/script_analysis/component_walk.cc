#include "script_analysis/component_walk.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "js_syntax/static_key.h"
#include "js_syntax/visit.h"
#include "script_analysis/syntax.h"

namespace zelvo::script {

using namespace js;

namespace {

// ---- Direct writes to the scope variable -----------------------------------------

// Walks one initializer's body without entering nested functions (their bodies
// run later, if at all), recording `scope.name = value` and
// `Object.assign(scope, { ... })`. Any write of the variable itself (`scope =
// other`, `scope ??= x`, `[scope] = list`, `for (scope of list)`) sets the
// cut-off: writes from there on go to whatever the variable holds then.
class ScopeWriteWalker : public Walker {
 public:
  // Records go on `records` after what it holds already.
  ScopeWriteWalker(const SemanticModel& model, std::string_view name, std::uint32_t symbol,
                   std::vector<ScopeWrite>& records)
      : model_(model), name_(name), symbol_(symbol), records_(records), first_(records.size()) {}

  void visit(Node& n) override {
    switch (n.kind) {
      case NodeKind::FunctionDeclaration:
      case NodeKind::FunctionExpression:
      case NodeKind::ArrowFunction:
        return;
      case NodeKind::Assignment: {
        auto& a = n.as<Assignment>();
        if (a.op == Op::Assign) record_member_write(a);
        in_write(n);
        return;
      }
      case NodeKind::Update:
      case NodeKind::ForIn:
      case NodeKind::ForOf:
      case NodeKind::VariableDeclarator:
        in_write(n);
        return;
      case NodeKind::Call:
        record_object_assign(n.as<Call>());
        walk_children(n);
        return;
      case NodeKind::Identifier: {
        const auto& id = n.as<Identifier>();
        if (id.reference != kNoId && model_.references()[id.reference].is_write() && is_scope(id)) {
          const std::uint32_t at = write_start_.value_or(id.range.start);
          cut_off_ = std::min(cut_off_.value_or(at), at);
        }
        return;
      }
      default:
        walk_children(n);
        return;
    }
  }

  // Keeps only the records made before the first write of the variable itself.
  void drop_records_after_cut_off() {
    if (!cut_off_) return;
    const auto after = [&](const ScopeWrite& w) { return w.name_range.start >= *cut_off_; };
    records_.erase(std::remove_if(records_.begin() + static_cast<std::ptrdiff_t>(first_), records_.end(), after),
                   records_.end());
  }

 private:
  bool is_scope(const Identifier& id) const {
    return id.name == name_ && model_.resolve(id) == symbol_;
  }
  bool is_scope_reference(Node* n) const {
    const auto* id = strip_parens(n)->get<Identifier>();
    return id && id->reference != kNoId && is_scope(*id);
  }

  // Walks a node that may write names, taking its start as the place of any
  // write of the variable inside it.
  void in_write(Node& n) {
    const std::optional<std::uint32_t> outer = write_start_;
    write_start_ = n.range.start;
    walk_children(n);
    write_start_ = outer;
  }

  // `scope.name = v`, `scope["name"] = v`, scope[`name`] = v.
  void record_member_write(Assignment& a) {
    auto* target = strip_parens(a.left)->get<Member>();
    if (!target || !is_scope_reference(target->object)) return;
    if (auto name = member_write_name(*target)) {
      records_.push_back({std::move(name->first), name->second, a.right->range});
    }
  }

  static std::optional<std::pair<std::string, ByteRange>> member_write_name(const Member& m) {
    const Node& key = *m.property;
    if (!m.computed) {
      if (const auto* id = key.get<Identifier>()) return std::pair{std::string(id->name), id->range};
      return std::nullopt;  // a private name
    }
    if (const auto* s = key.get<StringLiteral>()) return std::pair{std::string(s->value), s->range};
    if (auto text = template_text(key)) return std::pair{std::string(*text), key.range};
    return std::nullopt;
  }

  // `Object.assign(scope, { a: 1, b })`: one write per property of the second
  // argument that has a static name.
  void record_object_assign(Call& call) {
    if (call.is(NodeKind::New) || call.arguments.size < 2) return;
    if (!is_object_assign(call.callee)) return;
    Node* target = call.arguments[0];
    if (target->is(NodeKind::Spread) || !is_scope_reference(target)) return;
    auto* object = call.arguments[1]->get<Object>();
    if (!object || !object->is(NodeKind::Object)) return;
    for (Node* p : object->properties) {
      auto* prop = p->get<Property>();
      if (!prop) continue;
      auto name = static_key_name(*prop->key, prop->computed);
      if (!name) continue;
      records_.push_back({std::move(*name), prop->key->range, prop->value->range});
    }
  }

  static bool is_object_assign(Node* callee) {
    Node* c = callee;
    while (c->is(NodeKind::Paren) || c->is(NodeKind::Chain)) {
      c = c->is(NodeKind::Paren) ? c->as<Paren>().expression : c->as<Chain>().expression;
    }
    const auto* m = c->get<Member>();
    if (!m) return false;
    const auto* object = strip_parens(m->object)->get<Identifier>();
    if (!object || object->name != "Object") return false;
    auto name = static_key_name(*m->property, m->computed);
    return name && *name == "assign";
  }

  const SemanticModel& model_;
  std::string_view name_;
  std::uint32_t symbol_;
  std::vector<ScopeWrite>& records_;
  std::size_t first_;
  std::optional<std::uint32_t> cut_off_;
  std::optional<std::uint32_t> write_start_;
};

// ---- Finding initializers ---------------------------------------------------------

class ComponentWalker : public Walker {
 public:
  ComponentWalker(const SemanticModel& model, bool require_single_init, ComponentWalk&& spare)
      : out(std::move(spare)), model_(model), require_single_init_(require_single_init) {
    out.initializers.clear();
    out.bindings.clear();
    out.scope_writes.clear();
  }

  void visit(Node& n) override {
    if (n.is(NodeKind::Call)) examine_call(n.as<Call>());
    walk_children(n);
  }

  ComponentWalk out;
  bool broken = false;  // a binding identifier without a symbol

 private:
  void examine_call(Call& call) {
    const auto* callee = strip_parens(call.callee)->get<Identifier>();
    if (!callee || callee->name != "$component") return;
    if (callee->reference == kNoId || model_.resolve(*callee) != kNoId) return;
    if (call.arguments.size == 0 || call.arguments[0]->is(NodeKind::Spread)) return;
    examine_candidate(call.arguments[0]);
  }

  void examine_candidate(Node* candidate) {
    Node* c = strip_parens(candidate);
    if (c->is(NodeKind::ArrowFunction) || c->is(NodeKind::FunctionExpression)) {
      examine_function(c->as<Function>());
      return;
    }
    if (!c->is(NodeKind::Object)) return;
    auto& object = c->as<Object>();
    if (require_single_init_ && !single_init(object)) return;
    for (Node* p : object.properties) {
      auto* prop = p->get<Property>();
      if (!prop) continue;
      auto name = static_key_name(*prop->key, prop->computed);
      if (name && *name == "init") examine_candidate(prop->value);
    }
  }

  // No spread, only static keys, and exactly one `init`, which is not an accessor.
  static bool single_init(const Object& object) {
    int inits = 0;
    for (const Node* p : object.properties) {
      const auto* prop = p->get<Property>();
      if (!prop) return false;
      auto name = static_key_name(*prop->key, prop->computed);
      if (!name) return false;
      if (*name != "init") continue;
      if (prop->property_kind != PropertyKind::Init) return false;
      ++inits;
    }
    return inits == 1;
  }

  void examine_function(Function& fn) {
    out.initializers.push_back(fn.range);
    if (fn.params.size == 0) return;
    Node* param = fn.params[0];
    // A default for the whole parameter (`({ scope } = {}) =>`) does not matter.
    if (param->is(NodeKind::AssignmentPattern)) param = param->as<Assignment>().left;
    auto* pattern = param->get<Object>();
    if (!pattern || !pattern->is(NodeKind::ObjectPattern)) return;

    const Identifier* scope = nullptr;
    for (Node* p : pattern->properties) {
      auto* prop = p->get<Property>();
      if (!prop) continue;  // the rest element
      auto key = static_key_name(*prop->key, prop->computed);
      if (!key) continue;
      Node* value = prop->value;
      while (value->is(NodeKind::AssignmentPattern)) value = value->as<Assignment>().left;
      const auto* id = value->get<Identifier>();
      if (!id) continue;
      const std::uint32_t symbol = model_.symbol_of(*id);
      if (symbol == kNoId) {
        broken = true;
        return;
      }
      if (!scope && *key == "scope") scope = id;
      out.bindings.push_back({std::move(*key), std::string(id->name), id->range, symbol,
                              prop->value->is(NodeKind::Identifier)});
    }
    if (scope == nullptr) return;

    ScopeWriteWalker writes(model_, scope->name, model_.symbol_of(*scope), out.scope_writes);
    if (fn.expression_body) {
      writes.visit(*fn.body);
    } else {
      for (Node* statement : fn.body->as<BlockStatement>().body) writes.visit(*statement);
    }
    writes.drop_records_after_cut_off();
  }

  const SemanticModel& model_;
  bool require_single_init_;
};

}  // namespace

Result<ComponentWalk> walk_component_script(Program& program, const SemanticModel& model,
                                            bool require_single_init, ComponentWalk spare) {
  ComponentWalker walker(model, require_single_init, std::move(spare));
  for (Node* statement : program.body) walker.visit(*statement);
  if (walker.broken) return fail(Error::internal("a destructured parameter name has no symbol"));
  return std::move(walker.out);
}

}  // namespace zelvo::script
