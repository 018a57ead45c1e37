#include "binding/convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "binding/entry.h"
#include "common/ascii.h"
#include "common/page_block.h"
#include "common/utf8.h"

namespace zelvo::binding {

namespace {

constexpr std::size_t kMaxLengthHint = 1 << 16;

std::string type_qualname(PyObject* obj) {
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                               "__qualname__"));
  if (name && PyUnicode_Check(name.get())) {
    PyResult<Utf8Text> text = to_text(name.get());
    if (text.ok()) return std::string(text->view());
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

// `base.__getitem__(obj, slice(None))`: the stored items of `obj` as an exact
// object of `base`.
PyResult<Ref> full_slice_copy(PyTypeObject* base, PyObject* obj) {
  Ref slice = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
  if (!slice) return fail_fetch();
  Ref getitem = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(base), "__getitem__"));
  if (!getitem) return fail_fetch();
  Ref copy = Ref::steal(PyObject_CallFunctionObjArgs(getitem.get(), obj, slice.get(), nullptr));
  if (!copy) return fail_fetch();
  if (Py_TYPE(copy.get()) != base) return fail(PyError::internal("slice copy is not exact"));
  return copy;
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

PyResult<Ref> exact_str(PyObject* obj) {
  if (PyUnicode_CheckExact(obj)) return Ref::borrow(obj);
  return full_slice_copy(&PyUnicode_Type, obj);
}

PyResult<Ref> exact_tuple(PyObject* obj) {
  if (PyTuple_CheckExact(obj)) return Ref::borrow(obj);
  return full_slice_copy(&PyTuple_Type, obj);
}

PyResult<Ref> exact_list(PyObject* obj) {
  if (PyList_CheckExact(obj)) return Ref::borrow(obj);
  return full_slice_copy(&PyList_Type, obj);
}

std::shared_ptr<const void> shared_reference(PyObject* obj) {
  Py_INCREF(obj);
  return std::shared_ptr<const void>(obj, [](const void* p) {
    // Trees die where the GIL is held today; taking it keeps that from
    // mattering to whoever lets one go on another thread.
    const PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(p)));
    PyGILState_Release(gil);
  });
}

PyResult<Utf8Text> to_text(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return fail(cast_error(obj, "str"));
  Utf8Text text;
  PyObject* exact = obj;
  if (!PyUnicode_CheckExact(obj)) {
    ZELVO_TRY(text.holder_, exact_str(obj));
    exact = text.holder_.get();
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(exact, &n);
  if (s == nullptr) return fail_fetch();
  text.view_ = std::string_view(s, static_cast<std::size_t>(n));
  return text;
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
  Py_ssize_t n = 0;
  if (PyList_CheckExact(obj)) {
    n = PyList_GET_SIZE(obj);
  } else if (PyTuple_CheckExact(obj)) {
    n = PyTuple_GET_SIZE(obj);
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
    ZELVO_TRY(Utf8Text s, to_text(item));
    out.emplace_back(s.view());
    return {};
  }));
  return out;
}

namespace {

// The number of entries a dict (or subclass) stores, never its `__len__`.
PyResult<Py_ssize_t> stored_size(PyObject* dict) {
  if (PyDict_CheckExact(dict)) return PyDict_Size(dict);
  Ref n = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyDict_Type), "__len__",
                                         "O", dict));
  if (!n) return fail_fetch();
  Py_ssize_t size = PyLong_AsSsize_t(n.get());
  if (size == -1 && PyErr_Occurred()) return fail_fetch();
  return size;
}

}  // namespace

#if ZELVO_ON_PYPY
PyResult<Ref> run_python_source(const char* source) {
  // The namespace of a module object: PyPy's JIT folds lookups of a module's
  // globals into constants, which it does not for a plain dict.
  Ref module = Ref::steal(PyModule_New("_native_helpers"));
  if (!module) return fail_fetch();
  Ref globals = Ref::borrow(PyModule_GetDict(module.get()));
  if (!globals) return fail_fetch();
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0)
    return fail_fetch();
  Ref done = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  if (!done) return fail_fetch();
  return globals;
}

