// The `html_transform` submodule: HTML marking and transformation for the browser.
#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {

PyResult<void> register_html_transform(PyObject* module) {
  (void)module;
  return {};
}

}  // namespace zelvo::binding
