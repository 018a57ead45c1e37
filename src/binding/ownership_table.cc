// `RecordTable`: an append-only table of fixed-width rows of Python references.
#include "binding/ownership.h"

#include <limits>

namespace zelvo::binding {

// ---- records ---------------------------------------------------------------------------

PyResult<Ref> make_record(PyObject* factory, PyObject* fields, PyObject* tuple_constructor) {
  // The two call shapes differ. With fields (1, 2), a tuple constructor is called as
  // constructor(factory, (1, 2)), while the plain path unpacks the tuple and calls factory(1, 2).
  Ref made = tuple_constructor
                 ? Ref::steal(PyObject_CallFunctionObjArgs(tuple_constructor, factory, fields, nullptr))
                 : Ref::steal(PyObject_Call(factory, fields, nullptr));
  // A null result means the call raised, so the pending Python exception is carried into the
  // returned error.
  if (!made) return fail_fetch();
  return made;
}

// Builds a new tuple that owns its own reference to each item. An empty Ref becomes None, because
// a finished tuple must not expose null slots to Python code.
PyResult<Ref> tuple_of(std::span<const Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!t) return fail(PyError::api_failure());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Ref item = items[i] ? items[i] : Ref::borrow(Py_None);
    // PyTuple_SET_ITEM takes over the reference without a count change, so release() hands it over
    // and the local Ref no longer drops it.
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return t;
}

// Applies Python index rules. With 5 rows, -1 becomes 4, while -6 becomes -1 and fails, as does 5.
// An empty table rejects every index. The count is signed so that the addition and both
// comparisons work on negative input.
PyResult<std::size_t> normalize_record_index(std::size_t rows, std::int64_t index) {
  const auto count = static_cast<std::int64_t>(rows);
  if (index < 0) index += count;
  if (index < 0 || index >= count)
    return fail(PyError::fixed(ExcType::IndexError, "record index is out of range"));
  return static_cast<std::size_t>(index);
}

// ---- the table's value -------------------------------------------------------------------

PyResult<Ref> RecordTableValue::materialize(std::size_t r) {
  // A row is built at most once while its cache slot stays filled, so repeated reads return the
  // same object.
  if (records[r]) return records[r];
  ZELVO_TRY(Ref values, tuple_of(row(r)));
  // The factory may run any code; the table is held exclusively meanwhile, so
  // neither the row nor the factory can change under it.
  Ref make = factory, ctor = tuple_constructor;
  ZELVO_TRY(Ref made, make_record(make.get(), values.get(), ctor.get()));
  // The slot is filled only after the call succeeded. If the factory raises, it stays empty and
  // the next read tries again.
  records[r] = made;
  return made;
}

// Replaces one field and discards what was derived from the row: the cached record and its
// converted entry. Without that, a later read would return an object with the old value. The
// previous field value goes back to the caller, who decides when it is released. Neither index is
// checked here.
Ref RecordTableValue::set_field(std::size_t r, std::size_t f, Ref value) {
  Ref old = std::move(fields[r * width + f]);
  fields[r * width + f] = std::move(value);
  Ref record = std::move(records[r]);
  (void)record;  // released here: the caller holds the table exclusively
  converted.drop(r);
  return old;
}

// Expects a tuple already checked to hold exactly width items, since the unchecked tuple macros
// are used and a shorter or longer row would shift every later r * width + f lookup. An empty
// record means the row is built on first read.
void RecordTableValue::append(PyObject* values, Ref record) {
  const Py_ssize_t n = PyTuple_GET_SIZE(values);
  for (Py_ssize_t i = 0; i < n; ++i) fields.push_back(Ref::borrow(PyTuple_GET_ITEM(values, i)));
  records.push_back(std::move(record));
  ++rows;
}

// Reports the references held by the factory, the constructor, the fields and the cached records
// to the cycle collector. Py_VISIT skips null pointers, so an unset constructor or unbuilt record
// is fine, and it returns early when the visitor gives a nonzero result.
int RecordTableValue::traverse(visitproc visit, void* arg) const {
  Py_VISIT(factory.get());
  Py_VISIT(tuple_constructor.get());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t f = 0; f < width; ++f) Py_VISIT(fields[r * width + f].get());
    Py_VISIT(records[r].get());
  }
  return 0;
}

