// The `template_formatter` submodule: the template formatter and its embedded-format protocol.
#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {

PyResult<void> register_template_formatter(PyObject* module) {
  return add_exception(module, "TemplateFormatError", template_format_error_type());
}

}  // namespace zelvo::binding
