// The `i18n` submodule: message catalogs and locale identifiers.
#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {

PyResult<void> register_i18n(PyObject* module) {
  return add_exception(module, "I18nCompileError", i18n_compile_error_type());
}

}  // namespace zelvo::binding
