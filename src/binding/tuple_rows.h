// A list of equal-shaped tuples, filled row by row in native code (a
// `RowPack`) and made into Python objects at once.
//
// On PyPy every object that native code creates is a crossing that costs
// microseconds, so there the rows travel as one str and one packed buffer and
// a function run by the interpreter builds the tuples; elsewhere they are
// built directly.
#pragma once

#include "binding/core/row_pack.h"
#include "binding/error.h"
#include "binding/ref.h"

namespace zelvo::binding {

class TupleRows : public RowPack {
 public:
  using RowPack::RowPack;

  PyResult<Ref> to_py_list() const;
};

}  // namespace zelvo::binding
