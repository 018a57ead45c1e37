// Python classes from static specifications.
//
// Each class is described once by a `ClassSpec` (name, documentation with its
// text signature, base, flags, slots, methods, getters and class attributes).
// Its type object is built from its ClassSpec on first request and cached in the
// class's `TypeCell` for the life of the process, so every part of the system
// that asks for a class gets the one type object.
//
// An instance is the object header, a borrow counter, a "live" flag and one
// native record of the class's type `T`. The flag guards against an instance
// whose record was never constructed (PyPy lets `object.__new__` make one for a
// Python subclass): such an instance is refused by every getter and operation.
#pragma once

#include <type_traits>

#include <array>
#include <atomic>
#include <memory>
#include <cstddef>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/core/borrow.h"
#include "binding/entry.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace zelvo::binding {

struct ClassAttribute {
  const char* name;
  PyResult<Ref> (*factory)();
};

// Per-class storage that lives for the process: the type object once built and
// whether its class attributes have been set.
struct TypeCell {
  std::atomic<PyTypeObject*> type{nullptr};
  std::atomic<bool> complete{false};
  std::mutex mutex;                            // guards `initializing`
  std::vector<std::thread::id> initializing;   // threads computing class attributes
  // What one build hands the interpreter (the "module.Name" text, the slot list,
  // the method table), kept for the life of the process since the interpreter
  // may hold pointers into it. Append-only: a re-entrant build of the same class
  // gets storage of its own.
  struct BuildStorage {
    std::string full_name;
    std::vector<PyType_Slot> slots;
    std::vector<PyMethodDef> methods;
  };
  std::vector<std::unique_ptr<BuildStorage>> builds;
};

struct ClassSpec {
  const char* name;                 // the class name, ASCII
  const char* module = nullptr;     // module path; null means "builtins"
  const char* doc = nullptr;        // signature block + docstring, or docstring alone
  const ClassSpec* base = nullptr;  // null: object
  bool subclassable = false;
  bool sequence = false;            // register the length as sequence length
  int basicsize = 0;                // instance size in bytes
  std::span<const PyType_Slot> slots;  // special operations, in order
  PyMethodDef* methods = nullptr;      // null-terminated, or null
  PyGetSetDef* getset = nullptr;       // null-terminated, or null
  std::span<const ClassAttribute> class_attributes;
  destructor release = nullptr;     // tp_dealloc: release_instance<T>
  TypeCell* cell = nullptr;
};

// The type object of `spec`, built on first use. On failure: RuntimeError
// "An error occurred while initializing class {}" with the cause attached.
PyResult<PyTypeObject*> try_type_object(const ClassSpec& spec);
// The same for callers other than the module body: a failure goes to the
// unraisable hook and becomes the internal fault "failed to create type object for `{}`".
PyResult<PyTypeObject*> require_type_object(const ClassSpec& spec);

// ---- instances ---------------------------------------------------------------------

struct InstanceHeader {
  PyObject ob_base;
  BorrowState borrow;
  std::uint8_t live;  // 1 while `storage` holds a constructed record
};

template <class T>
struct Instance {
  InstanceHeader head;
  alignas(T) unsigned char storage[sizeof(T)];

  T* value() { return std::launder(reinterpret_cast<T*>(storage)); }
};

template <class T>
constexpr int instance_size() {
  return static_cast<int>(sizeof(Instance<T>));
}

inline InstanceHeader* header_of(PyObject* self) { return reinterpret_cast<InstanceHeader*>(self); }

// The record of a live instance, or null when it was never constructed.
template <class T>
T* record_of(PyObject* self) {
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  return inst->head.live ? inst->value() : nullptr;
}

// Hands a release failure to the interpreter's unraisable hook.
void report_unraisable_release(const char* what) noexcept;

// TypeError for an instance whose record was never constructed.
PyError uninitialized_instance_error(PyObject* self);

// The record of `self` read under a shared borrow held by `guard`.
template <class T>
PyResult<T*> shared_record(PyObject* self, BorrowGuard& guard) {
  T* rec = record_of<T>(self);
  if (rec == nullptr) return fail(uninitialized_instance_error(self));
  BorrowState& b = header_of(self)->borrow;
  if (BorrowRefusal r = b.try_shared(); r != BorrowRefusal::None)
    return fail(PyError::fixed(ExcType::RuntimeError, borrow_refusal_message(r)));
  guard = BorrowGuard(&b, BorrowGuard::Kind::Shared);
  return rec;
}

// The record of `self` under the borrow `kind` (shared or exclusive), held by
// `guard`. Refusals are the RuntimeErrors "Already mutably borrowed" and
// "Already borrowed".
template <class T>
PyResult<T*> borrowed_record(PyObject* self, BorrowGuard::Kind kind, BorrowGuard& guard) {
  if (kind == BorrowGuard::Kind::Shared) return shared_record<T>(self, guard);
  T* rec = record_of<T>(self);
  if (rec == nullptr) return fail(uninitialized_instance_error(self));
  BorrowState& b = header_of(self)->borrow;
  if (BorrowRefusal r = b.try_exclusive(); r != BorrowRefusal::None)
    return fail(PyError::fixed(ExcType::RuntimeError, borrow_refusal_message(r)));
  guard = BorrowGuard(&b, BorrowGuard::Kind::Exclusive);
  return rec;
}

