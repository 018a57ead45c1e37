"""Journal.retire_output: exact conversions, errors, atomicity, and the outcome
on owner graphs, compared with the plain Python retirement in
ownership_reference.py (written from the same rules) on hand-made and random
graphs.

Settle orders follow the iteration order of a Python set of invocation IDs,
which differs between interpreters, so expected states always come from the
reference run on the same interpreter, never from written-out numbers.
"""
import random

import pytest

import _native
import ownership_reference

RecordTable = _native.ownership.RecordTable
Journal = _native.ownership.Journal
UnsupportedRetirement = _native.ownership.UnsupportedRetirement

WIDTHS = (8, 5, 13, 11)
STATES = ("captured", "retired", "queue_retired", "queue_failed", "region_retired")


def as_tuple(*fields):
    return fields


class World:
    """A journal and four tables built from plain rows, readable back as lists."""

    def __init__(self, invocations=(), queue_states=(), captures=(), links=(), fills=(),
                 regions=()):
        self.journal = Journal(as_tuple, as_tuple, "active", "enqueued", "rendered")
        for n, inv in enumerate(invocations):
            self.journal.capture(tuple(inv[:12]), f"eo{n}")
            self.journal.set_invocation(n, tuple(inv))
        for n, state in enumerate(queue_states):
            self.journal.settle(n, f"settled{n}", state)
        self.tables = tuple(RecordTable(as_tuple, w) for w in WIDTHS)
        for table, rows in zip(self.tables, (captures, links, fills, regions)):
            for row in rows:
                table.append(tuple(row))

    def snapshot(self):
        invocations = [list(v) for v in self.journal.invocations()]
        queues = [[q[1], q[3], q[4], q[5]] for q in self.journal.queues()]
        return invocations, queues, [[list(r) for r in t] for t in self.tables]

    def retire(self, inputs, order=100, states=STATES):
        return self.journal.retire_output(self.tables, inputs, order, states)


def inv(iid, order, rel, render=None, region=None, selectors=(), marker="active"):
    return (iid, order, rel, "p3", "p4", "p5", "cls", "p7", "p8", render, region, "p11",
            tuple(selectors), marker)


def capture(order, rel, value, parent=None, marker="active"):
    return (order, rel, value, None, None, parent, None, marker)


def link(order, iid, parent, child):
    return (order, iid, parent, child, "active")


def fill(fid, order, slot, owner=None, outlet=None):
    return (fid, order, None, slot, None, owner, "p6", None, None, outlet, None, "p11", "active")


def region(rid, order, fid, outlet=None, parent=None, state="captured"):
    return (rid, order, fid, outlet, "p4", "p5", "p6", parent, None, None, state)


def check_against_reference(world, inputs, order=100, states=STATES):
    invocations, queues, tables = world.snapshot()
    expected = ownership_reference.retire_output(
        invocations, queues, tables, inputs, order, states, "active")
    got = world.retire(inputs, order, states)
    assert got == expected
    assert world.snapshot() == (invocations, queues, tables)
    return got


# ---- outcomes ------------------------------------------------------------------------------


def test_nothing_to_retire():
    w = World()
    order = 7
    result = w.retire(("page", 5, set(), set(), set()), order)
    assert result == (7, [], False) and result[0] is order


