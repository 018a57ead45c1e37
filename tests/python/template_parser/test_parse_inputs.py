"""The parser's inputs and diagnostics: TagRules, ForeignSpan, ParseOptions and
ParseDiagnostic."""
import platform

import pytest

import _native

tp = _native.template_parser
TagRules, ForeignSpan, ParseOptions, ParseDiagnostic = tp.TagRules, tp.ForeignSpan, tp.ParseOptions, tp.ParseDiagnostic

ON_PYPY = platform.python_implementation() == "PyPy"


# ---- TagRules ---------------------------------------------------------------------------


def test_tag_rules_defaults_and_reads():
    r = TagRules()
    assert (r.allowed_attrs, r.required_attrs, r.allowed_slots, r.required_slots, r.slot_data_fields) == (
        None, [], None, [], {})
    assert repr(r) == (
        "TagRules(allowed_attrs=None, required_attrs=[], allowed_slots=None, required_slots=[], slot_data_fields={})")
    r = TagRules([], (("id", "z-id"), ["data"]), [], ("default",), {"b": ("x", "y"), "a": []})
    assert r.allowed_attrs == [] and r.allowed_slots == []
    assert r.required_attrs == [["id", "z-id"], ["data"]] and r.required_slots == ["default"]
    assert list(r.slot_data_fields.items()) == [("a", []), ("b", ["x", "y"])]
    assert repr(r) == (
        'TagRules(allowed_attrs=Some([]), required_attrs=[["id", "z-id"], ["data"]], allowed_slots=Some([]), '
        'required_slots=["default"], slot_data_fields={"a": [], "b": ["x", "y"]})')
    # duplicates, empty names and overlapping groups are stored unchanged
    r = TagRules(allowed_attrs=[["a", "a"], ["", "a"]])
    assert r.allowed_attrs == [["a", "a"], ["", "a"]]


def test_tag_rules_reads_are_copies_and_identity_compares():
    r = TagRules(allowed_slots=["x"], slot_data_fields={"s": ["f"]})
    r.allowed_slots.append("y")
    r.slot_data_fields["s"].append("g")
    assert r.allowed_slots == ["x"] and r.slot_data_fields == {"s": ["f"]}
    other = TagRules(allowed_slots=["x"], slot_data_fields={"s": ["f"]})
    assert r != other and r == r
    assert len({r, other}) == 2


def test_tag_rules_repr_escapes_names():
    r = TagRules(required_slots=['q"b\\n\nx', "\u00e9"])
    assert repr(r).endswith('required_slots=["q\\"b\\\\n\\nx", "\u00e9"], slot_data_fields={})')


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(required_attrs=None), "argument 'required_attrs': 'NoneType' object cannot be cast as 'Sequence'"),
        (dict(required_slots=None), "argument 'required_slots': 'NoneType' object cannot be cast as 'Sequence'"),
        (dict(slot_data_fields=None), "argument 'slot_data_fields': 'NoneType' object cannot be cast as 'dict'"),
        (dict(slot_data_fields=[("a", [])]), "argument 'slot_data_fields': 'list' object cannot be cast as 'dict'"),
        (dict(slot_data_fields={1: []}), "argument 'slot_data_fields': 'int' object cannot be cast as 'str'"),
        (dict(slot_data_fields={"a": [1]}), "argument 'slot_data_fields': 'int' object cannot be cast as 'str'"),
        (dict(allowed_slots=[1]), "argument 'allowed_slots': 'int' object cannot be cast as 'str'"),
        (dict(allowed_attrs=[1], slot_data_fields=None), "argument 'allowed_attrs': 'int' object cannot be cast as 'Sequence'"),
    ],
)
def test_tag_rules_argument_errors(kwargs, text):
    with pytest.raises(TypeError) as info:
        TagRules(**kwargs)
    assert str(info.value) == text


def test_tag_rules_refuse_a_str_for_a_list():
    for kwargs, name in [
        (dict(allowed_attrs=["id", "z-id"]), "allowed_attrs"),  # a flat list: its items are str
        (dict(required_attrs="id"), "required_attrs"),
        (dict(required_slots="default"), "required_slots"),
        (dict(slot_data_fields={"a": "xy"}), "slot_data_fields"),
    ]:
        with pytest.raises(TypeError, match=r"^argument '%s': " % name):
            TagRules(**kwargs)


