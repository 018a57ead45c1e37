// client_graph.canonical_json_and_revision: one strict JSON value as canonical
// text (compact, object keys in UTF-16 code-unit order) and the SHA-256 of
// exactly those bytes.
//
// The writer reads Python objects directly through the C API: overridden
// methods of list, dict or str subclasses are never called, strings are read
// from their stored characters (a subclass from an exact copy), and a dict is
// read from a snapshot of its entries whose references are held while the walk
// runs.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/core/stored_text.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/registry.h"
#include "json/writer.h"
#include "common/sha256.h"
#include "common/utf8.h"

namespace zelvo::binding {
namespace {

// Deeper values (and values that contain themselves) are refused.
constexpr std::size_t kMaxDepth = 1000;

// The code units of an exact str, as the interpreter stores them.
PyResult<StoredText> read_code_units(PyObject* s) {
  StoredText c;
  if (PyUnicode_READY(s) < 0) return fail_fetch();
  c.data = PyUnicode_DATA(s);
  c.length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      c.kind = StoredText::Ucs1;
      c.ascii = PyUnicode_IS_ASCII(s);
      break;
    case PyUnicode_2BYTE_KIND:
      c.kind = StoredText::Ucs2;
      c.surrogates = true;
      break;
    default:
      c.kind = StoredText::Ucs4;
      c.surrogates = true;
      break;
  }
  return c;
}

// Reads the characters of a str (or subclass) without running code of the
// caller's: a subclass is read from an exact copy, which `holder` receives.
PyResult<StoredText> read_chars(PyObject* s, Ref& holder) {
  if (!PyUnicode_CheckExact(s)) {
    ZELVO_TRY(holder, exact_str(s));
    s = holder.get();
  }
#if !ZELVO_ON_PYPY
  return read_code_units(s);
#else
  // PyPy stores text as UTF-8: that copy is the cheap one to read.
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n);
  if (utf8 == nullptr) {
    // Lone surrogates have no UTF-8 form: read the code units, which PyPy
    // makes in one linear pass (its surrogate-passing UTF-8 encoder restarts
    // at every surrogate, which is quadratic).
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return fail_fetch();
    PyErr_Clear();
    return read_code_units(s);
  }
  StoredText c;
  c.data = utf8;
  c.length = static_cast<std::size_t>(n);
  c.ascii = true;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(utf8[i]) >= 0x80) {
      c.ascii = false;
      break;
    }
  }
  return c;
#endif
}

struct Entry {
  StoredText key;
  Ref key_obj;
  Ref value;
  Ref holder;  // owns the key's bytes when they had to be made
};

// Writes one value. Lists and dicts are walked with an explicit stack, not by
// recursion, so a deep value costs heap, never native stack; the depth is
// bounded so that a value that contains itself ends with an error.
class Writer {
 public:
  std::string out;

  PyResult<void> write(PyObject* root);

 private:
  struct Frame {
    Ref container;           // the list or dict being written, held alive
    bool is_dict = false;
    Py_ssize_t next = 0;     // list: next index; dict: next entry (absolute)
    Py_ssize_t noted = 0;    // list: length when the walk began
    std::size_t first = 0;   // dict: its entries in `entries_`
    std::size_t end = 0;
  };

  // Writes a scalar at once, or opens a container and pushes its frame.
  PyResult<void> begin(PyObject* v);
  PyResult<void> begin_dict(PyObject* v);
  PyResult<void> string(PyObject* s);
  void integer(std::uint64_t n) { json::append_u64(out, n); }

  std::vector<Frame> stack_;
  std::vector<Entry> entries_;  // the entries of every dict on the stack
#if ZELVO_ON_PYPY
  // The whole value is plain (see `plain_tree`): containers are read in place
  // rather than through the interpreter one by one.
  bool plain_ = false;
#endif
};

PyError out_of_range() {
  return PyError::fixed(ExcType::ValueError, "integer is outside the client-graph range");
}

