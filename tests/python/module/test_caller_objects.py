"""Arguments whose types run code of the caller's: subclasses of str, tuple,
list and dict that override `__len__`, `__hash__` and friends.

The module reads what such objects store, never what their methods report, at
every depth, and the caller's code can neither crash a call nor change what it
reads. Every case is checked against the same call made with plain objects.

Intended difference between the interpreters: PyPy calls a str or tuple
subclass's `__len__` itself when the object first reaches native code (CPython
never does). A `__len__` that raises therefore makes the call raise that
exception on PyPy, and one that changes a dict while the dict is read is
refused with RuntimeError; on CPython both calls succeed.
"""
import gc
import platform

import pytest

import _native

IS_PYPY = platform.python_implementation() == "PyPy"
tp = _native.template_parser
cg = _native.client_graph


class LenError(Exception):
    pass


def lying_str(length):
    class Lying(str):
        def __len__(self):
            return length

    return Lying


class RaisingStr(str):
    def __len__(self):
        raise LenError("from __len__")


class NoisyStr(str):
    """Every overridable read of its text refuses to run."""

    def __str__(self):
        raise AssertionError("__str__ called")

    def __iter__(self):
        raise AssertionError("__iter__ called")

    def __getitem__(self, i):
        raise AssertionError("__getitem__ called")

    def encode(self, *args):
        raise AssertionError("encode called")


def parse_errors(mk):
    """The rule's tag name must be read exactly: a wrong name applies no rule."""
    rules = {mk("x-card"): tp.TagRules(required_attrs=[["title"]])}
    with pytest.raises(SyntaxError) as info:
        tp.parse_template("<x-card></x-card>", user_rules=rules)
    return str(info.value)


def embedded_format(mk):
    tf = _native.template_formatter
    plan = tf.prepare_embedded_format(mk("<div>\n  <script>\n    stmt;\n  </script>\n</div>"))
    reply = (mk("formatted"), mk(plan.id), mk("script-body-0"), mk("a;"), mk("js@1"), None)
    return tf.finish_embedded_format(plan, [reply])


# Each case makes one call with every text made by `mk`, returning something
# comparable.
CALLS = {
    "safe_eval": lambda mk: _native.safe_eval.safe_eval(mk("user.name")),
    "safe_eval_short": lambda mk: _native.safe_eval.safe_eval(mk("abc")),
    "canonical_text": lambda mk: cg.canonical_json_and_revision(mk("tëxt 😀")),
    "canonical_list": lambda mk: cg.canonical_json_and_revision([mk("x"), [mk("yz")]]),
    "canonical_dict": lambda mk: cg.canonical_json_and_revision(
        {mk("ké"): mk("v"), "a": {mk("b"): [mk("\ud800c")]}}),
    "tag_rules_list": lambda mk: repr(tp.TagRules(required_slots=[mk("a")], required_attrs=[(mk("id"),)])),
    "tag_rules_dict": lambda mk: repr(tp.TagRules(slot_data_fields={mk("s"): [mk("f")]})),
    "foreign_span_keyword": lambda mk: repr(tp.ForeignSpan(0, 1, provider=mk("p"))),
    "foreign_span_positional": lambda mk: repr(tp.ForeignSpan(0, 1, mk("p"))),
    "keyword_name": lambda mk: repr(tp.ForeignSpan(0, 1, **{mk("provider"): "p"})),
    "parse_input": lambda mk: repr(tp.parse_template(mk("<p>{{ a }}</p>")).used_variables),
    "parse_lang": lambda mk: repr(tp.parse_template("<p>{{ a }}</p>", lang=mk("python")).used_variables),
    "user_rules": parse_errors,
    "compile_lang": lambda mk: tp.compile_template(tp.parse_template("<p>{{ a }}</p>"), mk("python")),
    "token_content": lambda mk: repr(tp.Token(mk("ab\u00e9"), 0, 3, (1, 2))),
    "parse_options": lambda mk: repr(tp.parse_template(
        mk("<p>x</p>"), options=tp.ParseOptions([tp.ForeignSpan(3, 4, mk("p"))], 0, mk("<p>x</p>"))).elements),
    "analyze_browser": lambda mk: tp.analyze_browser_source(mk("foo.bar + \u00e9"), mk("expression")),
    "analyze_members": lambda mk: repr(tp.analyze_component_members(mk("$component.a + b"))),
    "format_template": lambda mk: _native.template_formatter.format_template(mk("<div><p>a</p> <p>{{ b }}</p></div>")),
    "embedded_format": embedded_format,
    "html_transform": lambda mk: (
        _native.html_transform.transform_html(
            mk('<div data-id="1"><p>x</p></div>'), [mk("data-r")], (mk("data-v"),),
            track_added_attributes_for_tags_with_this_attribute=mk("data-id")),
        _native.html_transform.mark_html(mk('<div><template z-render-id="c"></template></div>'), [mk("a")],
                                         mk("z-render-id")),
        _native.html_transform.scan_alpine_html([mk("<div X-Data>"), mk("<p data-x-y>")])),
}


