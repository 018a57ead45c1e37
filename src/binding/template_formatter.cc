// The `template_formatter` submodule: the template formatter and its
// embedded-format protocol, and python_expression_provider, the identity of the
// Python code formatter that formats the template's Python expressions.
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/registry.h"
#include "python_format/python_format.h"

namespace zelvo::binding {
namespace {

PyObject* python_expression_provider_entry(PyObject*, PyObject*) {
  return guard<PyObject*>(nullptr, []() -> PyResult<Ref> {
    return py_str(python_format::formatter_identity());
  });
}

PyMethodDef kPythonExpressionProviderDef = {
    "python_expression_provider",
    python_expression_provider_entry,
    METH_NOARGS,
    "python_expression_provider()\n--\n\n"
    "Return the pinned identity of the built-in Python expression formatter.",
};

}  // namespace

PyResult<void> register_template_formatter(PyObject* module) {
  ZELVO_TRY_VOID(add_exception(module, "TemplateFormatError", template_format_error_type()));
  return add_function(module, &kPythonExpressionProviderDef);
}

}  // namespace zelvo::binding
