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

// Relationship IDs as dense numbers, in the order in which their texts are
// first met. The number of a text belongs to the first `str` object met with
// it, which is the object written back and returned.
//
// Rows name the same objects again and again, so objects are found by address
// before their type or text is read. While the rows are converted, every new
// object is only checked (exact `str` with a UTF-8 form), its text hashed
// while the object is at hand, and numbered in meeting order; `number_texts`
// then numbers the texts of all met objects in one pass over the hashes that
// requests the table slots it will probe ahead, which a table of a million
// relationships needs to be fast, and `renumber` maps the record
// fields from object numbers to relationship numbers where objects shared a
// text. After that, new objects get their relationship number at once.
class Interner {
 public:
  explicit Interner(RetirementScratch& sc) : sc_(sc) {}

  void prefetch(PyObject* obj) const { sc_.by_object.prefetch(address(obj)); }

  // The number of an object met before, found by its address alone.
  bool known(PyObject* obj, RelId& out) const {
    auto m = sc_.by_object.find(address(obj));
    if (!m) return false;
    out = numbered_ ? sc_.met_number[*m] : *m;
    return true;
  }

  PyResult<RelId> intern(PyObject* obj) {
    if (auto known = sc_.by_object.find(address(obj)))
      return numbered_ ? sc_.met_number[*known] : *known;
    return intern_new(obj);
  }
  // The same for an object that `known` has just not found.
  PyResult<RelId> intern_new(PyObject* obj) {
    if (!PyUnicode_CheckExact(obj)) return fail(unsupported("relationship IDs require exact str values"));
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return fail(unsupported("relationship ID is not representable as UTF-8"));
    }
    // The text is hashed now, while the object is in the cache: the
    // numbering then reads only the hashes.
    const std::uint64_t m = sc_.met.size();
    sc_.met.push_back(Ref::borrow(obj));
    sc_.met_texts.emplace_back(utf8, static_cast<std::size_t>(n));
    sc_.text_hashes.push_back(TextIndexMap::hash(sc_.met_texts[m]));
    sc_.by_object.insert(address(obj), m);
    if (!numbered_) return m;
    sc_.met_number.push_back(number_text(m, sc_.text_hashes[m]));
    return sc_.met_number[m];
  }
  PyResult<std::optional<RelId>> intern_optional(PyObject* obj) {
    if (obj == Py_None) return std::optional<RelId>();
    ZELVO_TRY(RelId id, intern(obj));
    return std::optional<RelId>(id);
  }

  // Numbers the texts of the objects met so far; true when every object had
  // a text of its own (object numbers are then relationship numbers).
  bool number_texts() {
    const std::size_t count = sc_.met.size();
    constexpr std::size_t kAhead = 8;
    const std::vector<std::uint64_t>& hashes = sc_.text_hashes;
    sc_.texts.reserve(count);
    sc_.met_number.resize(count);
    for (std::size_t m = 0; m < std::min(count, kAhead); ++m) sc_.texts.prefetch(hashes[m]);
    bool distinct = true;
    for (std::size_t m = 0; m < count; ++m) {
      if (m + kAhead < count) sc_.texts.prefetch(hashes[m + kAhead]);
      sc_.met_number[m] = number_text(m, hashes[m]);
      distinct = distinct && sc_.met_number[m] == m;
    }
    numbered_ = true;
    return distinct;
  }
  // A relationship number for an object number from before `number_texts`.
  RelId renumber(RelId met) const { return sc_.met_number[met]; }
  std::optional<RelId> renumber(std::optional<RelId> met) const {
    return met ? std::optional<RelId>(sc_.met_number[*met]) : std::nullopt;
  }

  std::size_t size() const { return sc_.texts.size(); }
  const Ref& object(RelId id) const { return sc_.met[sc_.first_met[id]]; }

 private:
  static std::uint64_t address(PyObject* obj) { return reinterpret_cast<std::uintptr_t>(obj); }

  RelId number_text(std::uint64_t m, std::uint64_t hash) {
    auto [id, fresh] = sc_.texts.insert(sc_.met_texts[m], hash);
    if (fresh) sc_.first_met.push_back(m);
    return id;
  }

  RetirementScratch& sc_;
  bool numbered_ = false;
};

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