namespace {

// Run by the interpreter, so that each item that is not plain reaches native
// code as the argument of `cross`. Only identity tests are made: nothing of the
// caller's runs here except through `cross` and, for a sequence other than an
// exact list, its iteration.
constexpr const char kCrossingSource[] = R"(
def plain(x):
    t = type(x)
    return t is str or t is int or t is list or t is dict or t is float or t is bool or x is None

def items(seq, cross):
    if type(seq) is list:
        for x in seq:
            if not plain(x):
                break
        else:
            return seq
        seq = list(seq)
    return [cross(x) for x in seq]

def dict_items(d, cross):
    pairs = list(dict.items(d))
    for k, v in pairs:
        if not (plain(k) and plain(v)):
            return [(cross(k), cross(v)) for k, v in pairs]
    return pairs

def plain_tree(value, max_depth):
    values = [value]
    depths = [0]
    while values:
        x = values.pop()
        depth = depths.pop()
        t = type(x)
        if t is list or t is dict:
            if depth >= max_depth:
                return False
            if t is list:
                children = x
            else:
                children = []
                for k, v in dict.items(x):
                    if type(k) is not str:
                        return False
                    children.append(v)
            for child in children:
                values.append(child)
                depths.append(depth + 1)
        elif not plain(x):
            return False
    return True

def views_bytes(m):
    return type(m.obj) is bytes
)";

// `cross(x)`: `x` itself, now native, or for a str subclass its exact copy.
PyObject* cross(PyObject*, PyObject* x) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    if (PyUnicode_Check(x) && !PyUnicode_CheckExact(x)) return exact_str(x);
    return Ref::borrow(x);
  });
}

PyMethodDef g_cross_def = {"cross", cross, METH_O, nullptr};

constexpr const char kDecodingEntrySource[] = R"(
import weakref


def named_as(entry, native):
    for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
        setattr(entry, name, getattr(native, name))
    return entry


class Canary:
    __slots__ = ('__weakref__',)


# From this many characters on, a text is read where PyPy holds it.
LONG = 262144


def make_reading_entry(native, native_utf8, settle, outside_route, take_outside_parse):
    young = [None]
    # Cleared by the first minor collection after it is made.
    canary = [weakref.ref(Canary())]
    # The outside route (see HandOver), opened at the first plain call: the
    # parse as a cffi function, the kept memory it parses with, the capsule
    # that holds that memory, from_buffer, and the longest text that a tree
    # copies; or None.
    route = []

    def open_route():
        try:
            import _cffi_backend
            parse, kept, capsule, longest = outside_route()
            ffi = _cffi_backend.FFI()
            route.extend((ffi.cast('uint64_t(*)(void *, char *, size_t)', parse),
                          ffi.cast('void *', kept), capsule, ffi.from_buffer, longest))
        except Exception:  # no cffi, or no kept memory
            route.append(None)

    def entry(*args, **kwargs):
        if not args or type(args[0]) is not str:
            return native(*args, **kwargs)
        size = len(args[0])
        if size < LONG:
            # What the result holds is counted in the nursery, and the trees
            # that outlive it are told to the collector (see reading_entry).
            # Counted before the call, so that a minor collection it brings
            # on does not find the new tree alive.
            young[0] = bytearray(size << 2 if size < 4096 else
                                 16384 if size < 16384 else min(size, 65536))
            if canary[0]() is None:
                settle()
                canary[0] = weakref.ref(Canary())
        try:
            text = args[0].encode('utf-8')
        except UnicodeEncodeError:
            return native(*args, **kwargs)  # surrogates: the str's own route
        if size >= LONG:
            return native_utf8(memoryview(text), *args[1:], **kwargs)
        if len(args) == 1 and not kwargs:
            if not route:
                open_route()
            parse = route[0]
            if parse is not None:
                buffer = route[3](text)
                ticket = parse(route[1], buffer, len(text))
                if ticket:
                    if len(text) <= route[4]:
                        tree = take_outside_parse(route[2], ticket)
                    else:  # the tree views the text, and holds its buffer
                        tree = take_outside_parse(route[2], ticket, buffer)
                    if tree is not None:
                        return tree
        return native_utf8(text, *args[1:], **kwargs)
    return named_as(entry, native)


