// `Journal`: the render journal, one row per captured render invocation with
// the state of its queue entry.
#include "binding/ownership.h"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/flat_index_map.h"

namespace zelvo::binding {

// ---- rows and records --------------------------------------------------------------------

PyResult<Ref> JournalValue::invocation_record(std::size_t r) {
  // Returns the row's cached record, or builds it with the factory from the fourteen fields and
  // caches it, so repeated calls hand out the same object. Every method that writes an invocation
  // field must empty or replace this cache, or callers would see a stale record.
  JournalRow& row = rows[r];
  if (row.invocation_record) return row.invocation_record;
  ZELVO_TRY(Ref values, tuple_of(row.invocation));
  // Own references keep the factory and the constructor alive during the call, even if the
  // journal's fields are replaced meanwhile.
  Ref make = invocation_factory, ctor = tuple_constructor;
  ZELVO_TRY(Ref made, make_record(make.get(), values.get(), ctor.get()));
  // The row is indexed again instead of using `row`: building the record calls out, and a vector
  // that grew in between would have moved its rows. On failure nothing is cached, so a later call
  // tries again.
  rows[r].invocation_record = made;
  return made;
}

// Builds and caches the queue record the same way as `invocation_record`. Two of its six items,
// the first and the third, come from invocation fields 0 and 9, so a write to either of those
// fields must drop this record as well.
PyResult<Ref> JournalValue::queue_record(std::size_t r) {
  JournalRow& row = rows[r];
  if (row.queue_record) return row.queue_record;
  const Ref items[kQueueWidth] = {row.invocation[0], row.enqueued_order, row.invocation[9],
                                  row.render_order,  row.settle_order,   row.queue_state};
  ZELVO_TRY(Ref values, tuple_of(items));
  Ref make = queue_factory, ctor = tuple_constructor;
  ZELVO_TRY(Ref made, make_record(make.get(), values.get(), ctor.get()));
  rows[r].queue_record = made;
  return made;
}

// Reports the references held by the journal's own fields and by its rows to the cycle collector.
// The cached records count too, since a record made by a Python factory can lead back to the
// journal. Py_VISIT skips empty references and returns early when the visitor gives a nonzero
// result, so a new reference field in a row needs a line here.
int JournalValue::traverse(visitproc visit, void* arg) const {
  Py_VISIT(invocation_factory.get());
  Py_VISIT(queue_factory.get());
  Py_VISIT(active.get());
  Py_VISIT(enqueued.get());
  Py_VISIT(rendered.get());
  Py_VISIT(tuple_constructor.get());
  for (const JournalRow& row : rows) {
    for (const Ref& f : row.invocation) Py_VISIT(f.get());
    Py_VISIT(row.queue_state.get());
    Py_VISIT(row.enqueued_order.get());
    Py_VISIT(row.render_order.get());
    Py_VISIT(row.settle_order.get());
    Py_VISIT(row.invocation_record.get());
    Py_VISIT(row.queue_record.get());
  }
  return 0;
}

// Empties the journal before anything is released. The old references move into locals that die at
// the end of the function, so a finalizer run by their release finds a journal that is already
// empty. The factories and states become None rather than null, while `tuple_constructor` becomes
// empty, which is its unset form.
void JournalValue::clear() {
  Ref none = Ref::borrow(Py_None);
  Ref old[] = {std::exchange(invocation_factory, none), std::exchange(queue_factory, none),
               std::exchange(active, none), std::exchange(enqueued, none),
               std::exchange(rendered, none), std::move(tuple_constructor)};
  std::vector<JournalRow> old_rows = std::move(rows);
  // A moved-from vector is only promised to be valid, so it is emptied explicitly.
  rows.clear();
  // The kept words describe rows by position and must go when the rows go.
  converted.clear();
}

// ---- retiring rows ------------------------------------------------------------------------

namespace {

// Python equality of queue states with `queue_failed`. Two exact strs compare
// by their texts and run nothing of the caller's, so their outcome is kept per
// state object for the call (rows hold few distinct states); anything else is
// compared by Python each time.
class FailedStates {
 public:
  // Holds the pointer without a reference, so the caller keeps `queue_failed` alive for the life
  // of this object.
  explicit FailedStates(PyObject* queue_failed) : queue_failed_(queue_failed) {}

