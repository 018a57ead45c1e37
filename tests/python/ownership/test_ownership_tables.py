"""RecordTable and Journal: rows, lazily made records, borrows and cycle collection."""
import gc
import platform
import weakref

import pytest

import _native

RecordTable = _native.ownership.RecordTable
Journal = _native.ownership.Journal
IS_PYPY = platform.python_implementation() == "PyPy"


def as_tuple(*fields):
    return fields


class Rec(tuple):
    """A record made by a counting factory."""


def counting_factory():
    calls = []

    def make(*fields):
        calls.append(fields)
        return Rec(fields)

    return make, calls


def test_classes_and_signatures():
    assert _native.ownership.__all__ == ["Journal", "RecordTable", "UnsupportedRetirement"]
    for cls in (Journal, RecordTable):
        assert cls.__module__ == "zelvo_core._ownership"
        assert cls.__qualname__ == cls.__name__
    assert RecordTable.__text_signature__ == "(factory, width)"
    assert Journal.__text_signature__ == (
        "(invocation_factory, queue_factory, active, enqueued, rendered)")
    if not IS_PYPY:  # PyPy's method descriptors keep no docstring
        assert RecordTable.begin_slot_region.__doc__ == (
            "Resolve and append one active fill placement without exporting source rows.")
    with pytest.raises(TypeError):
        type("Sub", (RecordTable,), {})
    with pytest.raises(TypeError, match="argument 'width'"):
        RecordTable(as_tuple, "3")
    with pytest.raises(OverflowError):
        RecordTable(as_tuple, -1)


def test_rows_and_lazy_records():
    make, calls = counting_factory()
    t = RecordTable(make, 2)
    first = (1, 2)
    t.append(first)
    t.append_values((3, 4))
    assert len(t) == 2
    assert t[0] is first and t[-2] is first
    assert calls == []
    made = t[1]
    assert made == (3, 4) and t[-1] is made and calls == [(3, 4)]
    t.patch(1, [])
    assert t[1] is made  # an empty patch keeps the record
    t.patch(1, [(0, "a"), (0, "b")])
    assert t[1] == ("b", 4) and t[1] is not made and len(calls) == 2
    t[0] = (5, 6)
    assert t[0] == (5, 6) and type(t[0]) is tuple
    assert list(t) == [(5, 6), ("b", 4)]


def test_index_and_width_errors_change_nothing():
    make, _ = counting_factory()
    t = RecordTable(make, 2)
    t.append((1, 2))
    cases = [
        (lambda: t[1], IndexError, "record index is out of range"),
        (lambda: t[-2], IndexError, "record index is out of range"),
        (lambda: t.patch(0, [(0, "x"), (2, "y")]), IndexError, "field index is out of range"),
        (lambda: t.patch(5, [(0, "x")]), IndexError, "record index is out of range"),
        (lambda: t.append((1,)), ValueError, "unexpected stored record width"),
        (lambda: t.append_values((1, 2, 3)), ValueError, "unexpected stored record width"),
        (lambda: t.__setitem__(7, (1,)), ValueError, "unexpected stored record width"),
        (lambda: t.append([1, 2]), TypeError, "argument 'value': 'list' object cannot be cast as 'tuple'"),
        (lambda: t.patch(0, "ab"), TypeError, "argument 'fields'"),
        (lambda: t.patch(0, 5), TypeError, "argument 'fields': 'int' object cannot be cast as 'Sequence'"),
        (lambda: t.patch(0, [[0, 1]]), TypeError, "argument 'fields': 'list' object cannot be cast as 'tuple'"),
        (lambda: t[0:1], TypeError, "argument 'index'"),
    ]
    for call, exc, text in cases:
        with pytest.raises(exc) as info:
            call()
        assert text in str(info.value)
    with pytest.raises(OverflowError):
        t.patch(0, [(-1, "x")])
    assert list(t) == [(1, 2)] and len(t) == 1
    empty = RecordTable(make, 0)
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del empty[0]