// The old_ locals are destroyed at the closing brace, after rows is already 0. The factory is
// replaced by None rather than left empty, and width is unchanged.
void RecordTableValue::clear() {
  // Everything leaves the table first and is released afterwards, so that code
  // run by a release finds the table empty.
  Ref old_factory = std::exchange(factory, Ref::borrow(Py_None));
  Ref old_ctor = std::move(tuple_constructor);
  std::vector<Ref> old_fields = std::move(fields), old_records = std::move(records);
  fields.clear();
  records.clear();
  converted.clear();
  rows = 0;
}

namespace {

using Kind = BorrowGuard::Kind;

// Accepts tuple subclasses too. The returned pointer is the argument itself with no added
// reference, so it is valid only while the caller's argument is.
PyResult<PyObject*> tuple_argument(PyObject* obj, std::string_view name) {
  if (!PyTuple_Check(obj)) return fail(argument_error(name, cast_error(obj, "tuple")));
  return obj;
}

PyResult<std::int64_t> i64_argument(PyObject* obj, std::string_view name) {
  PyResult<std::int64_t> v = to_i64(obj);
  if (!v.ok()) return fail(argument_error(name, std::move(v.error())));
  return v;
}

PyError wrong_width() { return PyError::fixed(ExcType::ValueError, "unexpected stored record width"); }

// The argument must already be known to be a tuple, because PyTuple_GET_SIZE does no type check.
bool has_width(const RecordTableValue& t, PyObject* tuple) {
  return static_cast<std::uint64_t>(PyTuple_GET_SIZE(tuple)) == t.width;
}

// ---- constructor -------------------------------------------------------------------------

const Signature kNewSig{"RecordTable.__new__()", {{"factory"}, {"width"}}};

PyObject* record_table_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(kNewSig, args, kwargs));
    PyResult<std::uint64_t> width = to_u64(a[1]);
    if (!width.ok()) return fail(argument_error("width", std::move(width.error())));
    // The value is completed before the instance is created, so a bad width never leaves a
    // half-initialised table. No method below changes width afterwards, which keeps the row
    // offsets valid.
    RecordTableValue value;
    value.factory = Ref::borrow(a[0]);
    value.width = *width;
    return new_instance_of_type<RecordTableValue>(type, std::move(value));
  });
}

// ---- methods ------------------------------------------------------------------------------

const Signature kSetTupleConstructorSig{"RecordTable.set_tuple_constructor()", {{"constructor"}}};

// Passing None goes back to calling the factory directly. Records already cached are kept, so the
// change affects only rows built later. The old constructor is released on return, once the new
// one is in place.
PyResult<Ref> set_tuple_constructor(PyObject*, RecordTableValue& t, const Args& a) {
  Ref old = std::exchange(t.tuple_constructor, a[0] == Py_None ? Ref() : Ref::borrow(a[0]));
  return py_none();
}

const Signature kAppendSig{"RecordTable.append()", {{"value"}}};

PyResult<Ref> append(PyObject*, RecordTableValue& t, const Args& a) {
  ZELVO_TRY(PyObject * value, tuple_argument(a[0], "value"));
  if (!has_width(t, value)) return fail(wrong_width());
  // The caller's tuple itself becomes the cached record, so reading this row returns that object
  // and does not call the factory until a patch clears it.
  t.append(value, Ref::borrow(value));
  return py_none();
}

const Signature kAppendValuesSig{"RecordTable.append_values()", {{"values"}}};

PyResult<Ref> append_values(PyObject*, RecordTableValue& t, const Args& a) {
  ZELVO_TRY(PyObject * values, tuple_argument(a[0], "values"));
  if (!has_width(t, values)) return fail(wrong_width());
  // Only the values are stored. The empty record makes the first read build one through the
  // factory.
  t.append(values, Ref());
  return py_none();
}

const Signature kPatchSig{"RecordTable.patch()", {{"index"}, {"fields"}}};