def make_entry(native, native_utf8):
    def entry(*args, **kwargs):
        if native_utf8 is not None and len(args) == 1 and not kwargs and type(args[0]) is str:
            try:
                text = args[0].encode('utf-8')
            except UnicodeEncodeError:
                pass
            else:
                if len(text) >= 65536:
                    # Read where PyPy holds it: bytes reach native code
                    # as a copy, a buffer as they are.
                    text = memoryview(text)
                return native_utf8(text).decode('utf-8')
        return native(*args, **kwargs).decode('utf-8')
    return named_as(entry, native)
)";

// The helpers (items, dict_items, cross, plain_tree, views_bytes), made once
// per process.
std::atomic<PyObject*> g_crossing{nullptr};

PyResult<PyObject*> crossing_helpers() {
  if (PyObject* h = g_crossing.load(std::memory_order_acquire)) return h;
  ZELVO_TRY(Ref globals, run_python_source(kCrossingSource));
  Ref cross_fn = Ref::steal(PyCFunction_New(&g_cross_def, nullptr));
  if (!cross_fn) return fail_fetch();
  PyObject* items = PyDict_GetItemString(globals.get(), "items");
  PyObject* dict_items = PyDict_GetItemString(globals.get(), "dict_items");
  PyObject* plain_tree = PyDict_GetItemString(globals.get(), "plain_tree");
  PyObject* views_bytes = PyDict_GetItemString(globals.get(), "views_bytes");
  if (items == nullptr || dict_items == nullptr || plain_tree == nullptr || views_bytes == nullptr)
    return fail(PyError::internal("crossing helpers missing"));
  Ref helpers =
      Ref::steal(PyTuple_Pack(5, items, dict_items, cross_fn.get(), plain_tree, views_bytes));
  if (!helpers) return fail_fetch();
  PyObject* expected = nullptr;
  if (g_crossing.compare_exchange_strong(expected, helpers.get(), std::memory_order_acq_rel))
    return helpers.release();  // kept for the life of the process
  return expected;
}

}  // namespace

namespace {

// The Python function `maker` of kDecodingEntrySource made in front of `def`
// (and `utf8_def`, or None).
PyResult<Ref> python_entry(const char* maker, PyObject* module, PyMethodDef* def,
                           PyMethodDef* utf8_def, PyMethodDef* settle_def = nullptr,
                           PyMethodDef* route_def = nullptr, PyMethodDef* take_def = nullptr) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  // The module's function of `d`; none (null) without one.
  auto function = [&](PyMethodDef* d) -> PyResult<Ref> {
    if (d == nullptr) return Ref();
    Ref f = Ref::steal(PyCFunction_NewEx(d, module, module_name.get()));
    if (!f) return fail_fetch();
    return f;
  };
  ZELVO_TRY(Ref native, function(def));
  ZELVO_TRY(Ref native_utf8, function(utf8_def));
  if (!native_utf8) native_utf8 = py_none();
  // The functions past the first missing one are not passed (the argument
  // list ends there).
  ZELVO_TRY(Ref settle, function(settle_def));
  ZELVO_TRY(Ref route, function(route_def));
  ZELVO_TRY(Ref take, function(take_def));
  ZELVO_TRY(Ref globals, run_python_source(kDecodingEntrySource));
  PyObject* make_entry = PyDict_GetItemString(globals.get(), maker);
  if (make_entry == nullptr) return fail(PyError::internal("decoding entry missing"));
  Ref entry = Ref::steal(PyObject_CallFunctionObjArgs(make_entry, native.get(), native_utf8.get(),
                                                     settle.get(), route.get(), take.get(), nullptr));
  if (!entry) return fail_fetch();
  return entry;
}

}  // namespace

