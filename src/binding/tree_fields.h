// The building blocks of the syntax-tree classes: how each kind of field enters
// from Python (`from_py`) and leaves to Python (`to_py`), and the generic entry
// routines made from them (getters, constructors, repr, value equality).
//
// Every record type of the tree has one Python class, named by `Record<T>`.
// A field's kind follows from its C++ type:
//
//   std::string                 str
//   std::string_view            str (a token's text; see `Keep`)
//   std::uint64_t               int (0 .. 2**64-1, anything with __index__)
//   std::uint32_t               int (0 .. 2**32-1), a position of the tree
//   bool                        exactly True or False
//   ast::LineCol                tuple of two ints
//   char32_t                    str of one character
//   a record type               an instance of its class (see below)
//   std::vector<T>              any sequence but str, each item as T; a new list
//   ast::SharedList<T>          as std::vector<T>
//   ArenaList<T>                as std::vector<T>
//   std::optional<T>            None, or T
//   Box<T>                      as T
//   std::map<string, vector<>>  a dict (read from a snapshot of its items)
//
// Reading a field hands out a copy in the sense that matters to Python: a new
// object whose value equals the field's and can never change. Records never
// change once built, so the copy is a shared reference: an instance holds its
// record through a `Held<T>`, which keeps the whole tree that the record lives
// in alive, and a getter's objects point into the same tree instead of copying
// out of it. A record argument is copied out of the caller's object, which is
// not kept: the copy's tokens view texts of its own (see `Keep`).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "binding/class_spec.h"
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/template_parser.h"
#include "binding/core/young_trees.h"
#include "common/arena.h"
#include "common/utf8.h"
#include "template_ast/ast.h"
#include "template_ast/debug_text.h"
#include "template_ast/tokens.h"

namespace zelvo::binding::tree {

// ---- the class of each record type ---------------------------------------------------

// `Record<T>` names the class whose instances hold a T. `borrows` is false for the
// immutable classes, which are read without taking the shared borrow.
template <class T>
struct Record {
  static constexpr bool defined = false;
};

#define ZELVO_TREE_RECORD(Type, Spec, Borrows)                          \
  template <>                                                           \
  struct Record<Type> {                                                 \
    static constexpr bool defined = true;                               \
    static constexpr bool borrows = Borrows;                            \
    static const ClassSpec& spec() { return Spec; }                     \
    static const ClassSpec& class_of(const Type&) { return Spec; }      \
  }

ZELVO_TREE_RECORD(ast::Token, kTokenSpec, true);
ZELVO_TREE_RECORD(ast::Comment, kCommentSpec, true);
ZELVO_TREE_RECORD(ast::Expr, kExprSpec, true);
ZELVO_TREE_RECORD(ast::Text, kTextSpec, true);
ZELVO_TREE_RECORD(ast::ForeignSourcePart, kForeignSourcePartSpec, true);
ZELVO_TREE_RECORD(ast::HtmlAttrKind, kHtmlAttrKindSpec, true);
ZELVO_TREE_RECORD(ast::FillDataField, kFillDataFieldSpec, true);
ZELVO_TREE_RECORD(ast::FillDataPattern, kFillDataPatternSpec, true);
ZELVO_TREE_RECORD(ast::HtmlAttr, kHtmlAttrSpec, true);
ZELVO_TREE_RECORD(ast::HtmlStartTag, kHtmlStartTagSpec, true);
ZELVO_TREE_RECORD(ast::HtmlEndTag, kHtmlEndTagSpec, true);
ZELVO_TREE_RECORD(ast::StaticNamedSlot, kStaticNamedSlotSpec, true);
ZELVO_TREE_RECORD(ast::Template, kTemplateSpec, true);
ZELVO_TREE_RECORD(ast::TagRules, kTagRulesSpec, true);
ZELVO_TREE_RECORD(ast::ParseOptions, kParseOptionsSpec, true);
ZELVO_TREE_RECORD(ast::ForeignSpan, kForeignSpanSpec, false);
ZELVO_TREE_RECORD(ast::ParseDiagnostic, kParseDiagnosticSpec, false);

#undef ZELVO_TREE_RECORD

// The two tagged unions: an argument is checked against the base class, and a
// value handed out becomes an instance of the class of its variant.
template <>
struct Record<ast::Node> {
  static constexpr bool defined = true;
  static constexpr bool borrows = false;
  static const ClassSpec& spec() { return kNodeSpec; }
  static const ClassSpec& class_of(const ast::Node& n) {
    return n.index() == 0 ? kNodeWithBodySpec : kNodeSelfClosingSpec;
  }
};

template <>
struct Record<ast::TemplateElement> {
  static constexpr bool defined = true;
  static constexpr bool borrows = false;
  static const ClassSpec& spec() { return kTemplateElementSpec; }
  static const ClassSpec& class_of(const ast::TemplateElement& e) {
    static const ClassSpec* const kClasses[] = {&kTemplateElementNodeSpec, &kTemplateElementExprSpec,
                                                &kTemplateElementTextSpec,
                                                &kTemplateElementForeignSpec};
    return *kClasses[e.index()];
  }
};

template <class T>
concept TreeRecord = Record<T>::defined;

// What an instance of a tree class stores: its record, and a share of whatever
// owns it (the record itself when it was built for the instance, or the tree
// it was read from).
template <class T>
using Held = std::shared_ptr<const T>;

// Whatever keeps a record alive, whatever its type.
using Owner = std::shared_ptr<const void>;

// What a record built from Python arguments needs beside itself: the texts
// its tokens view, copied from the arguments' strings and from the records
// copied out of other objects. (Keeping those objects' trees alive instead
// would chain one object to the next, and a deep chain would be released
// recursively.)
struct Keep {
  Arena texts{256};

