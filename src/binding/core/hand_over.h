// Results made outside the C API, waiting to be taken by the call that asked
// for them.
//
// On PyPy the reading entry parses through a plain C function that it calls
// with cffi: the text reaches native code as a pointer into PyPy's own bytes,
// where a call through the C API would first copy it into a native mirror of
// the bytes object, which the collector then has to track and free (about
// 1.5 microseconds for a 1 KB page, 37 for a 100 KB one). That function
// cannot make Python objects, so it leaves its result here under a ticket,
// and the entry takes it at once through the C API, by that ticket, to make
// the tree's object or raise the failure.
//
// A ticket is taken once. One the caller never took (a KeyboardInterrupt
// between the two calls) must not hold its result for the life of the
// process: at most kMostWaiting results wait, and the oldest is dropped when
// another comes. Its ticket then finds nothing, and a caller that asks for
// it parses again the usual way.
//
// Thread-safe: the function runs without the interpreter's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvo::binding {

template <typename T>
class HandOver {
 public:
  static constexpr std::size_t kMostWaiting = 64;

  // Leaves `value`; returns its ticket (never 0).
  std::uint64_t put(T&& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() == kMostWaiting) waiting_.pop_front();
    waiting_.emplace_back(++last_, std::move(value));
    return last_;
  }

  // The value left under `ticket`, taken; none for a ticket taken or dropped
  // before, or never handed out.
  std::optional<T> take(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tickets are taken soon after they are made: look from the newest.
    for (auto it = waiting_.end(); it != waiting_.begin();) {
      --it;
      if (it->first == ticket) {
        std::optional<T> value(std::move(it->second));
        waiting_.erase(it);
        return value;
      }
    }
    return std::nullopt;
  }

  std::size_t waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::deque<std::pair<std::uint64_t, T>> waiting_;
};

}  // namespace zelvo::binding