// Reads the values of rows into records. Each read returns false on a value
// that does not convert and keeps its error; the common values (small exact
// ints, relationship objects met before) are read inline.
//
// Neighbouring rows often name one relationship in the same column (the
// children of one owner are captured one after the other), so each column
// remembers its last object and number and looks a repeat up in no table. The
// objects are held by the interner for the whole call, so a remembered address
// cannot come to name another object.
struct RowReader {
  Interner& in;
  std::optional<PyError> error;

  // The columns that remember their last relationship.
  enum Column { kFirst, kSecond, kSelector, kColumns };

  explicit RowReader(Interner& interner) : in(interner) {}

  [[gnu::always_inline]] bool u64(PyObject* obj, std::uint64_t& out) {
#if !ZELVO_ON_PYPY
    if (PyLong_CheckExact(obj)) {
      const Py_ssize_t size = Py_SIZE(obj);
      const auto* digits = reinterpret_cast<const PyLongObject*>(obj)->ob_digit;
      if (size == 0 || size == 1) {
        out = size == 0 ? 0 : digits[0];
        return true;
      }
    }
#endif
    return other_u64(obj, out);
  }
  [[gnu::always_inline]] bool optional_u64(PyObject* obj, std::optional<std::uint64_t>& out) {
    if (obj == Py_None) {
      out.reset();
      return true;
    }
    std::uint64_t v;
    if (!u64(obj, v)) return false;
    out = v;
    return true;
  }
  [[gnu::always_inline]] bool rel(PyObject* obj, RelId& out, Column column) {
    Recent& recent = recent_[column];
    if (obj == recent.object) {
      out = recent.id;
      return true;
    }
    if (!in.known(obj, out)) [[unlikely]]
      if (!new_rel(obj, out)) return false;
    recent = {obj, out};
    return true;
  }
  [[gnu::always_inline]] bool optional_rel(PyObject* obj, std::optional<RelId>& out, Column column) {
    if (obj == Py_None) {
      out.reset();
      return true;
    }
    RelId v;
    if (!rel(obj, v, column)) return false;
    out = v;
    return true;
  }
  PyError take_error() { return std::move(*error); }

 private:
  [[gnu::noinline]] bool new_rel(PyObject* obj, RelId& out) { return keep(in.intern_new(obj), out); }
  [[gnu::noinline]] bool other_u64(PyObject* obj, std::uint64_t& out) {
    return keep(exact_u64(obj), out);
  }

  struct Recent {
    PyObject* object = nullptr;
    RelId id = 0;
  };
  std::array<Recent, kColumns> recent_{};

  template <class T>
  bool keep(PyResult<T>&& r, T& out) {
    if (!r.ok()) {
      error = std::move(r).error();
      return false;
    }
    out = r.value();
    return true;
  }
};

// How many rows ahead of the one being converted memory is requested, from
// how many rows in all (smaller tables stay in the caches).
constexpr std::size_t kAhead = 8;
constexpr std::size_t kAheadFromRows = 1 << 15;

// Starts loading an object's header and first bytes (its type, and an int's
// digits) for a coming read.
inline void prefetch_value(PyObject* obj) { __builtin_prefetch(obj); }

