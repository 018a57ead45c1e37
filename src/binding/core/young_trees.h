// The native memory of parsed trees that PyPy's collector has not been told
// of yet.
//
// The object of a tree dropped young is freed at the next minor collection
// whatever the collector was told, as long as the nursery fills at about the
// rate the trees take native memory (see reading_entry). Telling the
// collector of such a tree only brings major collections on, and each of
// those marks the interpreter's whole heap: with a few tens of megabytes of
// other objects alive (as beside Jinja2 in the parse benchmark), they took 9
// to 16% of a loop of 10 KB and 100 KB parses. So a parse counts its tree
// here, and the collector is told of it only once it has outlived two minor
// collections: the trees alive at a minor collection (such as the one a
// caller still holds as it parses the next) move to the old generation and
// die only at a major collection, and the second collection leaves time for
// the objects found dead at the first to be released, which PyPy does a
// little later. The reading entry says when a minor collection has passed
// (`settle`); a tree that dies before that takes itself off the count.
//
// At most kUnreported bytes wait untold: past that, everything waiting is
// told at once, as for a caller that parses without going through the
// reading entry and so never settles.
//
// Thread-safe: a tree dies wherever its last holder lets go of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelvo::binding {

class YoungTrees {
 public:
  static constexpr std::size_t kUnreported = std::size_t{32} << 20;

  // What a tree was counted as, handed back when it dies.
  struct Ticket {
    std::uint64_t epoch = 0;
    std::size_t bytes = 0;
  };

  // Counts a new tree of `bytes`. `tell` is what to tell the collector now
  // (zero, or everything waiting when that passed kUnreported).
  Ticket add(std::size_t bytes, std::size_t& tell) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ += bytes;
    const Ticket ticket{epoch_, bytes};
    tell = 0;
    if (current_ + previous_ > kUnreported) {
      tell = current_ + previous_;
      current_ = previous_ = 0;
      epoch_ += 2;  // every tree counted so far is now told
    }
    return ticket;
  }

  // A tree counted as `ticket` dies (nothing when it was told already).
  void died(const Ticket& ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ticket.epoch == epoch_) {
      current_ -= ticket.bytes < current_ ? ticket.bytes : current_;
    } else if (ticket.epoch + 1 == epoch_) {
      previous_ -= ticket.bytes < previous_ ? ticket.bytes : previous_;
    }
  }

  // A minor collection has passed since the last call: returns the bytes of
  // the trees that have now outlived two, to tell the collector of.
  std::size_t settle() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t tell = previous_;
    previous_ = current_;
    current_ = 0;
    ++epoch_;
    return tell;
  }

  // What waits untold (for tests).
  std::size_t waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_ + previous_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t epoch_ = 2;
  std::size_t current_ = 0;   // trees counted since the last settle
  std::size_t previous_ = 0;  // those counted in the settle before
};

}  // namespace zelvo::binding
