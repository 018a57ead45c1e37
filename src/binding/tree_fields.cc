#include "binding/tree_fields.h"

#include <utility>

#include "common/utf8.h"

namespace zelvo::binding::tree {

void report_native_memory(std::size_t bytes) {
#if ZELVO_ON_PYPY
  // Reported through `__pypy__.add_memory_pressure`. PyPy's C-level entries
  // for the same report (PyTraceMalloc_Track, _PyPyGC_AddMemoryPressure) were
  // measured to change nothing when called from inside a call into this
  // module: after many parses of a 1 MB template the peak stayed at ~370 MB
  // whatever the amount reported. Reported through the interpreter-level
  // function, from the same place, the dead trees are collected and the peak
  // stays near 200 MB. The function is looked up once and kept.
  static PyObject* const add_memory_pressure = [] {
    PyObject* pypy = PyImport_ImportModule("__pypy__");
    PyObject* fn = pypy ? PyObject_GetAttrString(pypy, "add_memory_pressure") : nullptr;
    Py_XDECREF(pypy);
    if (fn == nullptr) PyErr_Clear();
    return fn;
  }();
  if (add_memory_pressure == nullptr || bytes == 0) return;
  // One argument, passed without building a tuple from a format.
  PyObject* size = PyLong_FromSize_t(bytes);
  PyObject* result = size ? PyObject_CallOneArg(add_memory_pressure, size) : nullptr;
  Py_XDECREF(size);
  // The report only paces the collector: a failure to make it is not an error
  // of the call that creates the object.
  if (result != nullptr) {
    Py_DECREF(result);
  } else {
    PyErr_Clear();
  }
#else
  (void)bytes;
#endif
}

void report_shared_objects(std::size_t bytes) {
#if ZELVO_ON_PYPY
  // Only a pacing hint for the collector: what is pending when a thread ends
  // is not reported, which is at most one batch.
  thread_local std::size_t pending = 0;
  pending += bytes;
  if (pending < kSharedReportBatch) return;
  report_native_memory(std::exchange(pending, 0));
#else
  (void)bytes;
#endif
}

PyResult<void> from_py(PyObject* obj, std::string& out, Keep&) {
  ZELVO_TRY(Utf8Text s, to_text(obj));
  out.assign(s.view());
  return {};
}

PyResult<void> from_py(PyObject* obj, std::string_view& out, Keep& keep) {
  ZELVO_TRY(Utf8Text s, to_text(obj));
  out = keep.texts.copy(s.view());
  return {};
}

PyResult<void> from_py(PyObject* obj, ast::TokenText& out, Keep& keep) {
  std::string_view s;
  ZELVO_TRY_VOID(from_py(obj, s, keep));
  out = s;
  return {};
}

PyResult<void> from_py(PyObject* obj, std::uint64_t& out, Keep&) {
  ZELVO_TRY(out, to_u64(obj));
  return {};
}

namespace {

// A position of the tree: 32 bits, since no parsed text reaches 4 GiB.
PyResult<std::uint32_t> to_position(PyObject* obj) {
  ZELVO_TRY(std::uint64_t v, to_u64(obj));
  if (v > UINT32_MAX) {
    return fail(PyError::fixed(ExcType::OverflowError,
                               "position does not fit 32 bits (a text of 4 GiB or more)"));
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

PyResult<void> from_py(PyObject* obj, std::uint32_t& out, Keep&) {
  ZELVO_TRY(out, to_position(obj));
  return {};
}

PyResult<void> from_py(PyObject* obj, bool& out, Keep&) {
  ZELVO_TRY(out, to_bool(obj));
  return {};
}

PyResult<void> from_py(PyObject* obj, ast::LineCol& out, Keep&) {
  if (!PyTuple_Check(obj)) return fail(cast_error(obj, "tuple"));
  ZELVO_TRY(Ref pair, exact_tuple(obj));
  const Py_ssize_t n = PyTuple_GET_SIZE(pair.get());
  if (n != 2)
    return fail(PyError::type_error("expected tuple of length 2, but got tuple of length " +
                                    std::to_string(n)));
  ZELVO_TRY(out.line, to_position(PyTuple_GET_ITEM(pair.get(), 0)));
  ZELVO_TRY(out.column, to_position(PyTuple_GET_ITEM(pair.get(), 1)));
  return {};
}

PyResult<void> from_py(PyObject* obj, char32_t& out, Keep&) {
  ZELVO_TRY(Utf8Text text, to_text(obj));
  const std::string_view s = text.view();
  std::size_t i = 0;
  if (s.empty() || (out = utf8::decode(s, i), i != s.size()))
    return fail(PyError::fixed(ExcType::ValueError, "expected a string of length 1"));
  return {};
}

PyResult<void> from_py(PyObject* obj, std::map<std::string, std::vector<std::string>>& out,
                       Keep& keep) {
  if (!PyDict_Check(obj)) return fail(cast_error(obj, "dict"));
  std::map<std::string, std::vector<std::string>> map;
  ZELVO_TRY_VOID(for_each_dict_item(obj, [&](PyObject* key, PyObject* value) -> PyResult<void> {
    std::string name;
    ZELVO_TRY_VOID(from_py(key, name, keep));
    std::vector<std::string> fields;
    ZELVO_TRY_VOID(from_py(value, fields, keep));
    map.insert_or_assign(std::move(name), std::move(fields));
    return {};
  }));
  out = std::move(map);
  return {};
}

PyResult<Ref> to_py(const ast::LineCol& v) {
  ZELVO_TRY(Ref line, py_u64(v.line));
  ZELVO_TRY(Ref column, py_u64(v.column));
  return py_tuple({std::move(line), std::move(column)});
}

PyResult<Ref> to_py(char32_t v) {
  std::string s;
  utf8::append(s, v);
  return py_str(s);
}

PyResult<Ref> to_py(const std::map<std::string, std::vector<std::string>>& v) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return fail(PyError::api_failure());
  for (const auto& [key, fields] : v) {
    ZELVO_TRY(Ref k, py_str(key));
    ZELVO_TRY(Ref list, to_py(fields));
    if (PyDict_SetItem(dict.get(), k.get(), list.get()) < 0) return fail(PyError::api_failure());
  }
  return dict;
}

PyResult<Ref> names_tuple(std::initializer_list<const char*> names) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  if (!t) return fail(PyError::api_failure());
  Py_ssize_t i = 0;
  for (const char* name : names) {
    ZELVO_TRY(Ref s, py_str(name));
    PyTuple_SET_ITEM(t.get(), i++, s.release());
  }
  return t;
}

PyResult<Ref> class_object(const ClassSpec& spec) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(spec));
  return Ref::borrow(reinterpret_cast<PyObject*>(type));
}

// The one instantiation of each record's conversions (see tree_fields.h).
#define ZELVO_TREE_DEFINE_INSTANCES(T) ZELVO_TREE_RECORD_INSTANCES(, T)
ZELVO_TREE_RECORD_TYPES(ZELVO_TREE_DEFINE_INSTANCES)
#undef ZELVO_TREE_DEFINE_INSTANCES

}  // namespace zelvo::binding::tree
