// template_formatter.python_expression_provider: the identity of the Python
// code formatter that formats the template's Python expressions.
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/registry.h"
#include "python_format/python_format.h"

namespace zelvo::binding {
namespace {

PyObject* python_expression_provider_entry(PyObject*, PyObject*) {
  return guard<PyObject*>(nullptr, []() -> PyResult<Ref> {
    return py_str(python_format::formatter_identity());
  });
}

}  // namespace

PyMethodDef kPythonExpressionProviderDef = {
    "python_expression_provider",
    python_expression_provider_entry,
    METH_NOARGS,
    "python_expression_provider()\n--\n\n"
    "Return the pinned identity of the built-in Python expression formatter.",
};

}  // namespace zelvo::binding
