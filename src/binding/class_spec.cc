/*
 * Turns a static class description into a Python type object on first request and keeps it in the
 * class's cell. A request first tries the cell, then builds the type (its base first), publishes
 * it with a compare-exchange, and last computes and sets the class attributes. The type is
 * published before it is marked complete, so attribute factories can ask for the class they belong
 * to. Failures travel as RuntimeErrors, each carrying the error beneath it as its cause.
 */
#include "binding/class_spec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "binding/convert.h"

namespace zelvo::binding {

namespace {

// Looks only at the slots the spec itself lists, not at those the build adds.
bool has_slot(const ClassSpec& spec, int slot) {
  return std::any_of(spec.slots.begin(), spec.slots.end(),
                     [&](const PyType_Slot& s) { return s.slot == slot; });
}

// If the cause cannot be turned into an exception object, that second failure is dropped and the
// RuntimeError goes out without a cause.
PyError runtime_error_caused_by(std::string message, PyError cause) {
  PyError failure;
  Ref cause_obj = std::move(cause).into_object(&failure);
  PyError e = PyError::owned(ExcType::RuntimeError, std::move(message));
  if (cause_obj) e.set_cause(std::move(cause_obj));
  return e;
}

// Sequence item access added beside a mapping `__getitem__`: the index becomes a
// Python int and goes through the object's item read.
PyObject* sequence_item(PyObject* self, Py_ssize_t index) {
  Ref key = Ref::steal(PyLong_FromSsize_t(index));
  if (!key) return nullptr;
  // PyObject_GetItem tries the mapping subscript before the sequence slot. This function is
  // installed only beside a mapping subscript, so the call does not come back here.
  return PyObject_GetItem(self, key.get());
}

// The interpreter uses this one slot for both assignment and deletion; a null `value` means
// delete.
int sequence_assign(PyObject* self, Py_ssize_t index, PyObject* value) {
  Ref key = Ref::steal(PyLong_FromSsize_t(index));
  if (!key) return -1;
  return value ? PyObject_SetItem(self, key.get(), value) : PyObject_DelItem(self, key.get());
}

#if ZELVO_ON_PYPY
// PyPy has no flag that forbids instantiation: such classes get this constructor.
PyObject* forbid_new(PyTypeObject* type, PyObject*, PyObject*) {
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "cannot create '%U' instances", name.get());
  return nullptr;
}

// PyPy lets instances of native types take new attributes and lets Python code
// subclass any native type; these refuse both, as CPython does.
int refuse_setattr(PyObject* self, PyObject* name, PyObject* value) {
  (void)value;
  // Each path ends in -1 with an error set, for writes and deletions alike; the lookup in the
  // type's `__dict__` only picks which message is given.
  PyTypeObject* type = Py_TYPE(self);
  bool is_field = false;
  if (PyUnicode_Check(name)) {
    Ref dict = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__dict__"));
    if (dict) is_field = PyMapping_HasKey(dict.get(), name) == 1;
    PyErr_Clear();
  }
  PyResult<Utf8Text> text = to_text(name);
  if (!text.ok()) {
    std::move(text.error()).restore();
    return -1;
  }
  const std::string n(text->view());
  std::string msg = is_field ? std::string("attribute '") + n + "' of '" + type->tp_name +
                                   "' objects is not writable"
                             : std::string("'") + type->tp_name + "' object has no attribute '" +
                                   n + "'";
  PyErr_SetString(PyExc_AttributeError, msg.c_str());
  return -1;
}

// Python runs `__init_subclass__` while it creates a subclass, so the error raised here makes the
// class statement fail.
PyObject* refuse_subclass(PyObject* cls, PyObject*) {
  // `cls` is the new subclass; its first base is the refusing class.
  PyObject* bases = reinterpret_cast<PyTypeObject*>(cls)->tp_bases;
  PyObject* base = bases && PyTuple_Check(bases) && PyTuple_GET_SIZE(bases) > 0
                       ? PyTuple_GET_ITEM(bases, 0)
                       : cls;
  PyErr_Format(PyExc_TypeError, "type '%s' is not an acceptable base type",
               reinterpret_cast<PyTypeObject*>(base)->tp_name);
  return nullptr;
}
#endif

PyResult<Ref> build_type_object(const ClassSpec& spec) {
  PyTypeObject* base = &PyBaseObject_Type;
  if (spec.base != nullptr) {
    // Building the base first returns early on failure, before any storage is made for this class.
    ZELVO_TRY(base, require_type_object(*spec.base));
  }

  auto storage = std::make_unique<TypeCell::BuildStorage>();
  std::vector<PyType_Slot>& slots = storage->slots;
  slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  const bool sequence = spec.sequence;
  for (const PyType_Slot& s : spec.slots) {
    // The length moves to the sequence slot instead of being registered in both; `len()` works
    // through either.
    if (sequence && s.slot == Py_mp_length) {
      slots.push_back({Py_sq_length, s.pfunc});
    } else {
      slots.push_back(s);
    }
  }

  PyMethodDef* methods = spec.methods;
#if ZELVO_ON_PYPY
  if (!spec.subclassable) {
    auto& table = storage->methods;
    // The spec's table is copied up to its null-named end entry, which is not copied, so the extra
    // method can follow before a new end entry is added.
    for (PyMethodDef* m = spec.methods; m && m->ml_name; ++m) table.push_back(*m);
    table.push_back({"__init_subclass__", reinterpret_cast<PyCFunction>(refuse_subclass),
                     METH_NOARGS | METH_CLASS, nullptr});
    table.push_back({nullptr, nullptr, 0, nullptr});
    // The pointer is taken after the last push_back, since growth may move the table.
    methods = table.data();
  }
#endif
  if (methods) slots.push_back({Py_tp_methods, methods});
  if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
  if (has_slot(spec, Py_mp_subscript))
    slots.push_back({Py_sq_item, reinterpret_cast<void*>(sequence_item)});
  if (has_slot(spec, Py_mp_ass_subscript))
    slots.push_back({Py_sq_ass_item, reinterpret_cast<void*>(sequence_assign)});
  slots.push_back({Py_tp_base, base});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  // The collector calls the traverse function of types with this flag, so it is set only when the
  // spec brings one.
  if (has_slot(spec, Py_tp_traverse)) flags |= Py_TPFLAGS_HAVE_GC;
  // Without a constructor slot the type would inherit its base's, such as `object.__new__`, which
  // allocates an instance but never constructs its record.
  if (!has_slot(spec, Py_tp_new)) {
#if ZELVO_ON_PYPY
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(forbid_new)});
#else
    flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
  }
