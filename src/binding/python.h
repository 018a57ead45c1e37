// The one include of the Python C API for the binding layer, with the few
// differences between PyPy's cpyext and CPython smoothed over.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(PYPY_VERSION)
#define ZELVO_ON_PYPY 1
#else
#define ZELVO_ON_PYPY 0
#endif