// The record of `obj` when it is an instance of `spec`'s class (or a subclass),
// under the borrow `kind`. Anything else: the cast error naming the class,
// without an argument prefix.
template <class T>
PyResult<T*> borrow_instance(PyObject* obj, const ClassSpec& spec, BorrowGuard::Kind kind,
                             BorrowGuard& guard);

// ---- methods -------------------------------------------------------------------------

// A method taking arguments by position or keyword: binds them against `Sig`,
// then takes the receiver's borrow `K` for the whole call and runs
// `Body(self, record, args)`.
template <class T, const Signature* Sig, PyResult<Ref> (*Body)(PyObject*, T&, const Args&),
          BorrowGuard::Kind K = BorrowGuard::Kind::Exclusive>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_fastcall(*Sig, args, nargs, kwnames));
    BorrowGuard g;
    ZELVO_TRY(T * rec, borrowed_record<T>(self, K, g));
    return Body(self, *rec, a);
  });
}

// A method without arguments, run under the receiver's borrow `K`.
template <class T, PyResult<Ref> (*Body)(PyObject*, T&),
          BorrowGuard::Kind K = BorrowGuard::Kind::Exclusive>
PyObject* method_noargs_entry(PyObject* self, PyObject*) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(T * rec, borrowed_record<T>(self, K, g));
    return Body(self, *rec);
  });
}

// ---- cycle collection ------------------------------------------------------------------
//
// For classes whose records hold Python references. The record type provides
// `int traverse(visitproc, void*) const`, which visits every reference it holds
// and returns the first non-zero result of the visit, and `void clear()`, which
// drops them. While a call holds the instance exclusively its record may be
// changing: the traversal then reports nothing and the clear does nothing (an
// object in use is reachable anyway). The clear holds the exclusive borrow while
// the references are dropped, so code run by their release cannot reach into
// the record.

template <class T>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
#if !ZELVO_ON_PYPY
  // Instances of heap types own a reference to their type.
  Py_VISIT(Py_TYPE(self));
#endif
  T* rec = record_of<T>(self);
  if (rec == nullptr) return 0;
  BorrowState& b = header_of(self)->borrow;
  if (b.try_shared() != BorrowRefusal::None) return 0;
  BorrowGuard g(&b, BorrowGuard::Kind::Shared);
  return rec->traverse(visit, arg);
}

template <class T>
int clear_instance(PyObject* self) {
  T* rec = record_of<T>(self);
  if (rec == nullptr) return 0;
  BorrowState& b = header_of(self)->borrow;
  if (b.try_exclusive() != BorrowRefusal::None) return 0;
  BorrowGuard g(&b, BorrowGuard::Kind::Exclusive);
  try {
    rec->clear();
  } catch (...) {
    report_unraisable_release(nullptr);
  }
  return 0;
}

// The traverse and clear slots of a cycle-collected class; a ClassSpec whose
// slots include traverse makes a type that takes part in cycle collection.
template <class T>
constexpr std::array<PyType_Slot, 2> gc_slots() {
  return {{{Py_tp_traverse, reinterpret_cast<void*>(&traverse_instance<T>)},
           {Py_tp_clear, reinterpret_cast<void*>(&clear_instance<T>)}}};
}

// Moves `value` into a new instance of `type` (a class built from a spec whose
// records are T, or a Python subclass of one).
template <class T>
PyResult<Ref> new_instance_of_type(PyTypeObject* type, T&& value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  if (alloc == nullptr) alloc = PyType_GenericAlloc;
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return fail_fetch();
  auto* inst = reinterpret_cast<Instance<T>*>(obj);
  new (&inst->head.borrow) BorrowState();
  new (inst->storage) T(std::move(value));
  inst->head.live = 1;
  return Ref::steal(obj);
}

template <class T>
PyResult<Ref> new_instance(const ClassSpec& spec, T&& value) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(spec));
  return new_instance_of_type<T>(type, std::move(value));
}


// tp_dealloc of every class: drops the record, frees the object and releases
// the instance's reference to its type.
template <class T>
void release_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  if (inst->head.live) {
    inst->head.live = 0;
    // Records release only memory and references: their destructors cannot
    // fail (a throwing destructor would end the process before any handler).
    static_assert(std::is_nothrow_destructible_v<T>);
    inst->value()->~T();
  }
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  if (free_fn == nullptr) free_fn = PyObject_Free;
  free_fn(self);
  Py_DECREF(type);
}

template <class T>
PyResult<T*> borrow_instance(PyObject* obj, const ClassSpec& spec, BorrowGuard::Kind kind,
                             BorrowGuard& guard) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(spec));
  if (!PyObject_TypeCheck(obj, type)) return fail(cast_error(obj, spec.name));
  return borrowed_record<T>(obj, kind, guard);
}

}  // namespace zelvo::binding
