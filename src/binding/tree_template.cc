// The structure of a parsed template: the tagged unions TemplateElement and
// Node with their variant classes, StaticNamedSlot and Template.
//
// A tagged union is a base class without a constructor plus one class per
// variant whose base it is; every instance of the base or of a variant holds one
// union value, always of its own class's variant. The variant classes are
// reached as class attributes of their base (`TemplateElement.Text`).
#include "binding/tree.h"
#include "binding/tree_fields.h"

namespace zelvo::binding {
namespace {

using namespace tree;
using ast::Node;
using ast::NodeSelfClosing;
using ast::NodeWithBody;
using ast::StaticNamedSlot;
using ast::Template;
using ast::TemplateElement;

// ---- TemplateElement and its variants -----------------------------------------------------

TypeCell g_template_element_cell;
// Each variant is a Python type of its own, so it needs a cell of its own. Sharing one would make
// two specs stand for the same type object.
TypeCell g_template_element_node_cell;
TypeCell g_template_element_expr_cell;
TypeCell g_template_element_text_cell;
TypeCell g_template_element_foreign_cell;

// The repr is given once, on the base. The variant tables leave it out and inherit it, which works
// because their instances hold the same TemplateElement record.
const PyType_Slot kTemplateElementSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<TemplateElement>)},
};

// The base carries its variants as attributes, and each variant names the base as its parent.
// Functions break that circle: a variant class is asked for only when its attribute is filled in,
// and not while these tables are initialised.
const ClassAttribute kTemplateElementVariants[] = {
    {"Node", [] { return class_object(kTemplateElementNodeSpec); }},
    {"Expr", [] { return class_object(kTemplateElementExprSpec); }},
    {"Text", [] { return class_object(kTemplateElementTextSpec); }},
    {"Foreign", [] { return class_object(kTemplateElementForeignSpec); }},
};

// `TemplateElement_X(_0)`: the payload is copied into a new element.
template <class Payload, const Signature* Sig>
PyObject* element_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(*Sig, args, kwargs));
    // Starts as an empty payload that the conversion fills. If the conversion fails, it is dropped
    // and no Python object has been made yet.
    Payload payload{};
    // Collects what the converted payload still depends on. It moves into the new object together
    // with the element, so both live equally long.
    Keep keep;
    ZELVO_TRY_VOID(convert_arg(a, *Sig, 0, payload, keep));
    // The class and the payload type are bound together by the template arguments of
    // ElementVariant. That is what keeps an instance of TemplateElement_Text holding a Text and
    // nothing else.
    return new_record_object(type, TemplateElement{std::move(payload)}, std::move(keep));
  });
}

// `_0` and `e[0]`: the payload in a new object of its class.
template <class Payload>
PyObject* element_payload(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    // The holder is read here, and not just the record, because field_to_py takes it along with
    // the payload.
    ZELVO_TRY(const Held<TemplateElement>* e, read_held<TemplateElement>(self, g));
    // The payload type is checked against what the union holds, so a mismatch comes back as an
    // error and not as a pointer of the wrong type.
    ZELVO_TRY(const Payload* payload, alternative<Payload>(**e));
    return field_to_py(*e, *payload);
  });
}

// Serves len(e). The answer is constant, but it is given only for an object that can be read as an
// element; otherwise the slot returns -1, which Python takes as a raised exception.
Py_ssize_t element_length(PyObject* self) {
  return guard<Py_ssize_t>(-1, [&]() -> PyResult<Py_ssize_t> {
    BorrowGuard g;
    // The record itself isn't needed. The read is done for its failure case, and the cast to void
    // below keeps the compiler from warning about the unused pointer.
    ZELVO_TRY(const TemplateElement* e, read_record<TemplateElement>(self, g));
    (void)e;
    return Py_ssize_t{1};
  });
}

