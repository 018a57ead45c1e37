// template_parser._parse_memory: what parse_template and compile_template keep
// between calls (see parse_memory.h).
#include "binding/parse_memory.h"

#include <atomic>
#include <utility>

#include "binding/module_capsule.h"
#include "binding/ref.h"
#include "binding/tree_fields.h"

namespace zelvo::binding {

// Ties reusable parse state to a Python module: one heap object, owned by a capsule that is stored
// as a module attribute and looked up again when a call needs it. A failed lookup gives null,
// which the functions taking a pointer accept, so the caller goes on without reuse. The source
// buffer is lent to one holder at a time: a lease claims an atomic flag, moves the buffer out, may
// move it back, and clears the flag when it ends.
class KeptMemory {
 public:
  parser::ParseMemory parse;
#if ZELVO_ON_PYPY
  // Shared with the trees, which may outlive the module.
  std::shared_ptr<YoungTrees> young = std::make_shared<YoungTrees>();
  HandedParses handed;
#endif

  // The source buffer, when no other call holds it.
  bool take_buffer() { return !buffer_busy_.exchange(true, std::memory_order_acquire); }
  // The release store pairs with the acquire exchange in take_buffer, so the next holder sees the
  // buffer as this one left it.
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
  // Without a capsule no destructor will run, so the object is freed here; from then on the
  // capsule owns it, and a failed attribute set below frees it through the Ref.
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
    // A failure leaves the static null for good, and each later lookup goes by the C string
    // instead.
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

std::shared_ptr<YoungTrees> young_trees(const KeptMemory* kept) {
#if ZELVO_ON_PYPY
  if (kept != nullptr) return kept->young;
#else
  (void)kept;
#endif
  return nullptr;
}

#if ZELVO_ON_PYPY
HandedParses& handed_parses(KeptMemory& kept) { return kept.handed; }
KeptMemory* kept_memory_in(PyObject* capsule) { return memory_in(capsule); }
PyObject* kept_memory_capsule(PyObject* module) { return capsule_of(module); }
#endif

std::size_t parsed_tree_footprint(const KeptMemory* kept, const ast::Template& tree, bool all_blocks) {
  if (kept == nullptr) return tree::native_footprint(tree);
  const std::size_t held = kept->parse.held_bytes(tree);
  return all_blocks ? held : tree::reported_footprint(tree.text_owner().get(), held);
}

SourceBufferLease::SourceBufferLease(PyObject* module) {
  PyObject* capsule = capsule_of(module);
  KeptMemory* kept = memory_in(capsule);
  // When the flag is already taken, kept_ stays null, so the destructor cannot clear another
  // holder's flag.
  if (kept == nullptr || !kept->take_buffer()) return;
  capsule_ = Ref::borrow(capsule);
  kept_ = kept;
}

SourceBufferLease::~SourceBufferLease() {
  // Members are destroyed after this body, so capsule_ still keeps the memory alive during the
  // store.
  if (kept_ != nullptr) kept_->give_back_buffer();
}

PageBuffer SourceBufferLease::take() {
  PageBuffer buffer = kept_ != nullptr ? std::move(kept_->buffer) : PageBuffer();
  buffer.set_map_threshold(kKeptSourceBytes);
  return buffer;
}

void SourceBufferLease::put_back(PageBuffer buffer) {
  // A block of exactly kKeptSourceBytes is still kept; a refused one is freed with the parameter.
  if (kept_ == nullptr || buffer.mapped() || buffer.capacity() > kKeptSourceBytes) return;
  buffer.clear();
  kept_->buffer = std::move(buffer);
}

}  // namespace zelvo::binding
