// Bounds the recursion of a descent over untrusted input.
//
//   DepthGuard guard(depth_, kMaxDepth);
//   if (!guard.ok()) return too_deep_error();
//
// The guard counts one level for as long as it lives, whether or not the limit
// was passed, so every exit path restores the counter.
#pragma once

namespace zelvo {

class DepthGuard {
 public:
  DepthGuard(int& depth, int limit) : depth_(depth), ok_(++depth <= limit) {}
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  ~DepthGuard() { --depth_; }

  bool ok() const { return ok_; }

 private:
  int& depth_;
  bool ok_;
};

}  // namespace zelvo
