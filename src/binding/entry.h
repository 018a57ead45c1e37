// Entry routines: the one way a call from Python enters native code.
//
// Every Python-visible function, method, getter and special method is a thin
// C-ABI function that runs its body through `guard`, which counts the entry,
// turns an error result into a raised exception, and turns a C++ exception that
// escaped the body (a broken invariant) into the internal-fault exception, so no
// fault ever unwinds into the interpreter.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "binding/core/signature.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace zelvo::binding {

// Runs `body` (returning PyResult<R>) and converts its outcome for the
// interpreter: the value on success, `on_error` with the exception set otherwise.
// An allocation that failed anywhere below (std::bad_alloc) is MemoryError: the
// call's own objects were released as the exception unwound, and the process
// carries on.
template <class R, class Body>
R guard(R on_error, Body&& body) noexcept {
  try {
    auto result = body();
    if (result.ok()) {
      if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, Ref>) {
        return std::move(result).value().release();
      } else {
        return std::move(result).value();
      }
    }
    std::move(result).error().restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return on_error;
}

// The bound arguments of one call: one borrowed object per parameter, null when
// the parameter was not given.
class Args {
 public:
  PyObject* operator[](std::size_t i) const { return slots_[i]; }
  bool has(std::size_t i) const { return slots_[i] != nullptr; }
  std::size_t size() const { return slots_.size(); }

 private:
  friend PyResult<Args> bind_fastcall(const Signature&, PyObject* const*, Py_ssize_t, PyObject*);
  friend PyResult<Args> bind_tuple_dict(const Signature&, PyObject*, PyObject*);
  std::vector<PyObject*> slots_;
  Ref keep_;  // holds the keyword values when they were read from a snapshot
};

// Binds vectorcall arguments (positional array, keyword names tuple).
PyResult<Args> bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);
// Binds classic arguments (tuple and optional dict), as `tp_new` receives them.
PyResult<Args> bind_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs);

}  // namespace zelvo::binding

// Declares a module-level function `name` with the vectorcall convention whose
// body is `PyResult<Ref> body(PyObject* module, const Args& args)`, bound
// against `sig`.
#define ZELVO_FASTCALL_ENTRY(name, sig, body)                                                 \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return ::zelvo::binding::guard<PyObject*>(                                                 \
        nullptr, [&]() -> ::zelvo::binding::PyResult<::zelvo::binding::Ref> {                 \
          auto bound = ::zelvo::binding::bind_fastcall(sig, args, nargs, kwnames);            \
          if (!bound.ok()) return bound.take_failure();                                       \
          return body(self, *bound);                                                          \
        });                                                                                   \
  }
