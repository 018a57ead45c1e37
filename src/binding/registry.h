// The submodules of `_native`. Each Python-visible area registers its own
// functions, classes, exceptions and constants from its own file; module.cc
// creates the submodules and calls these in the order the module requires.
#pragma once

#include "binding/error.h"
#include "binding/python.h"

namespace zelvo::binding {

PyResult<void> register_ownership(PyObject* module);           // ownership.cc
PyResult<void> register_html_transform(PyObject* module);      // html_transform.cc
PyResult<void> register_client_graph(PyObject* module);        // client_graph.cc
PyResult<void> register_i18n(PyObject* module);                // i18n.cc
PyResult<void> register_safe_eval(PyObject* module);           // safe_eval.cc
PyResult<void> register_template_formatter(PyObject* module);  // template_formatter.cc
PyResult<void> register_template_parser(PyObject* module);     // template_parser.cc

}  // namespace zelvo::binding