PyResult<void> Writer::write(PyObject* root) {
#if ZELVO_ON_PYPY
  ZELVO_TRY(plain_, plain_tree(root, kMaxDepth));
#endif
  ZELVO_TRY_VOID(begin(root));
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (!f.is_dict) {
      PyObject* list = f.container.get();
      if (f.next < f.noted && f.next < PyList_GET_SIZE(list)) {
        if (f.next > 0) out += ',';
        ZELVO_TRY(PyObject * stored, list_item(list, f.next));
        Ref item = Ref::borrow(stored);
        ++f.next;
        ZELVO_TRY_VOID(begin(item.get()));  // may push a frame that holds `item`
      } else {
        out += ']';
        stack_.pop_back();
      }
      continue;
    }
    if (f.next < static_cast<Py_ssize_t>(f.end)) {
      const std::size_t i = static_cast<std::size_t>(f.next++);
      if (i > f.first) out += ',';
      append_json_string(out, entries_[i].key);
      out += ':';
      Ref value = entries_[i].value;
      ZELVO_TRY_VOID(begin(value.get()));
    } else {
      out += '}';
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(f.first), entries_.end());
      stack_.pop_back();
    }
  }
  return {};
}

PyResult<void> Writer::begin(PyObject* v) {
  if (v == Py_None) {
    out += "null";
    return {};
  }
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyBool_Type) {
    out += v == Py_True ? "true" : "false";
    return {};
  }
  if (PyLong_Check(v)) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (n == -1 && !overflow && PyErr_Occurred()) return fail_fetch();
    if (overflow || n < 0 || n > static_cast<long long>(json::kMaxSafeInteger)) return fail(out_of_range());
    integer(static_cast<std::uint64_t>(n));
    return {};
  }
  if (PyFloat_Check(v)) {
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) return fail_fetch();
    if (!std::isfinite(d) || d != std::trunc(d))
      return fail(PyError::fixed(ExcType::ValueError, "number is not a decoded integer"));
    if (d < 0 || d > static_cast<double>(json::kMaxSafeInteger)) return fail(out_of_range());
    integer(static_cast<std::uint64_t>(d));
    return {};
  }
  if (PyUnicode_Check(v)) return string(v);
  const bool is_list = PyList_Check(v);
  if (!is_list && !PyDict_Check(v)) {
    const char* name = type->tp_name;
    if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
    return fail(PyError::value_error(std::string("unsupported client-graph JSON value ") + name));
  }
  if (stack_.size() >= kMaxDepth) {
    return fail(PyError::value_error("client-graph value is nested more than " +
                                     std::to_string(kMaxDepth) +
                                     " levels deep (or contains itself)"));
  }
  if (!is_list) return begin_dict(v);
  out += '[';
  Frame f;
#if ZELVO_ON_PYPY
  if (plain_) {
    f.container = Ref::borrow(v);
  } else {
    ZELVO_TRY(Ref stored, exact_list(v));
    ZELVO_TRY(f.container, crossed_items(stored.get()));
  }
#else
  f.container = Ref::borrow(v);
#endif
  f.noted = PyList_GET_SIZE(f.container.get());
  stack_.push_back(std::move(f));
  return {};
}

PyResult<void> Writer::begin_dict(PyObject* v) {
  const std::size_t first = entries_.size();
  auto add = [&](PyObject* key, PyObject* val) -> PyResult<void> {
    if (!PyUnicode_Check(key))
      return fail(PyError::fixed(ExcType::ValueError, "client-graph object keys must be strings"));
    Entry e;
    e.key_obj = Ref::borrow(key);
    e.value = Ref::borrow(val);
    ZELVO_TRY(e.key, read_chars(key, e.holder));
    entries_.push_back(std::move(e));
    return {};
  };
  PyResult<void> collected;
#if !ZELVO_ON_PYPY
  if (PyDict_CheckExact(v)) {
    // CPython walks an exact dict without hashing or comparing its keys, and
    // `add` runs nothing of the caller's: the entries are read in place.
    entries_.reserve(first + static_cast<std::size_t>(PyDict_GET_SIZE(v)));
    PyObject *key, *val;
    Py_ssize_t pos = 0;
    while (collected.ok() && PyDict_Next(v, &pos, &key, &val)) collected = add(key, val);
  } else {
    collected = for_each_dict_item(v, add);
  }
#else
  if (plain_) {
    // Exact str keys and plain values: nothing of the caller's runs.
    PyObject *key, *val;
    Py_ssize_t pos = 0;
    while (collected.ok() && PyDict_Next(v, &pos, &key, &val)) collected = add(key, val);
    // PyPy makes the entries' native forms as it goes; running out of memory
    // there ends the walk with the error set.
    if (collected.ok() && PyErr_Occurred()) collected = fail_fetch();
  } else {
    collected = for_each_dict_item(v, add);
  }
#endif
  if (!collected.ok()) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end());
    return collected;
  }
  std::stable_sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
                   [](const Entry& a, const Entry& b) { return less_utf16(a.key, b.key); });
  out += '{';
  Frame f;
  f.container = Ref::borrow(v);
  f.is_dict = true;
  f.first = first;
  f.end = entries_.size();
  f.next = static_cast<Py_ssize_t>(first);
  stack_.push_back(std::move(f));
  return {};
}

