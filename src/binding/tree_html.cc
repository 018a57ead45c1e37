// The classes of HTML tags and attributes: HtmlAttrKind, FillDataField,
// FillDataPattern, HtmlAttr, HtmlStartTag and HtmlEndTag.
#include "binding/tree_fields.h"

namespace zelvo::binding {
namespace {

using namespace tree;
using ast::FillDataField;
using ast::FillDataPattern;
using ast::HtmlAttr;
using ast::HtmlAttrKind;
using ast::HtmlEndTag;
using ast::HtmlStartTag;

// ---- HtmlAttrKind ---------------------------------------------------------------------------

TypeCell g_html_attr_kind_cell;

// Serves int(kind). The number is the enumerator's underlying value, so changing the values in
// HtmlAttrKind changes what Python code sees. A failed read leaves through guard, which then
// returns nullptr, the C API's sign for a raised exception.
PyObject* html_attr_kind_int(PyObject* self) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    // The pointer read below leads into the Python object, so the guard is declared first and
    // stays alive until the number has been taken.
    BorrowGuard g;
    ZELVO_TRY(const HtmlAttrKind* kind, read_record<HtmlAttrKind>(self, g));
    return py_u64(static_cast<std::uint64_t>(*kind));
  });
}

// The table has no Py_tp_new entry. Python code gets its kinds from the class attributes below,
// which build them in C++.
const PyType_Slot kHtmlAttrKindSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<HtmlAttrKind>)},
    {Py_nb_int, reinterpret_cast<void*>(&html_attr_kind_int)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot<HtmlAttrKind>)},
};

// A class attribute is given as a function without arguments, so the enumerator is fixed as a
// template argument and each one gets its own instantiation.
template <HtmlAttrKind K>
PyResult<Ref> html_attr_kind_member() {
  // The member is an instance of the class that carries it, so the type object is looked up when
  // the function runs and not when the table is set up. If the lookup fails, its error is returned
  // and no member is made.
  ZELVO_TRY(PyTypeObject * type, require_type_object(kHtmlAttrKindSpec));
  return new_record_object(type, HtmlAttrKind{K});
}

// Names and enumerators are paired by hand. An enumerator added to HtmlAttrKind needs a row here
// as well, or Python has no attribute for it.
const ClassAttribute kHtmlAttrKindMembers[] = {
    {"Static", &html_attr_kind_member<HtmlAttrKind::Static>},
    {"Expression", &html_attr_kind_member<HtmlAttrKind::Expression>},
    {"Template", &html_attr_kind_member<HtmlAttrKind::Template>},
    {"Meta", &html_attr_kind_member<HtmlAttrKind::Meta>},
};

// ---- FillDataField ------------------------------------------------------------------------

TypeCell g_fill_data_field_cell;

// A parameter without a flag is required. The order counts twice: it is the order of positional
// arguments, and it has to match the member pointers given to new_from_fields.
const Signature kFillDataFieldSignature{"FillDataField.__new__()", {{"source"}, {"target"}}};

// Arguments reach the members by position: FillDataField("a", "b") stores "a" as source and "b" as
// target. Swapping the two pointers here without swapping the signature would cross the values.
const auto kFillDataFieldSlots = value_slots<FillDataField>(
    new_from_fields<FillDataField, &kFillDataFieldSignature, &FillDataField::source,
                    &FillDataField::target>);

// The closing entry has to stay last, because Python walks a getset table until it meets the end
// marker. The array is not const because the C API takes a pointer to mutable entries.
PyGetSetDef kFillDataFieldGetters[] = {
    getter<&FillDataField::source>("source", "Slot-data key read by this field."),
    getter<&FillDataField::target>("target", "Template variable introduced for the field value."),
    kGettersEnd,
};

// ---- FillDataPattern ------------------------------------------------------------------------

TypeCell g_fill_data_pattern_cell;

// None of the four has a default, so a caller whose binding has no `rest` variable must still pass
// a value for it.
const Signature kFillDataPatternSignature{"FillDataPattern.__new__()",
                                          {{"token"}, {"whole"}, {"fields"}, {"rest"}}};

// These are plain data members, so the pointers alone are enough for both directions and no
// Accessor pair is needed.
const auto kFillDataPatternSlots = value_slots<FillDataPattern>(
    new_from_fields<FillDataPattern, &kFillDataPatternSignature, &FillDataPattern::token,
                    &FillDataPattern::whole, &FillDataPattern::fields, &FillDataPattern::rest>);

PyGetSetDef kFillDataPatternGetters[] = {
    getter<&FillDataPattern::token>("token", "Token containing the complete binding expression."),
    getter<&FillDataPattern::whole>(
        "whole", "Variable receiving the whole slot-data record, for `data=\"data\"`."),
    getter<&FillDataPattern::fields>("fields",
                                     "Selected fields, empty for a whole-record binding."),
    getter<&FillDataPattern::rest>(
        "rest", "Variable receiving unselected fields after `**`, when present."),
    kGettersEnd,
};

