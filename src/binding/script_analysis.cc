// template_parser.analyze_browser_source, analyze_component_source,
// analyze_component_scope_writes and analyze_component_members: the
// JavaScript analyses, with their results as tuples of str and int.
#include "binding/script_analysis.h"

#include <cstdint>
#include <vector>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/tuple_rows.h"
#include "common/utf8.h"
#include "script_analysis/analysis.h"

namespace zelvo::binding {
namespace {

PyResult<Ref> identifier_ranges_to_py_list(const std::vector<script::IdentifierUse>& uses) {
#if !ZELVO_ON_PYPY
  // Made directly: there are few, and the names need no buffer of their own.
  return py_list(uses.size(), [&](std::size_t i) -> PyResult<Ref> {
    const script::IdentifierUse& u = uses[i];
    ZELVO_TRY(Ref name, py_str(u.name));
    ZELVO_TRY(Ref start, py_u64(u.range.start));
    ZELVO_TRY(Ref end, py_u64(u.range.end));
    return py_tuple({std::move(name), std::move(start), std::move(end)});
  });
#else
  TupleRows rows(1, 2, false);
  for (const auto& u : uses) {
    rows.text(u.name);
    rows.number(u.range.start);
    rows.number(u.range.end);
  }
  return rows.to_py_list();
#endif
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

#if ZELVO_ON_PYPY
// On PyPy every object that native code makes costs microseconds to cross,
// more than the analysis of a typical Alpine text. There the module's
// function is run by the interpreter: for a str text and a known mode it
// calls the native half below, which hands back only positions, and cuts the
// names from the text itself; every other call goes to the native function,
// which binds the arguments and raises the errors.
constexpr const char kBrowserEntrySource[] = R"py(
from struct import unpack_from


def make_entry(native, expression, statement):
    def analyze_browser_source(*args, **kwargs):
        if len(args) == 2 and not kwargs:
            text = args[0]
            mode = args[1]
            if type(text) is str and type(mode) is str:
                if mode == 'expression':
                    packed = expression(text)
                elif mode == 'statement':
                    packed = statement(text)
                else:
                    packed = None
                if packed is False:
                    return (False, [])
                if packed is not None:
                    return (True, rows(text, packed))
        return native(*args, **kwargs)
    for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
        setattr(analyze_browser_source, name, getattr(native, name))
    return analyze_browser_source


def rows(text, packed):
    # Per name: its start and end in characters, then in UTF-8 bytes.
    out = []
    for k in range(0, len(packed), 16):
        start, end, byte_start, byte_end = unpack_from('4I', packed, k)
        out.append((text[start:end], byte_start, byte_end))
    return out
)py";

// The native half: False when the text is not analysed, None when a name is
// written with escapes (it is not the text it spans: the native function
// answers then), else the packed positions.
PyObject* browser_positions(PyObject* text, script::BrowserMode mode) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Utf8Text input, to_text(text));
    const std::string_view view = input.view();
    const script::BrowserSourceAnalysis analysis = script::analyze_browser_source(view, mode);
    if (!analysis.analysed) return py_bool(false);
    std::vector<std::uint32_t> packed;
    packed.reserve(analysis.identifiers.size() * 4);
    std::size_t byte = 0, chars = 0;  // the last start, in bytes and in characters
    for (const script::IdentifierUse& u : analysis.identifiers) {
      const std::string_view spanned = view.substr(u.range.start, u.range.end - u.range.start);
      if (spanned != u.name) return Ref::borrow(Py_None);
      chars += utf8::count_chars(view.substr(byte, u.range.start - byte));
      byte = u.range.start;
      packed.push_back(static_cast<std::uint32_t>(chars));
      packed.push_back(static_cast<std::uint32_t>(chars + utf8::count_chars(spanned)));
      packed.push_back(u.range.start);
      packed.push_back(u.range.end);
    }
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(packed.data()),
                                                     static_cast<Py_ssize_t>(packed.size() * 4)));
    if (!bytes) return fail(PyError::api_failure());
    return bytes;
  });
}

PyObject* browser_expression_positions(PyObject*, PyObject* text) {
  return browser_positions(text, script::BrowserMode::Expression);
}
PyObject* browser_statement_positions(PyObject*, PyObject* text) {
  return browser_positions(text, script::BrowserMode::Statement);
}

PyMethodDef kBrowserExpressionPositionsDef = {"analyze_browser_expression_positions",
                                              browser_expression_positions, METH_O, nullptr};
PyMethodDef kBrowserStatementPositionsDef = {"analyze_browser_statement_positions",
                                             browser_statement_positions, METH_O, nullptr};
#endif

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

#if ZELVO_ON_PYPY
PyResult<void> add_browser_entry(PyObject* module) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  Ref native = Ref::steal(PyCFunction_NewEx(&kAnalyzeBrowserSourceDef, module, module_name.get()));
  Ref expression = Ref::steal(PyCFunction_NewEx(&kBrowserExpressionPositionsDef, module, module_name.get()));
  Ref statement = Ref::steal(PyCFunction_NewEx(&kBrowserStatementPositionsDef, module, module_name.get()));
  if (!native || !expression || !statement) return fail_fetch();
  ZELVO_TRY(Ref globals, run_python_source(kBrowserEntrySource));
  PyObject* make_entry = PyDict_GetItemString(globals.get(), "make_entry");
  if (make_entry == nullptr) return fail(PyError::internal("browser analysis entry missing"));
  Ref entry = Ref::steal(
      PyObject_CallFunctionObjArgs(make_entry, native.get(), expression.get(), statement.get(), nullptr));
  if (!entry) return fail_fetch();
  return add_member(module, "analyze_browser_source", entry.get());
}
#endif

}  // namespace

PyResult<void> register_script_analysis(PyObject* module) {
#if ZELVO_ON_PYPY
  ZELVO_TRY_VOID(add_browser_entry(module));
#else
  ZELVO_TRY_VOID(add_function(module, &kAnalyzeBrowserSourceDef));
#endif
  for (PyMethodDef* def : {&kAnalyzeComponentSourceDef, &kAnalyzeComponentScopeWritesDef,
                           &kAnalyzeComponentMembersDef}) {
    ZELVO_TRY_VOID(add_function(module, def));
  }
  return {};
}

}  // namespace zelvo::binding
