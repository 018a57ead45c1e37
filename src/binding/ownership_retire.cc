// `Journal.retire_output`: retires one render output with everything it owns.
//
// The journal and four record tables (captures, links, logical fills, slot
// regions) are read into integer records, every relationship ID interned as a
// dense number; the closure of src/ownership decides what retires and which
// fills are rebound; the outcome is written back. Only values that convert
// exactly are accepted (exact `int`s within 64 bits, exact `str`s with a UTF-8
// form); anything else raises UnsupportedRetirement before anything changes.
//
// Nothing is written until everything that can fail has run: the Python
// comparisons and additions of the journal retirement are worked out first
// and the result is built, then the journal and the tables are written in one
// go, so a failing call leaves them all as they were.
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "binding/ownership.h"
#include "common/flat_index_map.h"
#include "ownership/retirement.h"

namespace zelvo::binding {

namespace {

using ownership::RelId;
using Kind = BorrowGuard::Kind;

PyError unsupported(const char* message) {
  return PyError::fixed(ExcType::UnsupportedRetirement, message);
}

// ---- exact values --------------------------------------------------------------------------

PyResult<std::uint64_t> exact_u64(PyObject* obj) {
  if (!PyLong_CheckExact(obj))
    return fail(unsupported("relationship IDs and orders require exact int values"));
#if !ZELVO_ON_PYPY
  // Values of one or two digits, the IDs and orders of every real journal,
  // are read from the digits in place.
  const Py_ssize_t size = Py_SIZE(obj);
  const auto* digits = reinterpret_cast<const PyLongObject*>(obj)->ob_digit;
  if (size == 0) return std::uint64_t{0};
  if (size == 1) return static_cast<std::uint64_t>(digits[0]);
  if (size == 2)
    return static_cast<std::uint64_t>(digits[0]) |
           (static_cast<std::uint64_t>(digits[1]) << PyLong_SHIFT);
#endif
  const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return fail(unsupported("relationship IDs and orders must fit u64"));
  }
  return static_cast<std::uint64_t>(v);
}

PyResult<std::optional<std::uint64_t>> optional_u64(PyObject* obj) {
  if (obj == Py_None) return std::optional<std::uint64_t>();
  ZELVO_TRY(std::uint64_t v, exact_u64(obj));
  return std::optional<std::uint64_t>(v);
}

// Relationship IDs as numbers. The journal numbers every relationship text
// its retirements meet, once, and keeps the numbering across calls (with
// copies of the texts), so that a converted row keeps the numbers of its
// relationships and a later call reads them without looking anything up. The
// number of a text stands for the first `str` object met with it in this
// call, which is the object written back and returned: the call stamps each
// number it meets with the call's count and records the object met first.
//
// Objects of rows are not held: the journal and the tables are borrowed
// exclusively for the whole call, so nothing can release them (the cycle
// collector's clear is refused too). Objects from the inputs, which Python
// code run by the call may change, are held when they are the first met.
class Interner {
 public:
  explicit Interner(RetirementScratch& sc)
      : sc_(sc), numbers_(*sc.relationships), numbering_(sc.relationships) {}

  // The numbering that kept numbers of rows refer to.
  const std::shared_ptr<const void>& numbering() const { return numbering_; }

  // A number kept by a converted row, met with the row's object.
  RelId meet(PyObject* obj, RelId id) {
    ++sc_.met;
    if (sc_.met_in_call[id] != sc_.call) {
      sc_.met_in_call[id] = sc_.call;
      sc_.first_object[id] = obj;
    }
    return id;
  }

  // Checks that an object is a relationship ID (an exact `str` with a UTF-8
  // form) and returns its text.
  static PyResult<std::string_view> check(PyObject* obj) {
    if (!PyUnicode_CheckExact(obj)) return fail(unsupported("relationship IDs require exact str values"));
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return fail(unsupported("relationship ID is not representable as UTF-8"));
    }
    return std::string_view(utf8, static_cast<std::size_t>(n));
  }

  // A row's relationship ID.
  PyResult<RelId> intern(PyObject* obj) {
    ZELVO_TRY(const std::string_view text, check(obj));
    return meet(obj, number(text));
  }
  // A relationship ID from outside the rows.
  PyResult<RelId> intern_held(PyObject* obj) {
    ZELVO_TRY(const std::string_view text, check(obj));
    const RelId id = number(text);
    if (sc_.met_in_call[id] != sc_.call) sc_.held.push_back(Ref::borrow(obj));
    return meet(obj, id);
  }