  bool empty() const { return texts.bytes_reserved() == 0; }
  std::size_t bytes() const { return texts.bytes_reserved(); }
  // Points every token of `record` at a copy of its text, and gives every
  // token that `lines` place the line and column they place it at (records
  // without tokens, such as the parse inputs, own their texts).
  template <class T>
  void copy_texts(T& record, const utf8::LineIndex* lines) {
    auto copy = [this, lines](ast::Token& t) {
      if (!t.has_own_line_col()) t.set_line_col(t.line_col(lines));
      t.content = texts.copy(t.content);
    };
    if constexpr (requires { ast::for_each_token(record, copy); }) ast::for_each_token(record, copy);
  }
};

// The deleter of a record that holds tokens placed by the lines of a text
// (the root of a parsed tree, see ast::Token): every object that shares the
// record finds the lines through it (`lines_of_owner`).
struct PlacedRecord {
  const utf8::LineIndex* lines;
  void (*destroy)(const void*);
  // For a parsed tree counted as young (see YoungTrees): taken off the count
  // as it dies.
  std::shared_ptr<YoungTrees> young = nullptr;
  YoungTrees::Ticket ticket{};
  void operator()(const void* p) const {
    destroy(p);
    if (young != nullptr) young->died(ticket);
  }
};

// `value` moved to the heap, its tokens placed by `lines`.
template <class X>
std::shared_ptr<const X> placed_shared(X&& value, const utf8::LineIndex* lines) {
  return std::shared_ptr<const X>(
      new X(std::move(value)),
      PlacedRecord{lines, [](const void* p) { delete static_cast<const X*>(p); }});
}

// `tree`, taken straight from its parse, moved to the heap as by
// placed_shared, with a release that lets go of its records without visiting
// them where the parse marked them as owning nothing outside the tree's arena
// (see ast::Template::leave_records_to_arena). The mark holds for as long as
// the tree is as its parse built it: from here on the objects that share the
// tree reach it only as const, so it stays so until it dies. A dead tree's
// records are cold by then (on PyPy it dies at a collection, hundreds of
// parses after it was made), and destroying them one by one read every one
// back from memory.
// `young`, when given, is where the tree was counted as `ticket`.
inline std::shared_ptr<const ast::Template> placed_parsed_tree(
    ast::Template&& tree, const utf8::LineIndex* lines, std::shared_ptr<YoungTrees> young = nullptr,
    YoungTrees::Ticket ticket = {}) {
  return std::shared_ptr<const ast::Template>(
      new ast::Template(std::move(tree)), PlacedRecord{lines,
                                                       [](const void* p) {
                                                         auto* t = static_cast<ast::Template*>(
                                                             const_cast<void*>(p));
                                                         t->leave_records_to_arena();
                                                         delete t;
                                                       },
                                                       std::move(young), ticket});
}

// The lines that place the tokens of the records `owner` keeps alive, or null.
inline const utf8::LineIndex* lines_of_owner(const Owner& owner) {
  const PlacedRecord* d = std::get_deleter<PlacedRecord>(owner);
  return d != nullptr ? d->lines : nullptr;
}

// `rec` as it reads apart from its tree: a copy whose tokens carry their line
// and column (for the texts and comparisons that show them).
template <class T>
T with_line_cols(const T& rec, const utf8::LineIndex* lines) {
  T copy = rec;
  ast::give_line_cols(copy, lines);
  return copy;
}

// A record together with what it keeps.
template <class T>
struct Kept {
  Keep keep;
  T value;
};

// The instance size and release routine of a class whose instances hold a T.
template <class T>
constexpr int record_instance_size() {
  return instance_size<Held<T>>();
}
template <class T>
void release_record(PyObject* self) {
  release_instance<Held<T>>(self);
}

// The held record of `self`, under the shared borrow (held by `guard`) for the
// classes that have one. An instance whose record was never constructed is a
// TypeError.
template <TreeRecord T>
PyResult<const Held<T>*> read_held(PyObject* self, BorrowGuard& guard) {
  if constexpr (Record<T>::borrows) {
    ZELVO_TRY(Held<T> * held, shared_record<Held<T>>(self, guard));
    return static_cast<const Held<T>*>(held);
  } else {
    (void)guard;
    const Held<T>* held = record_of<Held<T>>(self);
    if (held == nullptr) return fail(uninitialized_instance_error(self));
    return held;
  }
}

// The record of `self`, as `read_held` gives it.
template <TreeRecord T>
PyResult<const T*> read_record(PyObject* self, BorrowGuard& guard) {
  ZELVO_TRY(const Held<T>* held, read_held<T>(self, guard));
  return held->get();
}

// The record of `obj` if it is an instance of T's class; otherwise the cast
// error naming the class.
template <TreeRecord T>
PyResult<const T*> read_argument(PyObject* obj, BorrowGuard& guard) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(Record<T>::spec()));
  if (!PyObject_TypeCheck(obj, type)) return fail(cast_error(obj, Record<T>::spec().name));
  return read_record<T>(obj, guard);
}

