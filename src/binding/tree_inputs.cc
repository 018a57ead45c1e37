// The inputs and the diagnostics of a parse: TagRules, ForeignSpan,
// ParseOptions and ParseDiagnostic.
#include "binding/tree.h"
#include "binding/tree_fields.h"

namespace zelvo::binding {
namespace {

using namespace tree;
using ast::ForeignSpan;
using ast::ParseDiagnostic;
using ast::ParseOptions;
using ast::TagRules;

// ---- TagRules -----------------------------------------------------------------------------

TypeCell g_tag_rules_cell;

// Each of the five rules may be left out, so TagRules() is a valid call. For the two `allowed_`
// lists, leaving the argument out is not the same as passing []: None lifts the restriction, while
// an empty list forbids everything.
const Signature kTagRulesSignature{"TagRules.__new__()",
                                   {{"allowed_attrs", false},
                                    {"required_attrs", false},
                                    {"allowed_slots", false},
                                    {"required_slots", false},
                                    {"slot_data_fields", false}}};

// This table is written by hand with a constructor and a repr only. It adds no comparison by
// value, unlike the table of HtmlAttrKind, which has a Py_tp_richcompare entry.
const PyType_Slot kTagRulesSlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(
         &new_from_fields<TagRules, &kTagRulesSignature, &TagRules::allowed_attrs,
                          &TagRules::required_attrs, &TagRules::allowed_slots,
                          &TagRules::required_slots, &TagRules::slot_data_fields>)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<TagRules>)},
};

// The two attribute lists are meant to be combined. With [["id", "z-id"]] in both, the allowed
// list refuses a tag that has both names and the required list refuses one that has neither, so
// exactly one of them must be present.
PyGetSetDef kTagRulesGetters[] = {
    getter<&TagRules::allowed_attrs>(
        "allowed_attrs",
        "Allowed attributes. List of lists where inner lists mean \"one of\" (mutually "
        "exclusive).\n"
        "- If `None`, any attributes are allowed.\n"
        "- If `[]`, no attributes are allowed.\n"
        "- If `[[\"z-name\", \"name\"]]`, the tag can have either \"z-name\" OR \"name\", but "
        "not both.\n"
        "- If `[[\"z-name\", \"name\"], [\"data\"]]`, the tag can have either \"z-name\" OR "
        "\"name\", but not both,\n"
        "  and it can have \"data\" as well."),
    getter<&TagRules::required_attrs>(
        "required_attrs",
        "Required attributes. List of lists where inner lists mean \"one of\"\n"
        "(at least one from each inner list must be present).\n"
        "- If `[]`, no attributes required.\n"
        "- If `[[\"id\", \"z-id\"]]`, at least one of \"id\" or \"z-id\" must be present.\n"
        "- If `[[\"id\", \"z-id\", \"z-bind\"], [\"data\"]]`, at least one of \"id\" or "
        "\"z-id\" or \"z-bind\" must be present,\n"
        "  and \"data\" can be present as well."),
    getter<&TagRules::allowed_slots>(
        "allowed_slots",
        "Allowed slot names (for `<z-fill>` tags).\n"
        "- If `None`, any slot names are allowed.\n"
        "- If `[]`, no slots are allowed (the component cannot have fills).\n"
        "- If `[\"default\", \"footer\"]`, only the \"default\" and \"footer\" slots are "
        "allowed."),
    getter<&TagRules::required_slots>(
        "required_slots",
        "Required slot names.\n"
        "- If `[]`, no slots are required.\n"
        "- If `[\"default\"]`, the \"default\" slot must be present (either as an explicit "
        "`<z-fill name=\"default\">` or as body content).\n"
        "- If `[\"default\", \"footer\"]`, both slots must be present."),
    getter<&TagRules::slot_data_fields>(
        "slot_data_fields",
        "Statically known slot-data fields, keyed by slot name.\n"
        "- A missing slot key means its data shape is unknown and is not checked.\n"
        "- A present key with an empty list means the slot has a known empty shape.\n"
        "- Explicit fields in a direct `<z-fill data=\"{ ... }\">` binding must\n"
        "  belong to the effective statically named slot's list."),
    kGettersEnd,
};

// ---- ForeignSpan --------------------------------------------------------------------------

TypeCell g_foreign_span_cell;

// foreign_span_new addresses these parameters by index: 0 and 1 are the offsets, 2 is the
// provider, 3 the ordinal and 4 the flag. Reordering the list means changing the numbers there.
const Signature kForeignSpanSignature{
    "ForeignSpan.__new__()",
    {{"start_byte"}, {"end_byte"}, {"provider"}, {"ordinal", false}, {"may_control_body", false}}};

