"""client_graph.canonical_json_and_revision: canonical text, revision and refusals.

Revisions are checked against hashlib's SHA-256 of the returned text, and texts of
plain values against json.dumps with sorted keys where the two orders agree.
"""
import enum
import hashlib
import json

import pytest

from _native import client_graph

canonical = client_graph.canonical_json_and_revision


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


@pytest.mark.parametrize(
    "value, text",
    [
        (None, "null"),
        (True, "true"),
        (False, "false"),
        ([], "[]"),
        ({}, "{}"),
        ("", '""'),
        (0, "0"),
        (9007199254740991, "9007199254740991"),
        (9007199254740991.0, "9007199254740991"),
        (2.0, "2"),
        (-0.0, "0"),
        ({"b": [1, 2.0, None, True], "a": "x\ny"}, '{"a":"x\\ny","b":[1,2,null,true]}'),
        ("\x0b\x1f\b\t\n\f\r\"\\", '"\\u000b\\u001f\\b\\t\\n\\f\\r\\"\\\\"'),
        ("é/\x7f\u2028\u2029", '"é/\x7f\u2028\u2029"'),
        ("\ud800", '"\\ud800"'),
        ("\udfff\ud800", '"\\udfff\\ud800"'),
        ("\ud83d\ude00", '"\U0001F600"'),
        ({"\U0001F600": 1, "\ue000": 2, "B": 3, "a": 4, "ab": 5},
         '{"B":3,"a":4,"ab":5,"\U0001F600":1,"\ue000":2}'),
    ],
)
def test_canonical_text_and_revision(value, text):
    got_text, revision = canonical(value)
    assert got_text == text
    assert revision == sha(text)


def test_known_revisions():
    assert canonical(None) == (
        "null",
        "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b",
    )
    assert canonical({"b": [1, 2.0, None, True], "a": "x\ny"})[1] == (
        "e47763803fd1594400d40865835b1e3e52604516e113edf6a68a895684206056"
    )


def test_matches_json_dumps_on_plain_values():
    value = {
        "name": "zelvo",
        "list": [1, 2, {"z": None, "y": [True, False]}],
        "nested": {"k%d" % i: "v%d" % i for i in range(50)},
        "unicode": "grüße ✓",
    }
    expected = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    assert canonical(value) == (expected, sha(expected))


def random_plain(rng, depth=0):
    """A random plain value: nested lists and dicts of None, bools, ints and
    integral floats at the range's ends, and text that needs escapes or sorts
    differently by UTF-16 code units."""
    alphabet = ["a", "B", "z", " ", "\x00", "\x1f", '"', "\\", "\n", "\x7f", "é", "\u2028",
                "\ue000", "\uffff", "\U0001F600", "\U0010FFFF"]

    def text():
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(4)))

    roll = rng.random()
    if depth > 3 or roll < 0.55:
        return rng.choice([
            None, True, False, text(), rng.randrange(10), 9007199254740991,
            float(rng.randrange(10)), 9007199254740991.0, -0.0,
        ])
    if roll < 0.8:
        return [random_plain(rng, depth + 1) for _ in range(rng.randrange(5))]
    return {text(): random_plain(rng, depth + 1) for _ in range(rng.randrange(5))}


def json_oracle(value):
    """json.dumps of the value with its dicts rebuilt in UTF-16 key order and
    integral floats as ints: the canonical text by the standard library."""
    def prep(x):
        if type(x) is dict:
            return {k: prep(x[k]) for k in sorted(x, key=lambda k: k.encode("utf-16-be"))}
        if type(x) is list:
            return [prep(v) for v in x]
        if type(x) is float:
            return int(x)
        return x
    return json.dumps(prep(value), separators=(",", ":"), ensure_ascii=False)


def test_random_plain_values_match_json_dumps():
    # On PyPy plain values are written by a walk in Python rather than the
    # native writer; both must give the standard library's text.
    import random
    rng = random.Random(7)
    for _ in range(300):
        value = random_plain(rng)
        expected = json_oracle(value)
        assert canonical(value) == (expected, sha(expected))