// ---- new objects ----------------------------------------------------------------------

// The native memory below a record that PyPy's collector is told about. PyPy
// frees an unreachable native object only at its next collection, and it does
// not see what the object owns: a whole tree counts as one small object, so dead
// copies of trees would pile up between collections. Objects holding a nested
// template report what it holds (its lists, its arena, its text: see
// ast::held_bytes); the others are small and of bounded size.
// A small tree whose blocks came from the module's kept memory (see
// parser::ParseMemory) reports only the blocks it allocated anew (its arena's,
// and the one of its text and line index): the kept blocks are resident
// whether a tree or the kept memory holds them, so the process grows by the
// rest alone. Each major collection gives the dead
// trees' blocks back (up to the kept bound, 4 MiB) and the small trees after
// it take them without pacing the next one: a loop of 1 KB or 10 KB parses
// runs a third fewer major collections (whose marking of the interpreter's
// whole heap is most of PyPy's extra time on small pages), for at most the
// kept bound more memory waiting on them. A tree above kSmallTreeRecordBytes
// reports every block as before, so that loops over larger pages keep the
// memory they had.
inline constexpr std::size_t kSmallTreeRecordBytes = 256 * 1024;
// What a tree that holds `held` bytes (ast::held_bytes) with its records in
// `storage` (null: none) is reported as.
inline std::size_t reported_footprint(const ast::TreeStorage* storage, std::size_t held) {
  if (storage == nullptr || storage->records.bytes_reserved() > kSmallTreeRecordBytes) return held;
  return held - std::min(held, storage->records.bytes_reused() + storage->text_reused);
}
inline std::size_t native_footprint(const ast::Template& t) {
  return reported_footprint(t.text_owner().get(), ast::held_bytes(t));
}
inline std::size_t native_footprint(const ast::Node& n) {
  const auto* w = ast::get_if<ast::NodeWithBody>(&n);
  return w ? native_footprint(w->body) : 0;
}
inline std::size_t native_footprint(const ast::TemplateElement& e) {
  const ast::NodeWithBody* w = ast::node_with_body(e);
  return w ? native_footprint(w->body) : 0;
}
template <class T>
std::size_t native_footprint(const T&) {
  return 0;
}

// Tells PyPy's collector that new objects hold `bytes` of native memory, so
// that it collects sooner (nothing on CPython, which frees an object as soon
// as it dies).
void report_native_memory(std::size_t bytes);

// What PyPy's collector is told about one object that shares a record: the
// native part of the object itself, which the collector does not see (with the
// interpreter's own bookkeeping of it). The tree that the object keeps alive
// was reported when its owner was made.
inline constexpr std::size_t kSharedObjectOverhead = 64;

template <class T>
constexpr std::size_t shared_footprint() {
  return static_cast<std::size_t>(record_instance_size<T>()) + kSharedObjectOverhead;
}

// The objects that getters hand out, and the trees of small templates, are
// reported together: their sizes are added up per thread and told to the
// collector once the sum reaches this (a report costs a call into the
// interpreter, several times the cost of a small getter and about 1% of a
// 1 KB parse, while the collector needs only the scale). Every object is
// counted; at most this much is told late.
inline constexpr std::size_t kSharedReportBatch = 64 * 1024;

// Counts `bytes` of new objects towards the next report (made at once, with
// what is pending, when the sum reaches kSharedReportBatch).
void report_shared_objects(std::size_t bytes);

