// The render journal and its record tables as Python classes: `RecordTable`,
// an append-only table of fixed-width rows of Python references, and
// `Journal`, the rows of captured render invocations with their queue state.
// Both hand rows back as record objects made lazily by their factories and
// cached per row until a field of the row changes.
//
// The retirement of one output (`Journal.retire_output`) converts the journal
// and four tables into integer records for the closure in src/ownership and
// writes its outcome back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "binding/class_spec.h"
#include "binding/convert.h"
#include "binding/error.h"
#include "binding/ref.h"
#include "common/flat_index_map.h"
#include "ownership/retirement.h"

namespace zelvo::binding {

// ---- records ---------------------------------------------------------------------------

// A new record made from `fields`: through the tuple constructor when one is
// set (called with the factory and the fields tuple), else by calling the
// factory with the fields as positional arguments.
PyResult<Ref> make_record(PyObject* factory, PyObject* fields, PyObject* tuple_constructor);

// A tuple of the objects of `items`, in order.
PyResult<Ref> tuple_of(std::span<const Ref> items);

// ---- converted rows ----------------------------------------------------------------------

// What `retire_output` read of each row, in native form, kept from the
// retirement that converted the row until a field of the row is written: a
// later retirement reads these words instead of the row's Python objects.
// Exact ints are kept as their values, relationship IDs as their numbers in
// the journal's relationship numbering (`numbering`; rows converted under
// another numbering count as unconverted) and markers as the keyed hashes of
// their texts; which words a row has and what the flag bits mean belongs to
// the retirement (ownership_retire.cc). The objects themselves stay in the
// row, so nothing here holds a reference.
struct RowCache {
  static constexpr std::uint8_t kConverted = 1;

  std::size_t words = 0;              // per row
  std::vector<std::uint64_t> values;  // `words` per row
  std::vector<std::uint8_t> flags;    // per row; 0 until converted, and after any write
  std::weak_ptr<const void> numbering;

  // Called by every write of a field that retirement may read.
  void drop(std::size_t r) {
    if (r < flags.size()) flags[r] = 0;
  }
  // Sized for `rows` rows of `words` words under `by`; rows new since the
  // last call, or converted under another numbering, are unconverted.
  void fit(std::size_t rows, std::size_t row_words, const std::shared_ptr<const void>& by) {
    if (row_words != words || numbering.owner_before(by) || by.owner_before(numbering) ||
        numbering.expired()) {
      words = row_words;
      values.clear();
      flags.clear();
      numbering = by;
    }
    flags.resize(rows, 0);
    values.resize(rows * words);
  }
  void clear() {
    values = {};
    flags = {};
    numbering.reset();
  }
  std::uint64_t* row(std::size_t r) { return values.data() + r * words; }
};

// ---- RecordTable ---------------------------------------------------------------------------

struct RecordTableValue {
  Ref factory;
  std::uint64_t width = 0;
  Ref tuple_constructor;  // null: records are made by the factory directly
  std::size_t rows = 0;
  std::vector<Ref> fields;   // `width` per row, row after row
  std::vector<Ref> records;  // per row; null until the row is read
  RowCache converted;        // kept by `retire_output`; dropped per row by every write

