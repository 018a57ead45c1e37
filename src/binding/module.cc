// The module entry `PyInit__native` and the module body that creates the seven
// submodules and registers every function, class, exception type and constant.
#include <atomic>

#include "binding/entry.h"
#include "binding/error.h"
#include "binding/module_builder.h"
#include "binding/registry.h"

namespace zelvo::binding {
namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "The single Python interface to the Zelvo native libraries.\n"
    "\n"
    "Each library is exposed as a submodule: ownership, html_transform,\n"
    "client_graph, i18n, safe_eval, template_formatter and template_parser.\n"
    "\n"
    "The name of this module must match the native module name configured for\n"
    "the Python package zelvo_core that wraps it.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module made by the first successful import; later imports return it.
std::atomic<PyObject*> g_module{nullptr};

// The submodules in the order the module requires; each registers its own
// members (registry.h).
struct Submodule {
  const char* name;
  PyResult<void> (*register_members)(PyObject* module);
};

constexpr Submodule kSubmodules[] = {
    {"ownership", register_ownership},
    {"html_transform", register_html_transform},
    {"client_graph", register_client_graph},
    {"i18n", register_i18n},
    {"safe_eval", register_safe_eval},
    {"template_formatter", register_template_formatter},
    {"template_parser", register_template_parser},
};

PyResult<void> module_body(PyObject* parent) {
  for (const Submodule& sub : kSubmodules) {
    ZELVO_TRY(Ref module, new_submodule(parent, sub.name));
    ZELVO_TRY_VOID(sub.register_members(module.get()));
  }
  return {};
}

PyResult<Ref> create_module() {
  Ref module = Ref::steal(PyModule_Create2(&g_module_def, 3));
  if (!module) return fail_fetch();
  ZELVO_TRY_VOID(module_body(module.get()));
  return module;
}

}  // namespace
}  // namespace zelvo::binding

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  using namespace zelvo::binding;
  return guard<PyObject*>(nullptr, []() -> PyResult<Ref> {
    if (PyObject* m = g_module.load(std::memory_order_acquire)) return Ref::borrow(m);
    ZELVO_TRY(Ref module, create_module());
    PyObject* expected = nullptr;
    // The cell keeps one reference for the life of the process.
    if (g_module.compare_exchange_strong(expected, module.get(), std::memory_order_acq_rel)) {
      Py_INCREF(module.get());
      return module;
    }
    return Ref::borrow(expected);
  });
}
