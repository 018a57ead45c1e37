// Conversions at the edge: Python arguments into native values, native results
// into new Python objects, and the small Python-object routines that bindings
// share. Every failure is a PyError; nothing here raises.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/core/borrow.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "common/page_buffer.h"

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

// The UTF-8 text of a str (or subclass). `view()` is valid while this lives:
// it points into the interpreter's own UTF-8 copy of the argument, or, for a
// subclass, into an exact copy that this holds.
class Utf8Text {
 public:
  std::string_view view() const { return view_; }

 private:
  friend PyResult<Utf8Text> to_text(PyObject* obj);
  std::string_view view_;
  Ref holder_;
};

// An owner of the native memory that `obj` holds, for a native structure that
// views that memory past the call (a parsed tree's text: see
// parser::parse_template_ast): it holds a reference to `obj` and drops it
// when the last holder goes, taking the GIL to do so.
std::shared_ptr<const void> shared_reference(PyObject* obj);

// Reads a str without running any code of the caller's: a subclass may
// override `__len__`, which PyPy's cpyext trusts as the length of the stored
// characters, so subclasses are first copied through str's own slicing (see
// `exact_str`). Lone surrogates raise UnicodeEncodeError.
PyResult<Utf8Text> to_text(PyObject* obj);
PyResult<std::uint64_t> to_u64(PyObject* obj);
PyResult<std::int64_t> to_i64(PyObject* obj);
PyResult<std::int32_t> to_i32(PyObject* obj);
PyResult<std::uint8_t> to_u8(PyObject* obj);
// Exactly True or False (or a NumPy boolean scalar).
PyResult<bool> to_bool(PyObject* obj);
// A sequence other than str whose items are all str.
PyResult<std::vector<std::string>> to_text_list(PyObject* obj);

// ---- Exact copies ------------------------------------------------------------
//
// PyPy's cpyext sizes the stored items of a str or tuple subclass by calling
// the subclass's `__len__` when the object first reaches native code, and its
// size macros report that value: a subclass that lies about its length makes
// them read past the end or stop short. A subclass is therefore read from an
// exact copy made by the base type's own `__getitem__` with a full slice,
// which copies the stored items and calls nothing of the caller's (on either
// interpreter). An exact object is returned as it is.

// `obj` (a str or subclass) as an exact str.
PyResult<Ref> exact_str(PyObject* obj);
// `obj` (a tuple or subclass) as an exact tuple.
PyResult<Ref> exact_tuple(PyObject* obj);
// `obj` (a list or subclass) as an exact list: a subclass is copied from its
// stored items, whatever its `__iter__` or `__getitem__` do.
PyResult<Ref> exact_list(PyObject* obj);

// The number of items of an exact list or tuple as a capacity hint (capped),
// zero for anything else: the size of other sequences comes from caller code
// and is never consulted.
std::size_t length_hint(PyObject* obj);
// Checks that `obj` may be read as a list (a sequence that is not a str); the
// errors are those of a list argument.
PyResult<void> check_list_argument(PyObject* obj);

#if ZELVO_ON_PYPY
// PyPy makes the native form of an object when it first reaches native code,
// and for a str or tuple subclass that runs the subclass's `__len__`. Where
// the object arrives as an argument of a call, a failure there is raised as
// the call's error; where it is read out of a container (PyList_GET_ITEM,
// PyDict_Next, a returned tuple), the failure ends the process or leaves the
// object half made. Items are therefore read from lists prepared by these two
// functions, in which every item is of an exact built-in type whose native
// form runs nothing, or has already reached native code as the argument of a
// call (which also turns a str subclass into an exact copy).

// Runs Python source in a fresh namespace (with the builtins) and returns the
// namespace: the way to have PyPy's JIT run a loop that would cross into
// native code once per item.
PyResult<Ref> run_python_source(const char* source);

// The module's entry for a native function `def` whose result is UTF-8 text
// as bytes (py_bytes_from_chunks): a function written in Python that passes
// its arguments on and decodes the result, with the native function's name,
// signature and documentation. A str made by native code keeps a native copy
// of its characters beside PyPy's own for as long as it lives (for text
// above Latin-1 two or four bytes a character, and made through a further
// copy), where a str decoded by PyPy from bytes holds the text once.
// `utf8_def`, when given, is the same function taking its one str argument
// as UTF-8 bytes (a long text as a memoryview of them, which native code
// reads in place where bytes would be copied): a call with one str (without
// surrogates) goes there, so that PyPy hands the text over as it holds it,
// not as a native str of its kind and a UTF-8 copy made from that.
PyResult<Ref> decoding_entry(PyObject* module, PyMethodDef* def, PyMethodDef* utf8_def = nullptr);

