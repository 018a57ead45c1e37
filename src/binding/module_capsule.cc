#include "binding/module_capsule.h"

namespace zelvo::binding {

PyObject* module_capsule(PyObject* module, const char* attribute, const char* capsule_name) {
  PyObject* dict = module != nullptr && PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
  PyObject* capsule = dict != nullptr ? PyDict_GetItemString(dict, attribute) : nullptr;
  return capsule != nullptr && PyCapsule_IsValid(capsule, capsule_name) ? capsule : nullptr;
}

}  // namespace zelvo::binding
