// template_parser.analyze_browser_source, analyze_component_source,
// analyze_component_scope_writes and analyze_component_members: the
// JavaScript analyses, with their results as tuples of str and int.
#include "binding/script_analysis.h"

#include <vector>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/tuple_rows.h"
#include "script_analysis/analysis.h"

namespace zelvo::binding {
namespace {

PyResult<Ref> identifier_ranges_to_py_list(const std::vector<script::IdentifierUse>& uses) {
  TupleRows rows(1, 2, false);
  for (const auto& u : uses) {
    rows.text(u.name);
    rows.number(u.range.start);
    rows.number(u.range.end);
  }
  return rows.to_py_list();
}

PyResult<Ref> scope_writes_to_py_list(const std::vector<script::ScopeWrite>& writes) {
  TupleRows rows(1, 4, false);
  for (const auto& w : writes) {
    rows.text(w.name);
    rows.number(w.name_range.start);
    rows.number(w.name_range.end);
    rows.number(w.value.start);
    rows.number(w.value.end);
  }
  return rows.to_py_list();
}

PyResult<Ref> component_source_facts_to_py_list(const std::vector<script::BindingFact>& facts) {
  TupleRows rows(2, 2, true);
  for (const auto& f : facts) {
    rows.text(f.key);
    rows.text(f.local_name);
    rows.number(f.binding.start);
    rows.number(f.binding.end);
    rows.pairs(f.references);
  }
  return rows.to_py_list();
}

PyResult<Ref> component_members_to_py_list(const std::vector<script::ComponentMember>& members) {
  TupleRows rows(2, 4, false);
  for (const auto& m : members) {
    rows.text(m.context_name);
    rows.text(m.member_name);
    rows.number(m.object.start);
    rows.number(m.object.end);
    rows.number(m.member.start);
    rows.number(m.member.end);
  }
  return rows.to_py_list();
}

// ---- analyze_browser_source(input, mode) ------------------------------------------

const Signature kBrowserSignature{"analyze_browser_source()", {{"input"}, {"mode"}}};

PyResult<Ref> analyze_browser_source(PyObject*, const Args& args) {
  auto input = to_text(args[0]);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  auto mode = to_text(args[1]);
  if (!mode.ok()) return fail(argument_error("mode", std::move(mode).error()));
  auto analysis = script::analyze_browser_source(input->view(), mode->view());
  if (!analysis.ok()) return fail(PyError::from(std::move(analysis).error()));
  ZELVO_TRY(Ref identifiers, identifier_ranges_to_py_list(analysis->identifiers));
  return py_tuple({py_bool(analysis->analysed), std::move(identifiers)});
}

ZELVO_FASTCALL_ENTRY(analyze_browser_source_entry, kBrowserSignature, analyze_browser_source)

// ---- analyze_component_source(input), analyze_component_scope_writes(input) -------

const Signature kSourceSignature{"analyze_component_source()", {{"input"}}};
const Signature kScopeWritesSignature{"analyze_component_scope_writes()", {{"input"}}};

PyResult<script::ComponentSourceFacts> component_source_facts(PyObject* arg) {
  auto input = to_text(arg);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  auto facts = script::analyze_component_source(input->view());
  if (!facts.ok()) return fail(PyError::from(std::move(facts).error()));
  return std::move(facts).value();
}

PyResult<Ref> analyze_component_source(PyObject*, const Args& args) {
  ZELVO_TRY(script::ComponentSourceFacts facts, component_source_facts(args[0]));
  ZELVO_TRY(Ref uses, identifier_ranges_to_py_list(facts.free_identifiers));
  ZELVO_TRY(Ref bindings, component_source_facts_to_py_list(facts.bindings));
  ZELVO_TRY(Ref writes, scope_writes_to_py_list(facts.scope_writes));
  return py_tuple({py_bool(facts.analysed), std::move(uses), std::move(bindings), std::move(writes)});
}

PyResult<Ref> analyze_component_scope_writes(PyObject*, const Args& args) {
  ZELVO_TRY(script::ComponentSourceFacts facts, component_source_facts(args[0]));
  return scope_writes_to_py_list(facts.scope_writes);
}

ZELVO_FASTCALL_ENTRY(analyze_component_source_entry, kSourceSignature, analyze_component_source)
ZELVO_FASTCALL_ENTRY(analyze_component_scope_writes_entry, kScopeWritesSignature, analyze_component_scope_writes)

// ---- analyze_component_members(input) ----------------------------------------------

const Signature kMembersSignature{"analyze_component_members()", {{"input"}}};

PyResult<Ref> analyze_component_members(PyObject*, const Args& args) {
  auto input = to_text(args[0]);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  auto members = script::analyze_component_members(input->view());
  if (!members.ok()) return fail(PyError::from(std::move(members).error()));
  ZELVO_TRY(Ref list, component_members_to_py_list(members->members));
  return py_tuple({py_bool(members->analysed), std::move(list)});
}

ZELVO_FASTCALL_ENTRY(analyze_component_members_entry, kMembersSignature, analyze_component_members)

PyCFunction fastcall(PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

PyMethodDef kAnalyzeBrowserSourceDef = {
    "analyze_browser_source", fastcall(analyze_browser_source_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_browser_source(input, mode)\n--\n\n"
    "Parse one Alpine expression/statement and return exact free identifier ranges.",
};
PyMethodDef kAnalyzeComponentSourceDef = {
    "analyze_component_source", fastcall(analyze_component_source_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_source(input)\n--\n\n"
    "Return detached source facts for runtime `$component` initializers.",
};
PyMethodDef kAnalyzeComponentScopeWritesDef = {
    "analyze_component_scope_writes", fastcall(analyze_component_scope_writes_entry),
    METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_scope_writes(input)\n--\n\n"
    "Return direct synchronous `$component` scope writes and their source ranges.",
};
PyMethodDef kAnalyzeComponentMembersDef = {
    "analyze_component_members", fastcall(analyze_component_members_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_members(input)\n--\n\n"
    "Return proven context members and their exact authored UTF-8 byte ranges.",
};

}  // namespace

PyResult<void> register_script_analysis(PyObject* module) {
  for (PyMethodDef* def : {&kAnalyzeBrowserSourceDef, &kAnalyzeComponentSourceDef,
                           &kAnalyzeComponentScopeWritesDef, &kAnalyzeComponentMembersDef}) {
    ZELVO_TRY_VOID(add_function(module, def));
  }
  return {};
}

}  // namespace zelvo::binding
