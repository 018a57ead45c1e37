// template_parser._parse_memory: what parse_template and compile_template keep
// between calls (see parse_memory.h).
#include "binding/parse_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "binding/module_capsule.h"
#include "binding/ref.h"
#include "binding/tree_fields.h"

namespace zelvo::binding {

// What the trees built with one kept memory hold beside their records and
// text, per byte of records, from the last tree walked (see
// parsed_tree_footprint). Counters only: parses on several threads may
// interleave their notes, which at worst walks a tree more.
class FootprintRate {
 public:
  static constexpr std::uint64_t kWalkEvery = 16;

  std::size_t footprint(const ast::Template& tree) const {
    const ast::TreeStorage* s = tree.text_owner().get();
    if (s == nullptr) return tree::native_footprint(tree);
    const std::size_t in_use = s->records.bytes_in_use();
    const std::size_t plain = s->records.bytes_reserved() + s->text_bytes;
    const std::uint64_t walked = walked_in_use_.load(std::memory_order_relaxed);
    const std::uint64_t per_kib = rest_per_kib_.load(std::memory_order_relaxed);
    const bool alike = walked != 0 && in_use <= 2 * walked && 2 * in_use >= walked;
    if (alike && calls_.fetch_add(1, std::memory_order_relaxed) % kWalkEvery != 0) {
      return tree::reported_footprint(s, plain + static_cast<std::size_t>(in_use * per_kib / 1024));
    }
    const std::size_t held = ast::held_bytes(tree);
    const std::size_t rest = held - std::min(held, plain);
    if (!alike) calls_.store(1, std::memory_order_relaxed);
    rest_per_kib_.store(static_cast<std::uint64_t>(rest) * 1024 / std::max<std::size_t>(in_use, 1),
                        std::memory_order_relaxed);
    walked_in_use_.store(std::max<std::size_t>(in_use, 1), std::memory_order_relaxed);
    return tree::reported_footprint(s, held);
  }

 private:
  mutable std::atomic<std::uint64_t> calls_{0};
  mutable std::atomic<std::uint64_t> rest_per_kib_{0};
  mutable std::atomic<std::uint64_t> walked_in_use_{0};  // 0: none walked yet
};

class KeptMemory {
 public:
  parser::ParseMemory parse;
  FootprintRate footprint;

  // The source buffer, when no other call holds it.
  bool take_buffer() { return !buffer_busy_.exchange(true, std::memory_order_acquire); }
  void give_back_buffer() { buffer_busy_.store(false, std::memory_order_release); }
  PageBuffer buffer;

 private:
  std::atomic<bool> buffer_busy_{false};
};

namespace {

constexpr const char kMemoryAttribute[] = "_parse_memory";
constexpr const char kMemoryCapsule[] = "_native.template_parser._parse_memory";

void delete_kept_memory(PyObject* capsule) {
  delete static_cast<KeptMemory*>(PyCapsule_GetPointer(capsule, kMemoryCapsule));
}

}  // namespace

PyResult<void> add_parse_memory(PyObject* module) {
  auto* kept = new KeptMemory;
  Ref capsule = Ref::steal(PyCapsule_New(kept, kMemoryCapsule, delete_kept_memory));
  if (!capsule) {
    delete kept;
    return fail_fetch();
  }
  if (PyObject_SetAttrString(module, kMemoryAttribute, capsule.get()) < 0) return fail_fetch();
  return {};
}

namespace {

// The module's capsule (borrowed), or null.
// The attribute's name is made once and kept for the life of the process
// (an interned str, as the interpreter keeps its own names).
PyObject* capsule_of(PyObject* module) {
  static PyObject* const key = [] {
    PyObject* name = PyUnicode_InternFromString(kMemoryAttribute);
    if (name == nullptr) PyErr_Clear();
    return name;
  }();
  return key != nullptr ? module_capsule(module, key, kMemoryCapsule)
                        : module_capsule(module, kMemoryAttribute, kMemoryCapsule);
}

KeptMemory* memory_in(PyObject* capsule) {
  return capsule != nullptr ? static_cast<KeptMemory*>(PyCapsule_GetPointer(capsule, kMemoryCapsule))
                            : nullptr;
}

}  // namespace

KeptMemory* kept_memory_of(PyObject* module) { return memory_in(capsule_of(module)); }

const parser::ParseMemory* parse_memory(const KeptMemory* kept) {
  return kept != nullptr ? &kept->parse : nullptr;
}

std::size_t parsed_tree_footprint(const KeptMemory* kept, const ast::Template& tree) {
  return kept != nullptr ? kept->footprint.footprint(tree) : tree::native_footprint(tree);
}

SourceBufferLease::SourceBufferLease(PyObject* module) {
  PyObject* capsule = capsule_of(module);
  KeptMemory* kept = memory_in(capsule);
  if (kept == nullptr || !kept->take_buffer()) return;
  capsule_ = Ref::borrow(capsule);
  kept_ = kept;
}

SourceBufferLease::~SourceBufferLease() {
  if (kept_ != nullptr) kept_->give_back_buffer();
}

PageBuffer SourceBufferLease::take() {
  PageBuffer buffer = kept_ != nullptr ? std::move(kept_->buffer) : PageBuffer();
  buffer.set_map_threshold(kKeptSourceBytes);
  return buffer;
}

void SourceBufferLease::put_back(PageBuffer buffer) {
  if (kept_ == nullptr || buffer.mapped() || buffer.capacity() > kKeptSourceBytes) return;
  buffer.clear();
  kept_->buffer = std::move(buffer);
}

}  // namespace zelvo::binding