PyResult<Ref> decoding_entry(PyObject* module, PyMethodDef* def, PyMethodDef* utf8_def) {
  return python_entry("make_entry", module, def, utf8_def);
}

PyResult<Ref> reading_entry(PyObject* module, PyMethodDef* def, PyMethodDef* utf8_def,
                            PyMethodDef* settle_def, PyMethodDef* route_def, PyMethodDef* take_def) {
  return python_entry("make_reading_entry", module, def, utf8_def, settle_def, route_def, take_def);
}

PyResult<void> Utf8Argument::read(PyObject* arg) {
  arg_ = arg;
  if (PyBytes_CheckExact(arg)) {
    text_ = std::string_view(PyBytes_AS_STRING(arg), static_cast<std::size_t>(PyBytes_GET_SIZE(arg)));
    return {};
  }
  if (!PyMemoryView_Check(arg)) return fail(PyError::internal("a UTF-8 argument is not bytes"));
  if (PyObject_GetBuffer(arg, &buffer_, PyBUF_SIMPLE) < 0) return fail_fetch();
  held_ = true;
  text_ = std::string_view(static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len));
  return {};
}

namespace {

// Releases the memoryview `view` (its own buffer, not only an export of it),
// keeping any exception that is being raised. Left to the collector
// unreleased, a view keeps its bytes through the next major collection,
// which then counts them as surviving and sets the following one further
// off: a loop over fresh long sources grew without bound.
void release_view(PyObject* view) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyObject* r = PyObject_CallMethod(view, "release", nullptr)) {
    Py_DECREF(r);
  } else {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace

Utf8Argument::~Utf8Argument() {
  if (!held_) return;
  PyBuffer_Release(&buffer_);
  // A view that a tree took keeps its bytes for the tree, which releases it.
  if (!kept_) release_view(arg_);
}

namespace {

// Whether the memoryview `view` shows an exact bytes object. Asked of Python
// code: PyPy's buffers of a memoryview say they are writable and name the
// memoryview as their object, and reading its `obj` through the C API would
// make the native mirror of the bytes, a copy of them all.
PyResult<bool> views_bytes(PyObject* view) {
  ZELVO_TRY(PyObject * helpers, crossing_helpers());
  Ref r = Ref::steal(PyObject_CallFunctionObjArgs(PyTuple_GET_ITEM(helpers, 4), view, nullptr));
  if (!r) return fail_fetch();
  return r.get() == Py_True;
}

}  // namespace

std::shared_ptr<const void> Utf8Argument::owner() const {
  if (arg_ == nullptr) return nullptr;
  if (!held_) return shared_reference(arg_);  // bytes: immutable
  // Only a view of bytes is kept, whose bytes cannot change.
  PyResult<bool> of_bytes = views_bytes(arg_);
  if (!of_bytes.ok() || !*of_bytes) return nullptr;
  // A buffer of the owner's own, held until it goes: the exporter keeps its
  // bytes where they are while a buffer is out (PyPy has moved the bytes of
  // a memoryview out of its nursery for good when it first showed them).
  auto buffer = std::make_unique<Py_buffer>();
  if (PyObject_GetBuffer(arg_, buffer.get(), PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    return nullptr;
  }
  if (buffer->buf != text_.data() || static_cast<std::size_t>(buffer->len) != text_.size()) {
    PyBuffer_Release(buffer.get());
    return nullptr;
  }
  kept_ = true;
  // The buffer names the view as its object and holds a reference to it.
  return std::shared_ptr<const void>(buffer.release(), [](const void* p) {
    auto* b = static_cast<Py_buffer*>(const_cast<void*>(p));
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* view = b->obj;
    Py_XINCREF(view);
    PyBuffer_Release(b);
    if (view != nullptr) {
      release_view(view);
      Py_DECREF(view);
    }
    PyGILState_Release(gil);
    delete b;
  });
}

namespace {

PyResult<Ref> call_helper(Py_ssize_t which, PyObject* arg) {
  ZELVO_TRY(PyObject * helpers, crossing_helpers());
  Ref r = Ref::steal(PyObject_CallFunctionObjArgs(PyTuple_GET_ITEM(helpers, which), arg,
                                                  PyTuple_GET_ITEM(helpers, 2), nullptr));
  if (!r) return fail_fetch();
  if (!PyList_CheckExact(r.get())) return fail(PyError::internal("crossing helper returned no list"));
  return r;
}

}  // namespace

PyResult<Ref> crossed_items(PyObject* seq) { return call_helper(0, seq); }
PyResult<Ref> crossed_dict_items(PyObject* dict) { return call_helper(1, dict); }

PyResult<bool> plain_tree(PyObject* value, std::size_t max_depth) {
  ZELVO_TRY(PyObject * helpers, crossing_helpers());
  Ref depth = Ref::steal(PyLong_FromSize_t(max_depth));
  if (!depth) return fail_fetch();
  Ref r = Ref::steal(
      PyObject_CallFunctionObjArgs(PyTuple_GET_ITEM(helpers, 3), value, depth.get(), nullptr));
  if (!r) return fail_fetch();
  return r.get() == Py_True;
}
#endif

PyResult<DictSnapshot> dict_snapshot(PyObject* dict) {
  DictSnapshot snapshot;
#if ZELVO_ON_PYPY
  ZELVO_TRY(snapshot.items, crossed_dict_items(dict));
#else
  if (PyDict_CheckExact(dict)) {
    snapshot.items = Ref::steal(PyDict_Items(dict));
    if (!snapshot.items) return fail_fetch();
  } else {
    // A subclass may override `items` and friends: read the stored items
    // through dict's own method.
    Ref view = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyDict_Type), "items",
                                              "O", dict));
    if (!view) return fail_fetch();
    snapshot.items = Ref::steal(PySequence_List(view.get()));
    if (!snapshot.items) return fail_fetch();
  }