def test_tuple_constructor():
    make, calls = counting_factory()
    t = RecordTable(make, 2)
    t.append_values((1, 2))
    seen = []

    def ctor(*args):
        seen.append(args)
        return ("via", args[1])

    t.set_tuple_constructor(ctor)
    assert t[0] == ("via", (1, 2)) and seen == [(make, (1, 2))] and calls == []
    t.set_tuple_constructor(None)
    assert t[0] == ("via", (1, 2))  # made records stay
    t.patch(0, [(1, 3)])
    assert t[0] == (1, 3) and calls == [(1, 3)]


def test_factory_failures():
    def boom(*fields):
        raise KeyError("boom")

    t = RecordTable(boom, 1)
    t.append_values((1,))
    t.append((2,))
    with pytest.raises(KeyError):
        t[0]
    with pytest.raises(KeyError):
        list(t)
    assert t[1] == (2,)


def test_iterator_is_a_snapshot():
    t = RecordTable(as_tuple, 1)
    t.append((1,))
    it = iter(t)
    t.append((2,))
    assert list(it) == [(1,)]


def test_callbacks_cannot_reenter_a_borrowed_table():
    t = RecordTable(None, 1)
    seen = []

    def factory(*fields):
        for probe in (lambda: t[0], lambda: t.append((1,)), lambda: len(t), lambda: iter(t)):
            try:
                probe()
            except RuntimeError as e:
                seen.append(str(e))
        return fields

    t2 = RecordTable(factory, 1)
    t = t2
    t.append_values((0,))
    assert t[0] == (0,)
    assert seen == ["Already borrowed", "Already borrowed", "Already mutably borrowed",
                    "Already borrowed"]
    assert len(t) == 1  # released again


def fill_row(marker, owner="own", outlet="out"):
    return ("fill", 1, None, "slot", None, owner, "p6", "p7", None, outlet, None, "p11", marker)


def test_begin_slot_region():
    regions = RecordTable(as_tuple, 11)
    fills = RecordTable(as_tuple, 13)
    fills.append(fill_row("active"))
    fills.append(fill_row("retired"))
    ids = ("region", 1, "fill", None)
    assert regions.begin_slot_region(fills, 1, 99, ids, None, "active", "cap") is None
    assert len(regions) == 0
    assert regions.begin_slot_region(fills, 0, None, ids, None, "active", "cap") == 0
    row = regions[0]
    assert row == ("region", 1, "fill", "out", "p11", "own", "p7", None, "out", None, "cap")
    assert row[8] is row[3]
    assert regions.begin_slot_region(fills, -2, 0, ("r2", 2, "f", "region"), ("site", 7),
                                     "active", "cap") == 1
    assert regions[1][3:5] == ("site", 7) and regions[1][8] == "own"
    errors = [
        ((fills, 0, 5, ids, None, "active", 0), IndexError, "record index is out of range"),
        ((fills, 2, None, ids, None, "active", 0), IndexError, "record index is out of range"),
        ((fills, 0, None, ids[:3], None, "active", 0), ValueError,
         "unexpected region IDs or outlet fields"),
        ((fills, 0, None, ids, ("a",), "active", 0), ValueError,
         "unexpected region IDs or outlet fields"),
        ((fills, 0, None, [1, 2, 3, 4], None, "active", 0), TypeError, "argument 'ids'"),
        ((RecordTable(as_tuple, 11), 0, None, ids, None, "active", 0), ValueError,
         "expected region and logical fill tables"),
        (("x", 0, None, ids, None, "active", 0), TypeError,
         "argument 'fills': 'str' object cannot be cast as 'RecordTable'"),
    ]
    for args, exc, text in errors:
        with pytest.raises(exc) as info:
            regions.begin_slot_region(*args)
        assert text in str(info.value)
    narrow = RecordTable(as_tuple, 10)
    with pytest.raises(ValueError, match="expected region and logical fill tables"):
        narrow.begin_slot_region(fills, 0, None, (1,), None, "active", 0)
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        fills.begin_slot_region(fills, 0, None, ids, None, "active", 0)
    assert len(regions) == 2 and len(fills) == 2


