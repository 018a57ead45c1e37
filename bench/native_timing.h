// Timing shared by the native benchmark drivers.
#pragma once

#include <chrono>
#include <cstddef>

namespace zelvo::bench {

// Nanoseconds one call of f() takes, averaged over enough calls: one call runs
// first to warm up, then the call count doubles until a batch lasts at least
// `seconds`.
template <class F>
double ns_per_call(F&& f, double seconds) {
  using Clock = std::chrono::steady_clock;
  f();
  std::size_t n = 1;
  for (;;) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed >= seconds) return elapsed * 1e9 / static_cast<double>(n);
    n *= 2;
  }
}

}  // namespace zelvo::bench