#endif
  const Py_ssize_t n = PyList_GET_SIZE(snapshot.items.get());
  snapshot.pairs.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    ZELVO_TRY(PyObject * pair, list_item(snapshot.items.get(), i));
    snapshot.pairs.push_back(pair);
  }
  // Code of the caller's may have run while the snapshot was made (see
  // `crossed_dict_items`): the dict must still hold as many entries.
  ZELVO_TRY(Py_ssize_t now, stored_size(dict));
  if (now != n)
    return fail(PyError::fixed(ExcType::RuntimeError, "dictionary changed size during iteration"));
  return snapshot;
}

PyResult<Ref> py_str(std::string_view utf8) {
  PyObject* s = PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
  if (s == nullptr) return fail_fetch();  // MemoryError for a text too large
  return Ref::steal(s);
}

namespace {

// The kind a str of `text` needs (that of its largest character, which the
// lead bytes tell: C2-C3 start Latin-1 characters, C4-EF the rest of the BMP,
// F0-F4 the characters above it) and its length in characters.
struct StrShape {
  Py_UCS4 max_char;
  std::size_t length;
};

StrShape str_shape(std::string_view text) {
  unsigned char lead = 0;
  std::size_t length = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) == 0) {  // eight ASCII characters
      length += 8;
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) {
      const auto b = static_cast<unsigned char>(text[k]);
      length += !utf8::is_continuation(b);
      if (b > lead) lead = b;
    }
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    length += !utf8::is_continuation(b);
    if (b > lead) lead = b;
  }
  const Py_UCS4 max_char = lead < 0x80 ? 0x7F : lead < 0xC4 ? 0xFF : lead < 0xF0 ? 0xFFFF : 0x10FFFF;
  return {max_char, length};
}

// Drops the bytes of `pages` from `from` on; the last cut keeps a heap block.
void cut_pages(PageBuffer& pages, std::size_t from) {
  if (from > 0) {
    pages.truncate(from);
  } else {
    pages.clear();
  }
}