def nested_page():
    """A page rendering a layout that renders cards; the page fills the layout's
    body slot; a newer render captured a fresh region for one fill."""
    invocations = [
        inv(1, 1, "page", "layout"),
        inv(2, 2, "layout", "card-a", region=10),
        inv(3, 3, "layout", "card-b", region=11),
        inv(4, 4, "card-a", "button", selectors=("sel-x",)),
        inv(5, 60, "page", "late"),                 # newer than the limit
        inv(6, 5, "shell", "page"),                 # produced the page: stays
        inv(7, 6, "kept-owner", "kept"),            # live output
        inv(8, 7, "orphan", "orphan-child"),        # an extra root owns it
    ]
    captures = [capture(1, "layout", "v-layout"), capture(2, "kept", "v-kept"),
                capture(3, "kept", "v-kept-2"), capture(4, "card-a", "v-card", parent="layout")]
    links = [link(1, 2, "layout", "card-a"), link(2, 99, "x", "button"), link(70, 3, "a", "b")]
    fills = [fill(100, 1, "body", owner="page", outlet="layout"),
             fill(101, 2, "header", owner="page", outlet="kept"),
             fill(102, 3, "footer", owner="layout"),
             fill(103, 4, "aside", owner="card-b", outlet="live-out")]
    regions = [region(10, 1, 100, outlet="layout"),
               region(11, 2, 100, outlet="layout", parent=10),
               region(12, 80, 101, outlet="page", state="captured"),
               region(13, 90, 101, outlet="kept", state="captured"),
               region(14, 3, 102, outlet="card-a", parent=11, state="done")]
    world = World(invocations, ["enqueued", "queue_failed"] * 4, captures, links, fills, regions)
    inputs = ("page", 50, {"orphan", "kept", "page", "stale"}, {"kept", "live-out"}, {999})
    return world, inputs


def test_nested_components_fills_and_regions():
    world, inputs = nested_page()
    order, rebound, regions_rebound = check_against_reference(world, inputs)
    invocations = world.journal.invocations()
    retired = {v[0] for v in invocations if v[13] == "retired"}
    assert retired == {1, 2, 3, 4, 8}
    assert rebound == [("kept", "header", 101)] and regions_rebound
    fills = list(world.tables[2])
    # The latest active capture of the target supplies the captured value.
    assert fills[1][9:] == ("kept", "v-kept-2", "p11", "active")
    regions = list(world.tables[3])
    assert regions[2][3] == "kept" and regions[2][8] == "kept"


def test_rebind_takes_the_latest_active_capture():
    w = World(captures=[capture(1, "out", "first"), capture(2, "out", "second"),
                        capture(3, "out", "inactive", marker="old")],
              fills=[fill(1, 1, "slot", owner="page", outlet="out")],
              regions=[region(1, 50, 1, outlet="elsewhere")])
    result = check_against_reference(w, ("page", 10, set(), set(), set()))
    assert result[1] == [("out", "slot", 1)]
    assert list(w.tables[2])[0][10] == "second"


def test_returned_and_written_ids_are_the_first_str_objects_met():
    target = "".join(["ou", "t"])
    w = World(captures=[capture(1, target, "v")],
              fills=[fill(7, 1, "slot", owner="page", outlet="".join(["o", "ut"]))],
              regions=[region(1, 50, 7)])
    fill_id = list(w.tables[2])[0][0]
    result = w.retire(("page", 10, set(), set(), set()))
    (written, slot, fid), = result[1]
    assert written is target and fid is fill_id
    assert list(w.tables[2])[0][9] is target


