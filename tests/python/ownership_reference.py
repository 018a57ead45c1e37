"""Output retirement written plainly in Python, rule by rule.

The oracle of test_ownership_retire.py and the Python peer of
bench/ownership/bench_retire_output.py. It works on plain lists:

- ``invocations``: one list of 14 fields per journal row;
- ``queues``: one list ``[enqueued_order, render_order, settle_order, state]``
  per journal row;
- ``tables``: four lists of row lists (captures, links, logical fills, regions).

``retire_output`` changes them in place the way ``Journal.retire_output``
changes the journal and its tables, and returns the same result. Relationship
IDs are used as they are (strings) instead of dense numbers, and maps are
dicts and sets; nothing in the rules depends on their order. It assumes valid
input: the native method's type checks are not repeated here.
"""


class Index:
    def __init__(self, invocations, captures, links, fills, regions):
        self.invocations = invocations
        self.capture_parent = {}
        for c in captures:
            if c[5] is not None:
                self.capture_parent[c[1]] = c[5]
        self.inv_by_rel, self.inv_by_render, self.inv_by_region = {}, {}, {}
        seen = set()
        for i, v in enumerate(invocations):
            if v[0] in seen:
                raise ValueError("duplicate invocation ID")
            seen.add(v[0])
            self.inv_by_rel.setdefault(v[2], []).append(i)
            if v[9] is not None:
                self.inv_by_render.setdefault(v[9], []).append(i)
            if v[10] is not None:
                self.inv_by_region.setdefault(v[10], []).append(i)
        self.link_parents = {}
        for link in links:
            self.link_parents.setdefault(link[3], []).append(link[2])
        fill_ids = set()
        for f in fills:
            if f[0] in fill_ids:
                raise ValueError("duplicate fill ID")
            fill_ids.add(f[0])
        self.regions_by_outlet, self.regions_by_parent, self.regions_by_fill = {}, {}, {}
        self.region_by_id = {}
        for r, g in enumerate(regions):
            if g[0] in self.region_by_id:
                raise ValueError("duplicate region ID")
            self.region_by_id[g[0]] = r
            self.regions_by_fill.setdefault(g[2], []).append(r)
            if g[3] is not None:
                self.regions_by_outlet.setdefault(g[3], []).append(r)
            if g[7] is not None:
                self.regions_by_parent.setdefault(g[7], []).append(r)


def upward_closure(index, roots):
    result = set(roots)
    stack = list(result)
    while stack:
        rel = stack.pop()
        neighbours = []
        if rel in index.capture_parent:
            neighbours.append(index.capture_parent[rel])
        for i in index.inv_by_render.get(rel, ()):
            v = index.invocations[i]
            neighbours.append(v[2])
            neighbours.extend(v[12])
        neighbours.extend(index.link_parents.get(rel, ()))
        for n in neighbours:
            if n not in result:
                result.add(n)
                stack.append(n)
    return result


def prepare(index, regions, retiring, limit, live, live_regions):
    roots = set(live)
    for rid in live_regions:
        r = index.region_by_id.get(rid)
        if r is not None and regions[r][1] <= limit and regions[r][3] is not None:
            roots.add(regions[r][3])
    live_closure = upward_closure(index, roots)
    protected = set(live_regions)
    for rel in live_closure:
        for i in index.inv_by_render.get(rel, ()):
            v = index.invocations[i]
            if v[1] <= limit and v[10] is not None:
                protected.add(v[10])
    stack = list(protected)
    while stack:
        r = index.region_by_id.get(stack.pop())
        if r is not None and regions[r][7] is not None and regions[r][7] not in protected:
            protected.add(regions[r][7])
            stack.append(regions[r][7])
    return live_closure, upward_closure(index, {retiring}), protected