@pytest.mark.parametrize("length", [0, 1, 100, 10**7])
@pytest.mark.parametrize("call", sorted(CALLS))
def test_str_subclass_length_is_never_trusted(call, length):
    assert CALLS[call](lying_str(length)) == CALLS[call](str)


@pytest.mark.parametrize("call", sorted(CALLS))
def test_str_subclass_methods_are_never_called(call):
    assert CALLS[call](NoisyStr) == CALLS[call](str)


@pytest.mark.parametrize("call", sorted(CALLS))
def test_str_subclass_whose_len_raises(call):
    expected = CALLS[call](str)
    try:
        got = CALLS[call](RaisingStr)
    except LenError:
        assert IS_PYPY
        got = expected
    # A text left half made by a failed read would end the process here.
    gc.collect()
    assert got == expected


def test_tuple_subclass_length_is_never_trusted():
    for length in [2, 3, 100, 10**6]:
        class Lying(tuple):
            def __len__(self):
                return length

        with pytest.raises(TypeError) as info:
            tp.Token("a", 0, 1, Lying((7,)))
        assert str(info.value) == (
            "argument 'line_col': expected tuple of length 2, but got tuple of length 1")
        assert tp.Token("a", 0, 1, Lying((7, 8))).line_col == (7, 8)
        assert tp.TagRules(required_attrs=Lying([Lying(("x",))])).required_attrs == [["x"]]


def test_list_subclass_length_is_never_trusted():
    class Lying(list):
        def __len__(self):
            return 10**6

    value = Lying(["a", Lying([1])])
    assert cg.canonical_json_and_revision(value)[0] == '["a",[1]]'
    assert tp.TagRules(required_slots=Lying(["a"])).required_slots == ["a"]


# ---- dicts ----------------------------------------------------------------------------


class Key(str):
    """A key whose hashing and comparing run `action` once armed."""

    action = None

    def __hash__(self):
        if Key.action:
            Key.action()
        return str.__hash__(self)

    def __eq__(self, other):
        if Key.action:
            Key.action()
        return str.__eq__(self, other)


class ChangingKey(str):
    """A key whose `__len__` runs `action` (PyPy calls it when the key is read)."""

    def __new__(cls, text, action):
        self = super().__new__(cls, text)
        self.action = action
        return self

    def __len__(self):
        self.action()
        return str.__len__(self)


def dict_readers():
    """Calls that read a dict of str keys, with the value each stores under
    key number `i`."""
    def canonical(d):
        return cg.canonical_json_and_revision(d)[0]

    def slot_data_fields(d):
        return tp.TagRules(slot_data_fields=d).slot_data_fields

    def user_rules(d):
        # The rule stored under "k1" must be found under that name.
        with pytest.raises(SyntaxError) as info:
            tp.parse_template("<k1></k1>", user_rules=d)
        return str(info.value)

    return [
        (canonical, lambda i: [i]),
        (slot_data_fields, lambda i: ["f%d" % i]),
        (user_rules, lambda i: tp.TagRules(required_attrs=[["t%d" % i]])),
    ]


@pytest.mark.parametrize("reader, value", dict_readers())
@pytest.mark.parametrize("dict_type", [dict, type("Sub", (dict,), {"__len__": lambda self: 10**6})])
def test_dict_keys_are_never_hashed_or_compared(reader, value, dict_type):
    names = ["k%d" % i for i in range(20)]
    expected = reader(dict_type((name, value(i)) for i, name in enumerate(names)))
    d = dict_type((Key(name), value(i)) for i, name in enumerate(names))

    def fail():
        raise AssertionError("key hashed or compared")

    Key.action = fail
    try:
        assert reader(d) == expected
    finally:
        Key.action = None


@pytest.mark.parametrize("reader, value", dict_readers())
@pytest.mark.parametrize("change", ["add", "remove", "raise"])
def test_dict_changed_by_a_key_while_read(reader, value, change):
    """The result is the dict as it was passed, or a clear error: never a crash
    and never a mixture of before and after."""
    names = ["k0", "k1", "k2"]
    expected = reader({**{name: value(i) for i, name in enumerate(names)}, "z": value(3)})
    d = {}

    def action():
        if change == "add":
            d.update(("n%d" % i, value(i)) for i in range(100))
        elif change == "remove":
            d.pop("z", None)
        else:
            raise LenError("from __len__")

    d.update((ChangingKey(name, action), value(i)) for i, name in enumerate(names))
    d["z"] = value(3)
    try:
        got = reader(d)
    except RuntimeError as e:
        assert IS_PYPY and change != "raise"
        assert str(e) == "dictionary changed size during iteration"
        return
    except LenError:
        assert IS_PYPY and change == "raise"
        return
    finally:
        gc.collect()
    assert got == expected
