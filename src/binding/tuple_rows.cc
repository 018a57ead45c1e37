#include "binding/tuple_rows.h"

#include <atomic>

#include "binding/convert.h"
#include "binding/python.h"

namespace zelvo::binding {

namespace {

#if ZELVO_ON_PYPY
// Texts are cut from one str by their lengths in code points.
// The numbers are unpacked at once: PyPy's JIT runs indexing into a tuple
// far faster than into a memoryview.
constexpr const char kRowsSource[] = R"(
from struct import unpack


def rows(text, packed, texts, numbers, pair_list):
    v = unpack('%dI' % (len(packed) // 4), packed)
    out = []
    t = 0
    k = 0
    n = len(v)
    while k < n:
        row = []
        for j in range(texts):
            e = t + v[k]
            row.append(text[t:e])
            t = e
            k += 1
        for j in range(numbers):
            row.append(v[k])
            k += 1
        if pair_list:
            count = v[k]
            k += 1
            row.append([(v[k + 2 * i], v[k + 2 * i + 1]) for i in range(count)])
            k += 2 * count
        out.append(tuple(row))
    return out
)";

std::atomic<PyObject*> g_rows{nullptr};

PyResult<PyObject*> rows_function() {
  if (PyObject* f = g_rows.load(std::memory_order_acquire)) return f;
  Ref globals = Ref::steal(PyDict_New());
  if (!globals) return fail_fetch();
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0) return fail_fetch();
  Ref done = Ref::steal(PyRun_String(kRowsSource, Py_file_input, globals.get(), globals.get()));
  if (!done) return fail_fetch();
  Ref fn = Ref::borrow(PyDict_GetItemString(globals.get(), "rows"));
  if (!fn) return fail(PyError::internal("row builder missing"));
  PyObject* expected = nullptr;
  if (g_rows.compare_exchange_strong(expected, fn.get(), std::memory_order_acq_rel))
    return fn.release();  // kept for the life of the process
  return expected;
}
#endif

}  // namespace

PyResult<Ref> TupleRows::to_py_list() const {
  const std::string& joined = all_text();
  const std::vector<std::uint32_t>& f = fields();
#if ZELVO_ON_PYPY
  // One row is made as fast directly (a few microseconds per tuple on PyPy;
  // the call costs about as much as one, then well under one per row).
  if (rows() >= 2) {
    const std::vector<std::uint32_t> packed = fields_in_chars();
    ZELVO_TRY(PyObject * fn, rows_function());
    ZELVO_TRY(Ref text, py_str(joined));
    Ref buffer = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(packed.data()),
                                                      static_cast<Py_ssize_t>(packed.size() * 4)));
    if (!buffer) return fail(PyError::api_failure());
    Ref list = Ref::steal(PyObject_CallFunction(fn, "OOnni", text.get(), buffer.get(), Py_ssize_t(texts()),
                                                Py_ssize_t(numbers()), int(pair_list())));
    if (!list) return fail_fetch();
    return list;
  }
#endif
  std::size_t at = 0;
  std::size_t k = 0;
  return py_list(rows(), [&](std::size_t) -> PyResult<Ref> {
    Ref row = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(width())));
    if (!row) return fail(PyError::api_failure());
    Py_ssize_t i = 0;
    for (std::size_t j = 0; j < texts(); ++j) {
      ZELVO_TRY(Ref s, py_str(std::string_view(joined).substr(at, f[k])));
      at += f[k++];
      PyTuple_SET_ITEM(row.get(), i++, s.release());
    }
    for (std::size_t j = 0; j < numbers(); ++j) {
      ZELVO_TRY(Ref n, py_u64(f[k++]));
      PyTuple_SET_ITEM(row.get(), i++, n.release());
    }
    if (pair_list()) {
      const std::size_t count = f[k++];
      ZELVO_TRY(Ref pairs, py_list(count, [&](std::size_t p) {
                  return byte_range_to_py(f[k + 2 * p], f[k + 2 * p + 1]);
                }));
      k += 2 * count;
      PyTuple_SET_ITEM(row.get(), i++, pairs.release());
    }
    return row;
  });
}

}  // namespace zelvo::binding