  PyResult<bool> failed(PyObject* state) {
    // Identity settles the answer for an exact str only; another type may define an `==` under
    // which an object does not equal itself.
    if (state == queue_failed_ && PyUnicode_CheckExact(state)) return true;
    // Outcomes are looked up by object address. No reference is held, so a kept state has to stay
    // alive while the plan is being made.
    for (const auto& [object, outcome] : known_)
      if (object == state) return outcome;
    ZELVO_TRY(const bool outcome, objects_equal(state, queue_failed_));
    // Once eight outcomes are kept, further states are simply compared each time; the limit bounds
    // the scan above and does not change any answer.
    if (known_.size() < kKept && PyUnicode_CheckExact(state) && PyUnicode_CheckExact(queue_failed_))
      known_.push_back({state, outcome});
    return outcome;
  }

 private:
  static constexpr std::size_t kKept = 8;
  PyObject* queue_failed_;
  std::vector<std::pair<PyObject*, bool>> known_;
};

// The value of an exact int order that `count` additions of 1 keep below
// 2^64; nothing for any other order.
std::optional<std::uint64_t> countable_order(PyObject* order, std::size_t count) {
  // Subclasses of int, bool included, are refused because they may define their own addition.
  if (!PyLong_CheckExact(order)) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(order);
  // The all-ones result is both a valid value and the error mark, so the pending exception tells
  // them apart. Negative and too large ints end up here; the error is cleared because the caller
  // then falls back to Python addition.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (v > ~std::uint64_t{0} - count) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Works out a retirement without touching the journal; `commit_journal_retirement` applies it. The
// plan has one entry per journal row in order of first visit, and an entry without a settle order
// means the queue entry had failed. With order 10 and rows 4, 7, 4, where only row 7 has failed,
// row 4 is given 11 and then 12, row 7 gets none, and the final order is 12. `distinct_rows` may
// be true only when no row repeats, since repeats are then not looked for.
PyResult<JournalRetirementPlan> plan_journal_retirement(const JournalValue& journal,
                                                        std::span<const std::uint64_t> rows,
                                                        PyObject* order, PyObject* queue_retired,
                                                        PyObject* queue_failed,
                                                        bool distinct_rows) {
  JournalRetirementPlan plan;
  plan.rows.reserve(rows.size());
  U64IndexMap planned;  // journal row -> its entry in plan.rows
  if (!distinct_rows) planned.reserve(rows.size());
  FailedStates states(queue_failed);
  // Where row `r` stands in the plan, and whether this visit added it.
  auto place = [&](std::uint64_t r) -> PyResult<std::pair<std::uint64_t, bool>> {
    // Checked for each visit, before the index is used. An error here leaves the journal as it
    // was, because the plan is merely discarded.
    if (r >= journal.rows.size())
      return fail(PyError::fixed(ExcType::IndexError, "journal row index is out of range"));
    std::pair<std::uint64_t, bool> at{plan.rows.size(), true};
    // A row met before yields its existing entry and false, so the entry is not added twice.
    // Without this lookup each visit gets a new entry at the end.
    if (!distinct_rows) at = planned.insert(r, plan.rows.size());
    if (at.second) plan.rows.push_back({static_cast<std::size_t>(r), Ref()});
    return at;
  };

  // An exact int order gains nothing observable from the additions, so every
  // state is compared first and the settle orders are made afterwards, all in
  // one call of the interpreter (a tuple of a range); any other order is
  // added to row by row, between the comparisons, as Python would.
  if (std::optional<std::uint64_t> start = countable_order(order, rows.size())) {
    // An entry appears here once per advancing visit, so a repeated row can be listed more than
    // once.
    std::vector<std::uint64_t> settled;  // plan entry per visit that advances the order
    std::vector<std::uint8_t> advanced;  // per plan entry
    for (std::uint64_t r : rows) {
      ZELVO_TRY(auto placed, place(r));
      const auto [at, fresh] = placed;
      // Grows together with `plan.rows`, so one index serves both.
      if (fresh) advanced.push_back(0);
      // A row met again is compared in the state that its first visit gave it.
      PyObject* state = advanced[at] ? queue_retired : journal.rows[r].queue_state.get();
      ZELVO_TRY(bool failed, states.failed(state));
      if (failed) continue;
      advanced[at] = 1;
      settled.push_back(at);
    }
    // No row advanced the order, so the caller's own object is returned as the final order.
    if (settled.empty()) {
      plan.final_order = Ref::borrow(order);
      return plan;
    }
    Ref range = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyRange_Type), "KK",
                                                 static_cast<unsigned long long>(*start + 1),
                                                 static_cast<unsigned long long>(*start + 1 + settled.size())));
    if (!range) return fail_fetch();
    Ref orders = Ref::steal(PySequence_Tuple(range.get()));
    if (!orders) return fail_fetch();
    // Visits are assigned in order, so for a repeated row the later number replaces the earlier
    // one.
    for (std::size_t k = 0; k < settled.size(); ++k)
      plan.rows[settled[k]].settle_order = Ref::borrow(PyTuple_GET_ITEM(orders.get(), static_cast<Py_ssize_t>(k)));
    plan.final_order = Ref::borrow(PyTuple_GET_ITEM(orders.get(), static_cast<Py_ssize_t>(settled.size() - 1)));
    return plan;
  }

