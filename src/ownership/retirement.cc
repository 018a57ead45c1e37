/*
 * Works out which ownership records fall away when one output is retired, and which surviving
 * fills and regions must be tied to another output. The records are first indexed into tables of
 * record positions, which refer back to the caller's records instead of copying them. An upward
 * walk then finds what the live outputs and regions still depend on, and a second, downward walk
 * starts at the retiring output and stops at whatever that first walk kept or at records newer
 * than the order limit. The result is lists of row numbers and rebinds; the records themselves are
 * only read. So the index must be built before a retirement is prepared, and the preparation must
 * be done before the closure is run.
 */
#include "ownership/retirement.h"

#include <algorithm>

namespace zelvo::ownership {

namespace {

// Flag bits over dense numbers, several to a byte so that the flags a walk
// tests together are read together; the array grows on demand.
bool test_flag(const std::vector<std::uint8_t>& flags, std::uint64_t i, std::uint8_t bit = 1) {
  // A number past the end of the array reads as clear, so callers may test relationships that were
  // never flagged.
  return i < flags.size() && (flags[i] & bit);
}

// Sets the bit; true when it was clear.
bool set_flag(std::vector<std::uint8_t>& flags, std::uint64_t i, std::uint8_t bit = 1) {
  // Growth fills with zeros, so the numbers skipped over stay clear.
  if (i >= flags.size()) flags.resize(i + 1, 0);
  if (flags[i] & bit) return false;
  flags[i] |= bit;
  return true;
}

// The bits of `ClosureScratch::relationship_state`.
enum : std::uint8_t { kReleased = 1, kOwnedDone = 2, kProducedDone = 4 };
// The bits of `ClosureScratch::region_state`.
enum : std::uint8_t { kRegionRetired = 1, kRegionDone = 2 };

}  // namespace

// Counting sort of the items by key: counts go two places ahead of their key,
// so that after the running sum `starts_[k + 1]` is where key k's items begin,
// and placing the items moves it on to where they end, which is key k + 1's
// start; no second array of cursors is needed.
void Buckets::build(std::size_t key_count, std::span<const std::uint64_t> keys) {
  // A key at or above the given count widens the table instead of being dropped; kNoKey has to be
  // excluded first, since it marks a record that belongs in no bucket.
  for (std::uint64_t k : keys)
    if (k != kNoKey && k >= key_count) key_count = k + 1;
  starts_.assign(key_count + 2, 0);
  for (std::uint64_t k : keys)
    if (k != kNoKey) ++starts_[k + 2];
  // For keys {1, 0, 1} and two buckets the counts {0, 0, 1, 2} become {0, 0, 1, 3}. Placing the
  // items then leaves {0, 1, 3, 3}, and items_ holds {1, 0, 2}: bucket 0 is the range 0 to 1,
  // bucket 1 the range 1 to 3.
  for (std::size_t i = 2; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  items_.resize(starts_.back());
  // Going through the items in order keeps each bucket sorted by record position, which later
  // decides which of several regions is looked at first.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] != kNoKey) items_[starts_[keys[i] + 1]++] = static_cast<Index32>(i);
  // The last entry was only needed for the shifted counts; what remains is one start per key plus
  // the final end.
  starts_.pop_back();
}

// The same counting sort over the four lists of every relationship, with the
// lists of one relationship in a row of `starts_`.
bool RelationshipEdges::build(const OwnershipRecords& rec, std::size_t relationship_count) {
  constexpr std::uint64_t kMost = kNone32 / kLists - 1;  // relationship numbers the lists hold
  if (relationship_count > kMost) return false;
  starts_.assign(relationship_count * kLists + 2, 0);
  // A relationship number beyond the count appends lists for the numbers up
  // to it; the counts already made keep their places.
  bool fits = true;
  // Makes the first pass. The ID is checked before it is multiplied, so the list position can
  // neither wrap nor outgrow Index32; a number that is too large only clears `fits`, and the build
  // gives up after the pass.
  auto count = [&](RelId id, List list) {
    if (id > kMost) {
      fits = false;
      return;
    }
    const std::uint64_t at = id * kLists + list + 2;
    if (at >= starts_.size()) starts_.resize((id + 1) * kLists + 2, 0);
    ++starts_[at];
  };
  for (const InvocationRecord& v : rec.invocations) {
    count(v.relationship_id, kOwnedInvocations);
    if (v.render_id) count(*v.render_id, kRenderingInvocations);
  }
  for (const RegionRecord& g : rec.regions)
    if (g.outlet_id) count(*g.outlet_id, kOutletRegions);
  for (const LinkRecord& l : rec.links) count(l.child_id, kChildLinks);
  if (!fits) return false;
  for (std::size_t i = 2; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];

  items_.resize(starts_.back());
  // Shifted by one, `next[list]` is where the next item of that list goes, and it ends up as the
  // start of the following list.
  Index32* const next = starts_.data() + 1;
  // The second pass must visit exactly the references counted in the first, or items would spill
  // into a neighbouring list. It needs no range checks because every ID has already been through
  // `count`.
  for (std::size_t i = 0; i < rec.invocations.size(); ++i) {
    const InvocationRecord& v = rec.invocations[i];
    items_[next[v.relationship_id * kLists + kOwnedInvocations]++] = static_cast<Index32>(i);
    if (v.render_id)
      items_[next[*v.render_id * kLists + kRenderingInvocations]++] = static_cast<Index32>(i);
  }
  for (std::size_t i = 0; i < rec.regions.size(); ++i)
    if (const auto& outlet = rec.regions[i].outlet_id)
      items_[next[*outlet * kLists + kOutletRegions]++] = static_cast<Index32>(i);
  for (std::size_t i = 0; i < rec.links.size(); ++i)
    items_[next[rec.links[i].child_id * kLists + kChildLinks]++] = static_cast<Index32>(i);
  starts_.pop_back();
  return true;
}

// Maps each ID to its position in the span, through a plain array when the IDs are compact and a
// hash map when they are sparse. Returns false at the first repeated ID, leaving the table partly
// filled, so a failed build must not be used for lookups.
bool IdIndex::build(std::span<const std::uint64_t> ids) {
  std::uint64_t largest = 0;
  for (std::uint64_t id : ids) largest = std::max(largest, id);
  // Dense while the array stays within a few words per record.
  hashed_ = !ids.empty() && largest / 4 >= ids.size() + 1024;
  if (!hashed_) {
    // With 10 IDs the limit is 4 * 1034: a largest ID of 4135 still gets an array of 4136 slots,
    // while 4136 goes to the hash map. This bound also keeps `largest + 1` from wrapping.
    dense_.assign(ids.empty() ? 0 : largest + 1, kNone32);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Index32& slot = dense_[ids[i]];
      // A slot that is already taken means the same ID was seen earlier.
      if (slot != kNone32) return false;
      slot = static_cast<Index32>(i);
    }
    return true;
  }
  dense_.clear();
  map_.clear();
  map_.reserve(ids.size());
  constexpr std::size_t kAhead = 8;  // slots requested from memory ahead of their insert
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i + kAhead < ids.size()) map_.prefetch(ids[i + kAhead]);
    if (!map_.insert(ids[i], i).second) return false;
  }
  return true;
}

