// Placeholder entry; replaced by the module body.
#include <Python.h>

static PyModuleDef native_module = {PyModuleDef_HEAD_INIT, "_native", nullptr, 0,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  return PyModule_Create(&native_module);
}