// The objects that getters hand out are told to the collector at this many
// times their size. PyPy starts a major collection once what was allocated
// and reported since the last one reaches 0.82 times what survived it, and
// frees an object that outlived a minor collection only at the end of one; a
// pass of reads hands out tens of thousands of such objects (a 64 KB page:
// 35,000, each about 100 bytes of native object and interpreter bookkeeping),
// which then make most of the garbage that waits. Counted four times over,
// that garbage stays at about a quarter, and the trees its objects pin die
// with it: a long loop of parses, reads and compiles of a 64 KB page grows
// about 8 MiB instead of 14 (CPython 4.5), for about 60% more collector time
// in the reads (more major collections, each marking the interpreter's heap:
// a fifth more time a pass). Parses and compiles report as before.
inline constexpr std::size_t kHandedOutPacing = 4;

inline void report_handed_out(std::size_t bytes) {
  report_shared_objects(bytes * kHandedOutPacing);
}

// What a new object that owns `value` (and `kept` bytes of texts beside it) is
// told to PyPy's collector as; with `footprint`, the caller has counted what
// lies below `value` (see native_footprint).
template <TreeRecord T>
std::size_t told_footprint(const T& value, std::optional<std::size_t> footprint,
                           std::size_t kept = 0) {
  return (footprint ? *footprint : native_footprint(value)) + record_instance_size<T>() + kept;
}

// A new instance of `type` holding `held`.
template <TreeRecord T>
PyResult<Ref> new_held_object(PyTypeObject* type, Held<T> held) {
  return new_instance_of_type<Held<T>>(type, std::move(held));
}

// Moves `value` into a new instance of `type`, which becomes the owner of a
// tree of its own.
// With `footprint`, the caller has counted the native memory below `value`
// (what native_footprint would walk the tree for).
template <TreeRecord T>
PyResult<Ref> new_record_object(PyTypeObject* type, T&& value, Keep&& keep = Keep(),
                                std::optional<std::size_t> footprint = std::nullopt) {
#if ZELVO_ON_PYPY
  const std::size_t bytes = told_footprint(value, footprint, keep.bytes());
#else
  (void)footprint;
#endif
  Held<T> held;
  const utf8::LineIndex* lines = nullptr;
  if constexpr (std::is_same_v<T, ast::Template>) lines = ast::lines_of(value);
  if (lines != nullptr && keep.empty()) {
    held = placed_shared(std::move(value), lines);
  } else if (keep.empty()) {
    held = std::make_shared<const T>(std::move(value));
  } else {
    auto kept = std::make_shared<Kept<T>>(Kept<T>{std::move(keep), std::move(value)});
    held = Held<T>(kept, &kept->value);
  }
  ZELVO_TRY(Ref obj, new_held_object<T>(type, std::move(held)));
#if ZELVO_ON_PYPY
  report_shared_objects(bytes);
#endif
  return obj;
}

// ---- Python -> field -------------------------------------------------------------------

// Each conversion keeps in `keep` what the value needs to stay valid.
PyResult<void> from_py(PyObject* obj, std::string& out, Keep& keep);
// The text copied into `keep`.
PyResult<void> from_py(PyObject* obj, std::string_view& out, Keep& keep);
PyResult<void> from_py(PyObject* obj, ast::TokenText& out, Keep& keep);
PyResult<void> from_py(PyObject* obj, std::uint64_t& out, Keep& keep);
PyResult<void> from_py(PyObject* obj, std::uint32_t& out, Keep& keep);
PyResult<void> from_py(PyObject* obj, bool& out, Keep& keep);
PyResult<void> from_py(PyObject* obj, ast::LineCol& out, Keep& keep);
// One character: ValueError "expected a string of length 1" for any other length.
PyResult<void> from_py(PyObject* obj, char32_t& out, Keep& keep);
// A dict (or subclass) of str to lists of str, read from a snapshot of its items.
PyResult<void> from_py(PyObject* obj, std::map<std::string, std::vector<std::string>>& out,
                       Keep& keep);
template <class T>
PyResult<void> from_py(PyObject* obj, std::optional<T>& out, Keep& keep);
template <class T>
PyResult<void> from_py(PyObject* obj, std::vector<T>& out, Keep& keep);
template <class T>
PyResult<void> from_py(PyObject* obj, Box<T>& out, Keep& keep);
template <class T>
PyResult<void> from_py(PyObject* obj, ast::SharedList<T>& out, Keep& keep);
template <class T>
PyResult<void> from_py(PyObject* obj, ArenaList<T>& out, Keep& keep);

// A copy of the record of `obj`, with its texts copied into `keep`.
template <TreeRecord T>
PyResult<void> from_py(PyObject* obj, T& out, Keep& keep) {
  BorrowGuard g;
  ZELVO_TRY(const T* rec, read_argument<T>(obj, g));
  ZELVO_TRY(const Held<T>* held, read_held<T>(obj, g));
  if constexpr (std::is_same_v<T, ast::Node>) {
    // A node is never assigned to (see ast::Node): `out`, a node on the
    // heap, is made anew from a copy (made first, so that a failed copy
    // leaves `out` as it was).
    ast::Node copy(*rec);
    std::destroy_at(&out);
    std::construct_at(&out, std::move(copy));
  } else {
    out = *rec;
  }
  keep.copy_texts(out, lines_of_owner(*held));
  return {};
}

