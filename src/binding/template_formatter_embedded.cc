// The embedded-format protocol of the `template_formatter` submodule:
// `prepare_embedded_format`, the plan class `_EmbeddedFormatPlan` and
// `finish_embedded_format`. The replies are converted completely before any of
// them is examined; the plan is immutable, so it is read without a borrow.
#include <string>
#include <vector>

#include "binding/class_spec.h"
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/template_formatter.h"
#include "template_format/embedded_format.h"

namespace zelvo::binding {
namespace {

using template_format::EmbeddedFormatNotice;
using template_format::EmbeddedFormatPlan;
using template_format::EmbeddedFormatRequest;
using template_format::EmbeddedLanguage;
using template_format::EmbeddedReply;

extern const ClassSpec kEmbeddedFormatPlanSpec;

// Unsupported leaves the switch and becomes None, so Python sees either a language name or None.
// Without a default case, the compiler can warn when a new enumerator is not handled.
PyResult<Ref> language_to_py(EmbeddedLanguage language) {
  switch (language) {
    case EmbeddedLanguage::JavaScript:
      return py_str("javascript");
    case EmbeddedLanguage::Css:
      return py_str("css");
    case EmbeddedLanguage::Unsupported:
      break;
  }
  return py_none();
}

// An absent text becomes None while an empty one stays an empty str, so Python can tell the two
// apart.
PyResult<Ref> optional_str(const std::optional<std::string>& text) {
  if (!text) return py_none();
  return py_str(*text);
}

// Python reads a request by position, so the order of these eight items is part of the protocol:
// id, language, kind, source, normalized, range, indent, newline. Start and end share one item,
// the range. Each value is converted into its own Ref first, so a failure returns before any tuple
// is built.
PyResult<Ref> request_to_py(const EmbeddedFormatRequest& r) {
  ZELVO_TRY(Ref id, py_str(r.id));
  ZELVO_TRY(Ref language, language_to_py(r.language));
  // Only Style is tested, so an element kind added later would be reported as "script-body" until
  // this line handles it.
  ZELVO_TRY(Ref kind, py_str(r.element_kind == template_format::EmbeddedElement::Style ? "style-body" : "script-body"));
  ZELVO_TRY(Ref source, py_str(r.source));
  ZELVO_TRY(Ref normalized, py_str(r.normalized));
  ZELVO_TRY(Ref range, byte_range_to_py(r.start, r.end));
  ZELVO_TRY(Ref indent, py_u64(r.indent));
  ZELVO_TRY(Ref newline, py_str(r.newline));
  return py_tuple({std::move(id), std::move(language), std::move(kind), std::move(source), std::move(normalized),
                   std::move(range), std::move(indent), std::move(newline)});
}

// The region is None when the notice carries no region id, and the language is None when it is
// Unsupported, so callers must accept None in the last two of the four items.
PyResult<Ref> notice_to_py(const EmbeddedFormatNotice& n) {
  ZELVO_TRY(Ref code, py_str(n.code));
  ZELVO_TRY(Ref message, py_str(n.message));
  ZELVO_TRY(Ref region, optional_str(n.region_id));
  ZELVO_TRY(Ref language, language_to_py(n.language));
  return py_tuple({std::move(code), std::move(message), std::move(region), std::move(language)});
}

// Used for both the plan's `notices` and the second item of the finish_embedded_format result, so
// the two lists have the same item shape.
PyResult<Ref> notices_to_py(const std::vector<EmbeddedFormatNotice>& notices) {
  return py_list(notices.size(), [&](std::size_t i) { return notice_to_py(notices[i]); });
}

// ---- _EmbeddedFormatPlan ------------------------------------------------------------------

PyResult<const EmbeddedFormatPlan*> plan_of(PyObject* self) {
  // The pointer leads into the instance itself and takes no reference, so it is valid only while
  // the caller keeps `self` alive. Null means that the record was never constructed in this
  // instance.
  const EmbeddedFormatPlan* plan = record_of<EmbeddedFormatPlan>(self);
  if (plan == nullptr) return fail(uninitialized_instance_error(self));
  return plan;
}

// The reader is a template argument, so each property gets a C function of its own and the closure
// pointer stays unused. The value is converted again on every access.
template <PyResult<Ref> (*Read)(const EmbeddedFormatPlan&)>
PyObject* plan_getter(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(const EmbeddedFormatPlan* plan, plan_of(self));
    return Read(*plan);
  });
}

