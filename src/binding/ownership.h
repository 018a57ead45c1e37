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

// ---- RecordTable ---------------------------------------------------------------------------

struct RecordTableValue {
  Ref factory;
  std::uint64_t width = 0;
  Ref tuple_constructor;  // null: records are made by the factory directly
  std::size_t rows = 0;
  std::vector<Ref> fields;   // `width` per row, row after row
  std::vector<Ref> records;  // per row; null until the row is read

  std::span<Ref> row(std::size_t r) { return {fields.data() + r * width, width}; }
  // The row's record, made and stored when absent.
  PyResult<Ref> materialize(std::size_t r);
  // A new reference to field `f` of row `r`; both are valid.
  Ref field(std::size_t r, std::size_t f) const { return fields[r * width + f]; }
  PyObject* field_ptr(std::size_t r, std::size_t f) const { return fields[r * width + f].get(); }
  // Replaces field `f` of row `r` and drops the row's record. The previous
  // value is handed back so that its release happens where the caller chooses.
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
  // The relationship interner (see ownership_retire.cc): every `str` object
  // met, by address, with its number in meeting order; the objects are held
  // while they are in the map, so no address in it can be reused by another
  // object. Texts are numbered from the met objects.
  U64IndexMap by_object;
  std::vector<Ref> met;
  std::vector<std::string_view> met_texts;
  std::vector<std::uint64_t> met_number;   // met object -> relationship number
  std::vector<std::uint64_t> first_met;    // relationship number -> its first object
  std::vector<std::uint64_t> text_hashes;  // met object -> hash of its text
  TextIndexMap texts;
  ownership::OwnershipRecords records;
  ownership::RetirementWorkspace workspace;
  ownership::RelSet live;
  std::vector<std::uint64_t> live_regions, journal_rows;
  std::vector<ownership::RelId> extra_roots, live_members;
  std::vector<Ref> released;

  // Drops the references of the last call; the memory stays.
  void release_references() {
    by_object.clear();
    met.clear();
    met_texts.clear();
    met_number.clear();
    text_hashes.clear();
    first_met.clear();
    texts.clear();
    released.clear();
  }
};

struct JournalValue {
  Ref invocation_factory, queue_factory, active, enqueued, rendered;
  Ref tuple_constructor;
  std::vector<JournalRow> rows;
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