// ---- the index ---------------------------------------------------------------------------

// Duplicate IDs are reported by kind in the order invocations, fills, regions;
// every ID table is complete before any bucket is built, so a region's or an
// invocation's reference to a region or fill resolves whatever the row order.
Result<OwnershipIndex> build_ownership_index(const OwnershipRecords& records,
                                             std::size_t relationship_count) {
  OwnershipIndex index;
  ZELVO_TRY_VOID(build_ownership_index(records, relationship_count, index));
  return index;
}

namespace {

// Every count an index holds stays below kNone32: the record numbers of each
// kind, the entries of the relationship lists and the relationship numbers.
bool fits_index32(const OwnershipRecords& rec, std::size_t relationship_count) {
  // Staying one below kNone32 keeps every record position distinct from the marker for "none".
  constexpr std::uint64_t kMost = kNone32 - 1;
  // An invocation can appear in two relationship lists, as owned and as rendering, hence the
  // factor of two; a region or a link appears in at most one. The sum is made in 64 bits so that
  // it is not cut short before the comparison.
  const std::uint64_t edges = 2 * std::uint64_t{rec.invocations.size()} + rec.regions.size() +
                              rec.links.size();
  return rec.invocations.size() <= kMost && rec.captures.size() <= kMost &&
         rec.links.size() <= kMost && rec.fills.size() <= kMost && rec.regions.size() <= kMost &&
         rec.selector_ids.size() <= kMost && edges <= kMost &&
         relationship_count < kNone32 / RelationshipEdges::kLists;
}

}  // namespace