  // The general path, for orders such as negative ints, int subclasses or objects with their own
  // `__add__`. Comparisons and additions alternate here because either may run Python code whose
  // effects depend on that order.
  Ref running = Ref::borrow(order);
  Ref one;
  for (std::uint64_t r : rows) {
    ZELVO_TRY(auto placed, place(r));
    const std::uint64_t at = placed.first;
    // A row met again is compared in the state that its first visit gave it.
    PyObject* state = plan.rows[at].settle_order ? queue_retired : journal.rows[r].queue_state.get();
    ZELVO_TRY(bool failed, states.failed(state));
    if (failed) continue;
    // Made at the first addition, so a call in which every row has failed adds nothing and returns
    // `order` itself.
    if (!one) {
      one = Ref::steal(PyLong_FromLong(1));
      if (!one) return fail(PyError::api_failure());
    }
    Ref next = Ref::steal(PyNumber_Add(running.get(), one.get()));
    if (!next) return fail_fetch();
    // The row and the running order share one object, and the next addition starts from it. A
    // later visit to the same row overwrites the row's settle order.
    running = next;
    plan.rows[at].settle_order = std::move(next);
  }
  plan.final_order = std::move(running);
  return plan;
}

// Applies a plan by swapping references; no Python code is called here. The replaced values go to
// `released`, which the caller must let go of only after its own writes, because releasing them
// may run finalizers. The row numbers must still be valid, so no rows may be removed between plan
// and commit. The kept words stay usable, since `convert_journal` does not keep field 13 or the
// queue fields.
void commit_journal_retirement(JournalValue& journal, JournalRetirementPlan&& plan,
                               PyObject* retired, PyObject* queue_retired,
                               std::vector<Ref>& released) {
  for (JournalRetirementPlan::Row& p : plan.rows) {
    JournalRow& row = journal.rows[p.row];
    // The invocation state changes even for a row whose queue entry failed, so its cached
    // invocation record is dropped in both cases.
    released.push_back(std::exchange(row.invocation[13], Ref::borrow(retired)));
    released.push_back(std::move(row.invocation_record));
    // A failed queue entry keeps its state and settle order. Its cached queue record also stays
    // correct, because field 13 is not part of it.
    if (!p.settle_order) continue;
    released.push_back(std::exchange(row.settle_order, std::move(p.settle_order)));
    released.push_back(std::exchange(row.queue_state, Ref::borrow(queue_retired)));
    released.push_back(std::move(row.queue_record));
  }
}

