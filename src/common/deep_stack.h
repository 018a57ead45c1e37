// Runs a deep recursion on a stack of known size.
//
//   bool ran = run_with_stack(bytes, [&] { status = walk(tree); });
//
// A walk whose depth is bounded but large (one native frame per level of a
// tree the caller gave) may need more stack than the calling thread has: the
// interpreters' threads can be started with a few hundred kilobytes. The walk
// then runs on a thread of its own whose stack holds `bytes`, while the caller
// waits for it; the callable runs exactly as if called here, and everything it
// did is visible when run_with_stack returns. Only callables that touch no
// interpreter state belong here.
#pragma once

#include <cstddef>
#include <functional>

namespace zelvo {

// False when no thread could be started; `fn` has not run then.
bool run_with_stack(std::size_t bytes, const std::function<void()>& fn);

}  // namespace zelvo
