// Bounds a recursive descent by the stack that the current thread has left,
// so that a walk which its depth limits allow on the main thread cannot
// overflow a thread with a small stack (a Python thread may have 512 KB or
// less), nor the larger frames of a sanitizer build.
//
//   StackGuard stack_;                       // one per walker
//   if (depth_ > 32 && !stack_.has_room()) return too_deep_error();
//
// The thread's stack bounds are looked up the first time a guard is asked
// (the main thread's can cost a read of /proc) and kept for the thread, so
// shallow walks, which need not ask, pay nothing, and later guards little.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo {

class StackGuard {
 public:
  // Walks stop with this much of the stack left: room for the deepest single
  // step of a walk (and the functions it calls) and for unwinding.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kReserve = 256 * 1024;
#else
  static constexpr std::size_t kReserve = 96 * 1024;
#endif

  // True while more than kReserve bytes of the thread's stack lie below the
  // caller's frame (also when the bounds cannot be found).
  bool has_room() {
    if (limit_ == 0) limit_ = find_limit();
    return here() > limit_;
  }

  // Bytes of the thread's stack below the caller's frame, less kReserve
  // (very large when the bounds cannot be found).
  std::size_t room() {
    if (limit_ == 0) limit_ = find_limit();
    const std::uintptr_t at = here();
    return at > limit_ ? at - limit_ : 0;
  }

 private:
  [[gnu::noinline]] static std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  static std::uintptr_t find_limit();
  static std::uintptr_t find_limit_uncached();

  std::uintptr_t limit_ = 0;
};

}  // namespace zelvo
