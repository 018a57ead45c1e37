// The borrow counter of a mutable native object: any number of shared borrows,
// or one exclusive borrow. Every instance of a borrowing class carries one; a
// borrow lasts for one call and is released by its guard in every outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

namespace zelvo::binding {

enum class BorrowRefusal : std::uint8_t {
  None,
  MutablyBorrowed,  // "Already mutably borrowed": a shared borrow while an exclusive one is held
  Borrowed,         // "Already borrowed": an exclusive borrow while any borrow is held
};

inline const char* borrow_refusal_message(BorrowRefusal r) {
  return r == BorrowRefusal::MutablyBorrowed ? "Already mutably borrowed" : "Already borrowed";
}

class BorrowState {
 public:
  static constexpr std::uint64_t kExclusive = std::numeric_limits<std::uint64_t>::max();

  BorrowRefusal try_shared() {
    std::uint64_t cur = count_.load(std::memory_order_relaxed);
    do {
      if (cur == kExclusive) return BorrowRefusal::MutablyBorrowed;
    } while (!count_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return BorrowRefusal::None;
  }
  void release_shared() { count_.fetch_sub(1, std::memory_order_release); }

  BorrowRefusal try_exclusive() {
    std::uint64_t expected = 0;
    if (count_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return BorrowRefusal::None;
    return BorrowRefusal::Borrowed;
  }
  void release_exclusive() { count_.store(0, std::memory_order_release); }

  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  bool exclusively_borrowed() const { return count() == kExclusive; }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// Releases the borrow it holds when it goes out of scope.
class BorrowGuard {
 public:
  enum class Kind : std::uint8_t { None, Shared, Exclusive };

  BorrowGuard() = default;
  BorrowGuard(BorrowState* state, Kind kind) : state_(state), kind_(kind) {}
  BorrowGuard(BorrowGuard&& o) noexcept
      : state_(std::exchange(o.state_, nullptr)), kind_(std::exchange(o.kind_, Kind::None)) {}
  BorrowGuard& operator=(BorrowGuard&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::exchange(o.state_, nullptr);
      kind_ = std::exchange(o.kind_, Kind::None);
    }
    return *this;
  }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard() { release(); }

  void release() {
    if (state_ == nullptr) return;
    if (kind_ == Kind::Shared) state_->release_shared();
    else if (kind_ == Kind::Exclusive) state_->release_exclusive();
    state_ = nullptr;
    kind_ = Kind::None;
  }

 private:
  BorrowState* state_ = nullptr;
  Kind kind_ = Kind::None;
};

}  // namespace zelvo::binding