namespace {

using Kind = BorrowGuard::Kind;

PyError row_out_of_range() {
  return PyError::fixed(ExcType::IndexError, "journal row index is out of range");
}

PyResult<std::uint64_t> index_argument(PyObject* obj) {
  PyResult<std::uint64_t> v = to_u64(obj);
  if (!v.ok()) return fail(argument_error("index", std::move(v.error())));
  return v;
}

// The bound is checked on the full 64-bit value, before it is narrowed to `std::size_t`.
PyResult<std::size_t> row_index(const JournalValue& j, std::uint64_t index) {
  if (index >= j.rows.size()) return fail(row_out_of_range());
  return static_cast<std::size_t>(index);
}

// Accepts tuple subclasses too. The pointer returned is borrowed from the argument.
PyResult<PyObject*> tuple_argument(PyObject* obj, std::string_view name) {
  if (!PyTuple_Check(obj)) return fail(argument_error(name, cast_error(obj, "tuple")));
  return obj;
}

// ---- constructor ---------------------------------------------------------------------------

const Signature kNewSig{
    "Journal.__new__()",
    {{"invocation_factory"}, {"queue_factory"}, {"active"}, {"enqueued"}, {"rendered"}}};

// Fills a complete value first and then moves it into the new instance, so a binding error leaves
// no half-built object. The tuple constructor starts out empty and is set by a separate method.
PyObject* journal_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(kNewSig, args, kwargs));
    JournalValue value;
    value.invocation_factory = Ref::borrow(a[0]);
    value.queue_factory = Ref::borrow(a[1]);
    value.active = Ref::borrow(a[2]);
    value.enqueued = Ref::borrow(a[3]);
    value.rendered = Ref::borrow(a[4]);
    return new_instance_of_type<JournalValue>(type, std::move(value));
  });
}

// ---- methods ---------------------------------------------------------------------------------

const Signature kSetTupleConstructorSig{"Journal.set_tuple_constructor()", {{"constructor"}}};

PyResult<Ref> set_tuple_constructor(PyObject*, JournalValue& j, const Args& a) {
  // None stores an empty reference, the same as never having set one. The previous constructor is
  // released on return, when the field already has its new value. Records cached earlier are not
  // rebuilt.
  Ref old = std::exchange(j.tuple_constructor, a[0] == Py_None ? Ref() : Ref::borrow(a[0]));
  return py_none();
}

const Signature kCaptureSig{"Journal.capture()", {{"values"}, {"enqueued_order"}}};

// Appends a row from twelve caller fields plus two that the journal supplies: field 12, an empty
// tuple that `bind` extends with selector IDs, and field 13, the active state. Render and settle
// orders start out empty. The result is the new row's index, so the first capture returns 0.
PyResult<Ref> capture(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(PyObject * values, tuple_argument(a[0], "values"));
  if (PyTuple_GET_SIZE(values) != 12)
    return fail(PyError::fixed(ExcType::ValueError, "capture requires twelve invocation fields"));
  // Both new objects are made before the row is appended, so a failure to create either leaves the
  // journal unchanged.
  ZELVO_TRY(Ref index, py_u64(j.rows.size()));
  Ref empty = Ref::steal(PyTuple_New(0));
  if (!empty) return fail(PyError::api_failure());
  JournalRow row;
  for (std::size_t i = 0; i < 12; ++i)
    row.invocation[i] = Ref::borrow(PyTuple_GET_ITEM(values, static_cast<Py_ssize_t>(i)));
  row.invocation[12] = std::move(empty);
  row.invocation[13] = j.active;
  row.enqueued_order = Ref::borrow(a[1]);
  row.queue_state = j.enqueued;
  j.rows.push_back(std::move(row));
  return index;
}

const Signature kBindSig{"Journal.bind()",
                         {{"index"}, {"class_id"}, {"render_id"}, {"order"}, {"selector"}}};

