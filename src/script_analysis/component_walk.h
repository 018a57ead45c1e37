// The walk over a component script that finds the runtime `$component`
// initializers: calls of an undeclared `$component` whose first argument is a
// function, or an object whose `init` property holds one (again by this rule).
// For each initializer it records the function's range, the properties that
// its first parameter destructures, and its direct synchronous writes to the
// variable bound to the `scope` property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/position.h"
#include "common/result.h"
#include "js_syntax/ast.h"
#include "js_syntax/semantic.h"
#include "script_analysis/analysis.h"

namespace zelvo::script {

// `{ key: local_name }`, `{ key }` or `{ key: local_name = default }` in an
// initializer's first parameter.
struct ContextBinding {
  std::string key;
  std::string local_name;
  ByteRange binding;
  std::uint32_t symbol = js::kNoId;
  bool plain = true;  // no default value
};

struct ComponentWalk {
  std::vector<ByteRange> initializers;     // in the order examined
  std::vector<ContextBinding> bindings;    // initializer by initializer, in pattern order
  std::vector<ScopeWrite> scope_writes;    // initializer by initializer, in walk order

  // The memory its lists hold.
  std::size_t bytes() const {
    return initializers.capacity() * sizeof(ByteRange) + bindings.capacity() * sizeof(ContextBinding) +
           scope_writes.capacity() * sizeof(ScopeWrite);
  }
};

// With `require_single_init`, an object argument counts only when all its keys
// are static, none is a spread, and exactly one property, neither getter nor
// setter, is named `init`; without it every `init` property is examined.
// Fails only when a binding identifier has no symbol in `model`. The answer's
// lists reuse the memory of `spare` (an earlier answer), emptied first.
Result<ComponentWalk> walk_component_script(js::Program& program, const js::SemanticModel& model,
                                            bool require_single_init, ComponentWalk spare = {});

}  // namespace zelvo::script
