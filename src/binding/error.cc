/*
 * Turns failures into Python exceptions and back. Library errors enter through `from`, pending
 * interpreter errors through `fetch`, and both leave through `restore` or `into_object`, which
 * build the Python object for a deferred error only at that point. The exception types come from
 * process-wide cells filled on first use. `raise_internal_fault` is the last resort, and it ends
 * the process when even the fault cannot be raised. Nearly everything here calls the interpreter's
 * API, so the interpreter lock must be held.
 */
#include "binding/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "binding/convert.h"
#include "binding/tree.h"
#include "template_grammar/parse_error.h"

namespace zelvo::binding {

namespace {

constexpr const char* kNoneSet = "attempted to fetch exception but none was set";

// A process-wide cell holding one type object. All access happens under the
// interpreter lock; if two threads race through creation (creation may run
// Python code and so switch threads), the first object stored wins and the
// other is released, so a type exists once per process.
class TypeCell {
 public:
  // Returns a borrowed pointer, which stays valid because the cell never gives up its reference.
  // `create` runs only while the cell is empty.
  template <class Create>
  PyResult<PyObject*> get(Create&& create) {
    if (PyObject* t = type_.load(std::memory_order_acquire)) return t;
    PyResult<Ref> made = create();
    // A failed creation leaves the cell empty, so the next call tries again instead of repeating a
    // stored failure.
    if (!made.ok()) return made.take_failure();
    PyObject* expected = nullptr;
    PyObject* fresh = made->get();
    if (type_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      return made->release();  // the cell keeps this reference for good
    }
    // The failed exchange has written the winner's pointer into `expected`, so both threads end up
    // with the same type.
    return expected;  // `made` is released
  }

