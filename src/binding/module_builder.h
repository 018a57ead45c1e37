// Building the submodules of `_native`: every member is listed in its
// submodule's `__all__` in the order it is added.
#pragma once

#include <span>
#include <string_view>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace zelvo::binding {

struct ClassSpec;

// Appends `name` to the module's `__all__` (creating the list when missing) and
// sets `member` as its attribute.
PyResult<void> add_member(PyObject* module, const char* name, PyObject* member);

// Creates a submodule named by its bare name and attaches it to the parent
// under its own `__name__`.
PyResult<Ref> new_submodule(PyObject* parent, const char* name);

// A built-in function bound to the submodule: the submodule is its `__self__`
// and the submodule's name its `__module__`.
PyResult<void> add_function(PyObject* module, PyMethodDef* def);

// The type object of `spec`, created on first use.
PyResult<void> add_class(PyObject* module, const ClassSpec& spec);

PyResult<void> add_exception(PyObject* module, const char* name, PyResult<PyObject*> type);

// A new frozenset of `names`.
PyResult<Ref> frozenset_of(std::span<const std::string_view> names);

// A frozenset of `names` as the member `name`.
PyResult<void> add_frozenset(PyObject* module, const char* name,
                             std::span<const std::string_view> names);

// A read-only mapping (types.MappingProxyType) over `dict`, which only the proxy
// keeps.
PyResult<void> add_read_only_mapping(PyObject* module, const char* name, PyObject* dict);

}  // namespace zelvo::binding