// ---- HtmlAttr -------------------------------------------------------------------------------

TypeCell g_html_attr_cell;

// The `false` flag marks a parameter that may be left out. Eight arguments are required and the
// two optional ones come last, so a positional call with eight values is complete.
const Signature kHtmlAttrSignature{"HtmlAttr.__new__()",
                                   {{"token"},
                                    {"key"},
                                    {"value"},
                                    {"inner_value"},
                                    {"quote_char"},
                                    {"kind"},
                                    {"comments"},
                                    {"used_variables"},
                                    {"fill_data_pattern", false},
                                    {"foreign_parts", false}}};

// An Accessor pairs the function that reads a field with the one that stores it, for fields the
// constructor can't fill through a member pointer. The ten entries follow the signature by
// position, so a new parameter has to be put at the same place in both lists.
const auto kHtmlAttrSlots = value_slots<HtmlAttr>(
    new_from_fields<HtmlAttr, &kHtmlAttrSignature, &HtmlAttr::token,
                    Accessor<&HtmlAttr::key, &HtmlAttr::set_key>{}, &HtmlAttr::value,
                    Accessor<&HtmlAttr::inner_value, &HtmlAttr::set_inner_value>{},
                    &HtmlAttr::quote_char,
                    &HtmlAttr::kind, Accessor<&HtmlAttr::comments, &HtmlAttr::set_comments>{},
                    &HtmlAttr::used_variables,
                    Accessor<&HtmlAttr::fill_data_pattern, &HtmlAttr::set_fill_data_pattern>{},
                    Accessor<&HtmlAttr::foreign_parts, &HtmlAttr::set_foreign_parts>{}>);

// Fields behind an Accessor are listed here with its reading half, so the value handed to Python
// comes from the same function the constructor's pair names. This table is looked up by name, and
// its order has no effect on the constructor.
PyGetSetDef kHtmlAttrGetters[] = {
    getter<&HtmlAttr::token>("token", "Token containing the entire attribute span"),
    getter<&HtmlAttr::key>("key", "The attribute key/name"),
    getter<&HtmlAttr::value>("value",
                             "The attribute value with quotes (None for boolean attributes)"),
    getter<&HtmlAttr::inner_value>(
        "inner_value", "The attribute value without quotes (None for boolean attributes)"),
    getter<&HtmlAttr::quote_char>(
        "quote_char", "Whether the value is quoted, e.g. `key=\"value\"` or `key='value'`"),
    getter<&HtmlAttr::kind>("kind",
                            "The kind of attribute, determining how it should be processed"),
    getter<&HtmlAttr::comments>("comments", "All comments found in the attribute"),
    getter<&HtmlAttr::used_variables>("used_variables", "All variables used in the attribute"),
    getter<&HtmlAttr::fill_data_pattern>(
        "fill_data_pattern", "Parsed binding for a direct `<z-fill data=\"...\">` attribute."),
    getter<&HtmlAttr::foreign_parts>(
        "foreign_parts",
        "Foreign source ranges wholly contained in this attribute's value.\n"
        "Empty attributes retain the legacy representation."),
    kGettersEnd,
};

// ---- HtmlStartTag ---------------------------------------------------------------------------

TypeCell g_html_start_tag_cell;

// Five arguments are required. Only `foreign_parts` may be left out, and it stands last so that
// positional calls with five values work.
const Signature kHtmlStartTagSignature{
    "HtmlStartTag.__new__()",
    {{"token"}, {"name"}, {"attrs"}, {"is_self_closing"}, {"comments"}, {"foreign_parts", false}}};

// Six entries for six parameters, in the same order. The name, the comments and the foreign parts
// go through setters, the other three straight into their members.
const auto kHtmlStartTagSlots = value_slots<HtmlStartTag>(
    new_from_fields<HtmlStartTag, &kHtmlStartTagSignature, &HtmlStartTag::token,
                    Accessor<&HtmlStartTag::name, &HtmlStartTag::set_name>{}, &HtmlStartTag::attrs, &HtmlStartTag::is_self_closing,
                    Accessor<&HtmlStartTag::comments, &HtmlStartTag::set_comments>{},
                    Accessor<&HtmlStartTag::foreign_parts, &HtmlStartTag::set_foreign_parts>{}>);

// Shared by the start and end tag getters. Python keeps the pointer and doesn't copy the text, so
// it must point to storage that lasts as long as the classes do, as a string literal does.
constexpr const char* kTagTokenDoc =
    "Token containing the entire tag span including `<`, `>`, and `/` delimiters";