template <class T>
PyResult<void> from_py(PyObject* obj, Box<T>& out, Keep& keep) {
  return from_py(obj, *out, keep);
}

template <class T>
PyResult<void> from_py(PyObject* obj, std::optional<T>& out, Keep& keep) {
  if (obj == Py_None) {
    out.reset();
    return {};
  }
  T value{};
  ZELVO_TRY_VOID(from_py(obj, value, keep));
  out.emplace(std::move(value));
  return {};
}

template <class T>
PyResult<void> from_py(PyObject* obj, std::vector<T>& out, Keep& keep) {
  ZELVO_TRY_VOID(check_list_argument(obj));
  std::vector<T> items;
  items.reserve(length_hint(obj));
  ZELVO_TRY_VOID(for_each_item(obj, [&](PyObject* item) -> PyResult<void> {
    items.emplace_back();
    return from_py(item, items.back(), keep);
  }));
  out = std::move(items);
  return {};
}

template <class T>
PyResult<void> from_py(PyObject* obj, ast::SharedList<T>& out, Keep& keep) {
  std::vector<T> items;
  ZELVO_TRY_VOID(from_py(obj, items, keep));
  out = ast::SharedList<T>(items);
  return {};
}

template <class T>
PyResult<void> from_py(PyObject* obj, ArenaList<T>& out, Keep& keep) {
  std::vector<T> items;
  ZELVO_TRY_VOID(from_py(obj, items, keep));
  out = ArenaList<T>(std::move(items));
  return {};
}

// ---- field -> Python --------------------------------------------------------------------

inline PyResult<Ref> to_py(const std::string& v) { return py_str(v); }
inline PyResult<Ref> to_py(std::string_view v) { return py_str(v); }
inline PyResult<Ref> to_py(const ast::TokenText& v) { return py_str(v.view()); }
inline PyResult<Ref> to_py(std::uint64_t v) { return py_u64(v); }
inline PyResult<Ref> to_py(std::uint32_t v) { return py_u64(v); }
inline PyResult<Ref> to_py(bool v) { return py_bool(v); }
PyResult<Ref> to_py(const ast::LineCol& v);
PyResult<Ref> to_py(char32_t v);
PyResult<Ref> to_py(const std::map<std::string, std::vector<std::string>>& v);
template <class T>
PyResult<Ref> to_py(const std::optional<T>& v);
template <class T>
PyResult<Ref> to_py(const std::vector<T>& v);
template <class T>
PyResult<Ref> to_py(const Box<T>& v);
template <class T>
PyResult<Ref> to_py(const ast::SharedList<T>& v);
template <class T>
PyResult<Ref> to_py(const ArenaList<T>& v);

// A record moved into a new object of its class, without a further copy.
template <TreeRecord T>
PyResult<Ref> to_py_moved(T&& v) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(Record<T>::class_of(v)));
  return new_record_object(type, std::move(v));
}

// A copy of a record in a new object of its class.
template <TreeRecord T>
PyResult<Ref> to_py(const T& v) {
  return to_py_moved(T(v));
}

template <class T>
PyResult<Ref> to_py(const Box<T>& v) {
  return to_py(*v);
}

template <class T>
PyResult<Ref> to_py(const std::optional<T>& v) {
  if (!v) return py_none();
  return to_py(*v);
}

template <class T>
PyResult<Ref> to_py(const std::vector<T>& v) {
  return py_list(v.size(), [&](std::size_t i) { return to_py(v[i]); });
}

template <class T>
PyResult<Ref> to_py(const ast::SharedList<T>& v) {
  return py_list(v.size(), [&](std::size_t i) { return to_py(v[i]); });
}

template <class T>
PyResult<Ref> to_py(const ArenaList<T>& v) {
  return py_list(v.size(), [&](std::size_t i) { return to_py(v[i]); });
}

// ---- field of a held record -> Python -------------------------------------------------------
//
// The same conversions for a field read out of a record that `owner` keeps
// alive: records are handed out as new objects sharing `owner`, without a copy;
// `bytes` collects what PyPy's collector is to be told about the new objects.

template <class T>
PyResult<Ref> to_py_in(const Owner&, const T& v, std::size_t&) {
  return to_py(v);
}
template <TreeRecord T>
PyResult<Ref> to_py_in(const Owner& owner, const T& v, std::size_t& bytes);
template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const std::optional<T>& v, std::size_t& bytes);
template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const Box<T>& v, std::size_t& bytes);
template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const std::vector<T>& v, std::size_t& bytes);
template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const ast::SharedList<T>& v, std::size_t& bytes);
template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const ArenaList<T>& v, std::size_t& bytes);