#if !defined(PYPY_VERSION)
// Decodes `utf8` (whole characters) into `s` from character `at` on; the
// characters written, or a failure.
PyResult<std::size_t> copy_decoded(PyObject* s, std::size_t at, std::string_view utf8) {
  PyObject* piece = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
  if (piece == nullptr) return fail_fetch();
  Ref held = Ref::steal(piece);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
  if (static_cast<std::size_t>(n) > static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) - at) {
    return fail(PyError::internal("a text's characters were miscounted"));
  }
  if (PyUnicode_CopyCharacters(s, static_cast<Py_ssize_t>(at), piece, 0, n) < 0) return fail_fetch();
  return static_cast<std::size_t>(n);
}

// The str of UTF-8 chunks with characters above ASCII, each chunk decoded
// into a str of the final size and kind and released by `release`. A
// character cut between two chunks is carried over to the next.
template <class Release>
PyResult<Ref> py_str_decoded_from_chunks(std::vector<std::string>& chunks, Release&& release) {
  StrShape shape{0x7F, 0};
  for (const std::string& chunk : chunks) {
    const StrShape part = str_shape(chunk);
    shape.max_char = std::max(shape.max_char, part.max_char);
    shape.length += part.length;
  }
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.max_char);
  if (s == nullptr) return fail_fetch();
  Ref str = Ref::steal(s);
  std::size_t at = 0;
  std::string carry;
  for (std::string& chunk : chunks) {
    if (!carry.empty()) {
      chunk.insert(0, carry);
      carry.clear();
    }
    // The end of the last whole character.
    std::size_t end = chunk.size();
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4 && utf8::is_continuation(static_cast<unsigned char>(chunk[lead - 1]))) --lead;
    if (lead > 0 && lead - 1 + utf8::sequence_length(static_cast<unsigned char>(chunk[lead - 1])) > end) {
      end = lead - 1;
    }
    carry.assign(chunk, end, std::string::npos);
    ZELVO_TRY(std::size_t n, copy_decoded(s, at, std::string_view(chunk).substr(0, end)));
    at += n;
    release(chunk);
  }
  if (!carry.empty()) {
    ZELVO_TRY(std::size_t n, copy_decoded(s, at, carry));
    at += n;
  }
  if (at != shape.length) return fail(PyError::internal("a text's characters were miscounted"));
  return str;
}
#endif

}  // namespace

namespace {

// Releases a chunk once it is copied, its pages handed back at once: the
// heap would keep them (it maps only blocks above its threshold, which rises
// as large blocks are freed), and the text would be held twice.
void release_chunk(std::string& chunk) {
  release_pages(chunk.data(), chunk.capacity());
  std::string().swap(chunk);
}

// Filled bytes on their way out. PyPy copies bytes into an object of its own
// when they first reach it; made here, a copy that does not fit is this
// call's MemoryError.
PyResult<Ref> handed_over(Ref b) {
#if ZELVO_ON_PYPY
  if (PyObject_Length(b.get()) < 0) return fail_fetch();
#endif
  return b;
}

}  // namespace

PyResult<Ref> py_bytes_from_chunks(std::vector<std::string> chunks) {
  std::size_t total = 0;
  for (const std::string& chunk : chunks) total += chunk.size();
  Ref b = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
  if (!b) return fail_fetch();
  char* out = PyBytes_AS_STRING(b.get());
  for (std::string& chunk : chunks) {
    std::memcpy(out, chunk.data(), chunk.size());
    out += chunk.size();
    release_chunk(chunk);
  }
  return handed_over(std::move(b));
}