// A Python function in front of `def` (on PyPy), whose result it returns as
// it is: a call whose first positional argument is a str (without
// surrogates) goes to `utf8_def`, the same function taking that argument as
// its UTF-8: as bytes below 256K characters, and from there on as a
// memoryview of them, which native code reads where PyPy holds them (bytes
// reach it as a copy); the memoryview is released as the call returns, or,
// when a tree views its bytes, as the tree dies (a memoryview left to the
// collector unreleased keeps its bytes through the next major collection).
// A str handed over as it is would cost more: PyPy makes the native mirror
// of a str it has not handed over before (one read from a list of str, or
// from a file, is a new object each time) by scanning every character for
// the widest and copying its UTF-8, which took about a nanosecond a byte
// (a loop of parses over a list of pages of 1 KB to 200 KB ran 3 to 9% faster
// with bytes).
// A call with no argument but that str does not even hand bytes over:
// `route_def` (no arguments) returns the address of a plain C function, the
// kept memory it parses with and its capsule, and the longest text in bytes
// that a tree copies; through cffi, the entry calls that function with a
// pointer into PyPy's bytes (cffi's from_buffer), and then `take_def` (the
// capsule and the ticket it got, and for a longer text, which the tree views,
// the buffer to hold) for the result or its failure (see HandOver). A bytes
// object handed to the C API is copied into a native mirror, which the
// collector then tracks and frees: a loop of parses of 1 KB and 10 KB pages
// ran 10 to 16% faster. Without cffi, or when the route finds no kept memory,
// such a call gets bytes as above.
//
// A call (below 256K characters) first leaves a bytearray of four bytes per
// character of its str, up to 16 KiB, and from there on one byte per
// character, up to 64 KiB, which dies at once: the nursery of PyPy's
// collector then fills at about the rate of the native memory the results
// hold (a parsed tree holds six to eight bytes per byte of its text), so that
// a result dropped young is freed at the next minor collection, as a Python
// object of its size would be, instead of hundreds of calls later. Its
// memory is reused while still in the cache: a loop of 1 KB parses ran about
// 20% faster. Capped at 16 KiB, about thirty trees of a page of 40 KB to
// 200 KB were alive at each minor collection, and the parses, writing into
// memory the cache had lost, took 4 to 25% longer (the median of a loop); a
// larger bytearray costs more collections than it saves below 16K
// characters (a 64 KiB one, 5% at 10 KB), and above 64 KiB it saves no more.
// The bytearray costs about a third of a microsecond; a bytes would not do,
// as the JIT makes a bytes of zeros of one size once for a whole loop, and a
// tuple, filled item by item, costs ten times as much.
// Left before the call rather than after it, the bytearray brings on its
// minor collections while the new result does not exist yet: a result alive
// at a minor collection moves to the old generation and dies only at a major
// one (in a loop that drops its results, one in every minor collection).
// The entry also keeps a weak reference to an object nothing else holds: once
// it is cleared, a minor collection has passed, and the entry calls
// `settle_def` (no arguments), which tells the collector of the results that
// outlived it (see YoungTrees). A long str's result is told at once.
PyResult<Ref> reading_entry(PyObject* module, PyMethodDef* def, PyMethodDef* utf8_def,
                            PyMethodDef* settle_def, PyMethodDef* route_def, PyMethodDef* take_def);

// The UTF-8 text of an argument that an entry above hands to its `utf8_def`
// (bytes, or a memoryview of them), read in place and valid while this
// object lives (it holds the buffer, so it stays where it is made).
class Utf8Argument {
 public:
  Utf8Argument() = default;
  Utf8Argument(const Utf8Argument&) = delete;
  Utf8Argument& operator=(const Utf8Argument&) = delete;
  ~Utf8Argument();
  PyResult<void> read(PyObject* arg);
  std::string_view view() const { return text_; }
  // An owner that keeps `view()` where it is, unchanged, for as long as it
  // lives (see shared_reference): the bytes object, or a buffer of its own
  // taken from the memoryview, which must be one of bytes and show the same
  // bytes. Null when the text cannot be kept so (a view of anything else).
  // The owner releases the memoryview when it goes.
  std::shared_ptr<const void> owner() const;

 private:
  PyObject* arg_ = nullptr;  // borrowed: the argument lives for the call
  Py_buffer buffer_{};
  bool held_ = false;  // `buffer_` is to be released
  mutable bool kept_ = false;  // a tree holds the view (see owner)
  std::string_view text_;
};

// The items of a sequence other than an exact tuple, as an exact list. An
// exact list of plain items is returned as it is.
PyResult<Ref> crossed_items(PyObject* seq);
// The entries of a dict (or subclass) as a list of (key, value) tuples.
PyResult<Ref> crossed_dict_items(PyObject* dict);
// True when `value` is made only of exact lists and dicts with exact str keys,
// nested at most `max_depth` deep, holding exact str, int, float, bool and
// None: such a value may be read directly, every container at once, without
// any code of the caller's running or any item failing to become native.
PyResult<bool> plain_tree(PyObject* value, std::size_t max_depth);
#endif

