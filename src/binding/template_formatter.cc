// The `template_formatter` submodule: the template formatter and its
// embedded-format protocol, and python_expression_provider, the identity of the
// Python code formatter that formats the template's Python expressions.
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/registry.h"
#include "binding/template_formatter.h"
#include "binding/tree.h"
#include "python_format/python_format.h"
#include "template_format/driver.h"

namespace zelvo::binding {
namespace {

// METH_NOARGS methods receive null as their second argument, so neither parameter is named or
// read.
PyObject* python_expression_provider_entry(PyObject*, PyObject*) {
  return guard<PyObject*>(nullptr, []() -> PyResult<Ref> {
    return py_str(python_format::formatter_identity());
  });
}

}  // namespace

namespace {

// `options` is optional and keyword-only, matching the `*` in the text signature. Its place in
// this list is the index format_template reads it by, so reordering the parameters means changing
// a[0] and a[1] too.
const Signature kFormatTemplateSignature{"format_template()", {{"source"}, {"options", false, true}}};

PyResult<Ref> format_template(PyObject*, const Args& a) {
  auto source = to_text(a[0]);
  if (!source.ok()) return fail(argument_error("source", std::move(source.error())));
  // An omitted `options` is passed on as null, which counts like None and leaves the optional
  // empty, so the defaults apply below. The error needs no argument_error here because
  // extract_parse_options already adds the prefix.
  ZELVO_TRY(std::optional<ast::ParseOptions> options,
            extract_parse_options(a.has(1) ? a[1] : nullptr));
  auto formatted = template_format::format_template_source(
      source->view(), options ? *options : ast::ParseOptions{}, kInterpreterUnicode);
  if (!formatted.ok()) return fail(PyError::from(std::move(formatted).error()));
  return py_str(*formatted);
}

ZELVO_FASTCALL_ENTRY(format_template_entry, kFormatTemplateSignature, format_template)

PyMethodDef kFormatTemplateDef = {
    "format_template",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(format_template_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "format_template(source, *, options=None)\n--\n\n"
    "Format authored Zelvo template text without app discovery or global state.\n"
    "\n"
    "Raises `TemplateFormatError` with a stable `code`, optional UTF-8 byte\n"
    "`range`, and optional parser `diagnostic` when the formatter refuses the\n"
    "input.",
};

// The entry already has the PyCFunction signature, so it needs no cast. The fastcall entry above
// takes other parameters and is cast through a plain function pointer.
PyMethodDef kPythonExpressionProviderDef = {
    "python_expression_provider",
    python_expression_provider_entry,
    METH_NOARGS,
    "python_expression_provider()\n--\n\n"
    "Return the pinned identity of the built-in Python expression formatter.",
};

}  // namespace

PyResult<void> register_template_formatter(PyObject* module) {
  // The first failing step ends the registration, and members added before it stay on the module.
  ZELVO_TRY_VOID(add_exception(module, "TemplateFormatError", template_format_error_type()));
  ZELVO_TRY_VOID(add_function(module, &kFormatTemplateDef));
  ZELVO_TRY_VOID(add_function(module, &kPythonExpressionProviderDef));
  ZELVO_TRY_VOID(register_verification_faults(module));
  return register_embedded_format(module);
}

}  // namespace zelvo::binding
