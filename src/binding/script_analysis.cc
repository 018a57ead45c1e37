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
// On PyPy every object that native code makes or reads through the C API
// costs microseconds to cross, more than the analysis of a typical Alpine
// text. There the module's function is run by the interpreter: for a str
// text and a known mode it calls the native half below through PyPy's
// foreign function interface (which its JIT calls directly, with the text's
// UTF-8 bytes and a buffer for the answer), and cuts the names from the text
// itself. Every other call, and every answer the native half leaves to it,
// goes to the native function, which binds the arguments and raises the
// errors.
constexpr const char kBrowserEntrySource[] = R"py(
from struct import unpack_from

try:
    import _cffi_backend
except ImportError:
    _cffi_backend = None

SIGNATURE = 'int64_t(*)(char *, size_t, int, uint32_t *, size_t)'
FIRST_NAMES = 8


def make_entry(native, positions_address):
    if _cffi_backend is None:
        return native
    ffi = _cffi_backend.FFI()
    positions = ffi.cast(SIGNATURE, positions_address)
    words = ffi.typeof('uint32_t[]')
    from_buffer = ffi.from_buffer

    def analyze_browser_source(*args, **kwargs):
        if len(args) == 2 and not kwargs:
            text = args[0]
            mode = args[1]
            if type(text) is str and type(mode) is str:
                if mode == 'expression':
                    code = 0
                elif mode == 'statement':
                    code = 1
                else:
                    code = -1
                if code >= 0:
                    try:
                        data = text.encode('utf-8')
                    except UnicodeEncodeError:
                        data = None
                    if data is not None:
                        out = bytearray(16 * FIRST_NAMES)
                        count = positions(data, len(data), code, from_buffer(words, out), 4 * FIRST_NAMES)
                        if count > FIRST_NAMES:
                            out = bytearray(16 * count)
                            count = positions(data, len(data), code, from_buffer(words, out), 4 * count)
                        if count == -1:
                            return (False, [])
                        if count >= 0:
                            return (True, rows(text, out, count))
        return native(*args, **kwargs)
    for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
        setattr(analyze_browser_source, name, getattr(native, name))
    return analyze_browser_source


def rows(text, packed, count):
    # Per name: its start and end in characters, then in UTF-8 bytes.
    out = []
    for k in range(0, 16 * count, 16):
        start, end, byte_start, byte_end = unpack_from('4I', packed, k)
        out.append((text[start:end], byte_start, byte_end))
    return out
)py";

// The native half, called without the C API. Answers with the number of
// free names, and when the buffer has room for them (four words each) their
// starts and ends in characters, then in bytes; -1 when the text is not
// analysed; -2 when the native function must answer (a name written with
// escapes is not the text it spans; the analysis failed to allocate).
std::int64_t browser_positions(const char* text, std::size_t size, int mode, std::uint32_t* out,
                               std::size_t capacity) noexcept {
  try {
    const std::string_view view(text, size);
    const script::BrowserSourceAnalysis analysis = script::analyze_browser_source(
        view, mode == 0 ? script::BrowserMode::Expression : script::BrowserMode::Statement);
    if (!analysis.analysed) return -1;
    const std::size_t count = analysis.identifiers.size();
    for (const script::IdentifierUse& u : analysis.identifiers) {
      if (view.substr(u.range.start, u.range.end - u.range.start) != u.name) return -2;
    }
    if (count * 4 > capacity) return static_cast<std::int64_t>(count);
    std::size_t byte = 0, chars = 0;  // the last start, in bytes and in characters
    for (const script::IdentifierUse& u : analysis.identifiers) {
      chars += utf8::count_chars(view.substr(byte, u.range.start - byte));
      byte = u.range.start;
      *out++ = static_cast<std::uint32_t>(chars);
      *out++ = static_cast<std::uint32_t>(chars + utf8::count_chars(u.name));
      *out++ = u.range.start;
      *out++ = u.range.end;
    }
    return static_cast<std::int64_t>(count);
  } catch (...) {
    return -2;
  }
}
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
  if (!native) return fail_fetch();
  Ref address = Ref::steal(PyLong_FromVoidPtr(reinterpret_cast<void*>(&browser_positions)));
  if (!address) return fail_fetch();
  ZELVO_TRY(Ref globals, run_python_source(kBrowserEntrySource));
  PyObject* make_entry = PyDict_GetItemString(globals.get(), "make_entry");
  if (make_entry == nullptr) return fail(PyError::internal("browser analysis entry missing"));
  Ref entry = Ref::steal(PyObject_CallFunctionObjArgs(make_entry, native.get(), address.get(), nullptr));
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