template <TreeRecord T>
PyResult<Ref> to_py_in(const Owner& owner, const T& v, std::size_t& bytes) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(Record<T>::class_of(v)));
  bytes += shared_footprint<T>();
  return new_held_object<T>(type, Held<T>(owner, &v));
}

template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const std::optional<T>& v, std::size_t& bytes) {
  if (!v) return py_none();
  return to_py_in(owner, *v, bytes);
}

template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const Box<T>& v, std::size_t& bytes) {
  return to_py_in(owner, *v, bytes);
}

template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const std::vector<T>& v, std::size_t& bytes) {
  return py_list(v.size(), [&](std::size_t i) { return to_py_in(owner, v[i], bytes); });
}

template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const ast::SharedList<T>& v, std::size_t& bytes) {
  return py_list(v.size(), [&](std::size_t i) { return to_py_in(owner, v[i], bytes); });
}

template <class T>
PyResult<Ref> to_py_in(const Owner& owner, const ArenaList<T>& v, std::size_t& bytes) {
  return py_list(v.size(), [&](std::size_t i) { return to_py_in(owner, v[i], bytes); });
}

// `field`, a part of the record held by `held`, handed to Python.
template <class T, class F>
PyResult<Ref> field_to_py(const Held<T>& held, const F& field) {
  std::size_t bytes = 0;
  PyResult<Ref> out = to_py_in(Owner(held), field, bytes);
  if (out.ok()) report_handed_out(bytes);
  return out;
}

// A record computed from a held one (a token kept inside another, see
// ast::InnerToken), handed to Python: a new object holding the value beside a
// share of the owner, which keeps the text the value views alive.
template <TreeRecord T>
PyResult<Ref> computed_to_py(const Owner& owner, T value, std::size_t& bytes) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(Record<T>::class_of(value)));
  // Placed by the lines of the owner's tree, if it has them.
  const utf8::LineIndex* lines = lines_of_owner(owner);
  std::pair<Owner, T> pair(owner, std::move(value));
  auto kept = lines != nullptr ? placed_shared(std::move(pair), lines)
                               : std::make_shared<const std::pair<Owner, T>>(std::move(pair));
  bytes += shared_footprint<T>() + sizeof(*kept);
  return new_held_object<T>(type, Held<T>(kept, &kept->second));
}
template <TreeRecord T>
PyResult<Ref> computed_to_py(const Owner& owner, std::optional<T> value, std::size_t& bytes) {
  if (!value) return py_none();
  return computed_to_py(owner, std::move(*value), bytes);
}

template <class T, class F>
PyResult<Ref> computed_field_to_py(const Held<T>& held, F value) {
  std::size_t bytes = 0;
  PyResult<Ref> out = computed_to_py(Owner(held), std::move(value), bytes);
  if (out.ok()) report_handed_out(bytes);
  return out;
}

// ---- entry routines -----------------------------------------------------------------------

template <class T>
struct IsSharedList : std::false_type {};
template <class T>
struct IsSharedList<ast::SharedList<T>> : std::true_type {};

template <class M>
struct MemberOf;
template <class C, class F>
struct MemberOf<F C::*> {
  using Class = C;
};

// A field read through `Get` and set through `Set` (see ast::InnerToken), as a
// parameter of `new_from_fields`.
template <auto Get, auto Set>
struct Accessor {};
template <auto Get, auto Set>
struct MemberOf<Accessor<Get, Set>> : MemberOf<decltype(Get)> {};
template <auto Get, auto Set>
struct MemberOf<const Accessor<Get, Set>> : MemberOf<decltype(Get)> {};
template <auto Get, auto Set>
struct MemberOf<const Accessor<Get, Set>&> : MemberOf<decltype(Get)> {};

// The alternative `Alt` held by `rec` (the record itself when Alt is Rec).
template <class Alt, class Rec>
PyResult<const Alt*> alternative(const Rec& rec) {
  if constexpr (std::is_same_v<Alt, Rec>) {
    return &rec;
  } else {
    const Alt* alt = nullptr;
    if constexpr (std::is_same_v<Rec, ast::TemplateElement>) {
      alt = ast::payload<Alt>(rec);
    } else {
      alt = ast::get_if<Alt>(&rec);
    }
    if (alt == nullptr) return fail(PyError::internal("syntax-tree object holds another variant"));
    return alt;
  }
}

