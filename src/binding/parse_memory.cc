// template_parser._parse_memory: what parse_template and compile_template keep
// between calls (see parse_memory.h).
#include "binding/parse_memory.h"

#include <atomic>
#include <utility>

#include "binding/module_capsule.h"
#include "binding/ref.h"

namespace zelvo::binding {

class KeptMemory {
 public:
  // The bytes of dead trees kept for a later release (a 1 KB page's tree and
  // text take about 18 KB, so about 450 of them; a major collection of a loop
  // of such parses frees about a thousand). Twice the kept blocks' bound:
  // cachegrind, a loop of 1 KB parses under PyPy, 447 misses of an 8 MiB
  // last-level cache a parse with none kept, 375 with 4 MiB, 308 with 8 MiB
  // and 315 with 16 MiB, for 1.7, 3.3 and 5.8 MiB more growth over 30k parses.
  static constexpr std::size_t kDeadTreeBytes = 2 * parser::ParseMemory::kKeptTreeBytes;

  parser::ParseMemory parse;
#if ZELVO_ON_PYPY
  std::shared_ptr<DeferredRelease> dead_trees = std::make_shared<DeferredRelease>(kDeadTreeBytes);
#else
  std::shared_ptr<DeferredRelease> dead_trees;
#endif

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

const std::shared_ptr<DeferredRelease>& dead_trees(const KeptMemory* kept) {
  static const std::shared_ptr<DeferredRelease> kNone;
  return kept != nullptr ? kept->dead_trees : kNone;
}

// Two a parse: the dead trees of a batch go at twice the pace at which the
// parses make new ones, so the kept ones are gone within half as many parses
// as there were, and the parse's own tree takes the blocks of the second.
//
// Their blocks, taken back by the parses that follow, are left out of those
// trees' reports as the kept memory's are (see tree::native_footprint): the
// collector runs less often, for at most the dead trees' bound more memory
// waiting on it (over 30k parses of a 1 KB page under PyPy the growth of the
// peak went from 11.8 to 15.4 MiB, 6k of 10 KB from 2.2 to 5.5 MiB).
// Reporting the released trees' bytes instead paced it as before but cost
// more than it saved (cachegrind, a 1 KB parse: 421.9k against 412.7k
// instructions and misses weighed, 396.1k unreported).
void release_dead_trees(const KeptMemory* kept) {
  if (kept != nullptr && kept->dead_trees != nullptr) kept->dead_trees->release(2);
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