// An element reads as a sequence of one item, its payload. There is no
// counting from the end: the index converts as an unsigned integer.
template <class Payload, const ClassSpec* Spec>
PyObject* element_item(PyObject* self, PyObject* key) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    // The test is against the variant's class and not the base, so that the error message names
    // the class this instantiation was made for. It comes before the index is converted, so a
    // wrong object is reported ahead of a bad index.
    ZELVO_TRY(PyTypeObject * type, require_type_object(*Spec));
    if (!PyObject_TypeCheck(self, type)) return fail(cast_error(self, Spec->name));
    BorrowGuard g;
    ZELVO_TRY(const Held<TemplateElement>* e, read_held<TemplateElement>(self, g));
    // e[0] gives the payload and e[1] raises IndexError. e[-1] doesn't get that far: the
    // conversion to an unsigned number refuses it, and the error is about the argument `idx`.
    PyResult<std::uint64_t> index = to_u64(key);
    if (!index.ok()) return fail(argument_error("idx", std::move(index.error())));
    if (*index != 0) return fail(PyError::fixed(ExcType::IndexError, "tuple index out of range"));
    ZELVO_TRY(const Payload* payload, alternative<Payload>(**e));
    return field_to_py(*e, *payload);
  });
}

// Lets a pattern such as `case TemplateElement.Text(t)` bind t, because Python reads the first
// positional pattern from the attribute named here. The name has to match the getter `_0`.
PyResult<Ref> element_match_args() { return names_tuple({"_0"}); }

const ClassAttribute kElementVariantAttributes[] = {{"__match_args__", &element_match_args}};

// Bundles the slot and getter tables of one variant, so that adding a variant takes a signature,
// an alias and a spec. The spec is passed by address only, which is why it may be defined further
// down.
template <class Payload, const Signature* Sig, const ClassSpec* Spec>
struct ElementVariant {
  // Length and index use the mapping slots. These hand over the key object untouched, whereas the
  // sequence slots would have Python add the length to a negative index, turning e[-1] into e[0].
  static inline const PyType_Slot slots[] = {
      {Py_mp_length, reinterpret_cast<void*>(&element_length)},
      {Py_mp_subscript, reinterpret_cast<void*>(&element_item<Payload, Spec>)},
      {Py_tp_new, reinterpret_cast<void*>(&element_new<Payload, Sig>)},
  };
  // The payload is an alternative of the union and not a field, so the entry is written by hand.
  // The null setter makes `_0` read-only.
  static inline PyGetSetDef getters[] = {
      {"_0", &element_payload<Payload>, nullptr, nullptr, nullptr},
      kGettersEnd,
  };
};

// The four signatures differ only in the constructor's name. Each needs an object of its own
// because ElementVariant takes the signature by address.
const Signature kElementNodeSignature{"TemplateElement_Node.__new__()", {{"_0"}}};
const Signature kElementExprSignature{"TemplateElement_Expr.__new__()", {{"_0"}}};
const Signature kElementTextSignature{"TemplateElement_Text.__new__()", {{"_0"}}};
const Signature kElementForeignSignature{"TemplateElement_Foreign.__new__()", {{"_0"}}};

using ElementNode = ElementVariant<Node, &kElementNodeSignature, &kTemplateElementNodeSpec>;
using ElementExpr = ElementVariant<ast::Expr, &kElementExprSignature, &kTemplateElementExprSpec>;
using ElementText = ElementVariant<ast::Text, &kElementTextSignature, &kTemplateElementTextSpec>;
using ElementForeign = ElementVariant<ast::ForeignSourcePart, &kElementForeignSignature,
                                      &kTemplateElementForeignSpec>;

// Holds what the four variants have in common. The size and the release function are those of the
// whole TemplateElement union and not of the payload, because functions such as the repr and the
// length read any variant's instance as a TemplateElement.
template <class Variant>
constexpr ClassSpec element_variant_class(const char* name, const char* doc, TypeCell* cell) {
  return ClassSpec{.name = name,
                   .doc = doc,
                   .base = &kTemplateElementSpec,
                   .basicsize = record_instance_size<TemplateElement>(),
                   .slots = Variant::slots,
                   .getset = Variant::getters,
                   .class_attributes = kElementVariantAttributes,
                   .release = release_record<TemplateElement>,
                   .cell = cell};
}

// ---- Node and its variants ----------------------------------------------------------------

TypeCell g_node_cell;
// The two Node variants follow the same scheme as the element variants, but expose named fields in
// place of a single `_0`.
TypeCell g_node_with_body_cell;
TypeCell g_node_self_closing_cell;

