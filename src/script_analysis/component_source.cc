// Facts about the runtime `$component` initializers of a component script:
// the names they use that the script does not declare, the references of
// every variable destructured from their first parameter, and their direct
// writes to `scope`.
#include <algorithm>
#include <iterator>
#include <string>

#include "script_analysis/analysis.h"
#include "script_analysis/component_walk.h"
#include "script_analysis/syntax.h"

namespace zelvo::script {

using namespace js;

namespace {

bool by_range_then_name(const IdentifierUse& a, const IdentifierUse& b) {
  if (a.range.start != b.range.start) return a.range.start < b.range.start;
  if (a.range.end != b.range.end) return a.range.end < b.range.end;
  return a.name < b.name;
}

bool by_range(const ByteRange& a, const ByteRange& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Unresolved references that lie inside an initializer. Function ranges nest
// or are apart, so a range lies inside one of them exactly when it lies
// inside one of the disjoint spans that their union makes (made in place of
// the initializers' ranges).
std::vector<IdentifierUse> free_uses(const SemanticModel& model, std::vector<ByteRange>& initializers) {
  std::vector<IdentifierUse> uses;
  if (initializers.empty()) return uses;
  std::sort(initializers.begin(), initializers.end(), by_range);
  std::vector<ByteRange>& spans = initializers;
  std::size_t count = 0;
  for (const ByteRange& r : initializers) {
    if (count != 0 && r.start <= spans[count - 1].end) {
      spans[count - 1].end = std::max(spans[count - 1].end, r.end);
    } else {
      spans[count++] = r;
    }
  }
  spans.resize(count);
  std::size_t inside = 0;
  for (const UnresolvedName& unresolved : model.unresolved()) inside += unresolved.references.size();
  uses.reserve(inside);
  for (const UnresolvedName& unresolved : model.unresolved()) {
    for (std::uint32_t ref : unresolved.references) {
      const ByteRange r = model.references()[ref].identifier->range;
      // The last span that starts at or before the reference.
      auto next = std::upper_bound(spans.begin(), spans.end(), r.start,
                                   [](std::uint32_t at, const ByteRange& s) { return at < s.start; });
      if (next == spans.begin() || r.end > std::prev(next)->end) continue;
      uses.push_back({std::string(unresolved.name), r});
    }
  }
  // Mostly in order already: a stable sort would take a buffer all the same.
  if (!std::is_sorted(uses.begin(), uses.end(), by_range_then_name)) {
    std::stable_sort(uses.begin(), uses.end(), by_range_then_name);
  }
  uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
  return uses;
}

std::vector<BindingFact> binding_facts(const SemanticModel& model, std::vector<ContextBinding>& bindings) {
  std::vector<BindingFact> facts;
  facts.reserve(bindings.size());
  for (ContextBinding& b : bindings) {
    BindingFact fact{std::move(b.key), std::move(b.local_name), b.binding, {}};
    const auto refs = model.references_of(b.symbol);
    fact.references.reserve(refs.size());
    for (std::uint32_t ref : refs) {
      const ByteRange r = model.references()[ref].identifier->range;
      // A default in the pattern (`{ props = {} }`) writes the name where it
      // is declared; the declaration is not one of its references.
      if (r == b.binding) continue;
      fact.references.push_back(r);
    }
    std::sort(fact.references.begin(), fact.references.end(), by_range);
    fact.references.erase(std::unique(fact.references.begin(), fact.references.end()), fact.references.end());
    facts.push_back(std::move(fact));
  }
  const auto before = [](const BindingFact& a, const BindingFact& b) {
    if (a.binding.start != b.binding.start) return a.binding.start < b.binding.start;
    if (a.binding.end != b.binding.end) return a.binding.end < b.binding.end;
    return a.local_name < b.local_name;
  };
  if (!std::is_sorted(facts.begin(), facts.end(), before)) std::stable_sort(facts.begin(), facts.end(), before);
  facts.erase(std::unique(facts.begin(), facts.end()), facts.end());
  return facts;
}

void sort_scope_writes(std::vector<ScopeWrite>& writes) {
  const auto before = [](const ScopeWrite& a, const ScopeWrite& b) {
    if (a.name_range.start != b.name_range.start) return a.name_range.start < b.name_range.start;
    if (a.name_range.end != b.name_range.end) return a.name_range.end < b.name_range.end;
    return a.name < b.name;
  };
  if (!std::is_sorted(writes.begin(), writes.end(), before)) std::stable_sort(writes.begin(), writes.end(), before);
  writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
}

}  // namespace

Result<ComponentSourceFacts> analyze_component_source(std::string_view input, AnalysisMemory* memory) {
  ComponentSourceFacts out;
  std::optional<Error> broken;
  const bool ran = run_with_room_for(input.size(), [&] {
    auto module = analyse_module(input, memory);
    if (!module) return;
    auto walk = walk_component_script(*module->parsed.program, module->model, false, spare_walk(memory));
    if (!walk.ok()) {
      broken = std::move(walk).error();
      return;
    }
    out.analysed = true;
    out.free_identifiers = free_uses(module->model, walk->initializers);
    out.bindings = binding_facts(module->model, walk->bindings);
    out.scope_writes.assign(std::make_move_iterator(walk->scope_writes.begin()),
                            std::make_move_iterator(walk->scope_writes.end()));
    sort_scope_writes(out.scope_writes);
    if (memory != nullptr) memory->parts().keep(std::move(*walk));
  });
  if (broken) return fail(std::move(*broken));
  if (!ran) return ComponentSourceFacts{};
  return out;
}

}  // namespace zelvo::script
