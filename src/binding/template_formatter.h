// What the parts of the `template_formatter` submodule share: the registration
// of the test hook and of the embedded-format protocol. Formatter failures are
// raised by `PyError::from` as `TemplateFormatError`.
#pragma once

#include "binding/error.h"
#include "binding/python.h"
#include "template_format/format_error.h"

namespace zelvo::binding {

// The test hook _format_template_with_fault, outside `__all__`.
PyResult<void> register_verification_faults(PyObject* module);

// prepare_embedded_format, finish_embedded_format and _EmbeddedFormatPlan.
PyResult<void> register_embedded_format(PyObject* module);

}  // namespace zelvo::binding