// Defined once for both variants. It works because each of them has a start_tag, and the name is
// taken from there.
PyObject* node_name(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(const Node* n, read_record<Node>(self, g));
    // The lambda is compiled for each alternative of Node, so a further variant without a
    // start_tag would fail to build here and not at run time. The string is made while the guard
    // still holds the borrow.
    return ast::visit([](const auto& v) { return py_str(v.start_tag.name_text()); }, *n);
  });
}

const PyType_Slot kNodeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<Node>)},
};

// The variants don't repeat this getter. Python finds it on the base class when `name` is read
// from an instance of either.
PyGetSetDef kNodeGetters[] = {
    {"name", &node_name, nullptr, "Get the name of the node", nullptr},
    kGettersEnd,
};

const ClassAttribute kNodeVariants[] = {
    {"WithBody", [] { return class_object(kNodeWithBodySpec); }},
    {"SelfClosing", [] { return class_object(kNodeSelfClosingSpec); }},
};

// The same order appears in four places: here, in the constructor's field list, in
// `__match_args__` and in the class doc. The first two must agree for values to land in the right
// fields, and the others tell Python users what to expect.
const Signature kWithBodySignature{"Node_WithBody.__new__()",
                                   {{"start_tag"},
                                    {"end_tag"},
                                    {"body"},
                                    {"used_variables"},
                                    {"introduced_variables"},
                                    {"comments"},
                                    {"contains_fills"}}};

// The first template argument is Node although the fields belong to NodeWithBody. The object
// stores the union, and the member pointers say which alternative is being built.
const PyType_Slot kWithBodySlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(
         &new_from_fields<Node, &kWithBodySignature, &NodeWithBody::start_tag,
                          &NodeWithBody::end_tag, &NodeWithBody::body,
                          Accessor<&NodeWithBody::used_variables,
                                   &NodeWithBody::set_used_variables>{},
                          Accessor<&NodeWithBody::introduced_variables,
                                   &NodeWithBody::set_introduced_variables>{},
                          Accessor<&NodeWithBody::comments, &NodeWithBody::set_comments>{},
                          &NodeWithBody::contains_fills>)},
};

// The second argument, Node, names the record that the instance really holds. The member pointer
// alone names only NodeWithBody, which lies inside that union.
PyGetSetDef kWithBodyGetters[] = {
    getter<&NodeWithBody::start_tag, Node>("start_tag"),
    getter<&NodeWithBody::end_tag, Node>("end_tag"),
    getter<&NodeWithBody::body, Node>("body"),
    getter<&NodeWithBody::used_variables, Node>("used_variables"),
    getter<&NodeWithBody::introduced_variables, Node>("introduced_variables"),
    getter<&NodeWithBody::comments, Node>("comments"),
    getter<&NodeWithBody::contains_fills, Node>("contains_fills"),
    kGettersEnd,
};

// Python matches positional patterns in this order and accepts fewer of them than there are names,
// so `case Node.WithBody(start, end, body)` binds the first three fields and ignores the rest.
// Inserting a name in the middle would shift existing patterns.
const ClassAttribute kWithBodyAttributes[] = {
    {"__match_args__",
     [] {
       return names_tuple({"start_tag", "end_tag", "body", "used_variables",
                           "introduced_variables", "comments", "contains_fills"});
     }},
};

// A self-closing node has no end tag and no body, so the positions differ from the other variant:
// `used_variables` is second here and fourth there. Keywords are the clearer choice for code that
// builds both.
const Signature kSelfClosingSignature{
    "Node_SelfClosing.__new__()",
    {{"start_tag"}, {"used_variables"}, {"introduced_variables"}, {"comments"}, {"contains_fills"}}};

// As with the other variant, the record is the union and the fields select the alternative.
const PyType_Slot kSelfClosingSlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(
         &new_from_fields<Node, &kSelfClosingSignature, &NodeSelfClosing::start_tag,
                          Accessor<&NodeSelfClosing::used_variables,
                                   &NodeSelfClosing::set_used_variables>{},
                          Accessor<&NodeSelfClosing::introduced_variables,
                                   &NodeSelfClosing::set_introduced_variables>{},
                          Accessor<&NodeSelfClosing::comments, &NodeSelfClosing::set_comments>{},
                          &NodeSelfClosing::contains_fills>)},
};

