"""Random-operation fuzzing of the render journal and its record tables.

Runs random sequences of every Journal and RecordTable member with valid and
invalid arguments (wrong types, inexact values, out-of-range indexes, markers
whose comparison raises or re-enters the objects, set subclasses), checking
that every failure is an ordinary exception and that retire_output agrees
with the plain Python retirement whenever it succeeds, in its result and in
the rows it writes. Calls follow one another on the same objects, so values
kept from one call's conversion meet every kind of write before the next. Meant for the sanitizer
build:

    ZELVO_SANITIZE=1 ZELVO_BUILD_DIR=$PWD/build-asan scripts/test -k ownership   # builds
    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \\
      ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc PYTHONPATH=build-asan/python/cpython \\
      /usr/bin/python3 tools/fuzz/fuzz_ownership.py --seconds 120

Prints the number of operations and of retire_output calls checked.
"""
import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))

import _native  # noqa: E402
import ownership_reference  # noqa: E402

own = _native.ownership
STATES = ("captured", "retired", "queue_retired", "queue_failed", "region_retired")
EXPECTED = (TypeError, ValueError, IndexError, OverflowError, RuntimeError, NotImplementedError,
            own.UnsupportedRetirement, ArithmeticError)


def as_tuple(*fields):
    return fields


class Nasty:
    """A value whose comparison raises, or calls back into the objects."""

    def __init__(self, rng, world):
        self.rng, self.world = rng, world

    def __eq__(self, other):
        roll = self.rng.random()
        if roll < 0.3:
            raise ArithmeticError("nasty")
        if roll < 0.6:
            try:
                self.world.random_op()
            except EXPECTED:
                pass
        return roll < 0.8

    __hash__ = object.__hash__


class World:
    def __init__(self, rng):
        self.rng = rng
        self.journal = own.Journal(as_tuple, as_tuple, "active", "enqueued", "rendered")
        self.tables = tuple(own.RecordTable(as_tuple, w) for w in (8, 5, 13, 11))
        self.widths = {id(t): w for t, w in zip(self.tables, (8, 5, 13, 11))}
        self.rels = ["r%d" % i for i in range(6)]
        self.depth = 0

    def value(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.35:
            # Sometimes a new str object equal to a known ID.
            v = rng.choice(self.rels)
            return "".join(list(v)) if rng.random() < 0.3 else v
        if roll < 0.7:
            # Mostly counters; sometimes IDs too sparse for a table indexed by ID.
            if rng.random() < 0.1:
                return rng.choice([2**64 - 1, 2**64 - 2, 2**40, 2**40 + 1])
            return rng.randrange(12)
        return rng.choice([None, True, -1, 2**64, 1.5, "\ud800", (), ("r1",), ["x"], b"r",
                           type("S", (str,), {})("r1"), Nasty(rng, self), "active", "captured",
                           "queue_failed", frozenset()])

    def row(self, width):
        n = width if self.rng.random() < 0.9 else self.rng.randrange(width + 3)
        return tuple(self.value() for _ in range(n))

    def inputs(self):
        rng = self.rng
        sets = [set(rng.sample(self.rels, rng.randrange(4))) for _ in range(2)]
        inputs = [rng.choice(self.rels), rng.randrange(12), sets[0], sets[1],
                  set(rng.sample(range(12), rng.randrange(4)))]
        if rng.random() < 0.2:
            inputs[rng.randrange(5)] = self.value()
        return tuple(inputs)

    def random_op(self):
        if self.depth > 2:
            return
        self.depth += 1
        try:
            self._op()
        finally:
            self.depth -= 1

    def _op(self):
        rng, j = self.rng, self.journal
        t = rng.choice(self.tables)
        index = rng.choice([0, 1, -1, 3, 50, "0", None])
        op = rng.randrange(14)
        if op == 0:
            t.append(self.row(self.widths[id(t)]))
        elif op == 1:
            t.append_values(self.row(self.widths[id(t)]))
        elif op == 2:
            t.patch(index, [(rng.randrange(15), self.value()) for _ in range(rng.randrange(3))])
        elif op == 3:
            t[index] = self.row(self.widths[id(t)])
        elif op == 4:
            t[index]
        elif op == 5:
            list(t)
        elif op == 6:
            self.tables[3].begin_slot_region(self.tables[2], index, rng.choice([None, 0, 9]),
                                             self.row(4), rng.choice([None, ("s", 1)]),
                                             rng.choice(["active", Nasty(rng, self)]), "captured")
        elif op == 7:
            j.capture(self.row(12), rng.randrange(5))
        elif op == 8:
            j.bind(rng.choice([0, 1, 2, 30]), self.value(), self.value(), rng.randrange(9),
                   rng.random() < 0.5)
        elif op == 9:
            j.settle(rng.choice([0, 1, 2]), rng.randrange(9), self.value())
        elif op == 10:
            j.retire_many([rng.randrange(4) for _ in range(3)], rng.choice([0, None]), "retired",
                          "queue_retired", "queue_failed")
        elif op == 11:
            j.set_invocation(rng.choice([0, 1]), self.row(14))
        elif op == 12:
            j.set_queue(rng.choice([0, 1]), self.row(6))
        else:
            self.retire()

    def retire(self):
        inputs = self.inputs()
        tables = self.tables if self.rng.random() < 0.9 else self.tables[:3] + (self.tables[0],)
        invocations = [list(v) for v in self.journal.invocations()]
        queues = [[q[1], q[3], q[4], q[5]] for q in self.journal.queues()]
        lists = [[list(r) for r in t] for t in self.tables]
        result = self.journal.retire_output(tables, inputs, 0, STATES)
        if any(isinstance(v, Nasty) for rows in (invocations, queues, *lists)
               for row in rows for v in row):
            return  # comparisons with side effects: no second opinion
        expected = ownership_reference.retire_output(invocations, queues, lists, inputs, 0,
                                                     STATES, "active")
        assert result == expected, (result, expected)
        # The reference wrote its lists in place: the rows must now read the same.
        after = ([list(v) for v in self.journal.invocations()],
                 [[q[1], q[3], q[4], q[5]] for q in self.journal.queues()],
                 [[list(r) for r in t] for t in self.tables])
        assert after == (invocations, queues, lists), "rows differ from the reference's"
        self.checked += 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    ops = checked = 0
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        world = World(rng)
        world.checked = 0
        for _ in range(200):
            ops += 1
            try:
                world.random_op()
            except EXPECTED:
                pass
            except AssertionError:
                raise
        checked += world.checked
    print("operations %d, retire_output results checked against the reference %d" % (ops, checked))


if __name__ == "__main__":
    main()