Status build_ownership_index(const OwnershipRecords& records, std::size_t relationship_count,
                             OwnershipIndex& index) {
  if (!fits_index32(records, relationship_count))
    return fail(Error::value("too many ownership records"));
  // Only the address is kept. The records must outlive the index and must not be reordered or
  // resized while it is in use, since the tables hold positions into them.
  index.records = &records;
  index.relationship_count = relationship_count;
  const auto& inv = records.invocations;
  const auto& regions = records.regions;
  const auto& fills = records.fills;

  index.capture_parent.assign(relationship_count, kNone32);
  // When several captures of one relationship name a parent, the last row wins; a capture without
  // a parent leaves an earlier one in place.
  for (const CaptureRecord& c : records.captures) {
    if (!c.parent_id) continue;
    // A parent equal to kNone32 would read back as no parent, and a larger one would be cut to a
    // different relationship by the cast below.
    if (*c.parent_id >= kNone32) return fail(Error::value("too many ownership records"));
    if (c.relationship_id >= index.capture_parent.size())
      index.capture_parent.resize(c.relationship_id + 1, kNone32);
    index.capture_parent[c.relationship_id] = static_cast<Index32>(*c.parent_id);
  }

  // One key buffer, stored in the index, serves all the passes below; each pass resizes it to its
  // own record count and overwrites every entry.
  std::vector<std::uint64_t>& keys = index.keys;
  keys.resize(inv.size());
  for (std::size_t i = 0; i < inv.size(); ++i) keys[i] = inv[i].invocation_id;
  if (!index.invocation_by_id.build(keys)) return fail(Error::value("duplicate invocation ID"));
  keys.resize(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) keys[i] = fills[i].fill_id;
  if (!index.fill_by_id.build(keys)) return fail(Error::value("duplicate fill ID"));
  keys.resize(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) keys[i] = regions[i].region_id;
  if (!index.region_by_id.build(keys)) return fail(Error::value("duplicate region ID"));

  // Turns a region ID into a region position. A missing ID and an ID that names no region both
  // give kNoKey, so such a record is left out of the buckets without an error.
  auto region_of = [&](const std::optional<std::uint64_t>& id) -> std::uint64_t {
    if (!id) return Buckets::kNoKey;
    auto r = index.region_by_id.find(*id);
    return r ? *r : Buckets::kNoKey;
  };

  if (!index.edges.build(records, relationship_count))
    return fail(Error::value("too many ownership records"));

  keys.resize(inv.size());
  for (std::size_t i = 0; i < inv.size(); ++i) keys[i] = region_of(inv[i].region_id);
  index.invocations_by_region.build(regions.size(), keys);

  keys.resize(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) keys[i] = region_of(regions[i].parent_region_id);
  index.regions_by_parent.build(regions.size(), keys);
  // The buffer still has one entry per region, so it can be refilled with fill positions directly.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    auto f = index.fill_by_id.find(regions[i].fill_id);
    keys[i] = f ? *f : Buckets::kNoKey;
  }
  index.regions_by_fill.build(fills.size(), keys);
  return {};
}

