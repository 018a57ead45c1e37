// The `ownership` submodule: the render journal and its record tables.
#include "binding/ownership.h"

#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {

PyResult<void> register_ownership(PyObject* module) {
  ZELVO_TRY_VOID(add_class(module, kJournalSpec));
  ZELVO_TRY_VOID(add_class(module, kRecordTableSpec));
  return add_exception(module, "UnsupportedRetirement", unsupported_retirement_type());
}

}  // namespace zelvo::binding
