#include "binding/convert.h"

#include <algorithm>
#include <cstring>

#include "binding/entry.h"

namespace zelvo::binding {

namespace {

constexpr std::size_t kMaxLengthHint = 1 << 16;

std::string type_qualname(PyObject* obj) {
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                               "__qualname__"));
  if (name && PyUnicode_Check(name.get())) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n)) return std::string(s, n);
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

}  // namespace

PyError cast_error(PyObject* obj, std::string_view expected) {
  std::string msg = "'";
  msg += type_qualname(obj);
  msg += "' object cannot be cast as '";
  msg += expected;
  msg += '\'';
  return PyError::type_error(std::move(msg));
}

PyError argument_error(std::string_view name, PyError error) {
  if (!error.is_type_error()) return error;
  PyError wrapped = PyError::type_error("argument '" + std::string(name) + "': " + error.text());
  if (Ref cause = error.cause()) wrapped.set_cause(std::move(cause));
  return wrapped;
}

PyError borrow_error(BorrowRefusal refusal) {
  return PyError::fixed(ExcType::RuntimeError, borrow_refusal_message(refusal));
}

PyResult<std::string_view> to_text(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return fail(cast_error(obj, "str"));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (s == nullptr) return fail_fetch();
  return std::string_view(s, static_cast<std::size_t>(n));
}

PyResult<std::uint64_t> to_u64(PyObject* obj) {
  if (PyLong_CheckExact(obj)) {
    unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_fetch();
    return static_cast<std::uint64_t>(v);
  }
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return fail_fetch();
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_fetch();
  return static_cast<std::uint64_t>(v);
}

PyResult<std::int64_t> to_i64(PyObject* obj) {
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) return fail_fetch();
  return static_cast<std::int64_t>(v);
}

PyResult<std::int32_t> to_i32(PyObject* obj) {
  ZELVO_TRY(std::int64_t v, to_i64(obj));
  if (v < INT32_MIN || v > INT32_MAX)
    return fail(PyError::fixed(ExcType::OverflowError, "out of range integral type conversion attempted"));
  return static_cast<std::int32_t>(v);
}

PyResult<std::uint8_t> to_u8(PyObject* obj) {
  ZELVO_TRY(std::int64_t v, to_i64(obj));
  if (v < 0 || v > 255)
    return fail(PyError::fixed(ExcType::OverflowError, "out of range integral type conversion attempted"));
  return static_cast<std::uint8_t>(v);
}

PyResult<bool> to_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  // A NumPy boolean scalar converts through its type's truth slot.
  PyTypeObject* type = Py_TYPE(obj);
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) PyErr_Clear();
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) PyErr_Clear();
  if (module && name && PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
      (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
       PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0)) {
    if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
      return fail(PyError::type_error("object of type '" + type_qualname(obj) +
                                      "' does not define a '__bool__' conversion"));
    }
    int truth = type->tp_as_number->nb_bool(obj);
    if (truth < 0) return fail_fetch();
    return truth != 0;
  }
  return fail(cast_error(obj, "bool"));
}

std::size_t length_hint(PyObject* obj) {
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return std::min(static_cast<std::size_t>(n), kMaxLengthHint);
}

PyResult<void> check_list_argument(PyObject* obj) {
  if (PyUnicode_Check(obj))
    return fail(PyError::fixed(ExcType::TypeError, "Can't extract `str` to `Vec`"));
  if (!PySequence_Check(obj)) {
    ZELVO_TRY(PyObject * seq, sequence_type());
    (void)seq;
    return fail(cast_error(obj, "Sequence"));
  }
  return {};
}

PyResult<std::vector<std::string>> to_text_list(PyObject* obj) {
  ZELVO_TRY_VOID(check_list_argument(obj));
  std::vector<std::string> out;
  out.reserve(length_hint(obj));
  ZELVO_TRY_VOID(for_each_item(obj, [&](PyObject* item) -> PyResult<void> {
    ZELVO_TRY(std::string_view s, to_text(item));
    out.emplace_back(s);
    return {};
  }));
  return out;
}

PyResult<Ref> dict_items_snapshot(PyObject* dict) {
  if (PyDict_CheckExact(dict)) {
    Ref items = Ref::steal(PyDict_Items(dict));
    if (!items) return fail_fetch();
    return items;
  }
  // A subclass may override `items` and friends: read the stored items through
  // dict's own method.
  Ref view = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyDict_Type), "items",
                                            "O", dict));
  if (!view) return fail_fetch();
  Ref items = Ref::steal(PySequence_List(view.get()));
  if (!items) return fail_fetch();
  return items;
}

PyResult<Ref> py_str(std::string_view utf8) {
  PyObject* s = PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
  if (s == nullptr) return fail(PyError::api_failure());
  return Ref::steal(s);
}

PyResult<Ref> py_u64(std::uint64_t v) {
  PyObject* o = PyLong_FromUnsignedLongLong(v);
  if (o == nullptr) return fail(PyError::api_failure());
  return Ref::steal(o);
}