// ---- upward closure ------------------------------------------------------------------------

RelSet upward_closure(const OwnershipIndex& index, std::span<const RelId> roots) {
  RelSet result;
  std::vector<RelId> stack;
  upward_closure(index, roots, result, stack);
  return result;
}

// Collects everything the roots depend on: the parent of a capture, the owner and the selectors of
// each invocation that renders the relationship, and the parents of its links. If 5 is captured
// under 3, and an invocation owned by 2 renders 3, the root 5 gives at least {5, 3, 2}. Earlier
// contents of `result` and `stack` are discarded.
void upward_closure(const OwnershipIndex& index, std::span<const RelId> roots, RelSet& result,
                    std::vector<RelId>& stack) {
  const OwnershipRecords& rec = *index.records;
  result.reset(index.relationship_count);
  stack.clear();
  // A relationship is pushed only when it is new to the set, so repeated roots cost nothing and
  // cycles end.
  for (RelId r : roots)
    if (result.insert(r)) stack.push_back(r);
  auto reach = [&](RelId id) {
    if (result.insert(id)) stack.push_back(id);
  };
  while (!stack.empty()) {
    const RelId id = stack.back();
    stack.pop_back();
    // The size check matters because a relationship number may lie beyond the captures table; such
    // a number simply has no capture parent.
    if (id < index.capture_parent.size() && index.capture_parent[id] != kNone32)
      reach(index.capture_parent[id]);
    for (std::uint64_t i : index.invocations_by_render(id)) {
      const InvocationRecord& v = rec.invocations[i];
      reach(v.relationship_id);
      // The invocation's selectors are the half-open range from begin to end in the shared
      // selector list, so equal bounds mean none.
      for (std::uint64_t s = v.selector_begin; s < v.selector_end; ++s) reach(rec.selector_ids[s]);
    }
    for (std::uint64_t l : index.link_parents(id)) reach(rec.links[l].parent_id);
  }
}

// ---- live closure and protected regions -------------------------------------------------------

PreparedRetirement prepare_retirement(const OwnershipIndex& index, RelId retiring_output,
                                      std::uint64_t limit, const RelSet& live_outputs,
                                      std::span<const std::uint64_t> live_regions) {
  PreparedRetirement out;
  std::vector<std::uint64_t> stack;
  prepare_retirement(index, retiring_output, limit, live_outputs, live_regions, out, stack);
  return out;
}

// Computes what the closure must leave alone. The live closure has to be finished before the
// regions are protected, because its members decide which invocations pass protection on to their
// regions.
void prepare_retirement(const OwnershipIndex& index, RelId retiring_output, std::uint64_t limit,
                        const RelSet& live_outputs, std::span<const std::uint64_t> live_regions,
                        PreparedRetirement& out, std::vector<std::uint64_t>& stack) {
  const OwnershipRecords& rec = *index.records;
  std::vector<RelId> live_roots(live_outputs.members);
  // A live region counts as a root through its outlet only when it is within the limit. A newer
  // live region adds no root here but is still protected below.
  for (std::uint64_t id : live_regions) {
    auto r = index.region_index(id);
    if (!r) continue;
    const RegionRecord& region = rec.regions[*r];
    if (region.order <= limit && region.outlet_id) live_roots.push_back(*region.outlet_id);
  }
  upward_closure(index, live_roots, out.live_closure, stack);

  // Protected regions are kept by region index: a protected ID that names no
  // region can protect nothing and has no parent to pass protection to.
  std::vector<std::uint8_t>& prot = out.protected_regions;
  prot.assign(rec.regions.size(), 0);
  stack.clear();
  // The flag is set before the region is pushed, so each region enters the stack once and a loop
  // of parents cannot run forever.
  auto protect = [&](std::uint64_t id) {
    auto r = index.region_index(id);
    if (r && !prot[*r]) {
      prot[*r] = 1;
      stack.push_back(*r);
    }
  };
  for (std::uint64_t id : live_regions) protect(id);
  for (RelId id : out.live_closure.members)
    for (std::uint64_t i : index.invocations_by_render(id)) {
      const InvocationRecord& v = rec.invocations[i];
      if (v.order <= limit && v.region_id) protect(*v.region_id);
    }
  // Passes protection up to every ancestor, whatever its order, so a protected region never loses
  // an enclosing region to the retirement.
  while (!stack.empty()) {
    const RegionRecord& region = rec.regions[stack.back()];
    stack.pop_back();
    if (region.parent_region_id) protect(*region.parent_region_id);
  }

  // This walk starts from the retiring output alone; live roots appear in it only if the output
  // depends on them.
  const RelId ancestry_root[] = {retiring_output};
  upward_closure(index, ancestry_root, out.output_ancestry, stack);
}