// One pending assignment. It owns its value, so the value outlives the Python list it was read
// from.
struct FieldWrite {
  std::uint64_t field;
  Ref value;
};

// Parses the whole list of (field, value) pairs before any write, so a malformed item fails with
// the table untouched. Field numbers are not compared with the width here; patch does that.
PyResult<std::vector<FieldWrite>> field_writes(PyObject* obj) {
  ZELVO_TRY_VOID(check_list_argument(obj));
  std::vector<FieldWrite> writes;
  writes.reserve(length_hint(obj));
  ZELVO_TRY_VOID(for_each_item(obj, [&](PyObject* item) -> PyResult<void> {
    if (!PyTuple_Check(item)) return fail(cast_error(item, "tuple"));
    const Py_ssize_t n = PyTuple_GET_SIZE(item);
    if (n != 2)
      return fail(PyError::value_error("expected tuple of length 2, but got tuple of length " +
                                       std::to_string(n)));
    ZELVO_TRY(std::uint64_t field, to_u64(PyTuple_GET_ITEM(item, 0)));
    writes.push_back({field, Ref::borrow(PyTuple_GET_ITEM(item, 1))});
    return {};
  }));
  return writes;
}

PyResult<Ref> patch(PyObject*, RecordTableValue& t, const Args& a) {
  ZELVO_TRY(std::int64_t index, i64_argument(a[0], "index"));
  PyResult<std::vector<FieldWrite>> writes = field_writes(a[1]);
  if (!writes.ok()) return fail(argument_error("fields", std::move(writes.error())));
  ZELVO_TRY(std::size_t row, normalize_record_index(t.rows, index));
  // All field numbers are checked before the first write, so a patch applies completely or not at
  // all. Unlike the row index, a field number does not count from the end.
  for (const FieldWrite& w : *writes)
    if (w.field >= t.width)
      return fail(PyError::fixed(ExcType::IndexError, "field index is out of range"));
  // Replaced field values are kept until every write is done, so their destructors cannot run
  // between two writes. Reserving first means push_back does not have to allocate midway. If a
  // field appears twice, the later pair wins and the earlier value ends up here.
  std::vector<Ref> released;
  released.reserve(writes->size());
  for (FieldWrite& w : *writes) released.push_back(t.set_field(row, w.field, std::move(w.value)));
  return py_none();
}

const Signature kBeginSlotRegionSig{
    "RecordTable.begin_slot_region()",
    {{"fills"}, {"fill_index"}, {"parent_index"}, {"ids"}, {"site"}, {"active"}, {"captured"}}};

// The widths are what make the fixed column numbers in begin_slot_region valid: fills are read up
// to column 12, and a region row has columns 0 to 10.
constexpr std::uint64_t kRegionWidth = 11;
constexpr std::uint64_t kFillWidth = 13;