def test_slot_data_fields_read_from_a_snapshot():
    """A dict subclass is read from its stored items, never through its
    overridden methods, and code that changes the dict while its values convert
    changes neither what is read nor the interpreter's state."""

    class Tricky(dict):
        def items(self):
            raise AssertionError("items() called")

        def keys(self):
            raise AssertionError("keys() called")

        def __iter__(self):
            raise AssertionError("__iter__ called")

        def __getitem__(self, key):
            raise AssertionError("__getitem__ called")

    assert TagRules(slot_data_fields=Tricky(b=["1"], a=["2"])).slot_data_fields == {"a": ["2"], "b": ["1"]}

    fields = {}

    class Mutating(list):
        def __iter__(self):
            fields.clear()
            fields.update({"n%d" % i: [] for i in range(50)})
            return super().__iter__()

    fields.update(a=Mutating(["x"]), b=["y"])
    assert TagRules(slot_data_fields=fields).slot_data_fields == {"a": ["x"], "b": ["y"]}
    assert len(fields) == 50


def test_tag_rules_same_slot_name_twice_keeps_the_later_value():
    class Key(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    r = TagRules(slot_data_fields={Key("s"): ["first"], Key("s"): ["second"]})
    assert r.slot_data_fields == {"s": ["second"]}


def test_tag_rules_documentation():
    lines = TagRules.__doc__.split("\n")
    assert lines[:5] == [
        "Attribute validation rules for special tags", "",
        "Used to define custom attribute validation rules for user-defined tags.", "", "# Examples"]
    assert TagRules.__text_signature__ == (
        "(allowed_attrs=None, required_attrs=..., allowed_slots=None, required_slots=..., slot_data_fields=...)")


@pytest.mark.skipif(ON_PYPY, reason="PyPy does not expose the docstrings of native getters")
def test_tag_rules_getter_docstrings():
    assert TagRules.slot_data_fields.__doc__ == (
        "Statically known slot-data fields, keyed by slot name.\n"
        "- A missing slot key means its data shape is unknown and is not checked.\n"
        "- A present key with an empty list means the slot has a known empty shape.\n"
        "- Explicit fields in a direct `<z-fill data=\"{ ... }\">` binding must\n"
        "  belong to the effective statically named slot's list.")
    assert TagRules.required_attrs.__doc__.startswith(
        'Required attributes. List of lists where inner lists mean "one of"\n'
        "(at least one from each inner list must be present).\n")
    assert TagRules.allowed_attrs.__doc__.split("\n")[0] == (
        'Allowed attributes. List of lists where inner lists mean "one of" (mutually exclusive).')
    assert TagRules.allowed_slots.__doc__.split("\n")[0] == "Allowed slot names (for `<z-fill>` tags)."
    assert TagRules.required_slots.__doc__.split("\n")[0] == "Required slot names."


# ---- ForeignSpan ------------------------------------------------------------------------


def test_foreign_span():
    s = ForeignSpan(0, 3, "x")
    assert (s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) == (0, 3, "x", 0, False)
    assert repr(s) == 'ForeignSpan(start_byte=0, end_byte=3, provider="x", ordinal=0, may_control_body=false)'
    s = ForeignSpan(end_byte=1, start_byte=5, provider="", ordinal=True, may_control_body=True)
    assert (s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) == (5, 1, "", 1, True)
    assert ForeignSpan(0, 3, "x") != ForeignSpan(0, 3, "x")
    assert len({s}) == 1


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((True, 3, "x"), TypeError, "start_byte must be an integer, not bool"),
        ((0, False, "x"), TypeError, "end_byte must be an integer, not bool"),
        ((0, -1, "x"), TypeError, "end_byte must be a non-negative integer"),
        ((0, 2**64, "x"), TypeError, "end_byte must be a non-negative integer"),
        ((0, 1.5, "x"), TypeError, "end_byte must be a non-negative integer"),
        (("0", 1, "x"), TypeError, "start_byte must be a non-negative integer"),
        ((True, 3, 7), TypeError, "argument 'provider': 'int' object cannot be cast as 'str'"),
        ((0, 3, "x", 0, 1), TypeError, "argument 'may_control_body': 'int' object cannot be cast as 'bool'"),
        ((0, 3, "x", -1), OverflowError, None),
    ],
)
def test_foreign_span_errors(args, exc, text):
    with pytest.raises(exc) as info:
        ForeignSpan(*args)
    if text is not None:
        assert str(info.value) == text
    else:
        assert not str(info.value).startswith("argument")