#if !ZELVO_ON_PYPY
PyResult<Ref> py_str_from_chunks(std::vector<std::string> chunks) {
  if (chunks.size() == 1) return py_str(chunks[0]);
  std::size_t total = 0;
  bool ascii = true;
  for (const std::string& chunk : chunks) {
    total += chunk.size();
    ascii = ascii && ascii::is_all_ascii(chunk);
  }
  auto release = [](std::string& chunk) { release_chunk(chunk); };
  // An ASCII str stores the bytes as they are: each chunk is copied in.
  if (ascii) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(total), 127);
    if (s == nullptr) return fail_fetch();
    char* out = static_cast<char*>(PyUnicode_DATA(s));
    for (std::string& chunk : chunks) {
      std::memcpy(out, chunk.data(), chunk.size());
      out += chunk.size();
      release(chunk);
    }
    return Ref::steal(s);
  }
  // Other text: the str is made at its final size and kind and each chunk
  // decoded into it in turn, so that the text is not held twice.
  return py_str_decoded_from_chunks(chunks, release);
}
#endif

namespace {

#if !defined(PYPY_VERSION)
// The start of the step that ends at `end`: `kStrFillStep` before it, moved
// back to the first byte of a character.
std::size_t step_start(std::string_view text, std::size_t end) {
  std::size_t at = end > kStrFillStep ? end - kStrFillStep : 0;
  while (at > 0 && utf8::is_continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}
#endif

#if !defined(PYPY_VERSION)
// Text with characters above ASCII: each step is decoded and copied into a
// str of the final kind, from the end.
PyResult<Ref> py_str_decoded_in_steps(PageBuffer& pages, StrShape shape) {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.max_char);
  if (s == nullptr) return fail_fetch();
  Ref str = Ref::steal(s);
  std::size_t chars = shape.length;
  for (std::size_t end = pages.size(); end > 0;) {
    const std::string_view all = pages.view();
    const std::size_t from = step_start(all, end);
    PyObject* piece = PyUnicode_DecodeUTF8(all.data() + from, static_cast<Py_ssize_t>(end - from),
                                           "strict");
    if (piece == nullptr) return fail_fetch();
    Ref held = Ref::steal(piece);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
    if (static_cast<std::size_t>(n) > chars) {
      return fail(PyError::internal("a text's characters were miscounted"));
    }
    chars -= static_cast<std::size_t>(n);
    if (PyUnicode_CopyCharacters(s, static_cast<Py_ssize_t>(chars), piece, 0, n) < 0) {
      return fail_fetch();
    }
    cut_pages(pages, from);
    end = from;
  }
  if (chars != 0) return fail(PyError::internal("a text's characters were miscounted"));
  return str;
}
#endif

// Copies `pages` to `out` (room for all of it) from the end, a step at a
// time, cutting the buffer behind each step: where its pages go back to the
// system, the text is held about once, not twice.
void copy_pages_from_end(PageBuffer& pages, char* out) {
  for (std::size_t end = pages.size(); end > 0;) {
    const std::size_t from = end > kStrFillStep ? end - kStrFillStep : 0;
    std::memcpy(out + from, pages.data() + from, end - from);
    cut_pages(pages, from);
    end = from;
  }
}

}  // namespace

PyResult<Ref> py_bytes_from_pages(PageBuffer& pages) {
  Ref b = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(pages.size())));
  if (!b) return fail_fetch();
  copy_pages_from_end(pages, PyBytes_AS_STRING(b.get()));
  return handed_over(std::move(b));
}

PyResult<Ref> py_str_from_pages(PageBuffer& pages) {
  if (pages.size() <= kStrInStepsFrom) return py_str(pages.view());
  // The str is made at its final size and filled from the end, a step at a
  // time, cutting the buffer behind each step: where its pages go back to
  // the system, the text is held about once, not twice.
  const StrShape shape = str_shape(pages.view());
  if (shape.max_char != 0x7F) {
#if defined(PYPY_VERSION)
    // PyPy's str keeps a copy of its own whatever it is made from (pieces
    // or a memoryview cost more): text other than ASCII is decoded at once
    // and the buffer released.
    return py_str(pages.view());
#else
    return py_str_decoded_in_steps(pages, shape);
#endif
  }
  // ASCII is stored as it is, on both interpreters. PyPy's str takes one
  // more copy of the filled bytes when it first reaches Python; decoding
  // there would hold the text three times.
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(shape.length), 0x7F);
  if (s == nullptr) return fail_fetch();
  Ref str = Ref::steal(s);
  copy_pages_from_end(pages, static_cast<char*>(PyUnicode_DATA(s)));
  return str;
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
  // Two exact strs compare by their characters and run nothing of the
  // caller's: they are compared here without making a result object.
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
    if (a == b) return true;