PyGetSetDef kHtmlStartTagGetters[] = {
    getter<&HtmlStartTag::token>("token", kTagTokenDoc),
    getter<&HtmlStartTag::name>("name", "The name of the tag"),
    getter<&HtmlStartTag::attrs>("attrs", "The attributes of the tag"),
    getter<&HtmlStartTag::is_self_closing>("is_self_closing", "Whether the tag is self-closing"),
    getter<&HtmlStartTag::comments>("comments", "All comments found in the tag"),
    getter<&HtmlStartTag::foreign_parts>(
        "foreign_parts",
        "Foreign source ranges between attributes. Foreign ranges inside\n"
        "attribute values live on the corresponding `HtmlAttr`."),
    kGettersEnd,
};

// ---- HtmlEndTag -----------------------------------------------------------------------------

TypeCell g_html_end_tag_cell;

// An end tag has no attributes and no optional parameters, so its three arguments must be given
// each time.
const Signature kHtmlEndTagSignature{"HtmlEndTag.__new__()", {{"token"}, {"name"}, {"comments"}}};

const auto kHtmlEndTagSlots = value_slots<HtmlEndTag>(
    new_from_fields<HtmlEndTag, &kHtmlEndTagSignature, &HtmlEndTag::token,
                    Accessor<&HtmlEndTag::name, &HtmlEndTag::set_name>{},
                    Accessor<&HtmlEndTag::comments, &HtmlEndTag::set_comments>{}>);

PyGetSetDef kHtmlEndTagGetters[] = {
    getter<&HtmlEndTag::token>("token", kTagTokenDoc),
    getter<&HtmlEndTag::name>("name", "The name of the tag"),
    getter<&HtmlEndTag::comments>("comments", "All comments found in the tag"),
    kGettersEnd,
};

}  // namespace

// The specs stand outside the anonymous namespace because they define names declared in a header;
// html_attr_kind_member above already uses this one. It is written out field by field because it
// carries class attributes and has no getters. The size and the release function must name the
// same record type, or the release would treat the instance as something it isn't.
const ClassSpec kHtmlAttrKindSpec{
    .name = "HtmlAttrKind",
    .doc = "The kind of HTML attribute, determining how it should be processed",
    .basicsize = record_instance_size<HtmlAttrKind>(),
    .slots = kHtmlAttrKindSlots,
    .class_attributes = kHtmlAttrKindMembers,
    .release = release_record<HtmlAttrKind>,
    .cell = &g_html_attr_kind_cell,
};

// Python takes the part of the doc before the "--" line as the text signature and shows the rest
// as the doc. It recognises the signature only if it starts with the class name, so the two
// strings must agree.
const ClassSpec kFillDataFieldSpec = tree_class<FillDataField>(
    "FillDataField",
    "FillDataField(source, target)\n--\n\n"
    "One source-to-target field in a `<z-fill data=\"{ ... }\">` binding.",
    kFillDataFieldSlots, kFillDataFieldGetters, &g_fill_data_field_cell);

const ClassSpec kFillDataPatternSpec = tree_class<FillDataPattern>(
    "FillDataPattern",
    "FillDataPattern(token, whole, fields, rest)\n--\n\n"
    "Parsed binding form for a `<z-fill>` `data` attribute.",
    kFillDataPatternSlots, kFillDataPatternGetters, &g_fill_data_pattern_cell);

// The signature in the doc is only text. The binding of arguments follows kHtmlAttrSignature, so a
// change to parameters or defaults has to be made in both places.
const ClassSpec kHtmlAttrSpec = tree_class<HtmlAttr>(
    "HtmlAttr",
    "HtmlAttr(token, key, value, inner_value, quote_char, kind, comments, used_variables, "
    "fill_data_pattern=None, foreign_parts=...)\n--\n\n"
    "Represents an HTML attribute\n\n"
    "Attributes can be:\n"
    "- Key-value pairs: `key=\"value\"`, `key='value'`, `key=value`\n"
    "- Boolean attributes: `disabled` (no value)",
    kHtmlAttrSlots, kHtmlAttrGetters, &g_html_attr_cell);

const ClassSpec kHtmlStartTagSpec = tree_class<HtmlStartTag>(
    "HtmlStartTag",
    "HtmlStartTag(token, name, attrs, is_self_closing, comments, foreign_parts=...)\n--\n\n"
    "Represents an HTML tag (start tag, or self-closing tag)",
    kHtmlStartTagSlots, kHtmlStartTagGetters, &g_html_start_tag_cell);

const ClassSpec kHtmlEndTagSpec = tree_class<HtmlEndTag>("HtmlEndTag",
                                                         "HtmlEndTag(token, name, comments)\n--\n\n"
                                                         "Represents an HTML end tag",
                                                         kHtmlEndTagSlots, kHtmlEndTagGetters,
                                                         &g_html_end_tag_cell);

}  // namespace zelvo::binding
