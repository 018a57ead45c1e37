// The memory that template_parser's parse_template and compile_template keep
// from one call to the next, one per module, in a capsule held by the
// submodule at `_parse_memory` (private, not in `__all__`):
//
// - the blocks that trees take their records from and give back when they
//   die (parser::ParseMemory: thread-safe, and every tree holds what it took
//   from alive);
// - on PyPy, the count of the trees not yet told to the collector
//   (YoungTrees);
// - the compile's source buffer, a heap block of at most kKeptSourceBytes,
//   taken by one call at a time (a call that finds it taken, or a module
//   whose attribute is gone, writes into a buffer of its own).
//
// Without them the heap hands a dropped tree's and source's memory back to
// the system, and the next call faults it in again page by page. Deleting or
// replacing the attribute only loses the reuse.
#pragma once

#include <cstddef>
#include <memory>

#include "binding/convert.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "binding/core/hand_over.h"
#include "binding/core/young_trees.h"
#include "common/page_buffer.h"
#include "template_parser/parser.h"

namespace zelvo::binding {

class KeptMemory;

// Sets the submodule's `_parse_memory` to a new kept memory.
PyResult<void> add_parse_memory(PyObject* module);

// The module's kept memory; none (and no error) when its attribute is gone or
// is not the module's capsule.
KeptMemory* kept_memory_of(PyObject* module);

// The tree blocks of `kept` (null for none).
const parser::ParseMemory* parse_memory(const KeptMemory* kept);

// Where the trees parsed with `kept` are counted until they outlive the
// nursery (null without kept memory, and on CPython, which frees a tree as
// soon as it dies).
std::shared_ptr<YoungTrees> young_trees(const KeptMemory* kept);

#if ZELVO_ON_PYPY
// What the outside route leaves for its caller (see HandOver): the tree, or
// the failure to raise; and for a tree that views its text, where the caller
// puts the owner of that text (until then, nothing holds it).
struct OutsideParse {
  struct TextOwner {
    std::shared_ptr<const void> owner;
  };
  parser::ParseResult<ast::Template> outcome;
  std::shared_ptr<TextOwner> text_owner;
  std::size_t viewed_bytes = 0;  // of the text the tree views
};
using HandedParses = HandOver<OutsideParse>;

// Where the parses of `kept` outside the C API wait for their caller.
HandedParses& handed_parses(KeptMemory& kept);

// The kept memory in the submodule's `_parse_memory` capsule `capsule`, and
// that capsule itself (borrowed); null when the attribute is gone or is not
// the capsule.
KeptMemory* kept_memory_in(PyObject* capsule);
PyObject* kept_memory_capsule(PyObject* module);
#endif

// What a tree that a parse with `kept` has just built is reported to PyPy's
// collector as (see tree::native_footprint), counted without a walk over
// every tree (parser::ParseMemory::held_bytes); without kept memory (null),
// from the walk.
// With `all_blocks`, the blocks it took back from the kept memory count too.
std::size_t parsed_tree_footprint(const KeptMemory* kept, const ast::Template& tree,
                                  bool all_blocks = false);

// The kept source buffer of `module` for one compile, or an empty one of the
// call's own; what is written into it goes back to the module when it is a
// heap block within the bound. The lease holds the capsule, since the str
// that the compile makes may run a collection, and so Python code that
// deletes the module's attribute.
class SourceBufferLease {
 public:
  // A source larger than this is copied into its str a step at a time
  // (py_str_from_pages), which releases it behind the copy only where it is
  // mapped: sources are mapped from this size on, and only smaller ones kept.
  // A larger source is then held about once (twice on PyPy, whose str is a
  // copy) at the price of faulting its pages in afresh on every compile
  // (about 3 microseconds a page on a virtual machine: some 5% of a 1 MB compile).
  static constexpr std::size_t kKeptSourceBytes = kStrInStepsFrom;

  explicit SourceBufferLease(PyObject* module);
  ~SourceBufferLease();
  SourceBufferLease(const SourceBufferLease&) = delete;
  SourceBufferLease& operator=(const SourceBufferLease&) = delete;

  // The buffer to write into (moved out) and to keep afterwards (put back).
  // A source too large to be kept goes into a mapping of its own (the
  // buffer maps its bytes from kKeptSourceBytes on), which py_str_from_pages
  // releases as it fills the str: a kept one is reused without page faults,
  // a larger one is not held twice.
  PageBuffer take();
  void put_back(PageBuffer buffer);

 private:
  Ref capsule_;
  KeptMemory* kept_ = nullptr;  // null when the call writes into a buffer of its own
};

}  // namespace zelvo::binding
