/*
 * Both lookups narrow in two steps, `dict_of` and then `checked`, and each step turns an
 * unsuitable object into null instead of raising a Python error.
 */
#include "binding/module_capsule.h"

namespace zelvo::binding {
namespace {

PyObject* dict_of(PyObject* module) {
  return module != nullptr && PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
}

PyObject* checked(PyObject* capsule, const char* capsule_name) {
  return capsule != nullptr && PyCapsule_IsValid(capsule, capsule_name) ? capsule : nullptr;
}

}  // namespace

PyObject* module_capsule(PyObject* module, const char* attribute, const char* capsule_name) {
  PyObject* dict = dict_of(module);
  return checked(dict != nullptr ? PyDict_GetItemString(dict, attribute) : nullptr, capsule_name);
}

PyObject* module_capsule(PyObject* module, PyObject* key, const char* capsule_name) {
  PyObject* dict = dict_of(module);
  // PyDict_GetItem suppresses lookup errors, so a failing hash or comparison also reads as absent.
  return checked(dict != nullptr ? PyDict_GetItem(dict, key) : nullptr, capsule_name);
}

}  // namespace zelvo::binding