// Records a render for a row in one of two ways. With `selector` true it only appends `render_id`
// to field 12, and `class_id` and `order` are not used. Otherwise it sets the class ID, render ID
// and render order and moves the queue entry to the rendered state. Both ways return field 2 of
// the row.
PyResult<Ref> bind(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  PyResult<bool> selector = to_bool(a[4]);
  // The selector is converted before the index is checked against the rows, so a bad selector is
  // reported first when both are wrong.
  if (!selector.ok()) return fail(argument_error("selector", std::move(selector.error())));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  JournalRow& row = j.rows[r];
  // Collects the replaced values so that they are released on return, after the row is fully
  // written.
  Ref released[6];
  // Fields 9 and 12 are among those `convert_journal` keeps in converted form, including a flag
  // for an empty field 12. Without the drop, a later `retire_output` would work from the old
  // values.
  j.converted.drop(r);
  if (*selector) {
    PyObject* ids = row.invocation[12].get();
    if (!PyTuple_Check(ids)) return fail(cast_error(ids, "tuple"));
    const Py_ssize_t n = PyTuple_GET_SIZE(ids);
    // A tuple cannot grow in place, and the old one may be shared with a record already handed
    // out. A field holding ("a",) bound with "b" is therefore replaced by a new tuple ("a", "b").
    Ref extended = Ref::steal(PyTuple_New(n + 1));
    if (!extended) return fail(PyError::api_failure());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(ids, i);
      // PyTuple_SET_ITEM takes over a reference, while the item read from the old tuple is only
      // borrowed.
      Py_INCREF(item);
      PyTuple_SET_ITEM(extended.get(), i, item);
    }
    Py_INCREF(a[2]);
    PyTuple_SET_ITEM(extended.get(), n, a[2]);
    released[0] = std::exchange(row.invocation[12], std::move(extended));
    // Only the invocation record contains field 12, so the cached queue record stays valid.
    released[1] = std::move(row.invocation_record);
  } else {
    released[0] = std::exchange(row.invocation[6], Ref::borrow(a[1]));
    released[1] = std::exchange(row.invocation[9], Ref::borrow(a[2]));
    released[2] = std::exchange(row.render_order, Ref::borrow(a[3]));
    released[3] = std::exchange(row.queue_state, j.rendered);
    released[4] = std::move(row.invocation_record);
    // The render ID, render order and state all appear in the queue record, so it is dropped along
    // with the invocation record.
    released[5] = std::move(row.queue_record);
  }
  // The result takes its own reference before the locals release the old values.
  return row.invocation[2];
}

const Signature kSettleSig{"Journal.settle()", {{"index"}, {"order"}, {"state"}}};

// Writes the settle order and queue state as given, without checking the current state. Neither is
// an invocation field, so only the queue record is dropped and the kept words remain valid. The
// array releases the old values after all three exchanges.
PyResult<Ref> settle(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  JournalRow& row = j.rows[r];
  Ref released[] = {std::exchange(row.settle_order, Ref::borrow(a[1])),
                    std::exchange(row.queue_state, Ref::borrow(a[2])),
                    std::move(row.queue_record)};
  return py_none();
}

const Signature kRetireManySig{
    "Journal.retire_many()",
    {{"indexes"}, {"order"}, {"retired"}, {"queue_retired"}, {"queue_failed"}}};

// Reads the whole argument into integers before any row is looked at, so a bad item fails the call
// before planning starts. The length hint only sizes the reservation; the items decide the real
// count.
PyResult<std::vector<std::uint64_t>> row_indexes(PyObject* obj) {
  ZELVO_TRY_VOID(check_list_argument(obj));
  std::vector<std::uint64_t> out;
  out.reserve(length_hint(obj));
  ZELVO_TRY_VOID(for_each_item(obj, [&](PyObject* item) -> PyResult<void> {
    ZELVO_TRY(std::uint64_t v, to_u64(item));
    out.push_back(v);
    return {};
  }));
  return out;
}

// Plans first and commits only when the whole plan has succeeded, so an index out of range or an
// exception from a comparison or addition leaves the rows as they were. Repeated indexes are
// allowed and advance the order each time, unless the row's state compares equal to
// `queue_failed`.
PyResult<Ref> retire_many(PyObject*, JournalValue& j, const Args& a) {
  PyResult<std::vector<std::uint64_t>> indexes = row_indexes(a[0]);
  if (!indexes.ok()) return fail(argument_error("indexes", std::move(indexes.error())));
  ZELVO_TRY(JournalRetirementPlan plan, plan_journal_retirement(j, *indexes, a[1], a[3], a[4]));
  // Copied out because the plan is moved into the commit below.
  Ref order = plan.final_order;
  std::vector<Ref> released;
  commit_journal_retirement(j, std::move(plan), a[2], a[3], released);
  return order;
}

