// libFuzzer harness for the JavaScript analyses: the browser expression and
// statement analysis and the component source facts and members, over
// arbitrary bytes (invalid UTF-8 is refused by the parser like any bad text).
// Checks, besides the sanitizers, that every range lies in the text in order,
// that results come sorted, and that nothing is reported for text that was not
// analysed, that wherever the quick analysis of small Alpine texts answers,
// its answer is the full analysis's, and that the component analyses answer
// the same with memory kept from input to input as with memory of their own
// (the module keeps it so). Built and run by
// tools/fuzz/fuzz_script_analysis.sh.
#include <cstdint>
#include <string_view>

#include "script_analysis/analysis.h"
#include "script_analysis/browser_source.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_range(zelvo::ByteRange r, std::size_t size) { check(r.start <= r.end && r.end <= size); }

bool before(zelvo::ByteRange a, zelvo::ByteRange b) {
  return a.start != b.start ? a.start < b.start : a.end <= b.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo::script;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (BrowserMode mode : {BrowserMode::Expression, BrowserMode::Statement}) {
    BrowserSourceAnalysis b = analyze_browser_source(text, mode);
    check(b.analysed || b.identifiers.empty());
    if (auto lean = detail::analyze_browser_source_lean(text, mode)) {
      const BrowserSourceAnalysis full = detail::analyze_browser_source_full(text, mode);
      check(lean->analysed == full.analysed && lean->identifiers == full.identifiers);
    }
    for (std::size_t i = 0; i < b.identifiers.size(); ++i) {
      check_range(b.identifiers[i].range, size);
      if (i > 0) check(before(b.identifiers[i - 1].range, b.identifiers[i].range));
    }
  }

  auto facts = analyze_component_source(text);
  check(facts.ok());
  check(facts->analysed || (facts->free_identifiers.empty() && facts->bindings.empty() &&
                            facts->scope_writes.empty()));
  for (const auto& u : facts->free_identifiers) check_range(u.range, size);
  for (std::size_t i = 0; i < facts->bindings.size(); ++i) {
    const BindingFact& f = facts->bindings[i];
    check_range(f.binding, size);
    if (i > 0) check(before(facts->bindings[i - 1].binding, f.binding));
    for (std::size_t j = 0; j < f.references.size(); ++j) {
      check_range(f.references[j], size);
      if (j > 0) check(before(f.references[j - 1], f.references[j]) && f.references[j - 1] != f.references[j]);
    }
  }
  for (std::size_t i = 0; i < facts->scope_writes.size(); ++i) {
    const ScopeWrite& w = facts->scope_writes[i];
    check_range(w.name_range, size);
    check_range(w.value, size);
    if (i > 0) check(before(facts->scope_writes[i - 1].name_range, w.name_range));
  }

  auto members = analyze_component_members(text);
  check(members.ok());
  check(members->analysed == facts->analysed);
  check(members->analysed || members->members.empty());
  for (std::size_t i = 0; i < members->members.size(); ++i) {
    const ComponentMember& m = members->members[i];
    check_range(m.object, size);
    check_range(m.member, size);
    if (i > 0) check(members->members[i - 1].object.start <= m.object.start);
  }
  static AnalysisMemory memory;
  auto kept = analyze_component_source(text, &memory);
  check(kept.ok() && kept->analysed == facts->analysed && kept->free_identifiers == facts->free_identifiers &&
        kept->bindings == facts->bindings && kept->scope_writes == facts->scope_writes);
  auto kept_members = analyze_component_members(text, &memory);
  check(kept_members.ok() && kept_members->analysed == members->analysed &&
        kept_members->members == members->members);
  check(memory.bytes() <= AnalysisMemory::kKeptTreeBytes + AnalysisMemory::kKeptTableBytes +
                              AnalysisMemory::kKeptListBytes);
  return 0;
}