def random_world(rng, size, id_base=0, copies=False, inv_stride=1):
    """A random journal and tables over `size` relationships. `id_base` is
    added to every invocation, fill and region ID (a large one makes them
    sparse); invocation IDs are spaced `inv_stride` apart; with `copies`,
    relationship IDs are often new `str` objects equal to an earlier one
    rather than the same object."""
    rels = [f"r{i}" for i in range(size)]
    if copies:
        # "".join makes a new object with the same text on both interpreters'
        # object models; the first object met keeps the number.
        plain = rng.choice

        def pick(seq):
            v = plain(seq)
            return "".join(list(v)) if isinstance(v, str) and rng.random() < 0.5 else v
    else:
        pick = rng.choice

    def opt(p):
        return pick(rels) if rng.random() < p else None

    limit = 50
    region_ids = [id_base + k for k in rng.sample(range(10 * size + 10), size)]
    fill_ids = [id_base + k for k in rng.sample(range(10 * size + 10), size // 2 + 1)]
    inv_ids = [id_base + k * inv_stride for k in rng.sample(range(10 * size + 10), size)]
    invocations = [
        inv(inv_ids[k], rng.randrange(100), pick(rels), opt(0.9),
            pick(region_ids + [None] * size + [123456]),
            [pick(rels) for _ in range(rng.randrange(3) // 2)])
        for k in range(size)
    ]
    states = [pick(["enqueued", "rendered", "queue_failed"]) for _ in range(size)]
    captures = [capture(rng.randrange(100), pick(rels), f"value{k}", opt(0.4),
                        pick(["active", "active", "gone"])) for k in range(size)]
    links = [link(rng.randrange(100), pick(inv_ids + [99999]), pick(rels), pick(rels))
             for _ in range(size // 2)]
    fills = [fill(fid, rng.randrange(100), f"slot{fid}", opt(0.7), opt(0.6)) for fid in fill_ids]
    regions = [region(rid, rng.randrange(100), pick(fill_ids + [424242]), opt(0.8),
                      pick(region_ids + [None] * size), pick(["captured", "done"]))
               for rid in region_ids]
    world = World(invocations, states, captures, links, fills, regions)
    inputs = (pick(rels), limit, set(rng.sample(rels, rng.randrange(size // 2 + 1))),
              set(rng.sample(rels, rng.randrange(size // 4 + 1))),
              set(rng.sample(region_ids + [777777], rng.randrange(size // 4 + 1))))
    return world, inputs


@pytest.mark.parametrize("seed", range(60))
def test_random_graphs_match_the_reference(seed):
    rng = random.Random(seed)
    world, inputs = random_world(rng, rng.choice([3, 8, 20, 60]))
    check_against_reference(world, inputs)
    # Markers do not decide what retires: the same call again retires the same
    # rows and advances the order again.
    check_against_reference(world, inputs)


@pytest.mark.parametrize("seed", range(30))
def test_random_graphs_with_equal_texts_and_sparse_ids(seed):
    # Relationship IDs given as distinct but equal `str` objects are one
    # relationship, and IDs far apart (up to 2**64 - 1) are looked up as well
    # as counters are.
    rng = random.Random(1000 + seed)
    id_base = rng.choice([0, 2**40, 2**64 - 1000])
    world, inputs = random_world(rng, rng.choice([8, 20, 60]), id_base=id_base, copies=True)
    check_against_reference(world, inputs)
    check_against_reference(world, inputs)


@pytest.mark.parametrize("seed", range(20))
def test_colliding_invocation_ids_settle_in_the_set_order(seed):
    # Invocation IDs 2**32 apart share their low bits, so in a set they
    # collide and their iteration order depends on the order they were added
    # in: the settle orders show that the set is built as the reference
    # builds it.
    rng = random.Random(2000 + seed)
    world, inputs = random_world(rng, rng.choice([20, 60]), inv_stride=2**32)
    check_against_reference(world, inputs)


def rewrite_rows(rng, world, rels):
    """Random writes of the values retirement reads, through every write path
    of the journal and the tables, as a user would make them between calls.
    Every value written converts, so each call has an outcome to compare."""
    journal, (captures, links, fills, regions) = world.journal, world.tables

    def rel():
        v = rng.choice(rels)
        return "".join(list(v)) if rng.random() < 0.3 else v

    for _ in range(rng.randrange(1, 8)):
        op = rng.randrange(9)
        if op == 0 and len(journal):
            journal.bind(rng.randrange(len(journal)), "cls2", rel(), 5, rng.random() < 0.5)
        elif op == 1 and len(journal):
            n = rng.randrange(len(journal))
            row = list(journal.invocation(n))
            row[1], row[2], row[10] = rng.randrange(100), rel(), rng.choice([None, row[10]])
            journal.set_invocation(n, tuple(row))
        elif op == 2:
            n = len(journal)
            journal.capture(inv(5000 + n, rng.randrange(100), rel(), rel())[:12], 0)
        elif op == 3 and len(captures):
            captures.patch(rng.randrange(len(captures)), rng.choice([
                [(0, rng.randrange(100))], [(1, rel())], [(5, rng.choice([rel(), None]))],
                [(7, rng.choice(["active", "gone", "".join(["act", "ive"])]))]]))
        elif op == 4 and len(links):
            links[rng.randrange(len(links))] = link(rng.randrange(100), 1, rel(), rel())
        elif op == 5 and len(fills):
            fills.patch(rng.randrange(len(fills)), rng.choice([
                [(1, rng.randrange(100))], [(5, rng.choice([rel(), None]))],
                [(9, rng.choice([rel(), None]))], [(12, "active")]]))
        elif op == 6 and len(regions):
            regions.patch(rng.randrange(len(regions)), rng.choice([
                [(1, rng.randrange(100))], [(3, rng.choice([rel(), None]))],
                [(7, rng.choice([regions[0][0], None]))],
                [(10, rng.choice(["captured", "done", "".join(["capt", "ured"])]))]]))
        elif op == 7:
            captures.append_values(capture(rng.randrange(100), rel(), "new", rel()))
        elif op == 8 and len(fills):
            regions.begin_slot_region(fills, rng.randrange(len(fills)), None,
                                      (9000 + len(regions), 10, rng.randrange(60), None),
                                      None, "active", "captured")


@pytest.mark.parametrize("seed", range(40))
def test_writes_between_calls_are_seen(seed):
    # Rows keep what a retirement converted until one of their fields is
    # written; every write path in between must make the next call read the
    # new values (or refuse them, as a first call would).
    rng = random.Random(3000 + seed)
    size = rng.choice([8, 20, 60])
    world, inputs = random_world(rng, size, copies=seed % 2 == 1)
    rels = [f"r{i}" for i in range(size)]
    for _ in range(4):
        check_against_reference(world, inputs)
        rewrite_rows(rng, world, rels)
    check_against_reference(world, inputs)


@pytest.mark.parametrize("seed", range(10))
def test_tables_shared_between_journals(seed):
    # Tables converted by one journal's retirement and then retired through
    # another journal (which numbers relationships its own way) and back.
    rng = random.Random(4000 + seed)
    first, inputs = random_world(rng, 20)
    second, other_inputs = random_world(rng, 20, id_base=10**6)
    check_against_reference(first, inputs)
    second.tables = first.tables
    check_against_reference(second, other_inputs)
    check_against_reference(first, inputs)


# ---- conversions and errors ------------------------------------------------------------------


def base_inputs():
    return ("page", 10, set(), set(), set())


@pytest.mark.parametrize("change, message", [
    (lambda i: ("page", True) + i[2:], "relationship IDs and orders require exact int values"),
    (lambda i: ("page", -1) + i[2:], "relationship IDs and orders must fit u64"),
    (lambda i: ("page", 2**64) + i[2:], "relationship IDs and orders must fit u64"),
    (lambda i: (type("S", (str,), {})("page"),) + i[1:], "relationship IDs require exact str values"),
    (lambda i: ("\ud800",) + i[1:], "relationship ID is not representable as UTF-8"),
    (lambda i: i[:2] + ({1},) + i[3:], "relationship IDs require exact str values"),
    (lambda i: i[:4] + ({-5},), "relationship IDs and orders must fit u64"),
])
def test_inexact_inputs_are_unsupported(change, message):
    w = World()
    with pytest.raises(UnsupportedRetirement) as info:
        w.retire(change(base_inputs()))
    assert str(info.value) == message
    assert not isinstance(info.value, (TypeError, ValueError))


@pytest.mark.parametrize("order, message", [
    (True, "relationship IDs and orders require exact int values"),
    (-1, "relationship IDs and orders must fit u64"),
    (2**64, "relationship IDs and orders must fit u64"),
])
def test_inexact_order(order, message):
    with pytest.raises(UnsupportedRetirement, match=message):
        World().retire(base_inputs(), order)


@pytest.mark.parametrize("rows, message", [
    (dict(invocations=[inv(1, True, "a")]), "relationship IDs and orders require exact int values"),
    (dict(invocations=[inv(1, 1, "a", render=b"x")]), "relationship IDs require exact str values"),
    (dict(captures=[capture(1, "a", 0, parent=7)]), "relationship IDs require exact str values"),
    (dict(links=[link(1, 2**64, "a", "b")]), "relationship IDs and orders must fit u64"),
    (dict(fills=[fill(1, 1, None, owner=5)]), "slot names require exact str values"),
    (dict(fills=[fill(1, 1, "s", owner=5)]), "relationship IDs require exact str values"),
    (dict(regions=[region(1, 1, 1, parent=1.0)]), "relationship IDs and orders require exact int values"),
])
def test_inexact_rows_are_unsupported(rows, message):
    w = World(**rows)
    before = w.snapshot()
    with pytest.raises(UnsupportedRetirement) as info:
        w.retire(base_inputs())
    assert str(info.value) == message
    assert w.snapshot() == before


def test_argument_and_table_errors():
    w = World()
    t = w.tables
    bad_width = (t[0], t[1], t[2], RecordTable(as_tuple, 10))
    cases = [
        (([], base_inputs(), 0, STATES), TypeError, "argument 'tables': 'list' object cannot be cast as 'tuple'"),
        ((t, list(base_inputs()), 0, STATES), TypeError, "argument 'inputs': 'list' object cannot be cast as 'tuple'"),
        ((t, base_inputs(), 0, None), TypeError, "argument 'states': 'NoneType' object cannot be cast as 'tuple'"),
        ((t[:3], base_inputs(), 0, STATES), ValueError, "retirement needs four tables, five inputs and five states"),
        ((t, base_inputs(), 0, STATES[:4]), ValueError, "retirement needs four tables, five inputs and five states"),
        ((t[:3] + (5,), base_inputs(), 0, STATES), TypeError, "'int' object cannot be cast as 'RecordTable'"),
        ((bad_width, base_inputs(), 0, STATES), ValueError, "unexpected ownership table width"),
        ((t[:3] + (t[0],), base_inputs(), 0, STATES), RuntimeError, "Already borrowed"),
        ((t, base_inputs()[:2] + (frozenset(),) + base_inputs()[3:], 0, STATES), TypeError,
         "'frozenset' object cannot be cast as 'set'"),
        ((t, base_inputs()[:3] + ([],) + base_inputs()[4:], 0, STATES), TypeError,
         "'list' object cannot be cast as 'set'"),
        ((t, base_inputs()[:4] + (frozenset(),), 0, STATES), TypeError,
         "'frozenset' object cannot be cast as 'set'"),
    ]
    for args, exc, message in cases:
        with pytest.raises(exc) as info:
            w.journal.retire_output(*args)
        assert str(info.value) == message
    # Every borrow was released.
    assert w.retire(base_inputs()) == (100, [], False)
    w2 = World(invocations=[inv(1, 1, "a")])
    w2.journal.set_invocation(0, inv(1, 1, "a")[:12] + ([], "active"))
    with pytest.raises(TypeError, match="'list' object cannot be cast as 'tuple'"):
        w2.retire(base_inputs())


@pytest.mark.parametrize("rows, message", [
    (dict(invocations=[inv(1, 1, "a"), inv(1, 2, "b")], fills=[fill(3, 1, "s")] * 2),
     "duplicate invocation ID"),
    (dict(fills=[fill(3, 1, "s")] * 2, regions=[region(1, 1, 1)] * 2), "duplicate fill ID"),
    (dict(regions=[region(1, 1, 1), region(1, 2, 2)]), "duplicate region ID"),
    # IDs too far apart for a table indexed by ID.
    (dict(invocations=[inv(2**64 - 1, 1, "a"), inv(5, 1, "b"), inv(2**64 - 1, 2, "c")]),
     "duplicate invocation ID"),
    (dict(fills=[fill(2**63, 1, "s"), fill(2**63, 2, "t")]), "duplicate fill ID"),
    (dict(regions=[region(2**50, 1, 1), region(0, 1, 1), region(2**50, 2, 2)]),
     "duplicate region ID"),
])
def test_duplicate_ids(rows, message):
    w = World(**rows)
    with pytest.raises(ValueError, match=message):
        w.retire(base_inputs())


def test_set_subclass_copy_and_difference_are_its_own():
    calls = []

    class Candidates(set):
        def copy(self):
            calls.append("copy")
            return Candidates(self)

        def difference(self, other):
            calls.append(("difference", sorted(other)))
            return Candidates(set.difference(self, other))

    w = World(invocations=[inv(1, 1, "root", render="page"), inv(2, 1, "orphan", render="x")])
    result = w.retire(("page", 10, Candidates({"orphan", "root"}), set(), set()))
    assert calls == ["copy", ("difference", []), ("difference", ["page", "root"])]
    assert result[0] == 101
    assert [v[13] for v in w.journal.invocations()] == ["active", "retired"]

    class NotASet(set):
        def copy(self):
            return NotASet(self)

        def difference(self, other):
            # The first difference may be anything; the second must be a set.
            return AlmostSet(set.difference(self, other))

    class AlmostSet(list):
        def difference(self, other):
            return list(self)

    with pytest.raises(TypeError, match="'list' object cannot be cast as 'set'"):
        w.retire(("page", 10, NotASet(), set(), set()))


# ---- callbacks ------------------------------------------------------------------------------


class Hostile:
    """A marker whose comparison runs caller code: it raises, or re-enters the
    journal and tables, or changes the candidate set."""

    def __init__(self, world, action, after=0):
        self.world, self.action, self.after = world, action, after
        self.seen = []

    def __eq__(self, other):
        if self.after:
            self.after -= 1
            return False
        if self.action == "raise":
            raise ArithmeticError("marker")
        for probe in (lambda: len(self.world.journal), lambda: self.world.tables[0][0],
                      lambda: self.world.tables[2].append((0,) * 13)):
            try:
                probe()
            except RuntimeError as e:
                self.seen.append(str(e))
        if self.action == "mutate":
            self.world.candidates.clear()
        return False

    __hash__ = object.__hash__


def hostile_world(place, action):
    w = World(invocations=[inv(1, 1, "page", render="c1"), inv(2, 2, "c1", render="c2"),
                           inv(3, 3, "c2")],
              queue_states=["enqueued"] * 3,
              captures=[capture(1, "c1", "v")],
              regions=[region(1, 1, 5, outlet="c1")])
    w.candidates = {"c2", "other"}
    hostile = Hostile(w, action, after=2 if place == "queue" else 0)
    if place == "capture":
        w.tables[0][0] = capture(1, "c1", "v", marker=hostile)
    elif place == "region":
        w.tables[3][0] = region(1, 1, 5, outlet="c1", state=hostile)
    else:
        for n in range(3):
            w.journal.settle(n, 0, hostile)
    return w, hostile


@pytest.mark.parametrize("place", ["capture", "region", "queue"])
def test_failing_callbacks_leave_everything_unchanged(place):
    w, _ = hostile_world(place, "raise")
    before = w.snapshot()
    with pytest.raises(ArithmeticError):
        w.retire(("page", 10, w.candidates, set(), set()))
    # The journal retirement fails on its third row: nothing was written at all.
    assert w.snapshot() == before


@pytest.mark.parametrize("place", ["capture", "region", "queue"])
def test_reentering_callbacks_are_refused(place):
    w, hostile = hostile_world(place, "mutate")
    # The same world with plain markers that compare as the hostile ones answer;
    # the candidates are emptied by the comparison, before their copy is taken
    # unless the comparison is the journal's own.
    twin, _ = hostile_world(place, "mutate")
    if place == "capture":
        twin.tables[0][0] = capture(1, "c1", "v", marker="gone")
    elif place == "region":
        twin.tables[3][0] = region(1, 1, 5, outlet="c1", state="done")
    else:
        for n in range(3):
            twin.journal.settle(n, 0, "enqueued")
    twin_candidates = set(w.candidates) if place == "queue" else set()
    expected = twin.retire(("page", 10, twin_candidates, set(), set()))
    got = w.retire(("page", 10, w.candidates, set(), set()))
    assert hostile.seen[:3] == ["Already mutably borrowed", "Already borrowed",
                                "Already borrowed"]
    assert got == expected
    assert len(w.tables[2]) == 0 and len(w.journal) == 3


def test_raising_copy_and_difference():
    for name in ("copy", "difference"):
        class Failing(set):
            def copy(self):
                if name == "copy":
                    raise LookupError(name)
                return Failing(self)

            def difference(self, other):
                raise LookupError(name)

        w = World(invocations=[inv(1, 1, "page")])
        before = w.snapshot()
        with pytest.raises(LookupError, match=name):
            w.retire(("page", 10, Failing({"x"}), set(), set()))
        assert w.snapshot() == before