// Getter of the field `Member` of the record (or of the variant alternative
// that declares it) held by an instance of a class of `Rec`.
template <class Rec, auto Member>
PyObject* get_field(PyObject* self, void*) {
  using Alt = typename MemberOf<decltype(Member)>::Class;
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(const Held<Rec>* held, read_held<Rec>(self, g));
    ZELVO_TRY(const Alt* alt, alternative<Alt>(**held));
    if constexpr (std::is_member_function_pointer_v<decltype(Member)>) {
      using Read = decltype((alt->*Member)());
      if constexpr (std::is_reference_v<Read> || IsSharedList<Read>::value) {
        // A field read through its accessor, or a list whose items the held
        // record keeps (see ast::NodeWithBody::used_variables).
        return field_to_py(*held, (alt->*Member)());
      } else {
        return computed_field_to_py(*held, (alt->*Member)());
      }
    } else {
      return field_to_py(*held, alt->*Member);
    }
  });
}

template <auto Member, class Rec = typename MemberOf<decltype(Member)>::Class>
constexpr PyGetSetDef getter(const char* name, const char* doc = nullptr) {
  return {name, &get_field<Rec, Member>, nullptr, doc, nullptr};
}

inline constexpr PyGetSetDef kGettersEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Converts bound argument `i` into `out`, with the argument prefix on a
// TypeError. An omitted argument leaves `out` at its default.
template <class T>
PyResult<void> convert_arg(const Args& a, const Signature& sig, std::size_t i, T& out,
                           Keep& keep) {
  if (!a.has(i)) return {};
  PyResult<void> r = from_py(a[i], out, keep);
  if (!r.ok()) return fail(argument_error(sig.params[i].name, std::move(r.error())));
  return {};
}

// Converts bound argument `i` into the field `Member` of `rec`.
template <auto Member, class Rec>
  requires std::is_member_pointer_v<decltype(Member)>
PyResult<void> convert_member(const Args& a, const Signature& sig, std::size_t i, Rec& rec,
                              Keep& keep) {
  return convert_arg(a, sig, i, rec.*Member, keep);
}
template <class A, class Rec>
struct ConvertAccessor;
template <auto Get, auto Set, class Rec>
struct ConvertAccessor<Accessor<Get, Set>, Rec> {
  static PyResult<void> run(const Args& a, const Signature& sig, std::size_t i, Rec& rec,
                            Keep& keep) {
    std::decay_t<decltype((rec.*Get)())> value{};
    ZELVO_TRY_VOID(convert_arg(a, sig, i, value, keep));
    (rec.*Set)(value);
    return {};
  }
};
template <auto Member, class Rec>
  requires(!std::is_member_pointer_v<decltype(Member)>)
PyResult<void> convert_member(const Args& a, const Signature& sig, std::size_t i, Rec& rec,
                              Keep& keep) {
  return ConvertAccessor<std::remove_cv_t<decltype(Member)>, Rec>::run(a, sig, i, rec, keep);
}

// Converts the arguments into the fields `Members`, in order; the first failure
// ends the conversion. A field set through an accessor comes after the fields it
// lies in.
template <auto... Members, class Rec>
PyResult<void> convert_fields(const Args& a, const Signature& sig, Rec& rec, Keep& keep) {
  PyResult<void> r;
  std::size_t i = 0;
  (void)((r = convert_member<Members>(a, sig, i++, rec, keep), r.ok()) && ...);
  return r;
}

// `__new__` of a class whose parameters are its fields in order: binds the
// arguments, converts them and moves the record (or the union value holding it,
// `Stored`) into the new instance.
template <class Stored, const Signature* Sig, auto... Members>
PyObject* new_from_fields(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using Rec = typename MemberOf<decltype((Members, ...))>::Class;
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(*Sig, args, kwargs));
    Rec rec{};
    Keep keep;
    ZELVO_TRY_VOID(convert_fields<Members...>(a, *Sig, rec, keep));
    if constexpr (std::is_same_v<Stored, Rec>) {
      return new_record_object(type, std::move(rec), std::move(keep));
    } else {
      return new_record_object(type, Stored{std::move(rec)}, std::move(keep));
    }
  });
}

template <TreeRecord Rec>
PyObject* repr_slot(PyObject* self) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(const Held<Rec>* held, read_held<Rec>(self, g));
    if (const utf8::LineIndex* lines = lines_of_owner(*held)) {
      return py_str(ast::repr(with_line_cols(**held, lines)));
    }
    return py_str(ast::repr(**held));
  });
}

