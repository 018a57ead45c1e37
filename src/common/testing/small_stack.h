// For tests: runs a callable on a thread whose stack holds a given number of
// bytes, to show that a deep input is handled within the stack that a
// thread of the host may have. The module itself starts no threads.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace zelvo::test_support {

// False when the thread could not be started (`fn` has not run then).
inline bool run_on_small_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(bytes, PTHREAD_STACK_MIN)) == 0;
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace zelvo::test_support