  std::size_t size() const { return numbers_.size(); }
  // The first object of a number met in this call.
  Ref object(RelId id) const { return Ref::borrow(sc_.first_object[id]); }

 private:
  RelId number(std::string_view text) {
    auto [id, fresh] = numbers_.insert(text, OwnedTextIndexMap::hash(text));
    if (fresh) {
      sc_.met_in_call.push_back(0);
      sc_.first_object.push_back(nullptr);
    }
    return id;
  }

  RetirementScratch& sc_;
  OwnedTextIndexMap& numbers_;
  std::shared_ptr<const void> numbering_;
};

// Starts a call on the journal's numbering: a numbering grown far beyond what
// the last call met (texts of values overwritten since) is replaced, which
// makes every row convert from its objects once.
void begin_numbering(RetirementScratch& sc) {
  if (!sc.relationships || sc.relationships->size() > 2 * sc.last_met + 4096) {
    sc.relationships = std::make_shared<OwnedTextIndexMap>();
    sc.met_in_call.clear();
    sc.first_object.clear();
  }
  if (++sc.call == 0) {
    std::fill(sc.met_in_call.begin(), sc.met_in_call.end(), 0);
    sc.call = 1;
  }
  sc.met = 0;
}

// Releases the references a call left in the scratch, on every way out.
struct ScratchCall {
  RetirementScratch& scratch;
  ~ScratchCall() { scratch.release_references(); }
};

// Calls `each(member)` for the members of a set (or set subclass) in the set's
// own iteration order. A subclass is read through `set.__iter__`, so what is
// read is what the set holds.
template <class Each>
PyResult<void> for_each_member(PyObject* set, Each&& each) {
  Ref it = PySet_CheckExact(set)
               ? Ref::steal(PyObject_GetIter(set))
               : Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PySet_Type),
                                                "__iter__", "O", set));
  if (!it) return fail_fetch();
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) ZELVO_TRY_VOID(each(item.get()));
  if (PyErr_Occurred()) return fail_fetch();
  return {};
}

PyResult<PyObject*> set_input(PyObject* obj) {
  if (!PySet_Check(obj)) return fail(cast_error(obj, "set"));
  return obj;
}

// A new Python set of the `str` objects of `ids`.
PyResult<Ref> str_set(const Interner& in, std::span<const RelId> ids) {
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set) return fail_fetch();
  for (RelId id : ids)
    if (PySet_Add(set.get(), in.object(id).get()) < 0) return fail_fetch();
  return set;
}

// The words and flags that rows keep in their RowCache, per kind of row.
// Relationship IDs and marker texts are kept as keyed hashes of their texts.
namespace journal_words {
enum : std::size_t { kInvocationId, kOrder, kRelationship, kRender, kRegion, kCount };
enum : std::uint8_t { kHasRender = 2, kHasRegion = 4, kNoSelectors = 8 };
}  // namespace journal_words
namespace capture_words {
enum : std::size_t { kOrder, kRelationship, kParent, kMarker, kCount };
enum : std::uint8_t { kHasParent = 2, kMarkerText = 4 };
}  // namespace capture_words
namespace link_words {
enum : std::size_t { kOrder, kInvocationId, kParent, kChild, kCount };
}  // namespace link_words
namespace fill_words {
enum : std::size_t { kFillId, kOrder, kOwner, kOutlet, kCount };
enum : std::uint8_t { kHasOwner = 2, kHasOutlet = 4 };
}  // namespace fill_words
namespace region_words {
enum : std::size_t { kRegionId, kOrder, kFillId, kOutlet, kParentRegion, kState, kCount };
enum : std::uint8_t { kHasOutlet = 2, kHasParentRegion = 4, kStateText = 8 };
}  // namespace region_words

// A marker or state object as far as equality with another needs it: an exact
// `str` with a UTF-8 form is known by the keyed hash of its text.
struct TextKey {
  bool text = false;
  std::uint64_t hash = 0;
};

TextKey text_key(PyObject* obj) {
  if (!PyUnicode_CheckExact(obj)) return {};
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return {};
  }
  return {true, TextIndexMap::hash(std::string_view(utf8, static_cast<std::size_t>(n)))};
}