// Item `i` of an exact list, borrowed. On PyPy an item's native form may be
// made when it is first read here, and that fails when memory runs out: an
// error then, never a null item.
inline PyResult<PyObject*> list_item(PyObject* list, Py_ssize_t i) {
  PyObject* item = PyList_GET_ITEM(list, i);
#if ZELVO_ON_PYPY
  if (item == nullptr) return fail_fetch();
#endif
  return item;
}

// Reads the items of a sequence, calling `each(item)` with a borrowed
// reference that stays alive for the call. Exact lists and tuples are read by
// index, other sequences by iteration.
template <class Each>
PyResult<void> for_each_item(PyObject* seq, Each&& each) {
#if ZELVO_ON_PYPY
  if (!PyTuple_CheckExact(seq)) {
    ZELVO_TRY(Ref items, crossed_items(seq));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      ZELVO_TRY(PyObject * item, list_item(items.get(), i));
      PyResult<void> r = each(item);
      if (!r.ok()) return r;
    }
    return {};
  }
#endif
  if (PyList_CheckExact(seq)) {
    // The length is read afresh at every step in case the caller's code
    // changes the list meanwhile.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
      ZELVO_TRY(PyObject * stored, list_item(seq, i));
      Ref item = Ref::borrow(stored);
      PyResult<void> r = each(item.get());
      if (!r.ok()) return r;
    }
    return {};
  }
  if (PyTuple_CheckExact(seq)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq); ++i) {
      PyResult<void> r = each(PyTuple_GET_ITEM(seq, i));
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

// Reads a dict (or dict subclass) from a snapshot of its items, taken without
// running code of the caller's (an exact dict's entries are never hashed or
// compared; a subclass is read through dict's own `items`), so that code of the
// caller's that runs meanwhile can neither crash the walk nor change what it
// sees. A dict whose size changes while its snapshot is read (PyPy runs a str
// subclass's `__len__` as a key or value first reaches native code) is refused
// with RuntimeError; changes made later, while `each` runs, do not
// matter. `each(key, value)` receives borrowed references kept alive by the
// snapshot.
template <class Each>
PyResult<void> for_each_dict_item(PyObject* dict, Each&& each);

// ---- Results -------------------------------------------------------------------

PyResult<Ref> py_str(std::string_view utf8);
#if !ZELVO_ON_PYPY
// The str of UTF-8 text given in chunks, which are released as they are read,
// so that a long text is not held twice. (On PyPy, whose str keeps a copy of
// its own, text goes out as bytes a Python entry decodes: decoding_entry.)
PyResult<Ref> py_str_from_chunks(std::vector<std::string> chunks);
#endif
// The bytes of text given in chunks, which are released as they are copied.
PyResult<Ref> py_bytes_from_chunks(std::vector<std::string> chunks);
// From how many bytes py_str_from_pages copies a page buffer into its str a
// step at a time, releasing each step's pages once they are copied where the
// buffer is mapped (a writer that wants its text held once maps it from a
// size of its choice on, PageBuffer::set_map_threshold).
inline constexpr std::size_t kStrInStepsFrom = std::size_t{1} << 20;
// How many bytes one step copies: what is held twice at a time.
inline constexpr std::size_t kStrFillStep = std::size_t{256} << 10;
// The str of the UTF-8 text in `pages`. A buffer of more than
// kStrInStepsFrom bytes is copied into the str from its end, a step at a
// time, and where it is mapped, its pages are released as it goes: CPython
// then holds a large text about once, and PyPy, whose str copies what it is
// made from, about twice. The buffer is left empty, a heap block kept for reuse.
PyResult<Ref> py_str_from_pages(PageBuffer& pages);
// The bytes of `pages`, copied in the same steps from the end and releasing
// the buffer as py_str_from_pages does; on PyPy also copied into PyPy's own
// object before it returns, so that a decoding entry's str (decoding_entry)
// is the text's one lasting copy: at its peak the text is held twice.
PyResult<Ref> py_bytes_from_pages(PageBuffer& pages);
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

// The entries of a dict as a list of (key, value) tuples.
struct DictSnapshot {
  Ref items;
  std::vector<PyObject*> pairs;  // the tuples in `items`, in order
};
PyResult<DictSnapshot> dict_snapshot(PyObject* dict);

template <class Each>
PyResult<void> for_each_dict_item(PyObject* dict, Each&& each) {
  ZELVO_TRY(DictSnapshot snapshot, dict_snapshot(dict));
  for (PyObject* pair : snapshot.pairs) {
    PyResult<void> r = each(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
    if (!r.ok()) return r;
  }
  return {};
}

}  // namespace zelvo::binding