def test_begin_slot_region_comparison_errors_pass_through():
    class Bad:
        def __eq__(self, other):
            raise ArithmeticError("cmp")

    regions = RecordTable(as_tuple, 11)
    fills = RecordTable(as_tuple, 13)
    fills.append(fill_row(Bad()))
    with pytest.raises(ArithmeticError):
        regions.begin_slot_region(fills, 0, None, (1, 2, 3, 4), None, "active", 0)
    assert len(regions) == 0


@pytest.mark.skipif(IS_PYPY, reason="PyPy does not collect cycles through native objects")
def test_cycles_through_records_factories_and_constructors_are_collected():
    class Holder:
        pass

    def table_holding_itself():
        t = RecordTable(None, 1)
        h = Holder()
        h.t = t
        t.append((h,))  # row field -> holder -> table
        return weakref.ref(h)

    def table_whose_record_holds_it():
        holder = Holder()

        def factory(*fields):
            rec = Holder()
            rec.table = holder.table
            return rec

        holder.table = RecordTable(factory, 1)
        holder.table.append_values((1,))
        holder.table[0]  # the cached record refers back to the table
        return weakref.ref(holder)

    def journal_with_constructor_cycle():
        h = Holder()
        j = Journal(as_tuple, as_tuple, "a", "e", "r")
        h.j = j
        j.set_tuple_constructor(lambda f, v, h=h: v)
        return weakref.ref(h)

    refs = [table_holding_itself(), table_whose_record_holds_it(),
            journal_with_constructor_cycle()]
    gc.collect()
    assert [r() for r in refs] == [None, None, None]


# ---- Journal -------------------------------------------------------------------------------


def new_journal(*rows):
    j = Journal(lambda *f: ("inv",) + f, lambda *f: ("queue",) + f, "active", "enqueued",
                "rendered")
    for n, row in enumerate(rows):
        assert j.capture(row, f"eo{n}") == n
    return j


def values(n):
    return tuple(f"v{n}.{k}" for k in range(12))


def test_capture_and_records():
    j = new_journal(values(0), values(1))
    assert len(j) == 2
    inv = j.invocation(0)
    assert inv[1:] == values(0) + ((), "active") and j.invocation(0) is inv
    assert j.queue(1)[1:] == ("v1.0", "eo1", "v1.9", None, None, "enqueued")
    assert [q[1] for q in j.queues()] == ["v0.0", "v1.0"]
    assert j.invocations()[0] is inv
    for bad, exc in (([0] * 12, TypeError), (tuple(range(13)), ValueError)):
        with pytest.raises(exc):
            j.capture(bad, 0)
    with pytest.raises(ValueError, match="capture requires twelve invocation fields"):
        j.capture((), 0)
    with pytest.raises(OverflowError):
        j.invocation(-1)
    with pytest.raises(IndexError, match="journal row index is out of range"):
        j.queue(2)
    assert len(j) == 2


def test_bind_settle_and_replacing_records():
    j = new_journal(values(0))
    queue = j.queue(0)
    assert j.bind(0, "cls", "ra", 1, True) == "v0.2"
    assert j.bind(0, "cls", "rb", 1, True) == "v0.2"
    assert j.invocation(0)[13] == ("ra", "rb") and j.queue(0) is queue
    assert j.bind(0, "cls", "render", 4, False) == "v0.2"
    inv = j.invocation(0)
    assert (inv[7], inv[10]) == ("cls", "render")
    assert j.queue(0)[1:] == ("v0.0", "eo0", "render", 4, None, "rendered")
    j.settle(0, 9, "done")
    assert j.queue(0)[5:] == (9, "done")
    with pytest.raises(TypeError, match="argument 'selector'"):
        j.bind(0, 1, 2, 3, 1)

    t = ("a", 1, "c", None, None, None)
    j.set_queue(0, t)
    assert j.queue(0) is t
    j.settle(0, 10, "s")
    assert j.queue(0)[1:] == ("v0.0", 1, "render", None, 10, "s")
    inv14 = tuple(f"n{k}" for k in range(14))
    j.set_invocation(0, inv14)
    assert j.invocation(0) is inv14 and j.queue(0)[1] == "n0" and j.queue(0)[3] == "n9"
    with pytest.raises(ValueError, match="invocation requires fourteen fields"):
        j.set_invocation(0, inv14[:13])
    with pytest.raises(ValueError, match="queue requires six fields"):
        j.set_queue(5, t[:5])
    j.set_invocation(0, inv14[:12] + (5, "m"))
    with pytest.raises(TypeError, match="'int' object cannot be cast as 'tuple'"):
        j.bind(0, 1, 2, 3, True)