// Python equality of a row's value with `other`, as `objects_equal` decides
// it. Two exact strs run nothing of the caller's, so a difference of their
// hashes settles it without reading either; anything else is compared by
// Python, the row's value on the left.
PyResult<bool> row_value_equal(PyObject* value, bool value_text, std::uint64_t value_hash,
                               PyObject* other, const TextKey& other_key) {
  if (value_text && other_key.text) {
    if (value == other) return true;
    if (value_hash != other_key.hash) return false;
  }
  // The row's value is held here: the comparison may run Python code.
  const Ref held = Ref::borrow(value);
  return objects_equal(held.get(), other);
}

// Reads relationship IDs of rows. Neighbouring rows often name one
// relationship in the same column (the children of one owner are captured one
// after the other), so each column remembers its last object and number.
struct RelReader {
  Interner& in;

  enum Column { kFirst, kSecond, kSelector, kColumns };

  explicit RelReader(Interner& interner) : in(interner) {}

  // A relationship ID of a converted row, with its kept number.
  [[gnu::always_inline]] RelId known(PyObject* obj, RelId id, Column column) {
    Recent& recent = recent_[column];
    if (obj != recent.object) recent = {obj, in.meet(obj, id)};
    return recent.id;
  }
  // A relationship ID read from its object; its number is also kept in `word`.
  PyResult<RelId> read(PyObject* obj, std::uint64_t& word, Column column) {
    Recent& recent = recent_[column];
    if (obj != recent.object) {
      ZELVO_TRY(RelId id, in.intern(obj));
      recent = {obj, id};
    }
    word = recent.id;
    return recent.id;
  }

 private:
  struct Recent {
    PyObject* object = nullptr;
    RelId id = 0;
  };
  std::array<Recent, kColumns> recent_{};
};

constexpr std::array<std::uint64_t, 4> kTableWidths = {8, 5, 13, 11};
enum Table { kCaptures, kLinks, kFills, kRegions };

// ---- converting rows ---------------------------------------------------------------------
//
// Each kind of row is converted from its kept words when it has them, and
// otherwise from its objects, in the order in which the values are checked;
// a row read from its objects keeps its words once all its values converted.
// Only reading from objects can fail on a value, so the first offending value
// still decides the error.

PyResult<void> convert_journal(JournalValue& journal, Interner& in, RelReader& rd,
                               ownership::OwnershipRecords& rec) {
  using namespace journal_words;
  RowCache& cache = journal.converted;
  const std::size_t rows = journal.rows.size();
  cache.fit(rows, kCount, in.numbering());
  rec.selector_ids.clear();
  rec.invocations.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::array<Ref, kInvocationWidth>& f = journal.rows[r].invocation;
    ownership::InvocationRecord& v = rec.invocations[r];
    std::uint64_t* w = cache.row(r);
    std::uint8_t flags = cache.flags[r];
    if (flags & RowCache::kConverted) {
      v.invocation_id = w[kInvocationId];
      v.order = w[kOrder];
      v.relationship_id = rd.known(f[2].get(), w[kRelationship], RelReader::kFirst);
      v.render_id.reset();
      if (flags & kHasRender) v.render_id = rd.known(f[9].get(), w[kRender], RelReader::kSecond);
      v.region_id.reset();
      if (flags & kHasRegion) v.region_id = w[kRegion];
    } else {
      flags = 0;
      ZELVO_TRY(v.invocation_id, exact_u64(f[0].get()));
      ZELVO_TRY(v.order, exact_u64(f[1].get()));
      ZELVO_TRY(v.relationship_id, rd.read(f[2].get(), w[kRelationship], RelReader::kFirst));
      v.render_id.reset();
      if (f[9].get() != Py_None) {
        ZELVO_TRY(v.render_id, rd.read(f[9].get(), w[kRender], RelReader::kSecond));
        flags |= kHasRender;
      }
      ZELVO_TRY(v.region_id, optional_u64(f[10].get()));
      if (v.region_id) {
        flags |= kHasRegion;
        w[kRegion] = *v.region_id;
      }
      w[kInvocationId] = v.invocation_id;
      w[kOrder] = v.order;
    }
    v.selector_begin = rec.selector_ids.size();
    if (!(flags & kNoSelectors)) {
      PyObject* selectors = f[12].get();
      if (!PyTuple_Check(selectors)) return fail(cast_error(selectors, "tuple"));
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(selectors); ++i) {
        std::uint64_t hash;
        ZELVO_TRY(RelId id, rd.read(PyTuple_GET_ITEM(selectors, i), hash, RelReader::kSelector));
        rec.selector_ids.push_back(id);
      }
      // A tuple cannot change, so an empty one stays empty until the field is written.
      if (PyTuple_GET_SIZE(selectors) == 0) flags |= kNoSelectors;
    }
    v.selector_end = rec.selector_ids.size();
    cache.flags[r] = flags | RowCache::kConverted;
  }
  return {};
}