PyResult<void> Writer::string(PyObject* s) {
  Ref holder;
  ZELVO_TRY(StoredText c, read_chars(s, holder));
  append_json_string(out, c);
  return {};
}

#if ZELVO_ON_PYPY
// On PyPy every object that native code reads costs a crossing of about a
// microsecond, more than writing it, and a long str costs a copy and a
// conversion each time it crosses. A plain value (the usual case) is therefore
// written and hashed (by OpenSSL, as natively) by this walk, which PyPy's JIT
// runs over its own objects, in Python: nothing crosses. Everything else (other types,
// numbers out of range, text with surrogates, deep nesting) is left to the
// native writer below, which gives the errors and the surrogate handling. The
// escapes and the key order are those of the native writer.
constexpr const char kWalkerSource[] = R"py(
import re
from __pypy__.builders import StringBuilder
from _hashlib import openssl_sha256 as _sha256

_SPECIAL = re.compile('[\\x00-\\x1f"\\\\\ud800-\udfff]')
_SURROGATE = re.compile('[\ud800-\udfff]')
# Keys holding one of these sort differently by UTF-16 code units.
_HIGH = re.compile('[\ue000-\U0010ffff]')
_ESCAPES = {'\\': '\\\\', '"': '\\"', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r',
            '\t': '\\t'}
for _i in range(0x20):
    _ESCAPES.setdefault(chr(_i), '\\u%04x' % _i)


def _plain_text(s):
    # True when the text needs no escape; ASCII text is checked without the
    # regular expression (printable ASCII is 0x20 to 0x7e).
    if s.isascii():
        return s.isprintable() and '"' not in s and '\\' not in s
    return _SPECIAL.search(s) is None


def _escape_one(m):
    return _ESCAPES[m.group(0)]


def _utf16(k):
    return k.encode('utf-16-be')


# On PyPy, starting a hash costs a few microseconds and hexdigest() as many
# again, more than a small value's whole walk: a copy of this started hash and
# digest().hex() cost a fraction of that. The prototype is never updated.
_EMPTY_SHA256 = _sha256()


def canonical_text_and_revision(value, max_depth):
    text = canonical_text(value, max_depth)
    if text is None:
        return None
    h = _EMPTY_SHA256.copy()
    h.update(text.encode('utf-8'))
    return (text, h.digest().hex())


def make_entry(native, max_depth):
    # The module's function: plain values are written here, everything else
    # (and every call with other arguments) by the native function, which also
    # binds the arguments and raises the errors.
    def canonical_json_and_revision(*args, **kwargs):
        if len(args) == 1 and not kwargs:
            pair = canonical_text_and_revision(args[0], max_depth)
            if pair is not None:
                return pair
        return native(*args, **kwargs)
    for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
        setattr(canonical_json_and_revision, name, getattr(native, name))
    return canonical_json_and_revision


