// What the module body registers: the rows of the module function table and
// the class specifications, defined beside each subsystem's bindings.
#pragma once

#include "binding/class_spec.h"
#include "binding/python.h"

namespace zelvo::binding {

// client_graph
extern PyMethodDef kCanonicalJsonAndRevisionDef;

// template_parser classes
extern const ClassSpec kTokenSpec;

}  // namespace zelvo::binding