PyResult<void> convert_captures(RecordTableValue& t, PyObject* active, Interner& in,
                                RelReader& rd, std::vector<ownership::CaptureRecord>& out) {
  using namespace capture_words;
  RowCache& cache = t.converted;
  cache.fit(t.rows, kCount, in.numbering());
  out.resize(t.rows);
  const TextKey active_key = text_key(active);
  for (std::size_t r = 0; r < t.rows; ++r) {
    ownership::CaptureRecord& c = out[r];
    std::uint64_t* w = cache.row(r);
    std::uint8_t flags = cache.flags[r];
    if (flags & RowCache::kConverted) {
      c.order = w[kOrder];
      c.relationship_id = rd.known(t.field_ptr(r, 1), w[kRelationship], RelReader::kFirst);
      c.parent_id.reset();
      if (flags & kHasParent) c.parent_id = rd.known(t.field_ptr(r, 5), w[kParent], RelReader::kSecond);
    } else {
      flags = 0;
      ZELVO_TRY(c.order, exact_u64(t.field_ptr(r, 0)));
      ZELVO_TRY(c.relationship_id, rd.read(t.field_ptr(r, 1), w[kRelationship], RelReader::kFirst));
      c.parent_id.reset();
      if (t.field_ptr(r, 5) != Py_None) {
        ZELVO_TRY(c.parent_id, rd.read(t.field_ptr(r, 5), w[kParent], RelReader::kSecond));
        flags |= kHasParent;
      }
      const TextKey marker = text_key(t.field_ptr(r, 7));
      if (marker.text) flags |= kMarkerText;
      w[kMarker] = marker.hash;
      w[kOrder] = c.order;
    }
    ZELVO_TRY(c.active, row_value_equal(t.field_ptr(r, 7), flags & kMarkerText, w[kMarker], active,
                                        active_key));
    cache.flags[r] = flags | RowCache::kConverted;
  }
  return {};
}

PyResult<void> convert_links(RecordTableValue& t, Interner& in, RelReader& rd,
                             std::vector<ownership::LinkRecord>& out) {
  using namespace link_words;
  RowCache& cache = t.converted;
  cache.fit(t.rows, kCount, in.numbering());
  out.resize(t.rows);
  for (std::size_t r = 0; r < t.rows; ++r) {
    ownership::LinkRecord& l = out[r];
    std::uint64_t* w = cache.row(r);
    if (cache.flags[r] & RowCache::kConverted) {
      l.order = w[kOrder];
      l.invocation_id = w[kInvocationId];
      l.parent_id = rd.known(t.field_ptr(r, 2), w[kParent], RelReader::kFirst);
      l.child_id = rd.known(t.field_ptr(r, 3), w[kChild], RelReader::kSecond);
      continue;
    }
    ZELVO_TRY(l.order, exact_u64(t.field_ptr(r, 0)));
    ZELVO_TRY(l.invocation_id, exact_u64(t.field_ptr(r, 1)));
    ZELVO_TRY(l.parent_id, rd.read(t.field_ptr(r, 2), w[kParent], RelReader::kFirst));
    ZELVO_TRY(l.child_id, rd.read(t.field_ptr(r, 3), w[kChild], RelReader::kSecond));
    w[kOrder] = l.order;
    w[kInvocationId] = l.invocation_id;
    cache.flags[r] = RowCache::kConverted;
  }
  return {};
}

