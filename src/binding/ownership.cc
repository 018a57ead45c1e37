// The `ownership` submodule: the render journal and its record tables.
#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {

PyResult<void> register_ownership(PyObject* module) {
  return add_exception(module, "UnsupportedRetirement", unsupported_retirement_type());
}

}  // namespace zelvo::binding