#if !ZELVO_ON_PYPY
    if (PyUnicode_READY(a) == 0 && PyUnicode_READY(b) == 0) {
      const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
      const int kind = PyUnicode_KIND(a);
      return n == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
             std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                         static_cast<std::size_t>(n) * static_cast<std::size_t>(kind)) == 0;
    }
    PyErr_Clear();
#endif
  }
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

PyResult<Utf8Text> keyword_name(PyObject* name) {
  if (!PyUnicode_Check(name)) return fail(PyError::type_error("keywords must be strings"));
  return to_text(name);
}

// The names of the keyword arguments of one call, read for binding: up to
// eight without allocating.
class KeywordNames {
 public:
  explicit KeywordNames(std::size_t n) {
    if (n > kSmall) {
      big_texts_.resize(n);
      big_views_.resize(n);
    }
  }
  PyResult<void> set(std::size_t i, PyObject* name) {
    ZELVO_TRY(texts()[i], keyword_name(name));
    views()[i] = texts()[i].view();
    ++size_;
    return {};
  }
  std::span<const std::string_view> views_span() const {
    return {big_views_.empty() ? small_views_ : big_views_.data(), size_};
  }

 private:
  static constexpr std::size_t kSmall = 8;
  Utf8Text* texts() { return big_texts_.empty() ? small_texts_ : big_texts_.data(); }
  std::string_view* views() { return big_views_.empty() ? small_views_ : big_views_.data(); }
  Utf8Text small_texts_[kSmall];
  std::string_view small_views_[kSmall];
  std::vector<Utf8Text> big_texts_;
  std::vector<std::string_view> big_views_;
  std::size_t size_ = 0;
};

}  // namespace

PyResult<Args> bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  const std::size_t npos = PyVectorcall_NARGS(nargs);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0 && npos == sig.params.size() && npos == sig.positional_count()) {
    // Every parameter given by position: nothing to check.
    Args bound;
    bound.slots_.assign(args, args + npos);
    return bound;
  }
  KeywordNames names(static_cast<std::size_t>(nkw));
  for (Py_ssize_t i = 0; i < nkw; ++i)
    ZELVO_TRY_VOID(names.set(static_cast<std::size_t>(i), PyTuple_GET_ITEM(kwnames, i)));
  auto plan = bind_arguments(sig, npos, names.views_span());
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
  Args bound;
  // The interpreter hands constructors a fresh dict of its own, which lives
  // for the call.
  std::vector<PyObject*> keys, values;
#if ZELVO_ON_PYPY
  if (kwargs != nullptr) {
    // Read from a snapshot (see `crossed_dict_items`), kept alive by the
    // bound arguments.
    ZELVO_TRY(DictSnapshot snapshot, dict_snapshot(kwargs));
    for (PyObject* pair : snapshot.pairs) {
      keys.push_back(PyTuple_GET_ITEM(pair, 0));
      values.push_back(PyTuple_GET_ITEM(pair, 1));
    }
    bound.keep_ = std::move(snapshot.items);
  }
#else
  if (kwargs != nullptr) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      keys.push_back(key);
      values.push_back(value);
    }
  }
#endif
  KeywordNames names(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) ZELVO_TRY_VOID(names.set(i, keys[i]));
  auto plan = bind_arguments(sig, npos, names.views_span());
  if (!plan.ok()) return fail(PyError::from(std::move(plan).error()));
  bound.slots_.assign(sig.params.size(), nullptr);
  for (std::size_t i = 0; i < npos; ++i) bound.slots_[i] = PyTuple_GET_ITEM(args, i);
  for (std::size_t i = 0; i < values.size(); ++i) bound.slots_[plan->keyword_slots[i]] = values[i];
  return bound;
}

}  // namespace zelvo::binding
