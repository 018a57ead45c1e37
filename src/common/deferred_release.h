// Objects whose destruction waits for a moment of the owner's choosing.
//
// A collector that frees dead objects in batches (PyPy's) destroys hundreds of
// trees in a row, each long out of the processor's cache, and their frees fill
// the allocator's fast lists, which the next large allocation then merges all
// at once. A caller that builds tree after tree can instead keep the dead ones
// here and destroy one or two just before it builds the next: the blocks and
// heap pieces that a destroyed tree gives back are then in the cache and taken
// again right away by the tree that follows.
//
// At most `max_bytes` (as the objects' owners count them) are kept; an object
// beyond that is destroyed at once. Thread-safe; the objects are destroyed
// outside the lock, and those still kept when it goes are destroyed with it.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace zelvo {

class DeferredRelease {
 public:
  using Destroy = void (*)(const void*);

  explicit DeferredRelease(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;
  ~DeferredRelease() {
    for (const Pending& p : pending_) p.destroy(p.object);
  }

  // Keeps `object` (of `bytes`) for a later release(), or destroys it now
  // when it would take the kept bytes beyond the bound. Allocates nothing
  // once the list has grown to hold what the bound allows, and destroys the
  // object at once when the list cannot grow: it may run from a destructor.
  void defer(const void* object, Destroy destroy, std::size_t bytes) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bytes <= max_bytes_ - bytes_) {
        try {
          pending_.push_back({object, destroy, bytes});
          bytes_ += bytes;
          return;
        } catch (...) {
        }
      }
    }
    destroy(object);
  }

  // Destroys up to `n` kept objects, the most recently deferred first;
  // returns their bytes.
  std::size_t release(std::size_t n) noexcept {
    std::size_t released = 0;
    while (n-- > 0) {
      Pending p;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) break;
        p = pending_.back();
        pending_.pop_back();
        bytes_ -= p.bytes;
      }
      p.destroy(p.object);
      released += p.bytes;
    }
    return released;
  }

  std::size_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  struct Pending {
    const void* object = nullptr;
    Destroy destroy = nullptr;
    std::size_t bytes = 0;
  };

  mutable std::mutex mutex_;
  std::vector<Pending> pending_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

}  // namespace zelvo