// A byte offset refuses bools outright and reports every other refusal (a
// negative or too large int, a float, a str...) in one message.
PyResult<std::uint64_t> byte_offset(PyObject* obj, std::string_view name) {
  // In Python bool is a subclass of int, so True could otherwise pass as the offset 1. Comparing
  // the exact type is enough, since Python doesn't allow subclasses of bool.
  if (Py_TYPE(obj) == &PyBool_Type)
    return fail(PyError::type_error(std::string(name) + " must be an integer, not bool"));
  PyResult<std::uint64_t> v = to_u64(obj);
  // The converter's own error is dropped and replaced. Both -1 and 2**64 therefore raise a
  // TypeError that names the parameter, and a caller sees no OverflowError for the large value.
  if (!v.ok()) return fail(PyError::type_error(std::string(name) + " must be a non-negative integer"));
  return v;
}

// The text and flags first, then the two offsets.
PyObject* foreign_span_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // This is a constructor of its own because the offsets need byte_offset's checks and messages in
  // place of the ordinary conversion.
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    const Signature& sig = kForeignSpanSignature;
    // After binding, `a` is in signature order whether the caller used positions or keywords,
    // which is what makes the fixed indices below valid.
    ZELVO_TRY(Args a, bind_tuple_dict(sig, args, kwargs));
    ForeignSpan span;
    Keep keep;  // a span owns its text
    // The order of conversion decides which error the caller sees. If both the provider and
    // start_byte are unusable, the exception is about the provider, although start_byte comes
    // first in the signature.
    ZELVO_TRY_VOID(convert_arg(a, sig, 2, span.provider, keep));
    ZELVO_TRY_VOID(convert_arg(a, sig, 3, span.ordinal, keep));
    ZELVO_TRY_VOID(convert_arg(a, sig, 4, span.may_control_body, keep));
    // byte_offset reads the object's type at once, so it must be given a real object. That holds
    // because both offsets are required parameters and a call without them has already failed in
    // binding. An offset made optional would need a test for absence first.
    ZELVO_TRY(span.start_byte, byte_offset(a[0], "start_byte"));
    ZELVO_TRY(span.end_byte, byte_offset(a[1], "end_byte"));
    // `keep` isn't passed on and ends with this function. That is right only as long as the span
    // holds its own copy of the provider text.
    return new_record_object(type, std::move(span));
  });
}

const PyType_Slot kForeignSpanSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&foreign_span_new)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<ForeignSpan>)},
};

PyGetSetDef kForeignSpanGetters[] = {
    getter<&ForeignSpan::start_byte>("start_byte"),
    getter<&ForeignSpan::end_byte>("end_byte"),
    getter<&ForeignSpan::provider>("provider"),
    getter<&ForeignSpan::ordinal>("ordinal"),
    getter<&ForeignSpan::may_control_body>("may_control_body"),
    kGettersEnd,
};

// ---- ParseOptions -------------------------------------------------------------------------

TypeCell g_parse_options_cell;

// With no required parameter, ParseOptions() gives the defaults. According to the class doc these
// are an offset of 0 and no root source.
const Signature kParseOptionsSignature{
    "ParseOptions.__new__()",
    {{"foreign_spans", false}, {"source_offset", false}, {"root_source", false}}};

const PyType_Slot kParseOptionsSlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(
         &new_from_fields<ParseOptions, &kParseOptionsSignature, &ParseOptions::foreign_spans,
                          &ParseOptions::source_offset, &ParseOptions::root_source>)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<ParseOptions>)},
};

// The offset and the root source belong together when the parsed text was cut out of a larger one.
// If the input starts at byte 40 of the root source, byte 5 of the input is byte 45 of the root.
PyGetSetDef kParseOptionsGetters[] = {
    getter<&ParseOptions::foreign_spans>("foreign_spans"),
    getter<&ParseOptions::source_offset>("source_offset",
                                         "Absolute byte origin of `input` inside `root_source`."),
    getter<&ParseOptions::root_source>("root_source",
                                       "Original outer source for a projected nested parse."),
    kGettersEnd,
};

// ---- ParseDiagnostic ----------------------------------------------------------------------

TypeCell g_parse_diagnostic_cell;

// There is no constructor entry. Diagnostics start as C++ values and become Python objects through
// new_parse_diagnostic_object.
const PyType_Slot kParseDiagnosticSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<ParseDiagnostic>)},
};

// The indices count bytes and not characters. In "é<" the `<` is character 1 of the Python string
// but byte 2, so the source has to be encoded as UTF-8 before it is sliced with them. The range is
// half-open: start 10 and end 14 cover four bytes. Code that reads the position fields must be
// ready for a diagnostic without a source position.
PyGetSetDef kParseDiagnosticGetters[] = {
    getter<&ParseDiagnostic::code>("code", "Stable identifier for the broad failure category."),
    getter<&ParseDiagnostic::message>("message",
                                      "The same rendered text carried by the Python exception."),
    getter<&ParseDiagnostic::start_index>(
        "start_index", "Inclusive UTF-8 byte offset, when the parser has a source position."),
    getter<&ParseDiagnostic::end_index>(
        "end_index", "Exclusive UTF-8 byte offset, when the parser has a source position."),
    getter<&ParseDiagnostic::start_line>(
        "start_line", "1-based start line, when the parser has a source position."),
    getter<&ParseDiagnostic::start_column>(
        "start_column", "1-based start column, when the parser has a source position."),
    getter<&ParseDiagnostic::end_line>("end_line",
                                       "1-based end line, when the parser has a source position."),
    getter<&ParseDiagnostic::end_column>(
        "end_column", "1-based end column, when the parser has a source position."),
    kGettersEnd,
};

}  // namespace

