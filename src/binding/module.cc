// The module entry `PyInit__native` and the module body that creates the seven
// submodules and registers every function, class, exception type and constant.
#include <atomic>
#include <span>
#include <string_view>

#include "binding/class_spec.h"
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/error.h"
#include "binding/registry.h"
#include "template_ast/tag_names.h"

namespace zelvo::binding {
namespace {

// Needs static storage, since the module object keeps a pointer to it. It has neither a method
// table nor slots: `PyInit__native` returns a finished module, and `module_body` attaches the
// contents.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "The single Python interface to the Zelvo native libraries.\n"
    "\n"
    "Each library is exposed as a submodule: ownership, html_transform,\n"
    "client_graph, i18n, safe_eval, template_formatter and template_parser.\n"
    "\n"
    "The name of this module must match the native module name configured for\n"
    "the Python package zelvo_core that wraps it.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module made by the first successful import; later imports return it.
std::atomic<PyObject*> g_module{nullptr};

// Appends `name` to the module's `__all__` (creating the list when missing) and
// sets `member` as its attribute.
PyResult<void> add_member(PyObject* module, const char* name, PyObject* member) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only AttributeError means that the list is missing; any other error is passed on instead of
    // being hidden behind a new list.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_fetch();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return fail_fetch();
    // The new list is stored on the module before it is filled, so the append below reaches the
    // list that the module holds.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail_fetch();
  } else if (!PyList_Check(all.get())) {
    return fail(PyError::type_error("`__all__` must be a list"));
  }
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fail_fetch();
  // There is no check for duplicates: adding one name twice lists it twice, while the attribute
  // holds the later member.
  if (PyList_Append(all.get(), name_obj.get()) < 0) return fail_fetch();
  if (PyObject_SetAttr(module, name_obj.get(), member) < 0) return fail_fetch();
  return {};
}

// Creates a submodule named by its bare name and attaches it to the parent
// under its own `__name__`.
PyResult<Ref> new_submodule(PyObject* parent, const char* name) {
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fail_fetch();
  // PyModule_NewObject does not enter the module in `sys.modules`; it is reached through the
  // attribute on its parent.
  Ref module = Ref::steal(PyModule_NewObject(name_obj.get()));
  if (!module) return fail_fetch();
  // Every submodule has an export list from the start, empty until members are added.
  Ref all = Ref::steal(PyList_New(0));
  // The null test comes first, so a list that could not be made is never handed to the setter. In
  // both cases a Python error is already set for `fail_fetch`.
  if (!all || PyObject_SetAttrString(module.get(), "__all__", all.get()) < 0) return fail_fetch();
  Ref dunder_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
  if (!dunder_name) return fail_fetch();
  ZELVO_TRY(std::string_view attached, to_text(dunder_name.get()));
  // The copy into std::string supplies the terminating zero that `add_member` needs and a
  // string_view does not promise.
  ZELVO_TRY_VOID(add_member(parent, std::string(attached).c_str(), module.get()));
  return module;
}

// A built-in function bound to the submodule: the submodule is its `__self__`
// and the submodule's name its `__module__`.
PyResult<void> add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  // The function object keeps the `def` pointer, so `def` must outlive it. It also takes its own
  // references to the module and the name; module and function then refer to each other, a cycle
  // left to the garbage collector.
  Ref fn = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!fn) return fail_fetch();
  // Reading the name back from the function leaves the method definition as the one place where
  // the Python name is written.
  Ref fn_name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!fn_name) return fail_fetch();
  ZELVO_TRY(std::string_view name, to_text(fn_name.get()));
  return add_member(module, std::string(name).c_str(), fn.get());
}

// `type` is a plain pointer that is not released here; the module gets its own reference when the
// attribute is set.
PyResult<void> add_class(PyObject* module, const ClassSpec& spec) {
  ZELVO_TRY(PyTypeObject * type, try_type_object(spec));
  return add_member(module, spec.name, reinterpret_cast<PyObject*>(type));
}

// Takes the result of a type getter rather than the type, so a call can be passed directly; its
// failure is returned before the module is touched.
PyResult<void> add_exception(PyObject* module, const char* name, PyResult<PyObject*> type) {
  if (!type.ok()) return type.take_failure();
  return add_member(module, name, *type);
}

PyResult<Ref> frozenset_of(std::span<const std::string_view> names) {
  Ref set = Ref::steal(PyFrozenSet_New(nullptr));
  if (!set) return fail_fetch();
  for (std::string_view n : names) {
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
    if (!s) return fail_fetch();
    // PySet_Add may fill a frozenset only while it is new and no other code has seen it, so all
    // names go in before the set is returned. Repeated names collapse into one.
    if (PySet_Add(set.get(), s.get()) < 0) return fail_fetch();
  }
  return set;
}

PyResult<void> add_frozenset(PyObject* module, const char* name,
                             std::span<const std::string_view> names) {
  // The set is complete before `add_member` runs, so a failure while building it leaves `__all__`
  // unchanged.
  ZELVO_TRY(Ref set, frozenset_of(names));
  return add_member(module, name, set.get());
}

