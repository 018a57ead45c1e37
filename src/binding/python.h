// The one include of the Python C API for the binding layer, with the few
// differences between PyPy's cpyext and CPython smoothed over.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python_syntax/unicode_version.h"

#if defined(PYPY_VERSION)
#define ZELVO_ON_PYPY 1
#else
#define ZELVO_ON_PYPY 0
#endif

namespace zelvo::binding {

// The character database of the running interpreter: names that Python code
// built here will bind must be identifiers by it.
inline constexpr python::UnicodeVersion kInterpreterUnicode =
    python::unicode_of_python(PY_MAJOR_VERSION, PY_MINOR_VERSION);

}  // namespace zelvo::binding
