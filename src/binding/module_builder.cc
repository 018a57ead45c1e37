/*
 * Fills Python modules through one path: the functions for classes, exceptions, sets, mappings and
 * built-in functions each make or receive an object and hand it to `add_member`, which updates the
 * export list and the attribute together. `new_submodule` attaches a fresh module to its parent
 * the same way. A failing step returns its error at once, and members added earlier stay. The code
 * keeps no state of its own; what it builds lives in the modules passed in.
 */
#include "binding/module_builder.h"

#include <string>

#include "binding/class_spec.h"
#include "binding/convert.h"

namespace zelvo::binding {

PyResult<void> add_member(PyObject* module, const char* name, PyObject* member) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Anything but a missing attribute is a real error and is passed on; only AttributeError is
    // cleared and answered with a new list.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_fetch();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return fail_fetch();
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail_fetch();
  } else if (!PyList_Check(all.get())) {
    return fail(PyError::type_error("`__all__` must be a list"));
  }
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fail_fetch();
  // Appends without looking for the name, so a member added twice is listed twice.
  if (PyList_Append(all.get(), name_obj.get()) < 0) return fail_fetch();
  if (PyObject_SetAttr(module, name_obj.get(), member) < 0) return fail_fetch();
  return {};
}

PyResult<Ref> new_submodule(PyObject* parent, const char* name) {
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fail_fetch();
  Ref module = Ref::steal(PyModule_NewObject(name_obj.get()));
  if (!module) return fail_fetch();
  // A submodule has no docstring of its own (PyPy would otherwise show the
  // module type's).
  if (PyObject_SetAttrString(module.get(), "__doc__", Py_None) < 0) return fail_fetch();
  // Every submodule has an export list from the start, empty until members are added.
  Ref all = Ref::steal(PyList_New(0));
  if (!all || PyObject_SetAttrString(module.get(), "__all__", all.get()) < 0) return fail_fetch();
  // The name is read back from the module, so the parent's attribute agrees with the `__name__`
  // that `add_function` later uses as `__module__`.
  Ref dunder_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
  if (!dunder_name) return fail_fetch();
  ZELVO_TRY(Utf8Text attached, to_text(dunder_name.get()));
  // `attached` owns or pins the text for its view, and the std::string copy adds the terminating
  // zero.
  ZELVO_TRY_VOID(add_member(parent, std::string(attached.view()).c_str(), module.get()));
  return module;
}

PyResult<void> add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  // `def` is kept by pointer and must live as long as the function object.
  Ref fn = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!fn) return fail_fetch();
  Ref fn_name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!fn_name) return fail_fetch();
  ZELVO_TRY(Utf8Text name, to_text(fn_name.get()));
  return add_member(module, std::string(name.view()).c_str(), fn.get());
}

PyResult<void> add_class(PyObject* module, const ClassSpec& spec) {
  ZELVO_TRY(PyTypeObject * type, try_type_object(spec));
  return add_member(module, spec.name, reinterpret_cast<PyObject*>(type));
}

PyResult<void> add_exception(PyObject* module, const char* name, PyResult<PyObject*> type) {
  // Checked before the module is touched, so a type that could not be made leaves no entry in
  // `__all__`.
  if (!type.ok()) return type.take_failure();
  return add_member(module, name, *type);
}

PyResult<Ref> frozenset_of(std::span<const std::string_view> names) {
  Ref set = Ref::steal(PyFrozenSet_New(nullptr));
  if (!set) return fail_fetch();
  for (std::string_view n : names) {
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
    if (!s) return fail_fetch();
    // Allowed on a frozenset only while it is new and unshared.
    if (PySet_Add(set.get(), s.get()) < 0) return fail_fetch();
  }
  return set;
}

PyResult<void> add_frozenset(PyObject* module, const char* name,
                             std::span<const std::string_view> names) {
  ZELVO_TRY(Ref set, frozenset_of(names));
  return add_member(module, name, set.get());
}

// The proxy shows later changes to `dict`, so the caller must stop writing to it and give up its
// reference for the mapping to stay fixed.
PyResult<void> add_read_only_mapping(PyObject* module, const char* name, PyObject* dict) {
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  if (!types) return fail_fetch();
  Ref proxy_type = Ref::steal(PyObject_GetAttrString(types.get(), "MappingProxyType"));
  if (!proxy_type) return fail_fetch();
  Ref proxy = Ref::steal(PyObject_CallOneArg(proxy_type.get(), dict));
  if (!proxy) return fail_fetch();
  return add_member(module, name, proxy.get());
}

}  // namespace zelvo::binding