 private:
  std::atomic<PyObject*> type_{nullptr};
};

// On failure the interpreter's error is taken off and only its text survives, inside an internal
// fault. Callers therefore get a deferred error, with nothing left pending.
PyResult<Ref> new_exception_type(const char* qualified_name, PyObject* base, const char* doc) {
  PyObject* t = PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr);
  if (t == nullptr) {
    PyError cause = PyError::fetch();
    return fail(PyError::internal("Failed to initialize new exception type. " + cause.text()));
  }
  return Ref::steal(t);
}

TypeCell g_template_format_error;
TypeCell g_i18n_compile_error;
TypeCell g_unsupported_retirement;
TypeCell g_internal_fault;
TypeCell g_sequence;
TypeCell g_array;

const char kInternalFaultDoc[] =
    "Raised when native code called from Python breaks one of its internal invariants.\n"
    "\n"
    "It derives from BaseException, not Exception, so that, like SystemExit, it is\n"
    "not caught by `except Exception` handlers and typically propagates all the way\n"
    "through the stack and ends the interpreter.";

// Returns a borrowed pointer to a built-in type. Null means the kind has no built-in type, which
// sends `type_object` on to the cells.
PyObject* standard_type(ExcType type) {
  switch (type) {
    case ExcType::TypeError: return PyExc_TypeError;
    case ExcType::ValueError: return PyExc_ValueError;
    case ExcType::SyntaxError: return PyExc_SyntaxError;
    case ExcType::IndexError: return PyExc_IndexError;
    case ExcType::OverflowError: return PyExc_OverflowError;
    case ExcType::RuntimeError: return PyExc_RuntimeError;
    case ExcType::NotImplementedError: return PyExc_NotImplementedError;
    case ExcType::SystemError: return PyExc_SystemError;
    case ExcType::AttributeError: return PyExc_AttributeError;
    default: return nullptr;
  }
}

// With "replace", malformed UTF-8 becomes U+FFFD instead of a decoding error, so a message with
// broken bytes still reaches Python. A null result leaves the interpreter's error set.
Ref make_str(std::string_view text) {
  return Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

[[noreturn]] void abort_at_boundary() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

}  // namespace

PyResult<PyObject*> template_format_error_type() {
  return g_template_format_error.get([] {
    return new_exception_type("zelvo_core.template_formatter.TemplateFormatError",
                              PyExc_ValueError, nullptr);
  });
}

PyResult<PyObject*> i18n_compile_error_type() {
  return g_i18n_compile_error.get([] {
    return new_exception_type("zelvo_core.i18n.I18nCompileError", PyExc_ValueError, nullptr);
  });
}

PyResult<PyObject*> unsupported_retirement_type() {
  return g_unsupported_retirement.get([] {
    return new_exception_type("zelvo_core._ownership.UnsupportedRetirement", PyExc_Exception,
                              nullptr);
  });
}

PyResult<PyObject*> internal_fault_type() {
  return g_internal_fault.get([] {
    return new_exception_type("zelvo_binding.InternalFault", PyExc_BaseException,
                              kInternalFaultDoc);
  });
}

// A failed import or lookup is handed on as the interpreter's own exception. The type check comes
// before the object is stored, since whatever enters the cell stays there for the life of the
// process.
PyResult<PyObject*> sequence_type() {
  return g_sequence.get([]() -> PyResult<Ref> {
    Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return fail_fetch();
    Ref seq = Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
    if (!seq) return fail_fetch();
    if (!PyType_Check(seq.get()))
      return fail(PyError::internal("collections.abc.Sequence is not a type"));
    return seq;
  });
}

PyResult<PyObject*> array_type() {
  return g_array.get([]() -> PyResult<Ref> {
    Ref module = Ref::steal(PyImport_ImportModule("array"));
    if (!module) return fail_fetch();
    Ref array = Ref::steal(PyObject_GetAttrString(module.get(), "array"));
    if (!array) return fail_fetch();
    if (!PyType_Check(array.get())) return fail(PyError::internal("array.array is not a type"));
    return array;
  });
}

#if ZELVO_ON_PYPY
namespace {

// PyPy reports memory that ran out inside one of its C API functions as a
// SystemError whose message is the interpreter's own MemoryError object
// ("<MemoryError object at 0x...>"): such an error is a MemoryError.
bool is_wrapped_memory_error(PyObject* type, PyObject* value) {
  // Tested before `PyObject_Str`, so other exceptions don't pay for a string conversion or run
  // their own `__str__` here.
  if (!PyErr_GivenExceptionMatches(type, PyExc_SystemError) || value == nullptr) return false;
  constexpr std::string_view kPrefix = "<MemoryError object at ";
  Ref text = Ref::steal(PyObject_Str(value));
  if (!text) {
    // The error from this probe must not stay pending: `fetch` goes on with the original triple
    // and makes further API calls.
    PyErr_Clear();
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
  if (s == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(s, static_cast<std::size_t>(n)).starts_with(kPrefix);
}

}  // namespace
#endif

// Leaves no exception pending: the references pass to the returned error, so the caller must
// return it or drop it knowingly.
PyError PyError::fetch() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return fixed(ExcType::SystemError, kNoneSet);
#if ZELVO_ON_PYPY
  if (is_wrapped_memory_error(type, value)) {
    Py_DECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    // Raising a real MemoryError and fetching it again puts it through the same normalization
    // below as any other exception.
    PyErr_NoMemory();
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return fixed(ExcType::SystemError, kNoneSet);
  }
#endif
  // A fetched value may be null or just the constructor argument. Normalizing makes it an
  // instance, which attaching the traceback here and reading the cause in `cause` both depend on.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  PyError e;
  e.type_ = ExcType::Fetched;
  e.fetched_type_ = Ref::steal(type);
  e.fetched_value_ = Ref::steal(value);
  e.fetched_tb_ = Ref::steal(tb);
  return e;
}

PyError PyError::api_failure() {
  // `PyErr_Print` may only be called with an error set, hence the test. It also clears that error,
  // so the returned fault is the only one left to report.
  if (PyErr_Occurred()) PyErr_Print();
  return fixed(ExcType::InternalFault, "Python API call failed");
}

namespace {

// The library errors that become exceptions with attributes: the template
// parser's failures carry their `diagnostic`; the formatter's are
// `TemplateFormatError` with `code`, `message`, `range` and `diagnostic` (the
// parser's failure behind a syntax error, or None).
enum class ErrorShape : std::uint8_t { Plain, ParseFailure, FormatFailure };

// The format prefix is tested first and whatever the kind, while a parse code of kind Internal
// stays Plain and so is raised as an internal fault without a diagnostic.
ErrorShape shape_of(const Error& error) {
  if (error.code.starts_with("zelvo.format.")) return ErrorShape::FormatFailure;
  if (error.kind != ErrorKind::Internal && error.code.starts_with("zelvo.parse."))
    return ErrorShape::ParseFailure;
  return ErrorShape::Plain;
}

PyResult<Ref> diagnostic_object(const Error& error) {
  return new_parse_diagnostic_object(grammar::render_parse_diagnostic(error));
}

// A parse failure gets `diagnostic` alone. A format failure gets all four attributes, with None
// for an absent range or cause, so a handler can read each without testing that it exists. The
// first one that cannot be set ends the work with its error.
PyResult<void> set_error_attributes(PyObject* instance, ErrorShape shape, const Error& error) {
  if (shape == ErrorShape::ParseFailure) {
    ZELVO_TRY(Ref diagnostic, diagnostic_object(error));
    return set_diagnostic_attribute(instance, std::move(diagnostic));
  }
  ZELVO_TRY_VOID(set_string_attribute(instance, "code", error.code));
  ZELVO_TRY_VOID(set_string_attribute(instance, "message", error.message));
  if (error.range) {
    ZELVO_TRY(Ref range, byte_range_to_py(error.range->start, error.range->end));
    if (PyObject_SetAttrString(instance, "range", range.get()) < 0) return fail_fetch();
  } else {
    ZELVO_TRY_VOID(set_attribute_none(instance, "range"));
  }
  if (const Error* cause = error.cause()) {
    ZELVO_TRY(Ref diagnostic, diagnostic_object(*cause));
    return set_diagnostic_attribute(instance, std::move(diagnostic));
  }
  return set_attribute_none(instance, "diagnostic");
}

}  // namespace

// The kind picks the exception type, then the code can override it: a `zelvo.format.` code of kind
// Syntax becomes TemplateFormatError, not SyntaxError. Plain errors stay deferred and touch no
// interpreter object.
PyError PyError::from(Error error) {
  ExcType t = ExcType::ValueError;
  switch (error.kind) {
    case ErrorKind::Value: t = ExcType::ValueError; break;
    case ErrorKind::Syntax: t = ExcType::SyntaxError; break;
    case ErrorKind::Type: t = ExcType::TypeError; break;
    case ErrorKind::Index: t = ExcType::IndexError; break;
    case ErrorKind::Overflow: t = ExcType::OverflowError; break;
    case ErrorKind::Runtime: t = ExcType::RuntimeError; break;
    case ErrorKind::NotImplemented: t = ExcType::NotImplementedError; break;
    case ErrorKind::Internal: t = ExcType::InternalFault; break;
  }
  const ErrorShape shape = shape_of(error);
  if (shape == ErrorShape::FormatFailure) t = ExcType::TemplateFormatError;
  if (shape == ErrorShape::Plain) return owned(t, std::move(error.message));

  PyError failure;
  // The message is copied here, not moved as for a plain error, because `set_error_attributes`
  // still reads it from `error`.
  Ref instance = owned(t, error.message).into_object(&failure);
  if (!instance) return failure;
  PyResult<void> set = set_error_attributes(instance.get(), shape, error);
  // The half-filled instance is dropped, and the failure to set an attribute is reported in place
  // of the library error.
  if (!set.ok()) return std::move(set).error();
  // Setting the finished instance and fetching it at once turns it into a Fetched error holding
  // the same object, attributes included, and leaves nothing pending.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
  return fetch();
}

// A fetched exception matches by class, so a subclass of TypeError counts too.
bool PyError::is_type_error() const {
  if (type_ == ExcType::TypeError) return true;
  return type_ == ExcType::Fetched && fetched_type_ &&
         PyErr_GivenExceptionMatches(fetched_type_.get(), PyExc_TypeError);
}

// `str()` on a fetched value can run Python code and fail. Such a failure is cleared and a
// placeholder returned, so asking for the text never leaves an exception pending.
std::string PyError::text() const {
  if (type_ != ExcType::Fetched) return fixed_ ? std::string(fixed_) : owned_;
  if (!fetched_value_) return {};
  Ref s = Ref::steal(PyObject_Str(fetched_value_.get()));
  if (!s) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  PyResult<Utf8Text> utf8 = to_text(s.get());
  if (!utf8.ok()) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return std::string(utf8->view());
}

// A cause attached with `set_cause` takes precedence over the exception's own `__cause__`.
Ref PyError::cause() const {
  if (cause_) return cause_;
  if (type_ == ExcType::Fetched && fetched_value_)
    return Ref::steal(PyException_GetCause(fetched_value_.get()));
  return {};
}

// The default branch serves InternalFault. Fetched would land there as well, so `restore` and
// `into_object` deal with it before calling this.
Ref PyError::type_object(ExcType type, PyError* failure) {
  if (PyObject* std_type = standard_type(type)) return Ref::borrow(std_type);
  // A failure stands in only until the switch assigns `t`, which each branch does.
  PyResult<PyObject*> t = fail(PyError());
  switch (type) {
    case ExcType::TemplateFormatError: t = template_format_error_type(); break;
    case ExcType::I18nCompileError: t = i18n_compile_error_type(); break;
    case ExcType::UnsupportedRetirement: t = unsupported_retirement_type(); break;
    default: t = internal_fault_type(); break;
  }
  if (!t.ok()) {
    *failure = std::move(t.error());
    return {};
  }
  return Ref::borrow(*t);
}

void PyError::restore() && {
  if (type_ == ExcType::Fetched) {
    // `PyErr_Restore` takes over all three references, so they are released to it and this error
    // is left empty.
    PyErr_Restore(fetched_type_.release(), fetched_value_.release(), fetched_tb_.release());
    return;
  }
  PyError failure;
  Ref type = type_object(type_, &failure);
  if (!type) {
    // The system's own type could not be made: report that instead, once.
    if (failure.type_ == ExcType::InternalFault) {
      // The type's creation failed with an internal fault, so its text is raised under the fault
      // type. Going through `raise_internal_fault` brings its guard against a fault within a
      // fault.
      raise_internal_fault(failure.text().c_str());
    } else {
      std::move(failure).restore();
    }
    return;
  }
  Ref msg = make_str(fixed_ ? std::string_view(fixed_) : std::string_view(owned_));
  if (!msg) return;  // the interpreter's error (memory) stays set
  if (!cause_) {
    // With no cause to attach, the message alone is enough: the interpreter calls the type with it
    // to make the instance.
    PyErr_SetObject(type.get(), msg.get());
    return;
  }
  // A cause can only be attached to an instance, so one is built first. If the constructor raises,
  // that exception stays set in place of this error.
  Ref inst = Ref::steal(PyObject_CallOneArg(type.get(), msg.get()));
  if (!inst) return;
  // `PyException_SetCause` takes over the reference it is given, hence `release`.
  PyException_SetCause(inst.get(), cause_.release());
  PyErr_SetObject(type.get(), inst.get());
}

// Unlike `restore`, this leaves the exception unraised and reports trouble through `*failure`. The
// caller owns the returned instance and can set attributes on it before raising.
Ref PyError::into_object(PyError* failure) && {
  if (type_ == ExcType::Fetched) {
    // Only the value is returned, so the traceback is attached to it first or it would be lost
    // with the rest of the triple.
    if (fetched_tb_ && fetched_value_) PyException_SetTraceback(fetched_value_.get(), fetched_tb_.get());
    return std::move(fetched_value_);
  }
  Ref type = type_object(type_, failure);
  if (!type) return {};
  Ref msg = make_str(fixed_ ? std::string_view(fixed_) : std::string_view(owned_));
  if (!msg) {
    *failure = api_failure();
    return {};
  }
  Ref inst = Ref::steal(PyObject_CallOneArg(type.get(), msg.get()));
  if (!inst) {
    *failure = fetch();
    return {};
  }
  if (cause_) PyException_SetCause(inst.get(), cause_.release());
  return inst;
}

void raise_internal_fault(const char* message) noexcept {
  // A fault while a fault is being raised cannot be reported: end the process.
  thread_local int depth = 0;
  // `depth` is counted per thread, so faults raised in two threads don't disturb each other.
  // Making the type can come back here on the same thread, and that second entry aborts instead of
  // recursing.
  if (depth++ > 0) abort_at_boundary();
  try {
    auto t = internal_fault_type();
    if (!t.ok()) {
      // The type could not be made: the interpreter's own error (memory, most
      // likely) is reported in its place.
      if (t.error().type() != ExcType::Fetched) abort_at_boundary();
      std::move(t.error()).restore();
    } else {
      Ref msg = make_str(message ? message : "native code failed");
      // If the string could not be made, the error from decoding it is already set and stands in
      // for the fault, so the caller still returns with an exception pending.
      if (msg) PyErr_SetObject(*t, msg.get());
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    abort_at_boundary();
  }
  // Reached on each path that returns, the caught `bad_alloc` included. A new early return above
  // would leave the count raised and make this thread's next fault abort the process.
  --depth;
}

}  // namespace zelvo::binding
