// The JavaScript analyses of the `template_parser` submodule, defined in
// script_analysis.cc and registered by template_parser.cc.
#pragma once

#include "binding/error.h"
#include "binding/python.h"

namespace zelvo::binding {

// analyze_browser_source, analyze_component_source,
// analyze_component_scope_writes, analyze_component_members, in this order.
PyResult<void> register_script_analysis(PyObject* module);

}  // namespace zelvo::binding