PyResult<void> convert_fills(RecordTableValue& t, Interner& in, RelReader& rd,
                             std::vector<ownership::FillRecord>& out) {
  using namespace fill_words;
  RowCache& cache = t.converted;
  cache.fit(t.rows, kCount, in.numbering());
  out.resize(t.rows);
  for (std::size_t r = 0; r < t.rows; ++r) {
    ownership::FillRecord& f = out[r];
    std::uint64_t* w = cache.row(r);
    const std::uint8_t kept = cache.flags[r];
    if (kept & RowCache::kConverted) {
      // The slot name was an exact str when the row was converted.
      f.fill_id = w[kFillId];
      f.order = w[kOrder];
      f.owner_id.reset();
      if (kept & kHasOwner) f.owner_id = rd.known(t.field_ptr(r, 5), w[kOwner], RelReader::kFirst);
      f.outlet_id.reset();
      if (kept & kHasOutlet) f.outlet_id = rd.known(t.field_ptr(r, 9), w[kOutlet], RelReader::kSecond);
      continue;
    }
    if (!PyUnicode_CheckExact(t.field_ptr(r, 3)))
      return fail(unsupported("slot names require exact str values"));
    std::uint8_t flags = RowCache::kConverted;
    ZELVO_TRY(f.fill_id, exact_u64(t.field_ptr(r, 0)));
    ZELVO_TRY(f.order, exact_u64(t.field_ptr(r, 1)));
    f.owner_id.reset();
    if (t.field_ptr(r, 5) != Py_None) {
      ZELVO_TRY(f.owner_id, rd.read(t.field_ptr(r, 5), w[kOwner], RelReader::kFirst));
      flags |= kHasOwner;
    }
    f.outlet_id.reset();
    if (t.field_ptr(r, 9) != Py_None) {
      ZELVO_TRY(f.outlet_id, rd.read(t.field_ptr(r, 9), w[kOutlet], RelReader::kSecond));
      flags |= kHasOutlet;
    }
    w[kFillId] = f.fill_id;
    w[kOrder] = f.order;
    cache.flags[r] = flags;
  }
  return {};
}

PyResult<void> convert_regions(RecordTableValue& t, PyObject* captured, Interner& in,
                               RelReader& rd, std::vector<ownership::RegionRecord>& out) {
  using namespace region_words;
  RowCache& cache = t.converted;
  cache.fit(t.rows, kCount, in.numbering());
  out.resize(t.rows);
  const TextKey captured_key = text_key(captured);
  for (std::size_t r = 0; r < t.rows; ++r) {
    ownership::RegionRecord& g = out[r];
    std::uint64_t* w = cache.row(r);
    std::uint8_t flags = cache.flags[r];
    if (flags & RowCache::kConverted) {
      g.region_id = w[kRegionId];
      g.order = w[kOrder];
      g.fill_id = w[kFillId];
      g.outlet_id.reset();
      if (flags & kHasOutlet) g.outlet_id = rd.known(t.field_ptr(r, 3), w[kOutlet], RelReader::kFirst);
      g.parent_region_id.reset();
      if (flags & kHasParentRegion) g.parent_region_id = w[kParentRegion];
    } else {
      flags = 0;
      ZELVO_TRY(g.region_id, exact_u64(t.field_ptr(r, 0)));
      ZELVO_TRY(g.order, exact_u64(t.field_ptr(r, 1)));
      ZELVO_TRY(g.fill_id, exact_u64(t.field_ptr(r, 2)));
      g.outlet_id.reset();
      if (t.field_ptr(r, 3) != Py_None) {
        ZELVO_TRY(g.outlet_id, rd.read(t.field_ptr(r, 3), w[kOutlet], RelReader::kFirst));
        flags |= kHasOutlet;
      }
      ZELVO_TRY(g.parent_region_id, optional_u64(t.field_ptr(r, 7)));
      if (g.parent_region_id) {
        flags |= kHasParentRegion;
        w[kParentRegion] = *g.parent_region_id;
      }
      const TextKey state = text_key(t.field_ptr(r, 10));
      if (state.text) flags |= kStateText;
      w[kState] = state.hash;
      w[kRegionId] = g.region_id;
      w[kOrder] = g.order;
      w[kFillId] = g.fill_id;
    }
    ZELVO_TRY(g.captured, row_value_equal(t.field_ptr(r, 10), flags & kStateText, w[kState],
                                          captured, captured_key));
    cache.flags[r] = flags | RowCache::kConverted;
  }
  return {};
}

