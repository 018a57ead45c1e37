#include "common/stack_guard.h"

#include <pthread.h>

namespace zelvo {

std::uintptr_t StackGuard::find_limit() {
  // A pure cache of a fact of the calling thread itself: where its stack ends.
  // A thread's stack never moves, and finding the main thread's reads
  // /proc/self/maps (a few hundred microseconds), so each thread looks once.
  // Nothing a call does changes it, and no call's outcome depends on whether
  // it was filled before: this is the only per-thread state of the libraries.
  thread_local std::uintptr_t limit = 0;
  if (limit == 0) limit = find_limit_uncached();
  return limit;
}

std::uintptr_t StackGuard::find_limit_uncached() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  void* low = nullptr;
  std::size_t size = 0;
  const bool found = pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr;
  pthread_attr_destroy(&attr);
  if (!found) return 1;
  // The stack grows down from low + size; a walk stops kReserve above low
  // (or at once when the stack is smaller than the reserve).
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  const std::size_t reserve = size > 2 * kReserve ? kReserve : size / 2;
  return bottom + reserve;
}

}  // namespace zelvo