def test_insertion_order_does_not_matter():
    a = {"x": 1, "y": [1, {"p": 1, "q": 2}]}
    b = {"y": [1, {"q": 2, "p": 1}], "x": 1}
    assert canonical(a) == canonical(b)


def test_surrogate_pair_keys_keep_insertion_order():
    text, _ = canonical({"\ud83d\ude00": 1, "\U0001F600": 2})
    assert text == '{"\U0001F600":1,"\U0001F600":2}'
    text, _ = canonical({"\U0001F600": 2, "\ud83d\ude00": 1})
    assert text == '{"\U0001F600":2,"\U0001F600":1}'


def test_subclasses_are_read_from_their_items():
    class Color(enum.IntEnum):
        RED = 7

    class SneakyList(list):
        def __iter__(self):
            raise AssertionError("must not be called")

    class SneakyDict(dict):
        def items(self):
            raise AssertionError("must not be called")

        def __iter__(self):
            raise AssertionError("must not be called")

    class Text(str):
        def encode(self, *args):
            raise AssertionError("must not be called")

    value = SneakyDict(b=SneakyList([Color.RED, Text("t")]), a=1)
    assert canonical(value)[0] == '{"a":1,"b":[7,"t"]}'


@pytest.mark.parametrize(
    "value, message",
    [
        ((1, 2), "unsupported client-graph JSON value tuple"),
        ({1, 2}, "unsupported client-graph JSON value set"),
        (b"x", "unsupported client-graph JSON value bytes"),
        ({1: 2}, "client-graph object keys must be strings"),
        ({1: float("nan")}, "client-graph object keys must be strings"),
        (9007199254740992, "integer is outside the client-graph range"),
        (-1, "integer is outside the client-graph range"),
        (-1.0, "integer is outside the client-graph range"),
        (10**30, "integer is outside the client-graph range"),
        (1e16, "integer is outside the client-graph range"),
        (0.5, "number is not a decoded integer"),
        (-0.5, "number is not a decoded integer"),
        (float("nan"), "number is not a decoded integer"),
        (float("inf"), "number is not a decoded integer"),
        ([1, [2, (3,)]], "unsupported client-graph JSON value tuple"),
    ],
)
def test_refusals(value, message):
    with pytest.raises(ValueError) as info:
        canonical(value)
    assert str(info.value) == message


def test_binding_errors():
    with pytest.raises(TypeError) as info:
        canonical()
    assert str(info.value) == (
        "canonical_json_and_revision() missing 1 required positional argument: 'value'"
    )
    with pytest.raises(TypeError) as info:
        canonical(1, 2)
    assert str(info.value) == (
        "canonical_json_and_revision() takes 1 positional arguments but 2 were given"
    )
    with pytest.raises(TypeError) as info:
        canonical(1, other=2)
    assert str(info.value) == (
        "canonical_json_and_revision() got an unexpected keyword argument 'other'"
    )
    with pytest.raises(TypeError) as info:
        canonical(1, value=2)
    assert str(info.value) == (
        "canonical_json_and_revision() got multiple values for argument 'value'"
    )
    assert canonical(value=[]) == canonical([])


def test_self_containing_and_deep_values_are_refused_cleanly():
    looped = []
    looped.append(looped)
    with pytest.raises(ValueError, match="nested more than"):
        canonical(looped)
    d = {}
    d["d"] = d
    with pytest.raises(ValueError, match="nested more than"):
        canonical(d)
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(ValueError, match="nested more than"):
        canonical(deep)
    ok = []
    for _ in range(900):
        ok = [ok]
    assert canonical(ok)[0] == "[" * 901 + "]" * 901


def test_dict_subclass_that_mutates_itself_while_read():
    class Shrinking(dict):
        def __hash__(self):
            return 0

    class Key(str):
        pass

    d = Shrinking()
    for i in range(100):
        d[Key("k%03d" % i)] = i
    text, _ = canonical(d)
    assert text.startswith('{"k000":0,')