PyGetSetDef kSelfClosingGetters[] = {
    getter<&NodeSelfClosing::start_tag, Node>("start_tag"),
    getter<&NodeSelfClosing::used_variables, Node>("used_variables"),
    getter<&NodeSelfClosing::introduced_variables, Node>("introduced_variables"),
    getter<&NodeSelfClosing::comments, Node>("comments"),
    getter<&NodeSelfClosing::contains_fills, Node>("contains_fills"),
    kGettersEnd,
};

// Positional patterns don't carry over between the variants: the second name is `used_variables`
// here and `end_tag` in Node_WithBody.
const ClassAttribute kSelfClosingAttributes[] = {
    {"__match_args__",
     [] {
       return names_tuple(
           {"start_tag", "used_variables", "introduced_variables", "comments", "contains_fills"});
     }},
};

// ---- StaticNamedSlot ----------------------------------------------------------------------

TypeCell g_static_named_slot_cell;

// `required` can be None, but it can't be left out. A caller has to state that the answer is
// unknown.
const Signature kSlotSignature{"StaticNamedSlot.__new__()", {{"token"}, {"required"}}};

const auto kSlotSlots = value_slots<StaticNamedSlot>(
    new_from_fields<StaticNamedSlot, &kSlotSignature, &StaticNamedSlot::token,
                    &StaticNamedSlot::required>);

// `required` has three states, shown in Python as None, True and False. A plain truth test would
// put the unknown case together with the optional one, so code that cares should test for None
// first.
PyGetSetDef kSlotGetters[] = {
    getter<&StaticNamedSlot::token>(
        "token", "Token containing the slot name (from the `name` attribute's inner value)"),
    getter<&StaticNamedSlot::required>(
        "required",
        "Whether this slot is required\n"
        "- `None`: unknown (no explicit `required` attribute, but has `z-bind` or `z-required`)\n"
        "- `Some(true)`: required (has `required` attribute)\n"
        "- `Some(false)`: not required (no `required` attribute, nor `z-bind`, nor "
        "`z-required`)"),
    kGettersEnd,
};

// ---- Template -----------------------------------------------------------------------------

TypeCell g_template_cell;

// The four parameters are required, including the two that accept None. The indices used in
// template_new follow this order.
const Signature kTemplateSignature{"Template.__new__()",
                                   {{"elements"}, {"comments"}, {"used_variables"}, {"slots"}}};

// `comments` and `slots` take None for an empty list; `elements` and
// `used_variables` do not.
PyObject* template_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(kTemplateSignature, args, kwargs));
    Template t;
    Keep keep;
    ZELVO_TRY_VOID(convert_arg(a, kTemplateSignature, 0, t.elements, keep));
    // The two lists are converted into locals first, so that the template's own lists are touched
    // only if there is something to store. None and [] thus end in the same state.
    std::vector<ast::Comment> comments;
    std::vector<ast::StaticNamedSlot> slots;
    // None has to be caught before the conversion, because it stands for an empty list only by
    // this test. The parameter is required, so there is an object here to compare.
    if (a[1] != Py_None) ZELVO_TRY_VOID(convert_arg(a, kTemplateSignature, 1, comments, keep));
    // Converted between the two optional lists to keep to the signature's order, so that the first
    // bad argument from the left is the one reported.
    ZELVO_TRY_VOID(convert_arg(a, kTemplateSignature, 2, t.used_variables, keep));
    if (a[3] != Py_None) ZELVO_TRY_VOID(convert_arg(a, kTemplateSignature, 3, slots, keep));
    if (!comments.empty()) t.mutable_comments() = std::move(comments);
    if (!slots.empty()) t.mutable_slots() = std::move(slots);
    // The elements and the lists may still depend on what `keep` has collected, so it goes into
    // the object together with the template.
    return new_record_object(type, std::move(t), std::move(keep));
  });
}

// value_slots accepts a handwritten constructor in the same place as one made by new_from_fields.
const auto kTemplateSlots = value_slots<Template>(&template_new);

