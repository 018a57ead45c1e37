// Deep recursion whose frames live on the heap, so that the native stack stays
// flat however deep a walk goes (a Python thread may have 512 KB of stack or
// less; a tree the caller built may nest a thousand levels).
//
//   DeepCall<Status> walk(const Node& n) {
//     for (const Node& child : n.children) ZELVO_CO_TRY_VOID(co_await walk(child));
//     co_return Status{};
//   }
//   Status s = run_deep(walk(root));
//
// Each function of the recursion is a coroutine returning DeepCall<T>, and a
// call is `co_await f(...)`: the caller suspends and the loop of `run_deep`
// resumes the callee, then the caller again when the callee has returned. A
// level costs one heap frame and no native frame. The callee starts only when
// awaited, so arguments the caller passes by reference live while it runs.
// An exception inside a callee reaches its caller at the `co_await`.
//
// A walk that makes many calls can recycle their frames: when the coroutine
// is a member function of a class with `DeepFramePool& deep_frames()`, its
// frame comes from that pool (which must outlive the run), else from the heap.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zelvo {

// The loop that resumes the coroutines of one run: the innermost pending call
// on top of its callers.
class DeepCallStack {
 public:
  void push(std::coroutine_handle<> call) { calls_.push_back(call); }

  void run() {
    while (!calls_.empty()) {
      std::coroutine_handle<> top = calls_.back();
      top.resume();
      // A call suspends only to await a callee, which it pushes; one that
      // pushed nothing has returned.
      if (top.done()) calls_.pop_back();
    }
  }

 private:
  std::vector<std::coroutine_handle<>> calls_;
};

// Freed frames kept for reuse, one list per frame size. A walk has a handful
// of coroutine functions, so a handful of sizes; the pool holds at most as
// many frames as were alive at once.
class DeepFramePool {
 public:
  DeepFramePool() = default;
  DeepFramePool(const DeepFramePool&) = delete;
  DeepFramePool& operator=(const DeepFramePool&) = delete;
  ~DeepFramePool() {
    for (Bin& bin : bins_) {
      while (bin.head != nullptr) {
        Free* next = bin.head->next;
        ::operator delete(static_cast<void*>(bin.head));
        bin.head = next;
      }
    }
  }

  void* allocate(std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer every frame is its own allocation, so that a
    // frame used after its call has ended is reported, not silently reused.
    return ::operator new(n);
#endif
    for (Bin& bin : bins_) {
      if (bin.size == n && bin.head != nullptr) {
        Free* block = bin.head;
        bin.head = block->next;
        return block;
      }
    }
    return ::operator new(n < sizeof(Free) ? sizeof(Free) : n);
  }

  void release(void* p, std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ::operator delete(p);
    return;
#endif
    Bin* bin = nullptr;
    for (Bin& b : bins_) {
      if (b.size == n) bin = &b;
    }
    if (bin == nullptr) bin = &bins_.emplace_back(Bin{n, nullptr});
    Free* block = static_cast<Free*>(p);
    block->next = bin->head;
    bin->head = block;
  }

 private:
  struct Free {
    Free* next;
  };
  struct Bin {
    std::size_t size;
    Free* head;
  };
  std::vector<Bin> bins_;
};

template <class Owner>
concept HasDeepFrames = requires(Owner& owner) {
  { owner.deep_frames() } -> std::same_as<DeepFramePool&>;
};

template <class T>
class [[nodiscard]] DeepCall {
  // Every frame starts with the pool it came from (null for the heap).
  static constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

 public:
  struct promise_type {
    static void* operator new(std::size_t n) { return frame(nullptr, n); }
    template <HasDeepFrames Owner, class... Args>
    static void* operator new(std::size_t n, Owner& owner, Args&...) {
      return frame(&owner.deep_frames(), n);
    }
    static void operator delete(void* p, std::size_t n) {
      void* block = static_cast<char*>(p) - kHeader;
      DeepFramePool* pool = *static_cast<DeepFramePool**>(block);
      if (pool != nullptr) {
        pool->release(block, n + kHeader);
      } else {
        ::operator delete(block);
      }
    }

    DeepCallStack* stack = nullptr;
    std::optional<T> value;
    std::exception_ptr exception;

    DeepCall get_return_object() {
      return DeepCall(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T v) { value.emplace(std::move(v)); }
    void unhandled_exception() { exception = std::current_exception(); }

   private:
    static void* frame(DeepFramePool* pool, std::size_t n) {
      void* block = pool != nullptr ? pool->allocate(n + kHeader) : ::operator new(n + kHeader);
      *static_cast<DeepFramePool**>(block) = pool;
      return static_cast<char*>(block) + kHeader;
    }
  };

  DeepCall(DeepCall&& other) noexcept : call_(std::exchange(other.call_, {})) {}
  DeepCall& operator=(DeepCall&&) = delete;
  ~DeepCall() {
    if (call_) call_.destroy();
  }

  // Awaited by the caller, a coroutine of the same run.
  bool await_ready() const noexcept { return false; }
  template <class CallerPromise>
  void await_suspend(std::coroutine_handle<CallerPromise> caller) {
    DeepCallStack* stack = caller.promise().stack;
    call_.promise().stack = stack;
    stack->push(call_);
  }
  T await_resume() {
    promise_type& p = call_.promise();
    if (p.exception) std::rethrow_exception(p.exception);
    return std::move(*p.value);
  }

  // Runs `call` to its end on the calling thread.
  friend T run_deep(DeepCall call) {
    DeepCallStack stack;
    call.call_.promise().stack = &stack;
    stack.push(call.call_);
    stack.run();
    return call.await_resume();
  }

 private:
  explicit DeepCall(std::coroutine_handle<promise_type> call) : call_(call) {}

  std::coroutine_handle<promise_type> call_;
};

// A call that only hands back `value`, for a function of the recursion that
// has its answer at once.
template <class T>
DeepCall<T> deep_value(T value) {
  co_return value;
}

}  // namespace zelvo

// Early return from a coroutine on failure, as ZELVO_TRY and ZELVO_TRY_VOID:
// `ZELVO_CO_TRY(auto x, co_await compute());`
#define ZELVO_CO_TRY_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                            \
  if (!tmp.ok()) co_return tmp.take_failure();  \
  decl = std::move(tmp).value()
#define ZELVO_CO_TRY(decl, expr) ZELVO_CO_TRY_IMPL(ZELVO_CONCAT(zelvo_co_try_, __LINE__), decl, expr)
#define ZELVO_CO_TRY_VOID(expr)                                          \
  do {                                                                   \
    auto zelvo_co_status = (expr);                                       \
    if (!zelvo_co_status.ok()) co_return zelvo_co_status.take_failure(); \
  } while (0)