// Appends one region row built from a fill row and returns its index, or returns None and appends
// nothing when the fill's column 12 does not equal the active argument.
PyResult<Ref> begin_slot_region(PyObject*, RecordTableValue& t, const Args& a) {
  // Declared at function scope so that the fills table stays borrowed until the new row has been
  // appended.
  BorrowGuard fills_guard;
  PyResult<RecordTableValue*> fills_r =
      borrow_instance<RecordTableValue>(a[0], kRecordTableSpec, Kind::Shared, fills_guard);
  if (!fills_r.ok()) return fail(argument_error("fills", std::move(fills_r.error())));
  RecordTableValue& fills = **fills_r;
  ZELVO_TRY(std::int64_t fill_index, i64_argument(a[1], "fill_index"));
  std::optional<std::int64_t> parent_index;
  if (a[2] != Py_None) {
    ZELVO_TRY(parent_index, i64_argument(a[2], "parent_index"));
  }
  ZELVO_TRY(PyObject * ids, tuple_argument(a[3], "ids"));
  PyObject* site = nullptr;
  if (a[4] != Py_None) {
    ZELVO_TRY(site, tuple_argument(a[4], "site"));
  }
  if (t.width != kRegionWidth || fills.width != kFillWidth)
    return fail(PyError::fixed(ExcType::ValueError, "expected region and logical fill tables"));
  if (PyTuple_GET_SIZE(ids) != 4 || (site && PyTuple_GET_SIZE(site) != 2))
    return fail(PyError::fixed(ExcType::ValueError, "unexpected region IDs or outlet fields"));
  ZELVO_TRY(std::size_t fill_row, normalize_record_index(fills.rows, fill_index));

  // The fill row's values are held here: the comparison below runs Python code.
  const Ref marker = fills.field(fill_row, 12);
  ZELVO_TRY(bool active, objects_equal(marker.get(), a[5]));
  if (!active) return py_none();

  // A given site supplies both outlet values, overriding columns 9 and 11 of the fill row. The two
  // are never mixed.
  Ref outlet = site ? Ref::borrow(PyTuple_GET_ITEM(site, 0)) : fills.field(fill_row, 9);
  Ref outlet_extra = site ? Ref::borrow(PyTuple_GET_ITEM(site, 1)) : fills.field(fill_row, 11);
  // Without a parent index, the parent column repeats the outlet. With one, it takes column 5 of
  // that region row, which was itself copied from column 5 of a fill. Negative indexes work, so -1
  // means the last region before this append.
  Ref parent = outlet;
  if (parent_index) {
    ZELVO_TRY(std::size_t parent_row, normalize_record_index(t.rows, *parent_index));
    parent = t.field(parent_row, 5);
  }
  const std::array<Ref, kRegionWidth> row = {
      Ref::borrow(PyTuple_GET_ITEM(ids, 0)), Ref::borrow(PyTuple_GET_ITEM(ids, 1)),
      Ref::borrow(PyTuple_GET_ITEM(ids, 2)), outlet,
      outlet_extra,                          fills.field(fill_row, 5),
      fills.field(fill_row, 7),              Ref::borrow(PyTuple_GET_ITEM(ids, 3)),
      parent,                                Ref::borrow(Py_None),
      Ref::borrow(a[6]),
  };
  // The new row's index equals the current row count: with 3 rows, the result is 3. It is created
  // before the table changes, so a failure here leaves nothing appended.
  ZELVO_TRY(Ref index, py_u64(t.rows));
  // Fields, records and rows must grow together: width more fields, one more record slot, one more
  // row. The empty slot defers building the record to the first read.
  t.fields.insert(t.fields.end(), row.begin(), row.end());
  t.records.emplace_back();
  ++t.rows;
  return index;
}

// ---- special methods -------------------------------------------------------------------------

Py_ssize_t record_table_len(PyObject* self) {
  return guard<Py_ssize_t>(-1, [&]() -> PyResult<Py_ssize_t> {
    BorrowGuard g;
    ZELVO_TRY(RecordTableValue * t, borrowed_record<RecordTableValue>(self, Kind::Shared, g));
    return static_cast<Py_ssize_t>(t->rows);
  });
}

// Even a read needs exclusive access, because materialize may store a new record and run the
// factory.
PyObject* record_table_getitem(PyObject* self, PyObject* key) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(RecordTableValue * t, borrowed_record<RecordTableValue>(self, Kind::Exclusive, g));
    ZELVO_TRY(std::int64_t index, i64_argument(key, "index"));
    ZELVO_TRY(std::size_t row, normalize_record_index(t->rows, index));
    return t->materialize(row);
  });
}

int record_table_setitem(PyObject* self, PyObject* key, PyObject* value) {
  return guard<int>(-1, [&]() -> PyResult<int> {
    // Python uses this same slot for del table[i], passing a null value.
    if (value == nullptr)
      return fail(PyError::fixed(ExcType::NotImplementedError, "can't delete item"));
    BorrowGuard g;
    ZELVO_TRY(RecordTableValue * t, borrowed_record<RecordTableValue>(self, Kind::Exclusive, g));
    ZELVO_TRY(std::int64_t index, i64_argument(key, "index"));
    ZELVO_TRY(PyObject * tuple, tuple_argument(value, "value"));
    if (!has_width(*t, tuple)) return fail(wrong_width());
    ZELVO_TRY(std::size_t row, normalize_record_index(t->rows, index));
    // Declared after the guard, so it is destroyed first: the old objects are released once the
    // row is fully replaced, but while the table is still borrowed. The extra slot is for the old
    // record; a width of 2 needs 3.
    std::vector<Ref> released;
    released.reserve(t->width + 1);
    for (std::size_t f = 0; f < t->width; ++f)
      released.push_back(std::exchange(t->fields[row * t->width + f],
                                       Ref::borrow(PyTuple_GET_ITEM(tuple, f))));
    // The assigned tuple becomes the row's record, as with append, so the next read returns it
    // without calling the factory.
    released.push_back(std::exchange(t->records[row], Ref::borrow(tuple)));
    t->converted.drop(row);
    return 0;
  });
}