const Signature kRetireOutputSig{"Journal.retire_output()",
                                 {{"tables"}, {"inputs"}, {"order"}, {"states"}}};

PyResult<Ref> retire_output_method(PyObject*, JournalValue& j, const Args& a) {
  return retire_output(j, a[0], a[1], a[2], a[3]);
}

const Signature kInvocationSig{"Journal.invocation()", {{"index"}}};

PyResult<Ref> invocation(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  return j.invocation_record(r);
}

const Signature kQueueSig{"Journal.queue()", {{"index"}}};

PyResult<Ref> queue(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  return j.queue_record(r);
}

// Records of every row, made in row order before the list: a failure keeps
// the records made before it.
PyResult<Ref> invocations(PyObject*, JournalValue& j) {
  for (std::size_t r = 0; r < j.rows.size(); ++r) ZELVO_TRY_VOID(j.invocation_record(r));
  // The first pass cached a record for each row, so this one only copies references into the list.
  return py_list(j.rows.size(), [&](std::size_t r) -> PyResult<Ref> { return j.rows[r].invocation_record; });
}

PyResult<Ref> queues(PyObject*, JournalValue& j) {
  for (std::size_t r = 0; r < j.rows.size(); ++r) ZELVO_TRY_VOID(j.queue_record(r));
  return py_list(j.rows.size(), [&](std::size_t r) -> PyResult<Ref> { return j.rows[r].queue_record; });
}

const Signature kSetInvocationSig{"Journal.set_invocation()", {{"index"}, {"value"}}};

// Replaces all fourteen fields of a row. The given tuple itself becomes the cached record, so
// `invocation` returns that object without calling the factory until a later write drops it.
PyResult<Ref> set_invocation(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  ZELVO_TRY(PyObject * value, tuple_argument(a[1], "value"));
  if (PyTuple_GET_SIZE(value) != static_cast<Py_ssize_t>(kInvocationWidth))
    return fail(PyError::fixed(ExcType::ValueError, "invocation requires fourteen fields"));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  JournalRow& row = j.rows[r];
  std::vector<Ref> released;
  // Room for the fourteen fields and two records, sixteen in all, so the vector does not
  // reallocate while the row is half replaced.
  released.reserve(kInvocationWidth + 2);
  for (std::size_t i = 0; i < kInvocationWidth; ++i)
    released.push_back(std::exchange(
        row.invocation[i], Ref::borrow(PyTuple_GET_ITEM(value, static_cast<Py_ssize_t>(i)))));
  released.push_back(std::exchange(row.invocation_record, Ref::borrow(value)));
  // The queue record repeats fields 0 and 9, which may just have changed.
  released.push_back(std::move(row.queue_record));
  j.converted.drop(r);
  return py_none();
}

const Signature kSetQueueSig{"Journal.set_queue()", {{"index"}, {"value"}}};

// Replaces the queue part of a row. Items 0 and 2 of the tuple are not stored in the row, because
// `queue_record` takes them from the invocation fields; the tuple as given becomes the cached
// record until a later write drops it.
PyResult<Ref> set_queue(PyObject*, JournalValue& j, const Args& a) {
  ZELVO_TRY(std::uint64_t index, index_argument(a[0]));
  ZELVO_TRY(PyObject * value, tuple_argument(a[1], "value"));
  if (PyTuple_GET_SIZE(value) != static_cast<Py_ssize_t>(kQueueWidth))
    return fail(PyError::fixed(ExcType::ValueError, "queue requires six fields"));
  ZELVO_TRY(std::size_t r, row_index(j, index));
  JournalRow& row = j.rows[r];
  auto item = [&](Py_ssize_t i) { return Ref::borrow(PyTuple_GET_ITEM(value, i)); };
  // None for the render or settle order becomes an empty reference, the form those fields have in
  // a freshly captured row.
  auto optional_item = [&](Py_ssize_t i) {
    PyObject* o = PyTuple_GET_ITEM(value, i);
    return o == Py_None ? Ref() : Ref::borrow(o);
  };
  Ref released[] = {std::exchange(row.enqueued_order, item(1)),
                    std::exchange(row.render_order, optional_item(3)),
                    std::exchange(row.settle_order, optional_item(4)),
                    std::exchange(row.queue_state, item(5)),
                    std::exchange(row.queue_record, Ref::borrow(value))};
  return py_none();
}