PyResult<Ref> py_i64(std::int64_t v) {
  PyObject* o = PyLong_FromLongLong(v);
  if (o == nullptr) return fail(PyError::api_failure());
  return Ref::steal(o);
}

PyResult<Ref> py_tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!t) return fail(PyError::api_failure());
  Py_ssize_t i = 0;
  for (const Ref& item : items) {
    Ref copy = item;
    PyTuple_SET_ITEM(t.get(), i++, copy.release());
  }
  return t;
}

PyResult<Ref> byte_range_to_py(std::uint64_t start, std::uint64_t end) {
  ZELVO_TRY(Ref a, py_u64(start));
  ZELVO_TRY(Ref b, py_u64(end));
  return py_tuple({std::move(a), std::move(b)});
}

PyResult<Ref> strings_to_py_list(const std::vector<std::string>& items) {
  return py_list(items.size(), [&](std::size_t i) { return py_str(items[i]); });
}

PyResult<Ref> call_method_no_args(PyObject* obj, const char* method) {
  Ref name = Ref::steal(PyUnicode_FromString(method));
  if (!name) return fail(PyError::api_failure());
  Ref r = Ref::steal(PyObject_CallMethodNoArgs(obj, name.get()));
  if (!r) return fail_fetch();
  return r;
}

PyResult<Ref> call_difference(PyObject* obj, Ref other) {
  Ref fn = Ref::steal(PyObject_GetAttrString(obj, "difference"));
  if (!fn) return fail_fetch();
  Ref args = Ref::steal(PyTuple_New(1));
  if (!args) return fail(PyError::api_failure());
  PyTuple_SET_ITEM(args.get(), 0, other.release());
  Ref r = Ref::steal(PyObject_Call(fn.get(), args.get(), nullptr));
  if (!r) return fail_fetch();
  return r;
}

PyResult<bool> objects_equal(PyObject* a, PyObject* b) {
  Ref r = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
  if (!r) return fail_fetch();
  int truth = PyObject_IsTrue(r.get());
  if (truth < 0) return fail_fetch();
  return truth != 0;
}

PyResult<void> set_attribute_none(PyObject* obj, const char* name) {
  if (PyObject_SetAttrString(obj, name, Py_None) < 0) return fail_fetch();
  return {};
}

PyResult<void> set_diagnostic_attribute(PyObject* obj, Ref diagnostic) {
  if (PyObject_SetAttrString(obj, "diagnostic", diagnostic.get()) < 0) return fail_fetch();
  return {};
}

PyResult<void> set_string_attribute(PyObject* obj, const char* name, std::string text) {
  ZELVO_TRY(Ref s, py_str(text));
  text = {};
  if (PyObject_SetAttrString(obj, name, s.get()) < 0) return fail_fetch();
  return {};
}

// ---- argument binding ------------------------------------------------------------

namespace {

PyResult<std::string_view> keyword_name(PyObject* name) {
  if (!PyUnicode_Check(name)) return fail(PyError::type_error("keywords must be strings"));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  if (s == nullptr) return fail_fetch();
  return std::string_view(s, static_cast<std::size_t>(n));
}

}  // namespace

PyResult<Args> bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  const std::size_t npos = PyVectorcall_NARGS(nargs);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  std::string_view names_small[8];
  std::vector<std::string_view> names_big;
  std::string_view* names = names_small;
  if (nkw > 8) {
    names_big.resize(static_cast<std::size_t>(nkw));
    names = names_big.data();
  }
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    ZELVO_TRY(names[i], keyword_name(PyTuple_GET_ITEM(kwnames, i)));
  }
  auto plan = bind_arguments(sig, npos, std::span<const std::string_view>(names, nkw));
  if (!plan.ok()) return fail(PyError::from(std::move(plan).error()));
  Args bound;
  bound.slots_.assign(sig.params.size(), nullptr);
  for (std::size_t i = 0; i < npos; ++i) bound.slots_[i] = args[i];
  for (Py_ssize_t i = 0; i < nkw; ++i)
    bound.slots_[plan->keyword_slots[static_cast<std::size_t>(i)]] = args[npos + i];
  return bound;
}

PyResult<Args> bind_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const std::size_t npos = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  std::vector<std::string_view> names;
  std::vector<PyObject*> values;
  if (kwargs != nullptr) {
    // The interpreter hands constructors a fresh dict of its own.
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      ZELVO_TRY(std::string_view name, keyword_name(key));
      names.push_back(name);
      values.push_back(value);
    }
  }
  auto plan = bind_arguments(sig, npos, names);
  if (!plan.ok()) return fail(PyError::from(std::move(plan).error()));
  Args bound;
  bound.slots_.assign(sig.params.size(), nullptr);
  for (std::size_t i = 0; i < npos; ++i) bound.slots_[i] = PyTuple_GET_ITEM(args, i);
  for (std::size_t i = 0; i < values.size(); ++i) bound.slots_[plan->keyword_slots[i]] = values[i];
  return bound;
}

}  // namespace zelvo::binding