PyGetSetDef kTemplateGetters[] = {
    getter<&Template::elements>("elements", "The elements in the template"),
    getter<&Template::comments>("comments",
                                "All comments found in the template at any nesting level."),
    getter<&Template::used_variables>(
        "used_variables",
        "Context variables that this Template needs (used variables from all tags and "
        "expressions)"),
    getter<&Template::slots>("slots",
                             "All slots defined by `<z-slot>` tags (with static names) found in "
                             "the template (at any nesting level)"),
    kGettersEnd,
};

}  // namespace

// `subclassable` is needed because the variants derive from this class, and Python refuses a base
// that isn't marked for it. The base has no length, index or `_0`; these exist only on the
// variants.
const ClassSpec kTemplateElementSpec{
    .name = "TemplateElement",
    .doc = "Represents a single element in a template",
    .subclassable = true,
    .basicsize = record_instance_size<TemplateElement>(),
    .slots = kTemplateElementSlots,
    .class_attributes = kTemplateElementVariants,
    .release = release_record<TemplateElement>,
    .cell = &g_template_element_cell,
};

// The doc string consists of a text signature and nothing after it. The class name in the first
// argument must match the one in the signature for Python to recognise it.
const ClassSpec kTemplateElementNodeSpec = element_variant_class<ElementNode>(
    "TemplateElement_Node", "TemplateElement_Node(_0)\n--\n\n", &g_template_element_node_cell);
const ClassSpec kTemplateElementExprSpec = element_variant_class<ElementExpr>(
    "TemplateElement_Expr", "TemplateElement_Expr(_0)\n--\n\n", &g_template_element_expr_cell);
const ClassSpec kTemplateElementTextSpec = element_variant_class<ElementText>(
    "TemplateElement_Text", "TemplateElement_Text(_0)\n--\n\n", &g_template_element_text_cell);
const ClassSpec kTemplateElementForeignSpec = element_variant_class<ElementForeign>(
    "TemplateElement_Foreign", "TemplateElement_Foreign(_0)\n--\n\n",
    &g_template_element_foreign_cell);

// Marked as subclassable for the same reason as TemplateElement. Unlike that class, it has a
// getter of its own, which both variants share.
const ClassSpec kNodeSpec{
    .name = "Node",
    .doc = "Represents a node in the template tree (AST version)\n\n"
           "A node can be:\n"
           "- An HTML element: `<div>...</div>`, `<img/>`\n"
           "- A component: `<z-MyComp>...</z-MyComp>`, `<z-img/>`",
    .subclassable = true,
    .basicsize = record_instance_size<Node>(),
    .slots = kNodeSlots,
    .getset = kNodeGetters,
    .class_attributes = kNodeVariants,
    .release = release_record<Node>,
    .cell = &g_node_cell,
};

// The size is that of Node, as in the base class, because the instance holds the whole union. The
// base's repr and `name` getter depend on that shared layout.
const ClassSpec kNodeWithBodySpec{
    .name = "Node_WithBody",
    .doc = "Node_WithBody(start_tag, end_tag, body, used_variables, introduced_variables, "
           "comments, contains_fills)\n--\n\n",
    .base = &kNodeSpec,
    .basicsize = record_instance_size<Node>(),
    .slots = kWithBodySlots,
    .getset = kWithBodyGetters,
    .class_attributes = kWithBodyAttributes,
    .release = release_record<Node>,
    .cell = &g_node_with_body_cell,
};

const ClassSpec kNodeSelfClosingSpec{
    .name = "Node_SelfClosing",
    .doc = "Node_SelfClosing(start_tag, used_variables, introduced_variables, comments, "
           "contains_fills)\n--\n\n",
    .base = &kNodeSpec,
    .basicsize = record_instance_size<Node>(),
    .slots = kSelfClosingSlots,
    .getset = kSelfClosingGetters,
    .class_attributes = kSelfClosingAttributes,
    .release = release_record<Node>,
    .cell = &g_node_self_closing_cell,
};

