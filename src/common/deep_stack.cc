/*
 * Starts one thread with the requested stack size, lends it the callable by address and joins it
 * before returning.
 */
#include "common/deep_stack.h"

#include <pthread.h>

#include <algorithm>

namespace zelvo {

namespace {

void* run(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A smaller request is raised to PTHREAD_STACK_MIN, below which pthread_attr_setstacksize fails.
  bool ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(bytes, PTHREAD_STACK_MIN)) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace zelvo