// The `...` in the signature stands for a default that isn't spelled out, while None is shown
// where it has a meaning of its own. The text has to be kept in step with kTagRulesSignature by
// hand.
const ClassSpec kTagRulesSpec = tree_class<TagRules>(
    "TagRules",
    "TagRules(allowed_attrs=None, required_attrs=..., allowed_slots=None, required_slots=..., "
    "slot_data_fields=...)\n--\n\n"
    "Attribute validation rules for special tags\n"
    "\n"
    "Used to define custom attribute validation rules for user-defined tags.\n"
    "\n"
    "# Examples\n"
    "\n"
    "```python,ignore\n"
    "user_rules = {\n"
    "    \"my-tag\": TagRules(\n"
    "        allowed_attrs=[[\"id\", \"z-id\"]],\n"
    "        required_attrs=[[\"id\", \"z-id\"]],\n"
    "        allowed_slots=[\"default\"],\n"
    "        required_slots=[\"default\"],\n"
    "        slot_data_fields={},\n"
    "    ),\n"
    "}\n"
    "template = parse_template('<my-tag id=\"test\"></my-tag>', user_rules=user_rules)\n"
    "```",
    kTagRulesSlots, kTagRulesGetters, &g_tag_rules_cell);

// Half-open means that the end byte is not part of the range: start_byte=3 and end_byte=7 cover
// bytes 3 to 6.
const ClassSpec kForeignSpanSpec = tree_class<ForeignSpan>(
    "ForeignSpan",
    "ForeignSpan(start_byte, end_byte, provider, ordinal=0, may_control_body=False)\n--\n\n"
    "One half-open UTF-8 byte range whose syntax belongs to an external\n"
    "template provider.",
    kForeignSpanSlots, kForeignSpanGetters, &g_foreign_span_cell);

const ClassSpec kParseOptionsSpec = tree_class<ParseOptions>(
    "ParseOptions",
    "ParseOptions(foreign_spans=..., source_offset=0, root_source=None)\n--\n\n"
    "Optional parser inputs. The default is exactly the pre-interop parser.",
    kParseOptionsSlots, kParseOptionsGetters, &g_parse_options_cell);

// The doc has no text signature because the class offers no constructor to describe. The instance
// size, the release function and the repr in the slots must agree on ParseDiagnostic as the record
// type.
const ClassSpec kParseDiagnosticSpec{
    .name = "ParseDiagnostic",
    .doc = "Machine-readable details for one template parse failure.\n"
           "\n"
           "Indices are half-open UTF-8 byte offsets in the complete template source.\n"
           "A grammar failure at a single position has an empty range, and line and\n"
           "column values are 1-based, as in the parser's own failure messages.",
    .basicsize = record_instance_size<ParseDiagnostic>(),
    .slots = kParseDiagnosticSlots,
    .getset = kParseDiagnosticGetters,
    .release = release_record<ParseDiagnostic>,
    .cell = &g_parse_diagnostic_cell,
};

// Takes over the value: it is moved into the new Python object, so the caller must not rely on its
// contents afterwards.
PyResult<Ref> new_parse_diagnostic_object(ast::ParseDiagnostic&& value) {
  return tree::to_py_moved(std::move(value));
}

// Gives three outcomes: an error, success without options, or success with a copy of them. A
// caller therefore has to test the optional as well as the result. Because it is a copy, the parse
// doesn't need to keep the Python object borrowed.
PyResult<std::optional<ast::ParseOptions>> extract_parse_options(PyObject* options) {
  // A null pointer stands for an argument that wasn't passed and is treated like an explicit None.
  // Testing for it first also keeps null away from the conversion.
  if (options == nullptr || options == Py_None) return std::optional<ast::ParseOptions>();
  ast::ParseOptions copy;
  tree::Keep keep;  // options own their texts
  PyResult<void> r = tree::from_py(options, copy, keep);
  // The error is tied to the argument name here, so the user learns which argument of the call was
  // refused.
  if (!r.ok()) return fail(argument_error("options", std::move(r.error())));
  return std::optional<ast::ParseOptions>(std::move(copy));
}

// Copies the rules out of the Python object, so the result can be used without a borrow. Unlike
// extract_parse_options it has no shortcut for null or None, and it returns a conversion error as
// it is, without an argument name. A caller that wants either has to add it.
PyResult<ast::TagRules> extract_tag_rules(PyObject* obj) {
  ast::TagRules rules;
  tree::Keep keep;  // rules own their texts
  ZELVO_TRY_VOID(tree::from_py(obj, rules, keep));
  return rules;
}

}  // namespace zelvo::binding