# ---- ParseOptions -------------------------------------------------------------------------


def test_parse_options():
    o = ParseOptions()
    assert (o.foreign_spans, o.source_offset, o.root_source) == ([], 0, None)
    assert repr(o) == "ParseOptions(foreign_spans=[], source_offset=0, root_source=None)"
    spans = [ForeignSpan(4, 6, "b", 1), ForeignSpan(0, 9, "a", 1, True), ForeignSpan(4, 6, "b", 1)]
    o = ParseOptions(tuple(spans), 2, "")
    assert o.root_source == ""
    assert repr(o) == (
        'ParseOptions(foreign_spans=[ForeignSpan { start_byte: 4, end_byte: 6, provider: "b", ordinal: 1, '
        'may_control_body: false }, ForeignSpan { start_byte: 0, end_byte: 9, provider: "a", ordinal: 1, '
        'may_control_body: true }, ForeignSpan { start_byte: 4, end_byte: 6, provider: "b", ordinal: 1, '
        'may_control_body: false }], source_offset=2, root_source=Some(""))')
    read = o.foreign_spans
    assert [(s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) for s in read] == [
        (s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) for s in spans]
    assert read[0] is not spans[0] and read[0] != spans[0]
    assert o.foreign_spans[0] is not read[0]
    assert ParseOptions() != ParseOptions()


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(foreign_spans=None), TypeError, "argument 'foreign_spans': 'NoneType' object cannot be cast as 'Sequence'"),
        (dict(foreign_spans=[(0, 1, "p")]), TypeError, "argument 'foreign_spans': 'tuple' object cannot be cast as 'ForeignSpan'"),
        (dict(foreign_spans=[{"start_byte": 0}]), TypeError, "argument 'foreign_spans': 'dict' object cannot be cast as 'ForeignSpan'"),
        (dict(root_source=1), TypeError, "argument 'root_source': 'int' object cannot be cast as 'str'"),
        (dict(source_offset=-1), OverflowError, None),
    ],
)
def test_parse_options_errors(kwargs, exc, text):
    with pytest.raises(exc) as info:
        ParseOptions(**kwargs)
    if text is not None:
        assert str(info.value) == text


def test_input_class_documentation():
    assert ForeignSpan.__doc__ == (
        "One half-open UTF-8 byte range whose syntax belongs to an external\ntemplate provider.")
    assert ForeignSpan.__text_signature__ == "(start_byte, end_byte, provider, ordinal=0, may_control_body=False)"
    assert ParseOptions.__doc__ == "Optional parser inputs. The default is exactly the pre-interop parser."
    assert ParseOptions.__text_signature__ == "(foreign_spans=..., source_offset=0, root_source=None)"
    for cls in (TagRules, ForeignSpan, ParseOptions, ParseDiagnostic):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.skipif(ON_PYPY, reason="PyPy does not expose the docstrings of native getters")
def test_parse_options_getter_docstrings():
    assert ParseOptions.source_offset.__doc__ == "Absolute byte origin of `input` inside `root_source`."
    assert ParseOptions.root_source.__doc__ == "Original outer source for a projected nested parse."
    assert ParseOptions.foreign_spans.__doc__ is None
    assert ForeignSpan.provider.__doc__ is None


# ---- ParseDiagnostic ----------------------------------------------------------------------


def test_parse_diagnostic_class():
    with pytest.raises(TypeError):
        ParseDiagnostic()
    with pytest.raises(TypeError):
        ParseDiagnostic("zelvo.parse.value", "message")
    assert ParseDiagnostic.__doc__.startswith(
        "Machine-readable details for one template parse failure.\n\n"
        "Indices are half-open UTF-8 byte offsets in the complete template source.")
    assert ParseDiagnostic.__text_signature__ is None
    for name in ("code", "message", "start_index", "end_index", "start_line", "start_column", "end_line", "end_column"):
        assert isinstance(getattr(ParseDiagnostic, name), type(ParseOptions.source_offset))
