// Retiring a render output over the owner graph of a render journal.
//
// Everything here works on integers: relationship IDs are dense numbers handed
// out by the caller (0, 1, 2 ... in first-seen order), and IDs and orders are
// unsigned 64-bit values. The caller converts its journal and tables into the
// records below, builds the ownership index, and runs the closure, which
// decides which invocations, captures, links, logical fills and slot regions
// retire, and which fills are rebound to a surviving relationship instead.
//
// Only records whose order is at most the limit order can retire; newer ones
// stay. An invocation is owned by its relationship ID and produces the output
// named by its render ID; a region is owned by its outlet relationship ID,
// belongs to the fill with its fill ID and may have a parent region; a link ties
// a child relationship to a parent relationship for one invocation.
//
// The work is linear in the number of records: relationship-keyed maps are
// arrays over the dense numbers, ID-keyed maps are keyed hash tables, and every
// walk uses explicit stacks, so deep or cyclic graphs cost no recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/flat_index_map.h"
#include "common/huge_pages.h"
#include "common/result.h"

namespace zelvo::ownership {

using RelId = std::uint64_t;  // a dense relationship number

struct InvocationRecord {
  std::optional<RelId> render_id;
  std::optional<std::uint64_t> region_id;
  // The selector render IDs: `selector_ids[selector_begin, selector_end)` of the input.
  std::uint64_t selector_begin = 0, selector_end = 0;
  std::uint64_t invocation_id = 0;
  std::uint64_t order = 0;
  RelId relationship_id = 0;
};

struct CaptureRecord {
  std::optional<RelId> parent_id;
  std::uint64_t order = 0;
  RelId relationship_id = 0;
  bool active = false;
};

struct LinkRecord {
  std::uint64_t order = 0;
  std::uint64_t invocation_id = 0;
  RelId parent_id = 0;
  RelId child_id = 0;
};

struct FillRecord {
  std::optional<RelId> owner_id;
  std::optional<RelId> outlet_id;
  std::uint64_t fill_id = 0;
  std::uint64_t order = 0;
};

struct RegionRecord {
  std::optional<RelId> outlet_id;
  std::optional<std::uint64_t> parent_region_id;
  std::uint64_t region_id = 0;
  std::uint64_t order = 0;
  std::uint64_t fill_id = 0;
  bool captured = false;
};

// The converted journal and tables; a record's index is its row.
struct OwnershipRecords {
  std::vector<InvocationRecord> invocations;
  std::vector<RelId> selector_ids;
  std::vector<CaptureRecord> captures;
  std::vector<LinkRecord> links;
  std::vector<FillRecord> fills;
  std::vector<RegionRecord> regions;
};

// Record and row numbers inside an index are 32-bit, which halves the memory
// the walks read; the index refuses larger inputs.
using Index32 = std::uint32_t;
inline constexpr Index32 kNone32 = ~Index32{0};

// Lists of record indexes per key, in record order (compressed rows).
class Buckets {
 public:
  // `keys[i]` is the key of item i, or `kNoKey`; keys are below `key_count`.
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  void build(std::size_t key_count, std::span<const std::uint64_t> keys);
  std::span<const Index32> operator[](std::uint64_t key) const {
    if (key + 1 >= starts_.size()) return {};
    return {items_.data() + starts_[key], items_.data() + starts_[key + 1]};
  }

 private:
  std::vector<Index32> starts_;
  std::vector<Index32> items_;
};

// What each relationship number leads to, for the walks that visit a
// relationship and then everything keyed by it: the invocations it owns, the
// regions it is the outlet of, the invocations that rendered it and the links
// that name it as their child. The four lists of one relationship lie next to
// each other, and so do their bounds, so a visit reads two places in memory
// rather than eight.
class RelationshipEdges {
 public:
  enum List : unsigned { kOwnedInvocations, kOutletRegions, kRenderingInvocations, kChildLinks };
  static constexpr unsigned kLists = 4;

  // False, leaving the lists unusable, when a relationship number reaches
  // 2**30 - 1, past which the bounds would not fit 32 bits.
  bool build(const OwnershipRecords& records, std::size_t relationship_count);
  std::size_t relationship_count() const { return starts_.size() / kLists; }
  std::span<const Index32> operator()(std::uint64_t id, List list) const {
    const std::uint64_t at = id * kLists + list;
    if (id >= relationship_count()) return {};
    return {items_.data() + starts_[at], items_.data() + starts_[at + 1]};
  }

 private:
  // Bounds of list `id * kLists + list`; one more entry ends the last list.
  std::vector<Index32> starts_;
  std::vector<Index32> items_;
};

// Record indexes by unique 64-bit ID. IDs are nearly always counters, so when
// every ID is below a small multiple of the record count they index a plain
// array; otherwise (or after a huge ID) a keyed hash table holds them.
class IdIndex {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  // Enters `ids[i] -> i` in order; on a repeated ID stops and returns false.
  bool build(std::span<const std::uint64_t> ids);
  std::optional<std::uint64_t> find(std::uint64_t id) const {
    if (!hashed_) {
      if (id < dense_.size() && dense_[id] != kNone32) return dense_[id];
      return std::nullopt;
    }
    return map_.find(id);
  }

 private:
  bool hashed_ = false;
  std::vector<Index32, HugePageAllocator<Index32>> dense_;
  U64IndexMap map_;
};

// The lookup maps of one retirement. Regions, fills and invocations that an ID
// names are found through `IdIndex`es; everything keyed by a relationship is
// an array over the dense numbers.
struct OwnershipIndex {
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  const OwnershipRecords* records = nullptr;
  std::size_t relationship_count = 0;  // numbers below this may have entries