// ---- the closure -------------------------------------------------------------------------------

namespace {

// The state of one downward walk. It holds references, so the index, the preparation, the result
// list and the scratch must outlive it. Constructing it wipes the flags and worklists, which is
// why the starting points can only be added afterwards.
struct ClosureState {
  ClosureState(const OwnershipIndex& idx, std::uint64_t lim, const PreparedRetirement& prepared,
               std::vector<std::uint64_t>& retired, ClosureScratch& s)
      : index(idx),
        rec(*idx.records),
        limit(lim),
        live_closure(prepared.live_closure),
        protected_regions(prepared.protected_regions),
        retired_invocations(retired),
        sc(s) {
    retired_invocations.clear();
    sc.invocation_retired.assign(rec.invocations.size(), 0);
    sc.region_state.assign(rec.regions.size(), 0);
    sc.relationship_state.assign(idx.relationship_count, 0);
    sc.owned_by.clear();
    sc.produced_by.clear();
    sc.region_work.clear();
  }

  const OwnershipIndex& index;
  const OwnershipRecords& rec;
  std::uint64_t limit;
  const RelSet& live_closure;
  const std::vector<std::uint8_t>& protected_regions;
  std::vector<std::uint64_t>& retired_invocations;  // in retirement order
  // Invocation, region and region-done flags are by record index (IDs are
  // unique); the released outputs are the render IDs of retired invocations.
  ClosureScratch& sc;

  // Retires one invocation unless it is newer than the limit, renders something in the live
  // closure or is already retired. Its rendered output is then released, and the first release
  // queues that output on both relationship worklists. An invocation that renders nothing is
  // retired without spreading further.
  void retire_invocation(std::uint64_t i) {
    const InvocationRecord& v = rec.invocations[i];
    if (v.order > limit) return;
    if (v.render_id && live_closure.contains(*v.render_id)) return;
    if (sc.invocation_retired[i]) return;
    sc.invocation_retired[i] = 1;
    retired_invocations.push_back(i);
    if (v.render_id && set_flag(sc.relationship_state, *v.render_id, kReleased)) {
      sc.owned_by.push_back(*v.render_id);
      sc.produced_by.push_back(*v.render_id);
    }
  }

  // A protected or newer region is not queued, so the walk does not go through it to its children
  // or its invocations; those can still be reached by another path.
  void check_region(std::uint64_t r) {
    const RegionRecord& region = rec.regions[r];
    if (protected_regions[r] || region.order > limit) return;
    if (!(sc.region_state[r] & kRegionRetired)) {
      sc.region_state[r] |= kRegionRetired;
      sc.region_work.push_back(r);
    }
  }