// Value equality: `==` compares every field of two instances of the class (any
// other operand: NotImplemented), `!=` negates the interpreter's full `==`,
// orderings are NotImplemented.
template <TreeRecord Rec>
PyObject* richcompare_slot(PyObject* a, PyObject* b, int op) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    switch (op) {
      case Py_EQ:
        break;
      case Py_NE: {
        Ref eq = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
        if (!eq) return fail_fetch();
        int truth = PyObject_IsTrue(eq.get());
        if (truth < 0) return fail_fetch();
        return py_bool(truth == 0);
      }
      case Py_LT:
      case Py_LE:
      case Py_GT:
      case Py_GE:
        return Ref::borrow(Py_NotImplemented);
      default:
        return fail(PyError::internal("invalid compareop"));
    }
    ZELVO_TRY(PyTypeObject * type, require_type_object(Record<Rec>::spec()));
    if (!PyObject_TypeCheck(a, type) || !PyObject_TypeCheck(b, type))
      return Ref::borrow(Py_NotImplemented);
    BorrowGuard ga, gb;
    ZELVO_TRY(const Held<Rec>* x, read_held<Rec>(a, ga));
    ZELVO_TRY(const Held<Rec>* y, read_held<Rec>(b, gb));
    const utf8::LineIndex* x_lines = lines_of_owner(*x);
    const utf8::LineIndex* y_lines = lines_of_owner(*y);
    if (x_lines == nullptr && y_lines == nullptr) return py_bool(**x == **y);
    // Tokens placed by the lines of their trees compare with their lines and
    // columns too.
    if constexpr (requires(Rec r) { ast::give_line_cols(r, x_lines); }) {
      return py_bool(with_line_cols(**x, x_lines) == with_line_cols(**y, y_lines));
    } else {
      return py_bool(**x == **y);
    }
  });
}

// `__match_args__` and other tuples of names set as class attributes.
PyResult<Ref> names_tuple(std::initializer_list<const char*> names);

// The class attribute that is the type object of `spec`.
PyResult<Ref> class_object(const ClassSpec& spec);

// ---- one instantiation of each record's conversions ---------------------------------
//
// A record type's conversions are used by the classes of several files (a Token
// is a field of most records, a Template of several): each is instantiated
// once, in tree_fields.cc, and every other file only declares it.

#define ZELVO_TREE_RECORD_TYPES(X)                                                          \
  X(ast::Token) X(ast::Comment) X(ast::Expr) X(ast::Text) X(ast::ForeignSourcePart)        \
  X(ast::HtmlAttrKind) X(ast::FillDataField) X(ast::FillDataPattern) X(ast::HtmlAttr)      \
  X(ast::HtmlStartTag) X(ast::HtmlEndTag) X(ast::StaticNamedSlot) X(ast::Template)         \
  X(ast::TagRules) X(ast::ParseOptions) X(ast::ForeignSpan) X(ast::ParseDiagnostic)        \
  X(ast::Node) X(ast::TemplateElement)

// `extern` (a declaration) or nothing (the definition).
#define ZELVO_TREE_RECORD_INSTANCES(Extern, T)                                                 \
  Extern template PyResult<const Held<T>*> read_held<T>(PyObject*, BorrowGuard&);             \
  Extern template PyResult<const T*> read_record<T>(PyObject*, BorrowGuard&);                 \
  Extern template PyResult<const T*> read_argument<T>(PyObject*, BorrowGuard&);               \
  Extern template PyResult<Ref> new_record_object<T>(PyTypeObject*, T&&, Keep&&,              \
                                                     std::optional<std::size_t>);            \
  Extern template PyResult<Ref> to_py_moved<T>(T&&);                                          \
  Extern template PyResult<void> from_py<T>(PyObject*, T&, Keep&);                            \
  Extern template PyResult<void> from_py<T>(PyObject*, std::vector<T>&, Keep&);               \
  Extern template PyResult<void> from_py<T>(PyObject*, std::optional<T>&, Keep&);             \
  Extern template PyResult<Ref> to_py_in<T>(const Owner&, const T&, std::size_t&);            \
  Extern template PyResult<Ref> to_py_in<T>(const Owner&, const std::vector<T>&, std::size_t&); \
  Extern template PyResult<Ref> to_py_in<T>(const Owner&, const std::optional<T>&, std::size_t&);

#define ZELVO_TREE_EXTERN_INSTANCES(T) ZELVO_TREE_RECORD_INSTANCES(extern, T)
ZELVO_TREE_RECORD_TYPES(ZELVO_TREE_EXTERN_INSTANCES)
#undef ZELVO_TREE_EXTERN_INSTANCES

}  // namespace zelvo::binding::tree

namespace zelvo::binding::tree {

// The slots of a value class: constructor, repr and value equality.
template <TreeRecord Rec>
std::array<PyType_Slot, 3> value_slots(newfunc make) {
  return {{{Py_tp_new, reinterpret_cast<void*>(make)},
           {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<Rec>)},
           {Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot<Rec>)}}};
}

// A class of the tree whose instances hold a Rec.
template <class Rec>
constexpr ClassSpec tree_class(const char* name, const char* doc,
                               std::span<const PyType_Slot> slots, PyGetSetDef* getset,
                               TypeCell* cell) {
  return ClassSpec{.name = name,
                   .doc = doc,
                   .basicsize = record_instance_size<Rec>(),
                   .slots = slots,
                   .getset = getset,
                   .release = release_record<Rec>,
                   .cell = cell};
}

}  // namespace zelvo::binding::tree
