// What the parts of the `template_formatter` submodule share: the conversion
// of a formatter failure into `TemplateFormatError`, and the registration of
// the embedded-format protocol.
#pragma once

#include "binding/error.h"
#include "binding/python.h"
#include "template_format/format_error.h"

namespace zelvo::binding {

// TemplateFormatError with the message as its argument and the attributes
// code, message, range and diagnostic; a failure while setting them is raised
// instead.
PyError raise_template_format_error(template_format::FormatError error);

// The test hook _format_template_with_fault, outside `__all__`.
PyResult<void> register_verification_faults(PyObject* module);

// prepare_embedded_format, finish_embedded_format and _EmbeddedFormatPlan.
PyResult<void> register_embedded_format(PyObject* module);

}  // namespace zelvo::binding