#if ZELVO_ON_PYPY
  slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)});
#endif
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.release)});
  // A zero slot ends the list for PyType_FromSpec, so nothing may be added after it.
  slots.push_back({0, nullptr});

  // The interpreter may keep pointers into the name and the slot list: both are
  // kept in the class's cell for the life of the process.
  storage->full_name = std::string(spec.module ? spec.module : "builtins") + "." + spec.name;
  PyType_Spec type_spec{storage->full_name.c_str(), spec.basicsize, 0, flags, slots.data()};
  // Moving the unique_ptr leaves the storage where it is, so the pointers just put in `type_spec`
  // stay valid.
  spec.cell->builds.push_back(std::move(storage));
  PyObject* type = PyType_FromSpec(&type_spec);
  if (type == nullptr) return fail_fetch();
  return Ref::steal(type);
}

bool thread_is_initializing(TypeCell& cell) {
  std::lock_guard<std::mutex> lock(cell.mutex);
  return std::find(cell.initializing.begin(), cell.initializing.end(),
                   std::this_thread::get_id()) != cell.initializing.end();
}

// A thread is listed at most once, because a request from a listed thread returns before it gets
// here.
void mark_initializing(TypeCell& cell, bool on) {
  std::lock_guard<std::mutex> lock(cell.mutex);
  auto id = std::this_thread::get_id();
  if (on) {
    cell.initializing.push_back(id);
  } else {
    cell.initializing.erase(std::remove(cell.initializing.begin(), cell.initializing.end(), id),
                            cell.initializing.end());
  }
}