def test_retire_many():
    j = new_journal(values(0), values(1), values(2))
    j.settle(1, 5, "failed")
    assert j.retire_many([0, 1, 2], 10, "retired", "qret", "failed") == 12
    qs = j.queues()
    assert [(q[5], q[6]) for q in qs] == [(11, "qret"), (5, "failed"), (12, "qret")]
    assert [inv[14] for inv in j.invocations()] == ["retired"] * 3
    # Every state failed: the very order object comes back.
    order = 10**30
    assert j.retire_many([1], order, "r", "q", "failed") is order
    # A row met twice is compared in the state its first visit gave it.
    j2 = new_journal(values(0))
    assert j2.retire_many([0, 0], 0, "r", "qret", "x") == 2
    with pytest.raises(TypeError, match="argument 'indexes'"):
        j.retire_many("01", 0, "r", "q", "f")


class Order(int):
    """An int subclass whose addition is its own (and keeps the subclass)."""

    def __add__(self, other):
        return Order(int(self) + other + 100)


class CountingState:
    calls = 0

    def __eq__(self, other):
        CountingState.calls += 1
        return False

    __hash__ = object.__hash__


@pytest.mark.parametrize("order", [10, 0, 2**64 - 2, 2**64 - 1, -3, 10**30, 1.5, Order(4)])
def test_retire_many_orders_follow_python_addition(order):
    # Exact ints are counted natively; where the sum leaves 64 bits, or the
    # order is not an exact int, Python's addition is used. Either way the
    # settle orders are what `running = running + 1` gives in Python.
    states = ["enqueued", "".join(["fail", "ed"]), CountingState(), "enqueued", "failed"]
    j = new_journal(*(values(n) for n in range(len(states))))
    for n, state in enumerate(states):
        j.settle(n, None, state)
    rows = [0, 1, 2, 3, 4, 2]
    CountingState.calls = 0
    final = j.retire_many(rows, order, "retired", "qret", "failed")
    assert CountingState.calls == 1  # on its visit only: the revisit reads "qret"
    running, expected = order, {}
    for r in rows:
        state = "qret" if r in expected else states[r]
        if state == "failed":
            continue
        running = running + 1
        expected[r] = running
    assert final == running and type(final) is type(running)
    got = {n: q[5] for n, q in enumerate(j.queues()) if q[6] == "qret"}
    assert got == expected and all(type(got[r]) is type(expected[r]) for r in got)


def test_retire_many_is_all_or_nothing():
    class Failing:
        def __eq__(self, other):
            raise LookupError("cmp")

    for indexes, order, exc in (([0, 3], 0, IndexError), ([0, 1], None, TypeError),
                                ([0, 1, 2], 0, LookupError)):
        j = new_journal(values(0), values(1), values(2))
        j.settle(2, 0, Failing())
        before = (j.invocations(), j.queues())
        with pytest.raises(exc):
            j.retire_many(indexes, order, "retired", "qret", "failed")
        assert (j.invocations(), j.queues()) == before


def test_journal_callbacks_are_refused_reentry():
    seen = []

    def factory(*fields):
        for probe in (lambda: len(j), lambda: j.queue(0), lambda: j.capture(values(0), 0)):
            try:
                probe()
            except RuntimeError as e:
                seen.append(str(e))
        return fields

    j = Journal(factory, factory, "a", "e", "r")
    j.capture(values(0), 0)
    j.invocation(0)
    assert seen == ["Already mutably borrowed", "Already borrowed", "Already borrowed"]
    assert len(j) == 1
