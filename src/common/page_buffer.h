// A byte buffer that lives in a mapping of its own, for one large output (the
// source of a compiled page): it grows by remapping its pages, so the bytes
// written are never copied and never held twice while it grows, and its tail
// can be handed back to the system page by page while a reader copies it out
// from the end. Pages that were reserved but never written cost no memory.
//
//   PageBuffer out;
//   out.append("abc");
//   while (out.size() > 0) {
//     const std::size_t from = out.size() > step ? out.size() - step : 0;
//     consume(out.view().substr(from));
//     out.truncate(from);  // the pages past `from` are gone
//   }
//
// A buffer below its map threshold stays on the heap, which keeps freed memory
// for the next buffer: fresh pages cost a fault each on first write, which
// on some virtual machines is dearer than writing the page. It moves into a
// mapping of its own once it grows past the threshold (by default the size
// from which the heap maps every block anyway). Memory the system refuses
// throws std::bad_alloc, as the heap does.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/page_block.h"

namespace zelvo {

class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(std::string_view text) { append(text); }
  // A buffer that maps its bytes from `map_threshold` bytes on.
  explicit PageBuffer(std::size_t map_threshold) : map_threshold_(map_threshold) {}
  ~PageBuffer() { release(); }
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        map_threshold_(other.map_threshold_),
        pages_(std::move(other.pages_)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      map_threshold_ = other.map_threshold_;
      pages_ = std::move(other.pages_);
    }
    return *this;
  }

  // The default size from which the bytes live in a mapping of their own:
  // glibc's largest threshold for mapping a block by itself.
  static constexpr std::size_t kMapThreshold = std::size_t{32} << 20;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes reserved (0 before the first byte).
  std::size_t capacity() const { return capacity_; }
  // True once the bytes live in a mapping of their own.
  bool mapped() const { return pages_.data() != nullptr; }
  std::size_t map_threshold() const { return map_threshold_; }
  // Maps the bytes from `bytes` on: a heap block at or past it moves into a
  // mapping of its own the next time it grows (a reader that releases the
  // buffer from its end as it copies wants every large one mapped).
  void set_map_threshold(std::size_t bytes) { map_threshold_ = bytes; }
  std::string_view view() const { return {data_, size_}; }
  const char* data() const { return data_; }

  // Makes room for `bytes` in all without moving what is written.
  void reserve(std::size_t bytes) {
    if (bytes > capacity_) grow_to(bytes);
  }
  void append(std::string_view s) {
    if (s.size() > capacity_ - size_) grow_to(size_ + s.size());
    if (!s.empty()) std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  // Keeps the first `size` bytes (at most size()); a mapping returns the pages
  // past them to the system at once (a heap block stays whole). 0 releases
  // the memory.
  void truncate(std::size_t size);
  // Empties the buffer; a heap block is kept for the next writes, mapped
  // pages go back to the system.
  void clear() {
    if (mapped()) {
      release();
    } else {
      size_ = 0;
    }
  }
  void release();

  std::string to_string() const { return std::string(view()); }

 private:
  // Grows the buffer to hold at least `bytes`: half again its size or more.
  void grow_to(std::size_t bytes);

  char* data_ = nullptr;  // the heap block, or the pages once mapped
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t map_threshold_ = kMapThreshold;
  PageBlock pages_;  // holds the bytes once they are mapped
};

}  // namespace zelvo