// Works in two passes: all factories run first, then the values are set. A failing factory
// therefore leaves the type untouched, and `complete` stays false so that a later request tries
// again.
PyResult<void> set_class_attributes(const ClassSpec& spec, PyTypeObject* type) {
  std::vector<Ref> values;
  values.reserve(spec.class_attributes.size());
  for (const ClassAttribute& attr : spec.class_attributes) {
    PyResult<Ref> v = attr.factory();
    if (!v.ok()) {
      return fail(runtime_error_caused_by(std::string("An error occurred while initializing `") +
                                              spec.name + "." + attr.name + "`",
                                          std::move(v.error())));
    }
    values.push_back(std::move(v).value());
  }
  // The factories may have let another thread finish the same work; its values then stand and
  // these are dropped.
  if (spec.cell->complete.load(std::memory_order_acquire)) return {};  // set meanwhile
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), spec.class_attributes[i].name,
                               values[i].get()) < 0) {
      return fail(runtime_error_caused_by(
          std::string("An error occurred while initializing `") + spec.name + ".__dict__`",
          PyError::fetch()));
    }
  }
  // The release store pairs with the acquire loads, so a thread that sees true also sees the
  // attributes set.
  spec.cell->complete.store(true, std::memory_order_release);
  return {};
}

}  // namespace

PyResult<PyTypeObject*> try_type_object(const ClassSpec& spec) {
  TypeCell& cell = *spec.cell;
  PyTypeObject* type = cell.type.load(std::memory_order_acquire);
  if (type != nullptr && cell.complete.load(std::memory_order_acquire)) return type;

  const std::string failure_text = std::string("An error occurred while initializing class ") + spec.name;
  if (type == nullptr) {
    PyResult<Ref> built = build_type_object(spec);
    if (!built.ok()) return fail(runtime_error_caused_by(failure_text, std::move(built.error())));
    // When the exchange fails, `expected` receives the type that is already in the cell.
    PyTypeObject* expected = nullptr;
    auto* fresh = reinterpret_cast<PyTypeObject*>(built->get());
    if (cell.type.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      (void)built->release();  // the cell keeps it for good
      type = fresh;
    } else {
      type = expected;  // another build won; ours is released unseen
    }
  }

  if (!cell.complete.load(std::memory_order_acquire)) {
    // A class attribute's factory may ask for this class again (a variant asks
    // for its base): hand it the stored type at once.
    if (thread_is_initializing(cell)) return type;
    mark_initializing(cell, true);
    PyResult<void> set = set_class_attributes(spec, type);
    // The mark is removed before the result is checked. If it stayed after a failure, this
    // thread's next request would look re-entrant and get the incomplete type.
    mark_initializing(cell, false);
    // The type stays in the cell, so a later request skips the build and repeats only the
    // attributes. A failing factory yields a chain of three errors: the class message, the
    // attribute message, then the factory's own error.
    if (!set.ok()) return fail(runtime_error_caused_by(failure_text, std::move(set.error())));
  }
  return type;
}

PyResult<PyTypeObject*> require_type_object(const ClassSpec& spec) {
  PyTypeObject* type = spec.cell->type.load(std::memory_order_acquire);
  if (type != nullptr && spec.cell->complete.load(std::memory_order_acquire)) return type;
  PyResult<PyTypeObject*> r = try_type_object(spec);
  if (r.ok()) return r;
  // PyErr_WriteUnraisable reports and clears the pending exception, so the error must be restored
  // first. The caller then gets only the general fault, without the cause.
  std::move(r.error()).restore();
  PyErr_WriteUnraisable(nullptr);
  return fail(PyError::internal(std::string("failed to create type object for `") + spec.name + "`"));
}

PyError uninitialized_instance_error(PyObject* self) {
  return PyError::type_error(std::string("the '") + Py_TYPE(self)->tp_name +
                             "' object was not created by its constructor and holds no value");
}

// Serves places that have no caller to return an error to, such as the catch block of
// `clear_instance`, which passes null.
void report_unraisable_release(const char* what) noexcept {
  raise_internal_fault(what);
  PyErr_WriteUnraisable(nullptr);
}

}  // namespace zelvo::binding