PyResult<Ref> read_id(const EmbeddedFormatPlan& p) { return py_str(p.id); }
PyResult<Ref> read_formatted_source(const EmbeddedFormatPlan& p) { return py_str(p.formatted_source); }
// Each read builds a new list, so changing the list in Python leaves the plan as it was.
PyResult<Ref> read_requests(const EmbeddedFormatPlan& p) {
  return py_list(p.requests.size(), [&](std::size_t i) { return request_to_py(p.requests[i]); });
}
PyResult<Ref> read_notices(const EmbeddedFormatPlan& p) { return notices_to_py(p.notices); }

// The null setters make the properties read-only, and the all-null row ends the table, so new
// properties go before it.
PyGetSetDef kPlanGetters[] = {
    {"id", &plan_getter<read_id>, nullptr, "", nullptr},
    {"formatted_source", &plan_getter<read_formatted_source>, nullptr, "", nullptr},
    {"requests", &plan_getter<read_requests>, nullptr, "", nullptr},
    {"notices", &plan_getter<read_notices>, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

TypeCell g_plan_cell;

// The size and the release routine must name the same record type, since one reserves the space
// for the plan and the other destroys what is stored there. No slots are given, so the class
// brings no constructor of its own; prepare_embedded_format creates the filled instances.
const ClassSpec kEmbeddedFormatPlanSpec{
    .name = "_EmbeddedFormatPlan",
    .module = "zelvo_core.template_formatter",
    .basicsize = instance_size<EmbeddedFormatPlan>(),
    .getset = kPlanGetters,
    .release = release_instance<EmbeddedFormatPlan>,
    .cell = &g_plan_cell,
};

// ---- prepare_embedded_format ----------------------------------------------------------------

const Signature kPrepareSignature{"prepare_embedded_format()", {{"source"}}};

PyResult<Ref> prepare_embedded_format(PyObject*, const Args& a) {
  auto source = to_text(a[0]);
  if (!source.ok()) return fail(argument_error("source", std::move(source.error())));
  auto plan = template_format::prepare_embedded_format(source->view());
  if (!plan.ok()) return fail(PyError::from(std::move(plan.error())));
  // The plan is moved into the instance, so `plan` must not be read after this.
  return new_instance(kEmbeddedFormatPlanSpec, std::move(*plan));
}

ZELVO_FASTCALL_ENTRY(prepare_embedded_format_entry, kPrepareSignature, prepare_embedded_format)

// ---- finish_embedded_format -----------------------------------------------------------------

const Signature kFinishSignature{"finish_embedded_format()", {{"plan"}, {"results"}}};

// The text is copied because the view belongs to `text`, which ends with this function, while the
// reply lives on.
PyResult<std::optional<std::string>> optional_text(PyObject* obj) {
  if (obj == Py_None) return std::optional<std::string>();
  ZELVO_TRY(Utf8Text text, to_text(obj));
  return std::optional<std::string>(std::string(text.view()));
}

PyResult<EmbeddedReply> reply_from_py(PyObject* obj) {
  if (!PyTuple_Check(obj)) return fail(cast_error(obj, "tuple"));
  ZELVO_TRY(Ref tuple, exact_tuple(obj));
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  // PyTuple_GET_ITEM does not check bounds, so the length must be settled before any item is read.
  // A tuple of five items gives "expected tuple of length 6, but got tuple of length 5".
  if (n != 6) {
    return fail(PyError::type_error("expected tuple of length 6, but got tuple of length " + std::to_string(n)));
  }
  EmbeddedReply reply;
  // The pointers follow the tuple order: item 0 is the status, 1 the plan id and 2 the region id.
  // These three go straight to to_text, without the None case that the items below have.
  std::string* required[] = {&reply.status, &reply.plan_id, &reply.region_id};
  for (Py_ssize_t i = 0; i < 3; ++i) {
    ZELVO_TRY(Utf8Text text, to_text(PyTuple_GET_ITEM(tuple.get(), i)));
    *required[i] = std::string(text.view());
  }
  // Items 3 to 5 may each be None, which leaves the field empty; an empty str is kept as a present
  // text.
  ZELVO_TRY(reply.text, optional_text(PyTuple_GET_ITEM(tuple.get(), 3)));
  ZELVO_TRY(reply.provider, optional_text(PyTuple_GET_ITEM(tuple.get(), 4)));
  ZELVO_TRY(reply.message, optional_text(PyTuple_GET_ITEM(tuple.get(), 5)));
  return reply;
}

PyResult<std::vector<EmbeddedReply>> replies_from_py(PyObject* obj) {
  ZELVO_TRY_VOID(check_list_argument(obj));
  std::vector<EmbeddedReply> replies;
  // The hint only sizes the reservation; push_back grows the vector if more items arrive.
  replies.reserve(length_hint(obj));
  ZELVO_TRY_VOID(for_each_item(obj, [&](PyObject* item) -> PyResult<void> {
    ZELVO_TRY(EmbeddedReply reply, reply_from_py(item));
    replies.push_back(std::move(reply));
    return {};
  }));
  return replies;
}

// The plan is checked before the results, so when both arguments are wrong the error names `plan`.
PyResult<Ref> finish_embedded_format(PyObject*, const Args& a) {
  ZELVO_TRY(PyTypeObject * plan_type, require_type_object(kEmbeddedFormatPlanSpec));
  // This must come before plan_of, which reads the object's memory as a plan without checking its
  // class.
  if (!PyObject_TypeCheck(a[0], plan_type)) {
    return fail(argument_error("plan", cast_error(a[0], "_EmbeddedFormatPlan")));
  }
  auto plan = plan_of(a[0]);
  if (!plan.ok()) return fail(argument_error("plan", std::move(plan.error())));
  // Walking the results can run Python code while the plan pointer is held. That is sound because
  // the caller's arguments keep the plan object alive and the record never changes.
  auto replies = replies_from_py(a[1]);
  if (!replies.ok()) return fail(argument_error("results", std::move(replies.error())));

  // The replies are handed over, but the plan is only read through a const pointer, so finishing
  // does not use it up.
  auto done = template_format::finish_embedded_format(**plan, std::move(*replies));
  if (!done.ok()) return fail(PyError::from(std::move(done.error())));
  ZELVO_TRY(Ref composed, py_str(done->composed));
  ZELVO_TRY(Ref notices, notices_to_py(done->notices));
  ZELVO_TRY(Ref providers, strings_to_py_list(done->providers));
  // Python receives three items by position: the composed text, the notices and the provider
  // names.
  return py_tuple({std::move(composed), std::move(notices), std::move(providers)});
}

ZELVO_FASTCALL_ENTRY(finish_embedded_format_entry, kFinishSignature, finish_embedded_format)

PyMethodDef kPrepareDef = {
    "prepare_embedded_format",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(prepare_embedded_format_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "prepare_embedded_format(source)\n--\n\n"
    "Prepare structural Zelvo output and discover safe embedded provider regions.",
};

PyMethodDef kFinishDef = {
    "finish_embedded_format",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(finish_embedded_format_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "finish_embedded_format(plan, results)\n--\n\n"
    "Validate provider replies and atomically compose the prepared plan.",
};

}  // namespace

// The functions can be added before the class because they look up the plan type only when they
// are called.
PyResult<void> register_embedded_format(PyObject* module) {
  ZELVO_TRY_VOID(add_function(module, &kPrepareDef));
  ZELVO_TRY_VOID(add_function(module, &kFinishDef));
  return add_class(module, kEmbeddedFormatPlanSpec);
}

}  // namespace zelvo::binding