def close(index, tables, retiring, limit, live, live_closure, protected, extra_roots):
    captures, links, fills, regions = tables
    invocations = index.invocations
    retired_invocations, retired_ids, released, retired_regions = [], set(), set(), set()
    owned_by = [retiring] + list(extra_roots)
    produced_by = list(extra_roots)
    region_work = []
    owned_done, produced_done, region_done = set(), set(), set()

    def retire_invocation(i):
        v = invocations[i]
        if v[1] > limit or (v[9] is not None and v[9] in live_closure) or v[0] in retired_ids:
            return
        retired_ids.add(v[0])
        retired_invocations.append(i)
        if v[9] is not None and v[9] not in released:
            released.add(v[9])
            owned_by.append(v[9])
            produced_by.append(v[9])

    def check_region(r):
        rid = regions[r][0]
        if rid in protected or regions[r][1] > limit:
            return
        if rid not in retired_regions:
            retired_regions.add(rid)
            region_work.append(rid)

    while owned_by or produced_by or region_work:
        while owned_by:
            rel = owned_by.pop()
            if rel in owned_done:
                continue
            owned_done.add(rel)
            for r in index.regions_by_outlet.get(rel, ()):
                check_region(r)
            for i in index.inv_by_rel.get(rel, ()):
                retire_invocation(i)
        while produced_by:
            rel = produced_by.pop()
            if rel in produced_done:
                continue
            produced_done.add(rel)
            for i in index.inv_by_render.get(rel, ()):
                retire_invocation(i)
        while region_work:
            rid = region_work.pop()
            if rid in region_done:
                continue
            region_done.add(rid)
            for r in index.regions_by_parent.get(rid, ()):
                check_region(r)
            for i in index.inv_by_region.get(rid, ()):
                retire_invocation(i)

    capture_rows, active_captures = [], {}
    for c, row in enumerate(captures):
        if row[0] <= limit and row[1] in released:
            capture_rows.append(c)
        elif row[7]:
            active_captures[row[1]] = c
    link_rows = [
        n for n, row in enumerate(links)
        if row[0] <= limit and (row[1] in retired_ids or row[3] in released)
    ]
    fill_rows, retired_fill_ids, fill_rebinds, region_rebinds = [], set(), [], []
    for f, row in enumerate(fills):
        if row[1] > limit:
            continue
        own = index.regions_by_fill.get(row[0], [])
        newer = [r for r in own if regions[r][1] > limit and regions[r][10]]
        if own and not newer and any(regions[r][0] in protected for r in own):
            continue
        if newer:
            target = retiring
            if row[9] is not None and row[9] in active_captures:
                target = row[9]
            else:
                for r in newer:
                    if regions[r][3] is not None and regions[r][3] in active_captures:
                        target = regions[r][3]
                        break
            fill_rebinds.append((f, target, active_captures.get(target)))
            for r in newer:
                if not (regions[r][3] is not None and regions[r][3] in active_captures):
                    region_rebinds.append((r, target))
            continue
        if not own and row[9] is not None and row[9] in live:
            continue
        if (row[5] is not None and (row[5] == retiring or row[5] in released)) or (
            row[9] is not None and row[9] in released
        ):
            fill_rows.append(f)
            retired_fill_ids.add(row[0])
    region_rows = [
        r for r, row in enumerate(regions)
        if row[1] <= limit and (row[0] in retired_regions or row[2] in retired_fill_ids)
    ]
    return (retired_invocations, capture_rows, link_rows, fill_rows, region_rows,
            fill_rebinds, region_rebinds)


def retire_output(invocations, queues, tables, inputs, order, states, active):
    """Retires in place; `tables` hold rows as lists, capture position 7 and
    region position 10 as stored (compared here with `active` and the captured
    region state)."""
    captures, links, fills, regions = tables
    retiring, limit, candidates, live, live_regions = inputs
    captured_state, retired, queue_retired, queue_failed, retired_region_state = states
    converted = (
        [row[:7] + [row[7] == active] for row in captures],
        links,
        fills,
        [row[:10] + [row[10] == captured_state] for row in regions],
    )
    index = Index(invocations, converted[0], links, fills, converted[3])
    live_closure, ancestry, protected = prepare(
        index, converted[3], retiring, limit, set(live), set(live_regions))
    extra = list(candidates.copy().difference(set(live_closure)).difference(set(ancestry)))
    (retired_invocations, capture_rows, link_rows, fill_rows, region_rows, fill_rebinds,
     region_rebinds) = close(index, converted, retiring, limit, set(live), live_closure,
                             protected, extra)

    ids = set()
    for i in retired_invocations:
        ids.add(invocations[i][0])
    row_of = {v[0]: n for n, v in enumerate(invocations)}
    running = order
    for n in [row_of[i] for i in ids]:
        invocations[n][13] = retired
        if queues[n][3] == queue_failed:
            continue
        running = running + 1
        queues[n][2] = running
        queues[n][3] = queue_retired

    rebound = []
    for c in capture_rows:
        captures[c][7] = retired
    for n in link_rows:
        links[n][4] = retired
    for f, target, capture in fill_rebinds:
        rebound.append((target, fills[f][3], fills[f][0]))
        fills[f][9] = target
        fills[f][10] = None if capture is None else captures[capture][2]
        fills[f][12] = active
    for r, target in region_rebinds:
        if regions[r][7] is None:
            regions[r][8] = target
        regions[r][3] = target
    for f in fill_rows:
        fills[f][12] = retired
    for r in region_rows:
        regions[r][10] = retired_region_state
    return running, rebound, bool(region_rebinds)