  std::span<Ref> row(std::size_t r) { return {fields.data() + r * width, width}; }
  // The row's record, made and stored when absent.
  PyResult<Ref> materialize(std::size_t r);
  // A new reference to field `f` of row `r`; both are valid.
  Ref field(std::size_t r, std::size_t f) const { return fields[r * width + f]; }
  PyObject* field_ptr(std::size_t r, std::size_t f) const { return fields[r * width + f].get(); }
  // Replaces field `f` of row `r` and drops the row's record and its
  // converted values. The previous value is handed back so that its release
  // happens where the caller chooses.
  Ref set_field(std::size_t r, std::size_t f, Ref value);
  // Appends a row of `values`' items with `record` (possibly null) as its record.
  void append(PyObject* values, Ref record);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

extern const ClassSpec kRecordTableSpec;

// Applies the index rule of record tables: a negative index counts from the
// end; IndexError "record index is out of range" outside the table.
PyResult<std::size_t> normalize_record_index(std::size_t rows, std::int64_t index);

// ---- Journal --------------------------------------------------------------------------------

inline constexpr std::size_t kInvocationWidth = 14;
inline constexpr std::size_t kQueueWidth = 6;

struct JournalRow {
  std::array<Ref, kInvocationWidth> invocation;
  Ref enqueued_order;
  Ref queue_state;
  Ref render_order;   // null when absent
  Ref settle_order;   // null when absent
  Ref invocation_record;
  Ref queue_record;
};

// The working memory of `retire_output`, kept by the journal between calls so
// that repeated retirements reuse it instead of starting from fresh memory. It
// holds Python references only during a call.
struct RetirementScratch {
  // The journal's relationship numbering (see ownership_retire.cc): every
  // relationship text met by its retirements, numbered once and kept across
  // calls, so that converted rows keep numbers. It is replaced by a new one
  // when it has grown far beyond what the last call met.
  std::shared_ptr<OwnedTextIndexMap> relationships;
  std::size_t last_met = 0;  // relationship values met by the last complete conversion
  std::size_t met = 0;       // ... by this call so far
  // Per relationship number: the call that last met it, and the first object
  // that call met with it; `held` keeps the first objects that no row holds.
  std::uint32_t call = 0;
  std::vector<std::uint32_t> met_in_call;
  std::vector<PyObject*> first_object;
  std::vector<Ref> held;
  ownership::OwnershipRecords records;
  ownership::RetirementWorkspace workspace;
  ownership::RelSet live;
  std::vector<std::uint64_t> live_regions, journal_rows, retired_ids, ordered_ids;
  std::vector<ownership::RelId> extra_roots, live_members;
  std::vector<Ref> released;

  // Drops the references of the last call; the memory stays.
  void release_references() {
    held.clear();
    released.clear();
  }
};

struct JournalValue {
  Ref invocation_factory, queue_factory, active, enqueued, rendered;
  Ref tuple_constructor;
  std::vector<JournalRow> rows;
  RowCache converted;  // kept by `retire_output`; dropped per row by every invocation write
  std::unique_ptr<RetirementScratch> retirement_scratch;

  PyResult<Ref> invocation_record(std::size_t r);
  PyResult<Ref> queue_record(std::size_t r);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

extern const ClassSpec kJournalSpec;

// The retirement of journal rows, worked out in full before anything is
// written: the queue states are compared with `queue_failed` and the order
// advanced (both Python operations that may fail) as the rows would change one
// after the other, duplicates included; only a complete plan is committed, so
// a failure leaves the journal as it was. `distinct_rows` says that no row is
// listed twice, which spares the bookkeeping of repeated rows.
struct JournalRetirementPlan {
  struct Row {
    std::size_t row;
    Ref settle_order;  // null: the queue side stays
  };
  std::vector<Row> rows;  // one per distinct row, in first-seen order
  Ref final_order;
};

PyResult<JournalRetirementPlan> plan_journal_retirement(const JournalValue& journal,
                                                        std::span<const std::uint64_t> rows,
                                                        PyObject* order, PyObject* queue_retired,
                                                        PyObject* queue_failed,
                                                        bool distinct_rows = false);
// Writes the plan. The values it replaces go to `released`, to be dropped by
// the caller once every write is done.
void commit_journal_retirement(JournalValue& journal, JournalRetirementPlan&& plan,
                               PyObject* retired, PyObject* queue_retired,
                               std::vector<Ref>& released);

// `Journal.retire_output`, with the journal held exclusively.
PyResult<Ref> retire_output(JournalValue& journal, PyObject* tables, PyObject* inputs,
                            PyObject* order, PyObject* states);

}  // namespace zelvo::binding
