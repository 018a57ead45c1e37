// Conversions at the edge: Python arguments into native values, native results
// into new Python objects, and the small Python-object routines that bindings
// share. Every failure is a PyError; nothing here raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/core/borrow.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace zelvo::binding {

// ---- Argument errors ---------------------------------------------------------

// TypeError "'{}' object cannot be cast as '{}'" naming the object's type and
// the expected one.
PyError cast_error(PyObject* obj, std::string_view expected);
// Re-raises a conversion failure of argument `name` as TypeError
// "argument '{name}': {text}" keeping its cause; other error types pass through.
PyError argument_error(std::string_view name, PyError error);
// The error of a refused borrow ("Already borrowed" / "Already mutably borrowed").
PyError borrow_error(BorrowRefusal refusal);

// ---- Argument conversions (the error is not yet prefixed) --------------------

// UTF-8 view of a str (or subclass), valid while the object lives.
PyResult<std::string_view> to_text(PyObject* obj);
PyResult<std::uint64_t> to_u64(PyObject* obj);
PyResult<std::int64_t> to_i64(PyObject* obj);
PyResult<std::int32_t> to_i32(PyObject* obj);
PyResult<std::uint8_t> to_u8(PyObject* obj);
// Exactly True or False (or a NumPy boolean scalar).
PyResult<bool> to_bool(PyObject* obj);
// A sequence other than str whose items are all str.
PyResult<std::vector<std::string>> to_text_list(PyObject* obj);

// The length of `obj` as a capacity hint: a failure is ignored and the hint is
// capped, since the caller's `__len__` may report anything.
std::size_t length_hint(PyObject* obj);
// Checks that `obj` may be read as a list (a sequence that is not a str); the
// errors are those of a list argument.
PyResult<void> check_list_argument(PyObject* obj);
// Reads the items of a sequence by iteration, calling `each(item)` with a
// borrowed reference that stays alive for the call.
template <class Each>
PyResult<void> for_each_item(PyObject* seq, Each&& each) {
  if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq)) {
    // Exact lists and tuples are read by index; the length is read afresh at
    // every step in case the caller's code changes a list meanwhile.
    const bool list = PyList_CheckExact(seq);
    for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq)); ++i) {
      Ref item = Ref::borrow(list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i));
      PyResult<void> r = each(item.get());
      if (!r.ok()) return r;
    }
    return {};
  }
  Ref it = Ref::steal(PyObject_GetIter(seq));
  if (!it) return fail_fetch();
  while (true) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) return fail_fetch();
      return {};
    }
    PyResult<void> r = each(item.get());
    if (!r.ok()) return r;
  }
}

// Reads a dict (or dict subclass) from a snapshot of its items, so that code of
// the caller that runs meanwhile can neither crash the walk nor change what it
// sees. `each(key, value)` receives borrowed references kept alive by the snapshot.
template <class Each>
PyResult<void> for_each_dict_item(PyObject* dict, Each&& each);

// ---- Results -------------------------------------------------------------------

PyResult<Ref> py_str(std::string_view utf8);
PyResult<Ref> py_u64(std::uint64_t v);
PyResult<Ref> py_i64(std::int64_t v);
inline Ref py_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref py_none() { return Ref::borrow(Py_None); }
PyResult<Ref> byte_range_to_py(std::uint64_t start, std::uint64_t end);
PyResult<Ref> strings_to_py_list(const std::vector<std::string>& items);
// A tuple of already converted objects, in order.
PyResult<Ref> py_tuple(std::initializer_list<Ref> items);
// A new list of `n` items made by `make(i)`.
template <class Make>
PyResult<Ref> py_list(std::size_t n, Make&& make) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return fail(PyError::api_failure());
  for (std::size_t i = 0; i < n; ++i) {
    PyResult<Ref> item = make(i);
    if (!item.ok()) return item.take_failure();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), std::move(item).value().release());
  }
  return list;
}

// ---- Python-object routines ------------------------------------------------------

PyResult<Ref> call_method_no_args(PyObject* obj, const char* method);
PyResult<Ref> call_difference(PyObject* obj, Ref other);
PyResult<bool> objects_equal(PyObject* a, PyObject* b);
PyResult<void> set_attribute_none(PyObject* obj, const char* name);
PyResult<void> set_diagnostic_attribute(PyObject* obj, Ref diagnostic);
PyResult<void> set_string_attribute(PyObject* obj, const char* name, std::string text);

// ---- implementation of the dict snapshot ---------------------------------------

PyResult<Ref> dict_items_snapshot(PyObject* dict);

template <class Each>
PyResult<void> for_each_dict_item(PyObject* dict, Each&& each) {
  PyResult<Ref> items = dict_items_snapshot(dict);
  if (!items.ok()) return items.take_failure();
  const Py_ssize_t n = PyList_GET_SIZE(items->get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items->get(), i);
    PyResult<void> r = each(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
    if (!r.ok()) return r;
  }
  return {};
}

}  // namespace zelvo::binding