// Iterates over a snapshot. Every row is built first, which may call the factory for each, and the
// records are then copied into a list. Rows appended or replaced later do not show up in an
// iterator already handed out, and one failing row fails the whole call.
PyObject* record_table_iter(PyObject* self) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(RecordTableValue * t, borrowed_record<RecordTableValue>(self, Kind::Exclusive, g));
    for (std::size_t r = 0; r < t->rows; ++r) ZELVO_TRY_VOID(t->materialize(r));
    ZELVO_TRY(Ref list, py_list(t->rows, [&](std::size_t r) -> PyResult<Ref> { return t->records[r]; }));
    return call_method_no_args(list.get(), "__iter__");
  });
}

TypeCell g_record_table_cell;

const auto kGcSlots = gc_slots<RecordTableValue>();

const PyType_Slot kRecordTableSlots[] = {
    kGcSlots[0],
    kGcSlots[1],
    {Py_tp_new, reinterpret_cast<void*>(&record_table_new)},
    {Py_mp_length, reinterpret_cast<void*>(&record_table_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(&record_table_getitem)},
    {Py_tp_iter, reinterpret_cast<void*>(&record_table_iter)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&record_table_setitem)},
};

// The method's Python name is the C++ function's own name, turned into a string. The cast goes
// through void (*)() because a fastcall function with keywords has a different signature from
// PyCFunction, and a direct cast can trigger compiler warnings.
#define ZELVO_TABLE_METHOD(name, sig, doc)                                                      \
  {#name, reinterpret_cast<PyCFunction>(                                                         \
              reinterpret_cast<void (*)()>(&method_entry<RecordTableValue, &sig, &name>)),      \
   METH_FASTCALL | METH_KEYWORDS, doc}

// The first line of each doc string, up to the "--" line, is parsed by CPython into the method's
// text signature, so it must match the parameter names in the Signature above. The null entry ends
// the array.
PyMethodDef kRecordTableMethods[] = {
    ZELVO_TABLE_METHOD(set_tuple_constructor, kSetTupleConstructorSig,
                       "set_tuple_constructor($self, constructor)\n--\n\n"),
    ZELVO_TABLE_METHOD(append, kAppendSig, "append($self, value)\n--\n\n"),
    ZELVO_TABLE_METHOD(append_values, kAppendValuesSig, "append_values($self, values)\n--\n\n"),
    ZELVO_TABLE_METHOD(patch, kPatchSig, "patch($self, index, fields)\n--\n\n"),
    ZELVO_TABLE_METHOD(begin_slot_region, kBeginSlotRegionSig,
                       "begin_slot_region($self, fills, fill_index, parent_index, ids, site, "
                       "active, captured)\n--\n\n"
                       "Resolve and append one active fill placement without exporting source "
                       "rows."),
    {nullptr, nullptr, 0, nullptr},
};

#undef ZELVO_TABLE_METHOD

}  // namespace

// begin_slot_region passes this same spec when borrowing its fills argument, so region and fill
// tables are one Python class, told apart only by their width.
const ClassSpec kRecordTableSpec{
    .name = "RecordTable",
    .module = "zelvo_core._ownership",
    .doc = "RecordTable(factory, width)\n--\n\n",
    .sequence = true,
    .basicsize = instance_size<RecordTableValue>(),
    .slots = kRecordTableSlots,
    .methods = kRecordTableMethods,
    .release = release_instance<RecordTableValue>,
    .cell = &g_record_table_cell,
};

}  // namespace zelvo::binding