// STRUCTURAL_TAG_ATTRIBUTE_NAMES: a read-only mapping over a dict that only the
// proxy holds.
PyResult<void> add_structural_tag_attributes(PyObject* module) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return fail_fetch();
  for (const auto& row : ast::kStructuralTagAttributes) {
    ZELVO_TRY(Ref set, frozenset_of(row.attributes));
    // Copied because PyDict_SetItemString expects a zero-terminated key. A tag that occurred in
    // two rows would keep only the later row's set.
    std::string key(row.tag);
    if (PyDict_SetItemString(dict.get(), key.c_str(), set.get()) < 0) return fail_fetch();
  }
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  if (!types) return fail_fetch();
  Ref proxy_type = Ref::steal(PyObject_GetAttrString(types.get(), "MappingProxyType"));
  if (!proxy_type) return fail_fetch();
  // The proxy is a view and copies nothing. When this function returns, the local reference to the
  // dict goes away and no name is left through which Python code could write to it.
  Ref proxy = Ref::steal(PyObject_CallOneArg(proxy_type.get(), dict.get()));
  if (!proxy) return fail_fetch();
  return add_member(module, "STRUCTURAL_TAG_ATTRIBUTE_NAMES", proxy.get());
}

// The order of the blocks is the order of the submodules in the parent's `__all__`. Each block
// drops its local reference at its end, and the parent's attribute keeps the submodule alive. The
// first failure ends the whole build.
PyResult<void> module_body(PyObject* parent) {
  {
    ZELVO_TRY(Ref ownership, new_submodule(parent, "ownership"));
    ZELVO_TRY_VOID(add_exception(ownership.get(), "UnsupportedRetirement",
                                 unsupported_retirement_type()));
  }
  {
    ZELVO_TRY(Ref html_transform, new_submodule(parent, "html_transform"));
  }
  {
    ZELVO_TRY(Ref client_graph, new_submodule(parent, "client_graph"));
    ZELVO_TRY_VOID(add_function(client_graph.get(), &kCanonicalJsonAndRevisionDef));
  }
  {
    ZELVO_TRY(Ref i18n, new_submodule(parent, "i18n"));
    ZELVO_TRY_VOID(add_exception(i18n.get(), "I18nCompileError", i18n_compile_error_type()));
  }
  {
    ZELVO_TRY(Ref safe_eval, new_submodule(parent, "safe_eval"));
    ZELVO_TRY_VOID(add_function(safe_eval.get(), &kSafeEvalDef));
  }
  {
    ZELVO_TRY(Ref formatter, new_submodule(parent, "template_formatter"));
    ZELVO_TRY_VOID(add_exception(formatter.get(), "TemplateFormatError",
                                 template_format_error_type()));
    ZELVO_TRY_VOID(add_function(formatter.get(), &kPythonExpressionProviderDef));
  }
  {
    ZELVO_TRY(Ref parser, new_submodule(parent, "template_parser"));
    // Borrowed from `parser`, so it is valid only inside this block.
    PyObject* m = parser.get();
    ZELVO_TRY_VOID(add_function(m, &kParseTemplateDef));
    ZELVO_TRY_VOID(add_function(m, &kCompileTemplateDef));
    // The classes appear in `__all__` in this order, after the two functions and before the
    // constants.
    for (const ClassSpec* spec :
         {&kParseDiagnosticSpec, &kTokenSpec, &kCommentSpec, &kHtmlAttrKindSpec,
          &kFillDataFieldSpec, &kFillDataPatternSpec, &kHtmlAttrSpec, &kHtmlStartTagSpec,
          &kHtmlEndTagSpec, &kExprSpec, &kTextSpec, &kForeignSourcePartSpec, &kNodeSpec,
          &kTemplateElementSpec, &kStaticNamedSlotSpec, &kTemplateSpec, &kTagRulesSpec,
          &kForeignSpanSpec, &kParseOptionsSpec}) {
      ZELVO_TRY_VOID(add_class(m, *spec));
    }
    ZELVO_TRY_VOID(add_frozenset(m, "HTML_VOID_ELEMENTS", ast::kHtmlVoidElements));
    ZELVO_TRY_VOID(add_frozenset(m, "RESERVED_TAG_NAMES", ast::kReservedTagNames));
    ZELVO_TRY_VOID(add_frozenset(m, "ZELVO_DIRECTIVE_NAMES", ast::kDirectiveNames));
    ZELVO_TRY_VOID(add_structural_tag_attributes(m));
  }
  return {};
}

PyResult<Ref> create_module() {
  // The second argument is the module API version; 3 is the value of CPython's PYTHON_ABI_VERSION.
  // If the body fails, the half-built module is released with its Ref and never reaches
  // `g_module`, so a later import starts afresh.
  Ref module = Ref::steal(PyModule_Create2(&g_module_def, 3));
  if (!module) return fail_fetch();
  ZELVO_TRY_VOID(module_body(module.get()));
  return module;
}

}  // namespace
}  // namespace zelvo::binding

// The import machinery finds this symbol by name, hence the C linkage and the default visibility.
// On failure `guard` is given null to return, which is how an init function signals an error.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  using namespace zelvo::binding;
  return guard<PyObject*>(nullptr, []() -> PyResult<Ref> {
    // The acquire load pairs with the release half of the exchange below: whoever sees the pointer
    // also sees the finished module.
    if (PyObject* m = g_module.load(std::memory_order_acquire)) return Ref::borrow(m);
    ZELVO_TRY(Ref module, create_module());
    PyObject* expected = nullptr;
    // The cell keeps one reference for the life of the process.
    if (g_module.compare_exchange_strong(expected, module.get(), std::memory_order_acq_rel)) {
      // The local reference goes to the importer, so the cell needs this one of its own.
      Py_INCREF(module.get());
      return module;
    }
    return Ref::borrow(expected);
  });
}