  // Draining one list can refill the others, so the outer loop repeats until all three are empty.
  // Suppose output 1 is retiring and owns an invocation that renders 4: the invocation is retired,
  // 4 is released, and then the regions and invocations that 4 owns are visited, followed by the
  // other invocations that render 4. The done bits limit each relationship to one visit per list,
  // so the walk ends.
  void run() {
    while (!sc.owned_by.empty() || !sc.produced_by.empty() || !sc.region_work.empty()) {
      while (!sc.owned_by.empty()) {
        const RelId id = sc.owned_by.back();
        sc.owned_by.pop_back();
        if (!set_flag(sc.relationship_state, id, kOwnedDone)) continue;
        for (std::uint64_t r : index.regions_by_outlet(id)) check_region(r);
        for (std::uint64_t i : index.invocations_by_relationship(id)) retire_invocation(i);
      }
      while (!sc.produced_by.empty()) {
        const RelId id = sc.produced_by.back();
        sc.produced_by.pop_back();
        if (!set_flag(sc.relationship_state, id, kProducedDone)) continue;
        for (std::uint64_t i : index.invocations_by_render(id)) retire_invocation(i);
      }
      // A retired region takes its child regions and the invocations inside it along, each subject
      // to its own checks.
      while (!sc.region_work.empty()) {
        const std::uint64_t r = sc.region_work.back();
        sc.region_work.pop_back();
        if (sc.region_state[r] & kRegionDone) continue;
        sc.region_state[r] |= kRegionDone;
        for (std::uint64_t child : index.regions_by_parent[r]) check_region(child);
        for (std::uint64_t i : index.invocations_by_region[r]) retire_invocation(i);
      }
    }
  }
};

}  // namespace

RetirementOutcome close_retirement(const OwnershipIndex& index, RelId retiring_output,
                                   std::uint64_t limit, const RelSet& live_outputs,
                                   const PreparedRetirement& prepared,
                                   std::span<const RelId> extra_roots) {
  RetirementOutcome out;
  ClosureScratch scratch;
  close_retirement(index, retiring_output, limit, live_outputs, prepared, extra_roots, out, scratch);
  return out;
}