// Sets the kept word of a field of a converted row that was just written,
// with the flag bit that says the word holds a value.
void keep_word(RowCache& cache, std::size_t r, std::size_t word, std::uint64_t value,
               std::uint8_t bit, bool has) {
  const std::uint8_t kept = cache.flags[r];
  if (!(kept & RowCache::kConverted)) return;
  cache.row(r)[word] = value;
  cache.flags[r] = static_cast<std::uint8_t>(has ? (kept | bit) : (kept & ~bit));
}

// The journal rows of retired invocations (in retirement order) in the
// iteration order of a new Python set to which an int of each invocation ID
// is added in that order.
//
// On CPython the ints added are the rows' own ID objects: every converted
// row's invocation ID is an exact int of that value, which hashes and compares
// as a new int would, so the set and its order are the same, and no int is
// made or freed per row; the set's entries are then read in place.
//
// On PyPy, where every crossing costs, the IDs cross into the interpreter in
// one batch: the set is made from a memoryview over their values, which adds
// new ints in the same order, and its order comes back as an `array('Q')`
// made from it.
PyResult<void> set_order_of_rows(const JournalValue& journal,
                                 const ownership::OwnershipRecords& rec,
                                 const ownership::OwnershipIndex& index,
                                 std::span<const std::uint64_t> retired, RetirementScratch& sc,
                                 std::vector<std::uint64_t>& rows) {
  rows.clear();
  if (retired.empty()) return {};
  std::vector<std::uint64_t>& order = sc.ordered_ids;
#if !ZELVO_ON_PYPY
  (void)rec;
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set) return fail_fetch();
  for (std::uint64_t i : retired)
    if (PySet_Add(set.get(), journal.rows[i].invocation[0].get()) < 0) return fail_fetch();
  order.clear();
  order.reserve(retired.size());
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  Py_hash_t hash = 0;
  while (_PySet_NextEntry(set.get(), &pos, &key, &hash)) {
    ZELVO_TRY(std::uint64_t id, exact_u64(key));
    order.push_back(id);
  }
  if (order.size() != retired.size())
    return fail(PyError::internal("the set of retired invocation IDs changed size"));
#else
  (void)journal;
  std::vector<std::uint64_t>& ids = sc.retired_ids;
  ids.clear();
  for (std::uint64_t i : retired) ids.push_back(rec.invocations[i].invocation_id);
  const auto bytes = static_cast<Py_ssize_t>(ids.size() * sizeof(std::uint64_t));
  Ref view = Ref::steal(PyMemoryView_FromMemory(reinterpret_cast<char*>(ids.data()), bytes, PyBUF_READ));
  if (!view) return fail_fetch();
  Ref values = Ref::steal(PyObject_CallMethod(view.get(), "cast", "s", "Q"));
  if (!values) return fail_fetch();
  Ref set = Ref::steal(PySet_New(values.get()));
  if (!set) return fail_fetch();
  ZELVO_TRY(PyObject * array, array_type());
  Ref ordered = Ref::steal(PyObject_CallFunction(array, "sO", "Q", set.get()));
  if (!ordered) return fail_fetch();
  Py_buffer buffer;
  if (PyObject_GetBuffer(ordered.get(), &buffer, PyBUF_SIMPLE) < 0) return fail_fetch();
  order.resize(ids.size());
  const bool whole = buffer.len == bytes;
  if (whole) std::memcpy(order.data(), buffer.buf, static_cast<std::size_t>(bytes));
  PyBuffer_Release(&buffer);
  if (!whole) return fail(PyError::internal("the set of retired invocation IDs changed size"));
#endif
  rows.reserve(order.size());
  for (std::uint64_t id : order) {
    auto row = index.invocation_by_id.find(id);
    if (!row) return fail(PyError::internal("retired invocation ID names no journal row"));
    rows.push_back(*row);
  }
  return {};
}

}  // namespace

