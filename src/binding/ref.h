// An owned (strong) reference to a Python object, released when it goes out of
// scope. All binding code runs with the interpreter lock held.
#pragma once

#include <utility>

#include "binding/python.h"

namespace zelvo::binding {

class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a new reference (the result of a C API call that returns one).
  static Ref steal(PyObject* o) { return Ref(o); }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }

  Ref(const Ref& o) : obj_(o.obj_) { Py_XINCREF(obj_); }
  Ref(Ref&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(obj_, o.obj_);
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  // Hands the reference over to the caller.
  [[nodiscard]] PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : obj_(o) {}
  PyObject* obj_ = nullptr;
};

}  // namespace zelvo::binding
