// Errors on their way to Python.
//
// A failing operation returns a `PyError` instead of raising: it names the
// exception type and carries a fixed or owned message, and the Python exception
// object is made only when the error is raised at the edge (or when a caller
// needs the object to set attributes on it). An error the interpreter already
// raised is held as the fetched (type, value, traceback) triple.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "binding/python.h"
#include "binding/ref.h"
#include "common/result.h"

namespace zelvo::binding {

enum class ExcType : std::uint8_t {
  Fetched,  // an exception the interpreter raised
  TypeError,
  ValueError,
  SyntaxError,
  IndexError,
  OverflowError,
  RuntimeError,
  NotImplementedError,
  SystemError,
  AttributeError,
  TemplateFormatError,
  I18nCompileError,
  UnsupportedRetirement,
  InternalFault,  // a broken invariant; raised as the binding layer's fault type
};

class PyError {
 public:
  PyError() = default;

  // A message that lives as long as the program (not copied).
  static PyError fixed(ExcType type, const char* message) {
    PyError e;
    e.type_ = type;
    e.fixed_ = message;
    return e;
  }
  static PyError owned(ExcType type, std::string message) {
    PyError e;
    e.type_ = type;
    e.owned_ = std::move(message);
    return e;
  }
  static PyError type_error(std::string m) { return owned(ExcType::TypeError, std::move(m)); }
  static PyError value_error(std::string m) { return owned(ExcType::ValueError, std::move(m)); }
  static PyError syntax_error(std::string m) { return owned(ExcType::SyntaxError, std::move(m)); }
  static PyError internal(std::string m) { return owned(ExcType::InternalFault, std::move(m)); }

  // Takes the interpreter's current exception. When an API call reported a
  // failure without setting one, this is SystemError "attempted to fetch
  // exception but none was set".
  static PyError fetch();

  // Reports the interpreter's pending error on stderr and returns the internal
  // fault "Python API call failed": for failures to create basic objects.
  static PyError api_failure();

  // A library error record, raised as the exception of its kind. This is the one
  // place where library errors become Python exceptions: a "zelvo.format." code
  // is raised as TemplateFormatError with the attributes code, message, range
  // (a pair of UTF-8 byte offsets, or None) and diagnostic (the parser's failure
  // that the error reports, as a ParseDiagnostic, or None); a template parse
  // failure ("zelvo.parse." codes) carries its ParseDiagnostic as `diagnostic`.
  // Building the attributes needs the interpreter, so those errors are made at
  // once and held as fetched.
  static PyError from(Error error);

  ExcType type() const { return type_; }
  bool is_type_error() const;
  // The message text: the deferred message, or str() of a fetched exception.
  std::string text() const;
  // The `__cause__` of a fetched exception (or the cause attached with
  // `set_cause`), possibly null.
  Ref cause() const;
  void set_cause(Ref cause) { cause_ = std::move(cause); }

  // Sets this error as the interpreter's current exception.
  void restore() &&;
  // Builds the exception instance (for callers that set attributes on it).
  // Returns null with a new error in `*failure` if even that fails.
  Ref into_object(PyError* failure) &&;

 private:
  // The exception type object for a deferred kind (a new reference), or null
  // with `*failure` set.
  static Ref type_object(ExcType type, PyError* failure);

  ExcType type_ = ExcType::SystemError;
  const char* fixed_ = nullptr;
  std::string owned_;
  Ref fetched_type_, fetched_value_, fetched_tb_;
  Ref cause_;
};

template <class T>
using PyResult = Result<T, PyError>;

inline Failure<PyError> fail_fetch() { return {PyError::fetch()}; }

// The three exception types of the system and the binding layer's internal-fault
// type. Each is created once per process, on first use.
PyResult<PyObject*> template_format_error_type();
PyResult<PyObject*> i18n_compile_error_type();
PyResult<PyObject*> unsupported_retirement_type();
PyResult<PyObject*> internal_fault_type();
// `collections.abc.Sequence`, named in conversion errors.
PyResult<PyObject*> sequence_type();
// `array.array`, imported once per process: a typed array that hands many
// integers across in one call each way.
PyResult<PyObject*> array_type();

// Raises the internal-fault exception with `message` (or a fixed text when it is
// null). Used by the entry routines when a call breaks an invariant.
void raise_internal_fault(const char* message) noexcept;

}  // namespace zelvo::binding
