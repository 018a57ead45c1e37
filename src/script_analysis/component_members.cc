// Members read by a fixed name from the context variables of component
// initializers: `props.title`, `state["count"]`, where the variable was
// destructured plainly from the initializer's first parameter under one of
// the context names and is never written anywhere in the script.
#include <algorithm>
#include <array>
#include <string>

#include "common/utf8.h"
#include "js_syntax/visit.h"
#include "script_analysis/analysis.h"
#include "script_analysis/component_walk.h"
#include "script_analysis/syntax.h"

namespace zelvo::script {

using namespace js;

namespace {

// These are matched against the key in the pattern, not the local name, so `{ props: p }` counts
// and `{ other: props }` does not.
constexpr std::array<std::string_view, 4> kContextNames = {"props", "state", "scope", "data"};

// A single write anywhere rules the binding out, even one placed after the reads, because the
// variable may then hold another object. A binding without references passes.
bool is_proven_context_binding(const SemanticModel& model, const ContextBinding& b) {
  if (!b.plain) return false;
  if (std::find(kContextNames.begin(), kContextNames.end(), b.key) == kContextNames.end()) return false;
  for (std::uint32_t ref : model.references_of(b.symbol)) {
    if (model.references()[ref].is_write()) return false;
  }
  return true;
}

// Matches by symbol, not by position, so reads inside nested functions count and a shadowing
// variable of the same name does not. It keeps references to the model and the bindings, which
// must outlive it.
class MemberWalker : public Walker {
 public:
  // Filling from the last binding down lets the lowest index overwrite the others when two
  // bindings share a symbol.
  MemberWalker(std::string_view source, const SemanticModel& model, const std::vector<ContextBinding>& proven)
      : source_(source), model_(model), proven_(proven), first_binding_(model.symbols().size(), kNoId) {
    // The first proven binding of each symbol.
    for (std::uint32_t i = static_cast<std::uint32_t>(proven.size()); i-- > 0;) first_binding_[proven[i].symbol] = i;
  }

  void visit(Node& n) override {
    if (auto* m = n.get<Member>()) member(*m);
    // Goes on into the object and the key: in `props.a.b` the outer member has no identifier as
    // its object, and `props.a` is found here.
    walk_children(n);
  }

  std::vector<ComponentMember> members;

 private:
  void member(const Member& m) {
    if (!m.computed) {
      if (const auto* id = m.property->get<Identifier>()) record(m.object, id->name, id->range);
      return;
    }
    // `o["name"]` counts when the text between the quotes is the name itself,
    // so that the range covers exactly the name's bytes (no escapes).
    const auto* s = m.property->get<StringLiteral>();
    if (!s) return;
    // For `state["count"]` at offset 0 the literal spans 6 to 13, so the name spans 7 to 12.
    const std::uint32_t start = s->range.start + 1;
    const std::uint32_t end = s->range.end - 1;
    // These bounds must hold before the text is cut: a range end of 0 would wrap around in the
    // subtraction above.
    if (s->range.end < 2 || start > end || end > source_.size()) return;
    if (!utf8::is_boundary(source_, start) || !utf8::is_boundary(source_, end)) return;
    if (source_.substr(start, end - start) != s->value) return;
    record(m.object, s->value, {start, end});
  }

  void record(const Node* object, std::string_view name, ByteRange range) {
    const auto* id = strip_parens(object)->get<Identifier>();
    if (!id || id->reference == kNoId) return;
    const std::uint32_t symbol = model_.resolve(*id);
    // An unresolved name gives kNoId, which must not be used as an index.
    if (symbol == kNoId || symbol >= first_binding_.size() || first_binding_[symbol] == kNoId) return;
    // Reports the context key with the range of the local name: for `{ props: p }`, `p.title` is
    // recorded under `props`.
    members.push_back({proven_[first_binding_[symbol]].key, std::string(name), id->range, range});
  }

  std::string_view source_;
  const SemanticModel& model_;
  const std::vector<ContextBinding>& proven_;
  std::vector<std::uint32_t> first_binding_;  // by symbol: index into proven_, or kNoId
};

}  // namespace

Result<ComponentMembers> analyze_component_members(std::string_view input, AnalysisMemory* memory) {
  ComponentMembers out;
  std::optional<Error> broken;
  const bool ran = run_with_room_for(input.size(), [&] {
    auto module = analyse_module(input, memory);
    if (!module) return;
    // With `true`, an options object counts only if its keys are all static, it has no spread, and
    // it has exactly one `init`.
    auto walk = walk_component_script(*module->parsed.program, module->model, true, spare_walk(memory));
    if (!walk.ok()) {
      broken = std::move(walk).error();
      return;
    }
    out.analysed = true;
    std::vector<ContextBinding> proven;
    for (ContextBinding& b : walk->bindings) {
      if (is_proven_context_binding(module->model, b)) proven.push_back(std::move(b));
    }
    // The proven bindings are moved out before the walk is given back for reuse.
    if (memory != nullptr) memory->parts().keep(std::move(*walk));
    if (proven.empty()) return;
    MemberWalker walker(input, module->model, proven);
    for (Node* statement : module->parsed.program->body) walker.visit(*statement);
    out.members = std::move(walker.members);
  });
  if (broken) return fail(std::move(*broken));
  if (!ran) return ComponentMembers{};
  std::stable_sort(out.members.begin(), out.members.end(), [](const ComponentMember& a, const ComponentMember& b) {
    if (a.object.start != b.object.start) return a.object.start < b.object.start;
    if (a.member.start != b.member.start) return a.member.start < b.member.start;
    return a.member.end < b.member.end;
  });
  // Drops only equal neighbours, so it relies on the sort above.
  out.members.erase(std::unique(out.members.begin(), out.members.end()), out.members.end());
  return out;
}

}  // namespace zelvo::script