constexpr std::array<std::uint64_t, 4> kTableWidths = {8, 5, 13, 11};
enum Table { kCaptures, kLinks, kFills, kRegions };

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
  Interner in(sc);
  ZELVO_TRY(RelId retiring, in.intern(PyTuple_GET_ITEM(inputs, 0)));
  ZELVO_TRY(const std::uint64_t limit, exact_u64(PyTuple_GET_ITEM(inputs, 1)));
  ZELVO_TRY(PyObject * candidates, set_input(PyTuple_GET_ITEM(inputs, 2)));
  ZELVO_TRY_VOID(for_each_member(candidates, [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY_VOID(in.intern(m));
    return {};
  }));
  std::vector<RelId>& live_members = sc.live_members;  // made a set once texts are numbered
  live_members.clear();
  ZELVO_TRY(PyObject * live_set, set_input(PyTuple_GET_ITEM(inputs, 3)));
  ZELVO_TRY_VOID(for_each_member(live_set, [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY(RelId id, in.intern(m));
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

  // Rows, in the order journal, captures, links, fills, regions. The reader
  // stops at the first value that does not convert and keeps its error; the
  // conditions chained with && keep the order in which values are checked.
  RowReader rd{in};
  ownership::OwnershipRecords& rec = sc.records;
  const bool ahead = journal.rows.size() + t[kCaptures]->rows + t[kLinks]->rows + t[kFills]->rows +
                         t[kRegions]->rows >=
                     kAheadFromRows;
  rec.selector_ids.clear();
  rec.invocations.resize(journal.rows.size());
  // Tables of a million rows are far larger than the caches: the rows a few
  // steps ahead have their values and interner slots requested from memory
  // while this row is converted.
  for (std::size_t r = 0; r < journal.rows.size(); ++r) {
    if (ahead && r + kAhead < journal.rows.size()) {
      const JournalRow& next = journal.rows[r + kAhead];
      prefetch_value(next.invocation[0].get());
      prefetch_value(next.invocation[1].get());
      in.prefetch(next.invocation[2].get());
      in.prefetch(next.invocation[9].get());
      prefetch_value(next.invocation[12].get());
    }
    const std::array<Ref, kInvocationWidth>& f = journal.rows[r].invocation;
    ownership::InvocationRecord& v = rec.invocations[r];
    if (!(rd.u64(f[0].get(), v.invocation_id) && rd.u64(f[1].get(), v.order) &&
          rd.rel(f[2].get(), v.relationship_id, RowReader::kFirst) && rd.optional_rel(f[9].get(), v.render_id, RowReader::kSecond) &&
          rd.optional_u64(f[10].get(), v.region_id)))
      return fail(rd.take_error());
    PyObject* selectors = f[12].get();
    if (!PyTuple_Check(selectors)) return fail(cast_error(selectors, "tuple"));
    v.selector_begin = rec.selector_ids.size();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(selectors); ++i) {
      RelId id;
      if (!rd.rel(PyTuple_GET_ITEM(selectors, i), id, RowReader::kSelector)) return fail(rd.take_error());
      rec.selector_ids.push_back(id);
    }
    v.selector_end = rec.selector_ids.size();
  }
  const RecordTableValue& captures = *t[kCaptures];
  rec.captures.resize(captures.rows);
  for (std::size_t r = 0; r < captures.rows; ++r) {
    if (ahead && r + kAhead < captures.rows) {
      prefetch_value(captures.field_ptr(r + kAhead, 0));
      in.prefetch(captures.field_ptr(r + kAhead, 1));
      in.prefetch(captures.field_ptr(r + kAhead, 5));
    }
    ownership::CaptureRecord& c = rec.captures[r];
    if (!(rd.u64(captures.field_ptr(r, 0), c.order) &&
          rd.rel(captures.field_ptr(r, 1), c.relationship_id, RowReader::kFirst) &&
          rd.optional_rel(captures.field_ptr(r, 5), c.parent_id, RowReader::kSecond)))
      return fail(rd.take_error());
    // The row's value is held here: the comparison may run Python code.
    const Ref marker = captures.field(r, 7);
    ZELVO_TRY(c.active, objects_equal(marker.get(), journal.active.get()));
  }
  const RecordTableValue& links = *t[kLinks];
  rec.links.resize(links.rows);
  for (std::size_t r = 0; r < links.rows; ++r) {
    if (ahead && r + kAhead < links.rows) {
      prefetch_value(links.field_ptr(r + kAhead, 0));
      prefetch_value(links.field_ptr(r + kAhead, 1));
      in.prefetch(links.field_ptr(r + kAhead, 2));
      in.prefetch(links.field_ptr(r + kAhead, 3));
    }
    ownership::LinkRecord& l = rec.links[r];
    if (!(rd.u64(links.field_ptr(r, 0), l.order) && rd.u64(links.field_ptr(r, 1), l.invocation_id) &&
          rd.rel(links.field_ptr(r, 2), l.parent_id, RowReader::kFirst) &&
          rd.rel(links.field_ptr(r, 3), l.child_id, RowReader::kSecond)))
      return fail(rd.take_error());
  }
  const RecordTableValue& fills = *t[kFills];
  rec.fills.resize(fills.rows);
  for (std::size_t r = 0; r < fills.rows; ++r) {
    if (ahead && r + kAhead < fills.rows) {
      prefetch_value(fills.field_ptr(r + kAhead, 3));
      prefetch_value(fills.field_ptr(r + kAhead, 0));
      prefetch_value(fills.field_ptr(r + kAhead, 1));
      in.prefetch(fills.field_ptr(r + kAhead, 5));
      in.prefetch(fills.field_ptr(r + kAhead, 9));
    }
    if (!PyUnicode_CheckExact(fills.field_ptr(r, 3)))
      return fail(unsupported("slot names require exact str values"));
    ownership::FillRecord& f = rec.fills[r];
    if (!(rd.u64(fills.field_ptr(r, 0), f.fill_id) && rd.u64(fills.field_ptr(r, 1), f.order) &&
          rd.optional_rel(fills.field_ptr(r, 5), f.owner_id, RowReader::kFirst) &&
          rd.optional_rel(fills.field_ptr(r, 9), f.outlet_id, RowReader::kSecond)))
      return fail(rd.take_error());
  }
  const RecordTableValue& regions = *t[kRegions];
  rec.regions.resize(regions.rows);
  for (std::size_t r = 0; r < regions.rows; ++r) {
    if (ahead && r + kAhead < regions.rows) {
      prefetch_value(regions.field_ptr(r + kAhead, 0));
      prefetch_value(regions.field_ptr(r + kAhead, 1));
      prefetch_value(regions.field_ptr(r + kAhead, 2));
      in.prefetch(regions.field_ptr(r + kAhead, 3));
      prefetch_value(regions.field_ptr(r + kAhead, 7));
    }
    ownership::RegionRecord& g = rec.regions[r];
    if (!(rd.u64(regions.field_ptr(r, 0), g.region_id) && rd.u64(regions.field_ptr(r, 1), g.order) &&
          rd.u64(regions.field_ptr(r, 2), g.fill_id) &&
          rd.optional_rel(regions.field_ptr(r, 3), g.outlet_id, RowReader::kFirst) &&
          rd.optional_u64(regions.field_ptr(r, 7), g.parent_region_id)))
      return fail(rd.take_error());
    const Ref state = regions.field(r, 10);
    ZELVO_TRY(g.captured, objects_equal(state.get(), PyTuple_GET_ITEM(states, 0)));
  }

  // Relationship numbers: the texts of the objects met are numbered, and where
  // two objects had one text, the fields are renumbered.
  if (!in.number_texts()) {
    retiring = in.renumber(retiring);
    for (RelId& id : live_members) id = in.renumber(id);
    for (RelId& id : rec.selector_ids) id = in.renumber(id);
    for (ownership::InvocationRecord& v : rec.invocations) {
      v.relationship_id = in.renumber(v.relationship_id);
      v.render_id = in.renumber(v.render_id);
    }
    for (ownership::CaptureRecord& c : rec.captures) {
      c.relationship_id = in.renumber(c.relationship_id);
      c.parent_id = in.renumber(c.parent_id);
    }
    for (ownership::LinkRecord& l : rec.links) {
      l.parent_id = in.renumber(l.parent_id);
      l.child_id = in.renumber(l.child_id);
    }
    for (ownership::FillRecord& f : rec.fills) {
      f.owner_id = in.renumber(f.owner_id);
      f.outlet_id = in.renumber(f.outlet_id);
    }
    for (ownership::RegionRecord& g : rec.regions) g.outlet_id = in.renumber(g.outlet_id);
  }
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
    ZELVO_TRY(RelId id, in.intern(m));
    extra_roots.push_back(id);
    return {};
  }));

  ownership::close_retirement(ws.index, retiring, limit, live, prepared, extra_roots, ws.outcome,
                              ws.closure);
  const ownership::RetirementOutcome& out = ws.outcome;

  // Journal rows retire in the iteration order of a set of their invocation IDs.
  Ref id_set = Ref::steal(PySet_New(nullptr));
  if (!id_set) return fail_fetch();
  for (std::uint64_t i : out.invocations) {
    ZELVO_TRY(Ref id, py_u64(rec.invocations[i].invocation_id));
    if (PySet_Add(id_set.get(), id.get()) < 0) return fail_fetch();
  }
  std::vector<std::uint64_t>& journal_rows = sc.journal_rows;
  journal_rows.clear();
  journal_rows.reserve(out.invocations.size());
  ZELVO_TRY_VOID(for_each_member(id_set.get(), [&](PyObject* m) -> PyResult<void> {
    ZELVO_TRY(const std::uint64_t id, exact_u64(m));
    auto row = index->invocation_by_id.find(id);
    if (!row) return fail(PyError::internal("retired invocation ID names no journal row"));
    journal_rows.push_back(*row);
    return {};
  }));

  ZELVO_TRY(JournalRetirementPlan plan,
            plan_journal_retirement(journal, journal_rows, order, queue_retired, queue_failed,
                                    /*distinct_rows=*/true));

  // The result, built before anything is written.
  ZELVO_TRY(Ref rebound, py_list(out.fill_rebinds.size(), [&](std::size_t i) {
              const ownership::FillRebind& fr = out.fill_rebinds[i];
              return py_tuple({in.object(fr.target), fills.field(fr.fill_row, 3),
                               fills.field(fr.fill_row, 0)});
            }));
  ZELVO_TRY(Ref result,
            py_tuple({plan.final_order, rebound, py_bool(!out.region_rebinds.empty())}));

  // Writes. Replaced values are released once all writes are done.
  std::vector<Ref>& released = sc.released;
  commit_journal_retirement(journal, std::move(plan), retired, queue_retired, released);
  RecordTableValue& cap_w = *t[kCaptures];
  RecordTableValue& link_w = *t[kLinks];
  RecordTableValue& fill_w = *t[kFills];
  RecordTableValue& region_w = *t[kRegions];
  for (std::uint64_t r : out.capture_rows)
    released.push_back(cap_w.set_field(r, 7, Ref::borrow(retired)));
  for (std::uint64_t r : out.link_rows)
    released.push_back(link_w.set_field(r, 4, Ref::borrow(retired)));
  for (const ownership::FillRebind& fr : out.fill_rebinds) {
    Ref captured = fr.capture_row ? cap_w.field(*fr.capture_row, 2) : Ref::borrow(Py_None);
    released.push_back(fill_w.set_field(fr.fill_row, 9, in.object(fr.target)));
    released.push_back(fill_w.set_field(fr.fill_row, 10, std::move(captured)));
    released.push_back(fill_w.set_field(fr.fill_row, 12, journal.active));
  }
  for (const ownership::RegionRebind& rr : out.region_rebinds) {
    if (region_w.field_ptr(rr.region_row, 7) == Py_None)
      released.push_back(region_w.set_field(rr.region_row, 8, in.object(rr.target)));
    released.push_back(region_w.set_field(rr.region_row, 3, in.object(rr.target)));
  }
  for (std::uint64_t r : out.fill_rows)
    released.push_back(fill_w.set_field(r, 12, Ref::borrow(retired)));
  for (std::uint64_t r : out.region_rows)
    released.push_back(region_w.set_field(r, 10, Ref::borrow(PyTuple_GET_ITEM(states, 4))));
  return result;
}

}  // namespace zelvo::binding