// ---- special methods ----------------------------------------------------------------------------

Py_ssize_t journal_len(PyObject* self) {
  // Python's length slot signals an error with -1, which is why the guard is given that value. A
  // shared borrow suffices, as nothing is written.
  return guard<Py_ssize_t>(-1, [&]() -> PyResult<Py_ssize_t> {
    BorrowGuard g;
    ZELVO_TRY(JournalValue * j, borrowed_record<JournalValue>(self, Kind::Shared, g));
    return static_cast<Py_ssize_t>(j->rows.size());
  });
}

TypeCell g_journal_cell;

const auto kGcSlots = gc_slots<JournalValue>();

const PyType_Slot kJournalSlots[] = {
    kGcSlots[0],
    kGcSlots[1],
    {Py_tp_new, reinterpret_cast<void*>(&journal_new)},
    {Py_mp_length, reinterpret_cast<void*>(&journal_len)},
};

// The handler and its signature are template arguments, so each method gets an entry function of
// its own. The cast goes through `void (*)()` because a fast-call function has a different type
// from PyCFunction; the method flags tell the interpreter the real calling form.
#define ZELVO_JOURNAL_METHOD(name, fn, sig, doc)                                          \
  {name, reinterpret_cast<PyCFunction>(                                                   \
             reinterpret_cast<void (*)()>(&method_entry<JournalValue, &sig, &fn>)),       \
   METH_FASTCALL | METH_KEYWORDS, doc}
#define ZELVO_JOURNAL_NOARGS(name, fn, doc) \
  {name, &method_noargs_entry<JournalValue, &fn>, METH_NOARGS, doc}

// The first line of each doc string, up to the `--` marker, is what Python reads as the method's
// text signature, so it should match the argument names in the Signature object. The null entry
// ends the table.
PyMethodDef kJournalMethods[] = {
    ZELVO_JOURNAL_METHOD("set_tuple_constructor", set_tuple_constructor, kSetTupleConstructorSig,
                         "set_tuple_constructor($self, constructor)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("capture", capture, kCaptureSig,
                         "capture($self, values, enqueued_order)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("bind", bind, kBindSig,
                         "bind($self, index, class_id, render_id, order, selector)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("settle", settle, kSettleSig, "settle($self, index, order, state)\n--\n\n"),
    ZELVO_JOURNAL_METHOD(
        "retire_many", retire_many, kRetireManySig,
        "retire_many($self, indexes, order, retired, queue_retired, queue_failed)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("retire_output", retire_output_method, kRetireOutputSig,
                         "retire_output($self, tables, inputs, order, states)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("invocation", invocation, kInvocationSig,
                         "invocation($self, index)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("queue", queue, kQueueSig, "queue($self, index)\n--\n\n"),
    ZELVO_JOURNAL_NOARGS("invocations", invocations, "invocations($self)\n--\n\n"),
    ZELVO_JOURNAL_NOARGS("queues", queues, "queues($self)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("set_invocation", set_invocation, kSetInvocationSig,
                         "set_invocation($self, index, value)\n--\n\n"),
    ZELVO_JOURNAL_METHOD("set_queue", set_queue, kSetQueueSig,
                         "set_queue($self, index, value)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

#undef ZELVO_JOURNAL_METHOD
#undef ZELVO_JOURNAL_NOARGS

}  // namespace

const ClassSpec kJournalSpec{
    .name = "Journal",
    .module = "zelvo_core._ownership",
    .doc = "Journal(invocation_factory, queue_factory, active, enqueued, rendered)\n--\n\n",
    .basicsize = instance_size<JournalValue>(),
    .slots = kJournalSlots,
    .methods = kJournalMethods,
    .release = release_instance<JournalValue>,
    .cell = &g_journal_cell,
};

}  // namespace zelvo::binding