PyResult<Ref> retire_output(JournalValue& journal, PyObject* tables, PyObject* inputs,
                            PyObject* order, PyObject* states) {
  // Arguments and tables.
  for (auto [obj, name] : {std::pair{tables, "tables"}, {inputs, "inputs"}, {states, "states"}})
    if (!PyTuple_Check(obj)) return fail(argument_error(name, cast_error(obj, "tuple")));
  if (PyTuple_GET_SIZE(tables) != 4 || PyTuple_GET_SIZE(inputs) != 5 || PyTuple_GET_SIZE(states) != 5)
    return fail(PyError::fixed(ExcType::ValueError,
                               "retirement needs four tables, five inputs and five states"));
  std::array<BorrowGuard, 4> guards;
  std::array<RecordTableValue*, 4> t{};
  for (std::size_t k = 0; k < 4; ++k) {
    ZELVO_TRY(t[k], borrow_instance<RecordTableValue>(PyTuple_GET_ITEM(tables, k),
                                                      kRecordTableSpec, Kind::Exclusive, guards[k]));
    if (t[k]->width != kTableWidths[k])
      return fail(PyError::fixed(ExcType::ValueError, "unexpected ownership table width"));
  }
  ZELVO_TRY_VOID(exact_u64(order));
  PyObject* const retired = PyTuple_GET_ITEM(states, 1);
  PyObject* const queue_retired = PyTuple_GET_ITEM(states, 2);
  PyObject* const queue_failed = PyTuple_GET_ITEM(states, 3);

  if (!journal.retirement_scratch) journal.retirement_scratch = std::make_unique<RetirementScratch>();
  RetirementScratch& sc = *journal.retirement_scratch;
  ScratchCall call{sc};
  sc.release_references();

  // Inputs.
  begin_numbering(sc);
  Interner in(sc);
  ZELVO_TRY(RelId retiring, in.intern_held(PyTuple_GET_ITEM(inputs, 0)));
  ZELVO_TRY(const std::uint64_t limit, exact_u64(PyTuple_GET_ITEM(inputs, 1)));
  ZELVO_TRY(PyObject * candidates, set_input(PyTuple_GET_ITEM(inputs, 2)));
  ZELVO_TRY_VOID(for_each_member(candidates, [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY_VOID(in.intern_held(m));
    return {};
  }));
  std::vector<RelId>& live_members = sc.live_members;
  live_members.clear();
  ZELVO_TRY(PyObject * live_set, set_input(PyTuple_GET_ITEM(inputs, 3)));
  ZELVO_TRY_VOID(for_each_member(live_set, [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY(RelId id, in.intern_held(m));
    live_members.push_back(id);
    return {};
  }));
  std::vector<std::uint64_t>& live_regions = sc.live_regions;
  live_regions.clear();
  ZELVO_TRY(PyObject * live_region_set, set_input(PyTuple_GET_ITEM(inputs, 4)));
  ZELVO_TRY_VOID(for_each_member(live_region_set, [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY(std::uint64_t id, exact_u64(m));
    live_regions.push_back(id);
    return {};
  }));

  // Rows, in the order journal, captures, links, fills, regions.
  ownership::OwnershipRecords& rec = sc.records;
  RelReader rd(in);
  ZELVO_TRY_VOID(convert_journal(journal, in, rd, rec));
  ZELVO_TRY_VOID(convert_captures(*t[kCaptures], journal.active.get(), in, rd, rec.captures));
  ZELVO_TRY_VOID(convert_links(*t[kLinks], in, rd, rec.links));
  ZELVO_TRY_VOID(convert_fills(*t[kFills], in, rd, rec.fills));
  ZELVO_TRY_VOID(convert_regions(*t[kRegions], PyTuple_GET_ITEM(states, 0), in, rd, rec.regions));
  sc.last_met = sc.met;

  ownership::RelSet& live = sc.live;
  live.reset(in.size());
  for (RelId id : live_members) live.insert(id);

  // The closure.
  ownership::RetirementWorkspace& ws = sc.workspace;
  const ownership::OwnershipIndex* index = &ws.index;
  if (Status built = ownership::build_ownership_index(rec, in.size(), ws.index); !built.ok())
    return fail(PyError::from(std::move(built).error()));
  const ownership::PreparedRetirement& prepared = ws.prepared;
  ownership::prepare_retirement(ws.index, retiring, limit, live, live_regions, ws.prepared, ws.stack);

  // Extra roots: the candidates outside both the live closure and the output's
  // ancestry, found with the candidate set's own `copy` and `difference`.
  ZELVO_TRY(Ref copy, call_method_no_args(candidates, "copy"));
  ZELVO_TRY(Ref live_strs, str_set(in, prepared.live_closure.members));
  ZELVO_TRY(Ref outside_live, call_difference(copy.get(), std::move(live_strs)));
  ZELVO_TRY(Ref ancestry_strs, str_set(in, prepared.output_ancestry.members));
  ZELVO_TRY(Ref roots_set, call_difference(outside_live.get(), std::move(ancestry_strs)));
  ZELVO_TRY_VOID(set_input(roots_set.get()));
  std::vector<RelId>& extra_roots = sc.extra_roots;
  extra_roots.clear();
  ZELVO_TRY_VOID(for_each_member(roots_set.get(), [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY(RelId id, in.intern_held(m));
    extra_roots.push_back(id);
    return {};
  }));

  ownership::close_retirement(ws.index, retiring, limit, live, prepared, extra_roots, ws.outcome,
                              ws.closure);
  const ownership::RetirementOutcome& out = ws.outcome;

  // Journal rows retire in the iteration order of a set of their invocation IDs.
  std::vector<std::uint64_t>& journal_rows = sc.journal_rows;
  ZELVO_TRY_VOID(set_order_of_rows(journal, rec, *index, out.invocations, sc, journal_rows));

  ZELVO_TRY(JournalRetirementPlan plan,
            plan_journal_retirement(journal, journal_rows, order, queue_retired, queue_failed,
                                    /*distinct_rows=*/true));

  // The result, built before anything is written.
  ZELVO_TRY(Ref rebound, py_list(out.fill_rebinds.size(), [&](std::size_t i) {
              const ownership::FillRebind& fr = out.fill_rebinds[i];
              return py_tuple({in.object(fr.target), t[kFills]->field(fr.fill_row, 3),
                               t[kFills]->field(fr.fill_row, 0)});
            }));
  ZELVO_TRY(Ref result,
            py_tuple({plan.final_order, rebound, py_bool(!out.region_rebinds.empty())}));

  // Writes. Replaced values are released once all writes are done.
  std::vector<Ref>& released = sc.released;
  commit_journal_retirement(journal, std::move(plan), retired, queue_retired, released);
  // Every row was converted above; a write of a field that retirement reads
  // updates the row's kept word, so the next call reads no object of it.
  auto write = [&](RecordTableValue& table, std::size_t r, std::size_t field, Ref value) {
    const std::uint8_t kept = table.converted.flags[r];
    released.push_back(table.set_field(r, field, std::move(value)));
    table.converted.flags[r] = kept;
  };
  RecordTableValue& cap_w = *t[kCaptures];
  RecordTableValue& link_w = *t[kLinks];
  RecordTableValue& fill_w = *t[kFills];
  RecordTableValue& region_w = *t[kRegions];
  const TextKey retired_key = text_key(retired);
  for (std::uint64_t r : out.capture_rows) {
    write(cap_w, r, 7, Ref::borrow(retired));
    keep_word(cap_w.converted, r, capture_words::kMarker, retired_key.hash,
              capture_words::kMarkerText, retired_key.text);
  }
  for (std::uint64_t r : out.link_rows) write(link_w, r, 4, Ref::borrow(retired));
  for (const ownership::FillRebind& fr : out.fill_rebinds) {
    Ref captured = fr.capture_row ? cap_w.field(*fr.capture_row, 2) : Ref::borrow(Py_None);
    write(fill_w, fr.fill_row, 9, in.object(fr.target));
    keep_word(fill_w.converted, fr.fill_row, fill_words::kOutlet, fr.target,
              fill_words::kHasOutlet, true);
    write(fill_w, fr.fill_row, 10, std::move(captured));
    write(fill_w, fr.fill_row, 12, journal.active);
  }
  for (const ownership::RegionRebind& rr : out.region_rebinds) {
    if (region_w.field_ptr(rr.region_row, 7) == Py_None)
      write(region_w, rr.region_row, 8, in.object(rr.target));
    write(region_w, rr.region_row, 3, in.object(rr.target));
    keep_word(region_w.converted, rr.region_row, region_words::kOutlet, rr.target,
              region_words::kHasOutlet, true);
  }
  for (std::uint64_t r : out.fill_rows) write(fill_w, r, 12, Ref::borrow(retired));
  PyObject* const region_retired = PyTuple_GET_ITEM(states, 4);
  const TextKey region_retired_key = text_key(region_retired);
  for (std::uint64_t r : out.region_rows) {
    write(region_w, r, 10, Ref::borrow(region_retired));
    keep_word(region_w.converted, r, region_words::kState, region_retired_key.hash,
              region_words::kStateText, region_retired_key.text);
  }
  return result;
}

}  // namespace zelvo::binding