// `prepared` must come from the same index, with the same limit and live sets: its region flags
// are read by position without a bounds check. Captures, fills and regions are settled in that
// order because each step reads results of the one before.
void close_retirement(const OwnershipIndex& index, RelId retiring_output, std::uint64_t limit,
                      const RelSet& live_outputs, const PreparedRetirement& prepared,
                      std::span<const RelId> extra_roots, RetirementOutcome& out,
                      ClosureScratch& sc) {
  const OwnershipRecords& rec = *index.records;
  ClosureState st(index, limit, prepared, out.invocations, sc);
  // The retiring output is queued only for what it owns, while the extra roots are also queued for
  // the invocations that render them. Neither gets the released bit by being queued; that bit
  // comes only from retiring an invocation that renders the relationship.
  sc.owned_by.push_back(retiring_output);
  sc.owned_by.insert(sc.owned_by.end(), extra_roots.begin(), extra_roots.end());
  sc.produced_by.assign(extra_roots.begin(), extra_roots.end());
  st.run();

  out.capture_rows.clear();
  out.link_rows.clear();
  out.fill_rows.clear();
  out.region_rows.clear();
  out.fill_rebinds.clear();
  out.region_rebinds.clear();

  // Captures: the retired ones, and the latest active survivor per relationship.
  std::vector<Index32>& active_capture = sc.active_capture;
  active_capture.assign(index.relationship_count, kNone32);
  auto active_of = [&](RelId id) -> Index32 {
    // Relationships past the end of the table have no active capture, the same answer as an empty
    // slot.
    return id < active_capture.size() ? active_capture[id] : kNone32;
  };
  auto released = [&](RelId id) { return test_flag(sc.relationship_state, id, kReleased); };
  // A capture newer than the limit survives even when its relationship was released, and can then
  // serve as a rebind target. Later rows overwrite earlier ones, so the last active survivor is
  // kept.
  for (std::size_t c = 0; c < rec.captures.size(); ++c) {
    const CaptureRecord& cap = rec.captures[c];
    if (cap.order <= limit && released(cap.relationship_id)) {
      out.capture_rows.push_back(c);
    } else if (cap.active) {
      if (cap.relationship_id >= active_capture.size())
        active_capture.resize(cap.relationship_id + 1, kNone32);
      active_capture[cap.relationship_id] = static_cast<Index32>(c);
    }
  }

  for (std::size_t l = 0; l < rec.links.size(); ++l) {
    const LinkRecord& link = rec.links[l];
    if (link.order > limit) continue;
    // A link whose invocation ID is unknown can still be retired through its released child.
    auto inv = index.invocation_by_id.find(link.invocation_id);
    if ((inv && sc.invocation_retired[*inv]) || released(link.child_id))
      out.link_rows.push_back(l);
  }

  std::vector<std::uint8_t>& fill_retired = sc.fill_retired;
  fill_retired.assign(rec.fills.size(), 0);
  std::vector<std::uint64_t>& newer = sc.newer;
  // Each fill within the limit is rebound, kept or retired, tested in that order. A newer captured
  // region therefore saves a fill even if its owner has been released.
  for (std::size_t f = 0; f < rec.fills.size(); ++f) {
    const FillRecord& fill = rec.fills[f];
    if (fill.order > limit) continue;
    std::span<const Index32> regions = index.regions_by_fill[f];
    newer.clear();
    bool any_protected = false;
    for (std::uint64_t r : regions) {
      // Only captured regions past the limit call for a rebind, but protection is looked for among
      // all regions of the fill.
      if (rec.regions[r].order > limit && rec.regions[r].captured) newer.push_back(r);
      any_protected = any_protected || prepared.protected_regions[r];
    }
    if (!newer.empty()) {
      // Rebound to the fill's own outlet when it has an active capture, else
      // to the first newer region's outlet that has one, else to the output.
      RelId target = retiring_output;
      if (fill.outlet_id && active_of(*fill.outlet_id) != kNone32) {
        target = *fill.outlet_id;
      } else {
        for (std::uint64_t r : newer) {
          const auto& outlet = rec.regions[r].outlet_id;
          if (outlet && active_of(*outlet) != kNone32) {
            target = *outlet;
            break;
          }
        }
      }
      // When the target has fallen back to the retiring output, there may be no active capture;
      // the rebind then carries an empty one.
      const std::uint64_t capture = active_of(target);
      out.fill_rebinds.push_back(
          {f, target, capture == kNone32 ? std::nullopt : std::optional<std::uint64_t>(capture)});
      // Newer regions whose own outlet still has an active capture keep it; the rest follow the
      // fill to the same target.
      for (std::uint64_t r : newer) {
        const auto& outlet = rec.regions[r].outlet_id;
        if (!(outlet && active_of(*outlet) != kNone32)) out.region_rebinds.push_back({r, target});
      }
      continue;
    }
    // One protected region is enough to keep the fill, whoever owns it.
    if (!regions.empty() && any_protected) continue;
    // With no regions to go by, a fill is kept if its outlet is itself a live output; membership
    // in the wider live closure is not enough here.
    if (regions.empty() && fill.outlet_id && live_outputs.contains(*fill.outlet_id)) continue;
    // The retiring output is compared by name because it need not carry the released bit.
    const bool retire =
        (fill.owner_id &&
         (*fill.owner_id == retiring_output || released(*fill.owner_id))) ||
        (fill.outlet_id && released(*fill.outlet_id));
    if (retire) {
      out.fill_rows.push_back(f);
      fill_retired[f] = 1;
    }
  }

  // Runs after the fills because a region also goes when its fill does. This cannot remove a
  // protected region: a fill with one is never retired, and the walk above never marks one.
  for (std::size_t r = 0; r < rec.regions.size(); ++r) {
    const RegionRecord& region = rec.regions[r];
    if (region.order > limit) continue;
    bool retire = (sc.region_state[r] & kRegionRetired) != 0;
    if (!retire) {
      auto f = index.fill_by_id.find(region.fill_id);
      retire = f && fill_retired[*f];
    }
    if (retire) out.region_rows.push_back(r);
  }
}

}  // namespace zelvo::ownership