const ClassSpec kStaticNamedSlotSpec = tree_class<StaticNamedSlot>(
    "StaticNamedSlot",
    "StaticNamedSlot(token, required)\n--\n\n"
    "Represents a slot WITH KNOWN NAME, defined by a `<z-slot>` tag\n"
    "\n"
    "At runtime, this will be used to validate whether the slots defined in the template\n"
    "match the slots defined on the component.\n"
    "\n"
    "E.g. if we had Python component:\n"
    "```py\n"
    "class Table(Component):\n"
    "    class Slots:\n"
    "        foo: str\n"
    "        bar: str\n"
    "```\n"
    "\n"
    "And the template contained:\n"
    "\n"
    "```html\n"
    "<z-table>\n"
    "    <z-slot name=\"foo\">\n"
    "        ...\n"
    "    </z-slot>\n"
    "    <z-slot name=\"fee\">\n"
    "        ...\n"
    "    </z-slot>\n"
    "</z-table>\n"
    "```\n"
    "\n"
    "Then we can infer and raise as error that the component declared \"bar\",\n"
    "but \"bar\" is missing, and instead there's \"fee\".",
    kSlotSlots, kSlotGetters, &g_static_named_slot_cell);

const ClassSpec kTemplateSpec = tree_class<Template>(
    "Template",
    "Template(elements, comments, used_variables, slots)\n--\n\n"
    "Represents a complete parsed template",
    kTemplateSlots, kTemplateGetters, &g_template_cell);

// Turns a freshly parsed tree into a Python Template and takes the tree over. `footprint` is the
// tree's size if the caller already knows it, and `young` may be null. Both influence only how
// memory is reported to the garbage collector, apart from the plain path for a tree without a line
// index.
PyResult<Ref> new_parsed_template_object(ast::Template&& tree, std::optional<std::size_t> footprint,
                                         const std::shared_ptr<YoungTrees>& young) {
  ZELVO_TRY(PyTypeObject * type, require_type_object(tree::Record<ast::Template>::class_of(tree)));
  // Fetched before the tree is moved, because afterwards `tree` can no longer be asked. A null
  // result means the tree has no line index, and it then takes the ordinary path with an empty
  // Keep, since nothing in it was converted from Python objects.
  const utf8::LineIndex* lines = ast::lines_of(tree);
  if (lines == nullptr) return tree::new_record_object(type, std::move(tree), tree::Keep(), footprint);
#if ZELVO_ON_PYPY
  // Measured while the tree is still in place; after the move below there would be nothing left to
  // measure.
  const std::size_t bytes = tree::told_footprint(tree, footprint);
  // `bytes` stays the full size, while `tell` is the amount to report at the end. Without a
  // tracker the two are equal. With one, `tell` is handed to add, and its value after that call
  // decides whether anything is reported.
  std::size_t tell = bytes;
  // Stays at its default if there is no tracker, so the call below can pass a ticket in both
  // cases.
  YoungTrees::Ticket ticket;
  if (young != nullptr) ticket = young->add(bytes, tell);
  auto held = tree::placed_parsed_tree(std::move(tree), lines, young, ticket);
#else
  (void)footprint;
  (void)young;
  // This build passes only the line index along with the tree. The casts to void above mark the
  // two other parameters as unused on purpose.
  auto held = tree::placed_parsed_tree(std::move(tree), lines);
#endif
  // If the object can't be created, the function returns here, so the reports below are made only
  // for a tree that a Python object really holds.
  ZELVO_TRY(Ref obj, tree::new_held_object<ast::Template>(type, std::move(held)));
#if ZELVO_ON_PYPY
  // PyPy's collector can't see memory allocated by C++, so it has to be told about it. Without a
  // tracker the whole size is reported for this tree; with one, a report is made only if `tell`
  // isn't zero.
  if (young == nullptr) {
    tree::report_shared_objects(tell);
  } else if (tell != 0) {
    tree::report_native_memory(tell);
  }
#endif
  return obj;
}

// Returns a pointer into the Python object and copies nothing, unlike the two extract functions
// for parser inputs. The caller supplies the guard and must keep it alive for as long as it uses
// the pointer.
PyResult<const ast::Template*> borrow_template(PyObject* obj, BorrowGuard& guard) {
  return tree::read_argument<ast::Template>(obj, guard);
}

}  // namespace zelvo::binding