  std::vector<Index32> capture_parent;  // by relationship, or kNone32
  RelationshipEdges edges;
  Buckets invocations_by_region;  // by region index of the region the ID names
  Buckets regions_by_parent;      // by region index of the parent region
  Buckets regions_by_fill;        // by fill index of the fill the ID names

  IdIndex invocation_by_id;
  IdIndex fill_by_id;
  IdIndex region_by_id;

  std::vector<std::uint64_t> keys;  // scratch of the build

  std::optional<std::uint64_t> region_index(std::uint64_t region_id) const {
    return region_by_id.find(region_id);
  }
  std::span<const Index32> invocations_by_relationship(RelId id) const {
    return edges(id, RelationshipEdges::kOwnedInvocations);
  }
  std::span<const Index32> regions_by_outlet(RelId id) const {
    return edges(id, RelationshipEdges::kOutletRegions);
  }
  std::span<const Index32> invocations_by_render(RelId id) const {
    return edges(id, RelationshipEdges::kRenderingInvocations);
  }
  // The links whose child is `id`; their parents are read from the records.
  std::span<const Index32> link_parents(RelId id) const {
    return edges(id, RelationshipEdges::kChildLinks);
  }
};

// Builds the index; fails with ValueError "duplicate invocation ID",
// "duplicate fill ID" or "duplicate region ID" on the first duplicate, checked
// in that order of kinds. Before them, ValueError "too many ownership records"
// when a kind of record or the selector IDs number 2**32 - 1 or more or the
// relationship count reaches 2**30 - 1; after them, the same when a record
// names a relationship number that large. `relationship_count` bounds every relationship number
// in `records`.
Result<OwnershipIndex> build_ownership_index(const OwnershipRecords& records,
                                             std::size_t relationship_count);
// The same into `index`, whose memory is reused.
Status build_ownership_index(const OwnershipRecords& records, std::size_t relationship_count,
                             OwnershipIndex& index);

// A set of relationship numbers: membership flags and the members in the order
// they joined.
struct RelSet {
  std::vector<std::uint8_t> flags;
  std::vector<RelId> members;

  explicit RelSet(std::size_t count = 0) : flags(count, 0) {}
  void reset(std::size_t count) {
    flags.assign(count, 0);
    members.clear();
  }
  bool contains(RelId id) const { return id < flags.size() && flags[id]; }
  bool insert(RelId id) {
    if (id >= flags.size()) flags.resize(id + 1, 0);
    if (flags[id]) return false;
    flags[id] = 1;
    members.push_back(id);
    return true;
  }
};

// The smallest set holding `roots` that is closed under the upward steps: a
// relationship's capture parent; for each invocation that rendered it, the
// invocation's relationship and selector render IDs; its link parents.
RelSet upward_closure(const OwnershipIndex& index, std::span<const RelId> roots);
void upward_closure(const OwnershipIndex& index, std::span<const RelId> roots, RelSet& out,
                    std::vector<RelId>& stack);

struct PreparedRetirement {
  RelSet live_closure;
  RelSet output_ancestry;
  std::vector<std::uint8_t> protected_regions;  // by region index
};

PreparedRetirement prepare_retirement(const OwnershipIndex& index, RelId retiring_output,
                                      std::uint64_t limit, const RelSet& live_outputs,
                                      std::span<const std::uint64_t> live_regions);
// The same into `out`, whose memory is reused; `stack` is scratch.
void prepare_retirement(const OwnershipIndex& index, RelId retiring_output, std::uint64_t limit,
                        const RelSet& live_outputs, std::span<const std::uint64_t> live_regions,
                        PreparedRetirement& out, std::vector<std::uint64_t>& stack);

struct FillRebind {
  std::uint64_t fill_row;
  RelId target;
  std::optional<std::uint64_t> capture_row;
};

struct RegionRebind {
  std::uint64_t region_row;
  RelId target;
};

struct RetirementOutcome {
  std::vector<std::uint64_t> invocations;  // in retirement order
  std::vector<std::uint64_t> capture_rows, link_rows, fill_rows, region_rows;  // ascending
  std::vector<FillRebind> fill_rebinds;
  std::vector<RegionRebind> region_rebinds;
};

// Retires `retiring_output` and the `extra_roots` with everything they own.
// Relationship numbers may exceed the index's count (numbers met after the
// index was built own nothing).
RetirementOutcome close_retirement(const OwnershipIndex& index, RelId retiring_output,
                                   std::uint64_t limit, const RelSet& live_outputs,
                                   const PreparedRetirement& prepared,
                                   std::span<const RelId> extra_roots);

// The working memory of the closure, kept between retirements.
struct ClosureScratch {
  std::vector<std::uint8_t> invocation_retired, fill_retired;
  std::vector<std::uint8_t> region_state;  // bits by region index
  std::vector<std::uint8_t> relationship_state;  // bits by relationship number
  std::vector<RelId> owned_by, produced_by;
  std::vector<std::uint64_t> region_work, newer;
  std::vector<Index32> active_capture;  // by relationship
};

// The same into `out`, whose memory is reused.
void close_retirement(const OwnershipIndex& index, RelId retiring_output, std::uint64_t limit,
                      const RelSet& live_outputs, const PreparedRetirement& prepared,
                      std::span<const RelId> extra_roots, RetirementOutcome& out,
                      ClosureScratch& scratch);

// Everything a retirement needs beyond its records, to be kept by a caller
// that retires repeatedly so that no call starts from fresh memory.
struct RetirementWorkspace {
  OwnershipIndex index;
  PreparedRetirement prepared;
  RetirementOutcome outcome;
  ClosureScratch closure;
  std::vector<std::uint64_t> stack;
};

}  // namespace zelvo::ownership
