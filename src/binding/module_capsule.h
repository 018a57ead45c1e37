// Memory that a submodule keeps from one call to the next lies in a private
// capsule attribute of the submodule, so that deleting or replacing the
// attribute only loses the reuse. A call finds it here and holds the capsule
// for as long as it uses what the capsule owns: making the call's result may
// run a collection, and so Python code that deletes the attribute.
#pragma once

#include "binding/python.h"

namespace zelvo::binding {

// The capsule named `capsule_name` that `module` holds at `attribute`
// (borrowed), or null when the attribute is gone or holds anything else.
// Reads the module's dict directly: no Python code runs.
PyObject* module_capsule(PyObject* module, const char* attribute, const char* capsule_name);
// The same with the attribute's name as a str (`key`), for a caller that
// looks it up on every call: on PyPy, making the name's str from its text
// costs more than the rest of the lookup.
PyObject* module_capsule(PyObject* module, PyObject* key, const char* capsule_name);

}  // namespace zelvo::binding