def canonical_text(value, max_depth):
    # The canonical text of a plain value, or None for anything else: a type
    # other than exact None, bool, int, float, str, list and dict (with exact
    # str keys), a number outside the range, text with surrogates, nesting
    # deeper than max_depth. Only exact built-in types are touched, so nothing
    # of the caller's runs.
    out = StringBuilder()
    append = out.append
    stack = []          # open containers: [is_dict, items, keys or None, next index]
    x = value
    while True:
        t = type(x)
        if t is str:
            if _plain_text(x):
                append('"')
                append(x)
                append('"')
            elif _SURROGATE.search(x) is not None:
                return None
            else:
                append('"')
                append(_SPECIAL.sub(_escape_one, x))
                append('"')
        elif x is None:
            append('null')
        elif t is bool:
            append('true' if x else 'false')
        elif t is int:
            if x < 0 or x > 9007199254740991:
                return None
            append(str(x))
        elif t is float:
            if not (x == x and x - x == 0.0) or not x.is_integer() or x < 0 or x > 9007199254740991.0:
                return None
            append(str(int(x)))
        elif t is list:
            if len(stack) >= max_depth:
                return None
            if not x:
                append('[]')
            else:
                append('[')
                stack.append([False, x, None, 0])
        elif t is dict:
            if len(stack) >= max_depth:
                return None
            if not x:
                append('{}')
            else:
                keys = []
                high = False
                for k in x:
                    if type(k) is not str:
                        return None
                    if not k.isascii():
                        if _SURROGATE.search(k) is not None:
                            return None
                        if _HIGH.search(k) is not None:
                            high = True
                    keys.append(k)
                if high:
                    keys.sort(key=_utf16)
                else:
                    keys.sort()
                append('{')
                stack.append([True, x, keys, 0])
        else:
            return None
        # The next value, closing finished containers.
        while stack:
            frame = stack[-1]
            i = frame[3]
            if frame[0]:
                keys = frame[2]
                if i < len(keys):
                    frame[3] = i + 1
                    if i:
                        append(',')
                    k = keys[i]
                    if _plain_text(k):
                        append('"')
                        append(k)
                        append('"')
                    elif _SURROGATE.search(k) is not None:
                        return None
                    else:
                        append('"')
                        append(_SPECIAL.sub(_escape_one, k))
                        append('"')
                    append(':')
                    x = frame[1].get(k, _MISSING)
                    if x is _MISSING:
                        return None
                    break
                append('}')
            else:
                items = frame[1]
                if i < len(items):
                    frame[3] = i + 1
                    if i:
                        append(',')
                    x = items[i]
                    break
                append(']')
            stack.pop()
        else:
            return out.build()


_MISSING = object()
)py";

#endif

const Signature kSignature{"canonical_json_and_revision()", {{"value"}}};

PyResult<Ref> canonical_json_and_revision(PyObject*, const Args& args) {
  Writer w;
  ZELVO_TRY_VOID(w.write(args[0]));
  std::string revision = sha256_hex(w.out);
  ZELVO_TRY(Ref text, py_str(w.out));
  ZELVO_TRY(Ref rev, py_str(revision));
  return py_tuple({std::move(text), std::move(rev)});
}

ZELVO_FASTCALL_ENTRY(canonical_json_and_revision_entry, kSignature, canonical_json_and_revision)

}  // namespace

PyMethodDef kCanonicalJsonAndRevisionDef = {
    "canonical_json_and_revision",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(canonical_json_and_revision_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "canonical_json_and_revision(value)\n--\n\n"
    "Canonicalize one strict client-graph JSON value and hash those exact bytes.\n"
    "\n"
    "Returns `(text, revision)`: the compact JSON text with object keys in UTF-16\n"
    "code-unit order, and the SHA-256 digest of its UTF-8 bytes as 64 lowercase\n"
    "hexadecimal characters. Accepts None, booleans, str, list, dict with str keys\n"
    "and integers from 0 to 2**53 - 1 (floats only when they hold such an integer).",
};

PyResult<void> register_client_graph(PyObject* module) {
#if ZELVO_ON_PYPY
  // The module holds the walk's entry, which calls the native function (never
  // in the module itself) for what it leaves.
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  Ref native = Ref::steal(PyCFunction_NewEx(&kCanonicalJsonAndRevisionDef, module, module_name.get()));
  if (!native) return fail_fetch();
  ZELVO_TRY(Ref globals, run_python_source(kWalkerSource));
  PyObject* make_entry = PyDict_GetItemString(globals.get(), "make_entry");
  if (make_entry == nullptr) return fail(PyError::internal("canonical walker missing"));
  Ref depth = Ref::steal(PyLong_FromSize_t(kMaxDepth));
  if (!depth) return fail_fetch();
  Ref entry = Ref::steal(PyObject_CallFunctionObjArgs(make_entry, native.get(), depth.get(), nullptr));
  if (!entry) return fail_fetch();
  return add_member(module, "canonical_json_and_revision", entry.get());
#else
  return add_function(module, &kCanonicalJsonAndRevisionDef);
#endif
}

}  // namespace zelvo::binding
