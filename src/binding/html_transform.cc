// The `html_transform` submodule: transform_html, mark_html and scan_alpine_html
// over rendered HTML. Arguments are converted in signature order; the work
// itself runs on the converted texts with no Python object in reach.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/registry.h"
#include "html_markup/marker.h"
#include "html_markup/transform.h"

namespace zelvo::binding {
namespace {

// Passes a good value through untouched. On failure the parameter's name goes to `argument_error`
// along with the original error, so every conversion that is wrapped in this call is tied to one
// parameter.
template <class T>
PyResult<T> argument(std::string_view name, PyResult<T> converted) {
  if (!converted.ok()) return fail(argument_error(name, std::move(converted).error()));
  return converted;
}

// ---- transform_html --------------------------------------------------------------

const Signature kTransformSignature{
    "transform_html()",
    {{"html"},
     {"root_attributes"},
     {"all_attributes"},
     {"check_end_names", false, true},
     {"track_added_attributes_for_tags_with_this_attribute", false, true}}};

// Turns the captured pairs into a dict from value to list of added names. PyDict_SetItem replaces
// an existing key, so if a value occurred twice the later list would win. It also takes its own
// references, which is why `key` and `names` may be released at the end of each round.
PyResult<Ref> captured_to_py(const html::TransformedHtml& out) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return fail_fetch();
  for (const auto& [value, added] : out.captured) {
    ZELVO_TRY(Ref key, py_str(value));
    ZELVO_TRY(Ref names, strings_to_py_list(added));
    if (PyDict_SetItem(dict.get(), key.get(), names.get()) < 0) return fail_fetch();
  }
  return dict;
}

// Converts the arguments one by one and returns at the first that fails, so with two bad arguments
// the leftmost is reported. The result is the pair (transformed text, captured dict).
PyResult<Ref> transform_html(PyObject*, const Args& a) {
  ZELVO_TRY(Utf8Text html, argument("html", to_text(a[0])));
  ZELVO_TRY(std::vector<std::string> root, argument("root_attributes", to_text_list(a[1])));
  ZELVO_TRY(std::vector<std::string> all, argument("all_attributes", to_text_list(a[2])));
  html::TransformOptions options;
  // `a.has(3)` is asked before `a[3]` is read, since the argument may be left out. An explicit
  // None leaves the option at its default, just as leaving it out does.
  if (a.has(3) && a[3] != Py_None) {
    ZELVO_TRY(options.check_end_names, argument("check_end_names", to_bool(a[3])));
  }
  // Declared outside the `if` because `options.track` is set from its view: the text has to
  // outlive that block and still exist when the transformation reads the options.
  std::optional<Utf8Text> track;
  if (a.has(4) && a[4] != Py_None) {
    ZELVO_TRY(track, argument("track_added_attributes_for_tags_with_this_attribute", to_text(a[4])));
    options.track = track->view();
  }
  auto out = html::transform_html(html.view(), root, all, options);
  if (!out.ok()) return fail(PyError::from(std::move(out).error()));
  ZELVO_TRY(Ref text, py_str(out->html));
  ZELVO_TRY(Ref captured, captured_to_py(*out));
  return py_tuple({std::move(text), std::move(captured)});
}

// Defines the function that the method table below points at. With METH_FASTCALL | METH_KEYWORDS
// the interpreter passes an argument array, a count and the keyword names; the cast through `void
// (*)()` changes only the pointer's static type to fit the table's field.
ZELVO_FASTCALL_ENTRY(transform_html_entry, kTransformSignature, transform_html)

PyMethodDef kTransformHtmlDef = {
    "transform_html",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(transform_html_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "transform_html(html, root_attributes, all_attributes, *, check_end_names=False, "
    "track_added_attributes_for_tags_with_this_attribute=None)\n--\n\n"
    "Transform given HTML string.",
};

// ---- mark_html -------------------------------------------------------------------

const Signature kMarkSignature{"mark_html()",
                               {{"html"}, {"root_attributes"}, {"placeholder_attr"}}};

// The order of the three items is part of the Python interface, because callers pick them by
// position.
PyResult<Ref> placeholder_to_py(const html::Placeholder& p) {
  ZELVO_TRY(Ref id, py_str(p.id));
  ZELVO_TRY(Ref text, py_str(p.placeholder_html));
  ZELVO_TRY(Ref added, strings_to_py_list(p.added_attributes));
  return py_tuple({std::move(id), std::move(text), std::move(added)});
}

PyResult<Ref> mark_html(PyObject*, const Args& a) {
  ZELVO_TRY(Utf8Text html, argument("html", to_text(a[0])));
  ZELVO_TRY(std::vector<std::string> root, argument("root_attributes", to_text_list(a[1])));
  ZELVO_TRY(Utf8Text placeholder_attr, argument("placeholder_attr", to_text(a[2])));
  // Marking returns a plain value rather than a result that can fail, so errors here come only
  // from converting arguments or building Python objects. `marked` stays a local because the
  // callback below reads it by reference.
  html::MarkedHtml marked = html::mark_html(html.view(), root, placeholder_attr.view());
  ZELVO_TRY(Ref segments, strings_to_py_list(marked.segments));
  ZELVO_TRY(Ref placeholders, py_list(marked.placeholders.size(), [&](std::size_t i) {
              return placeholder_to_py(marked.placeholders[i]);
            }));
  return py_tuple({std::move(segments), std::move(placeholders)});
}

ZELVO_FASTCALL_ENTRY(mark_html_entry, kMarkSignature, mark_html)

PyMethodDef kMarkHtmlDef = {
    "mark_html",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mark_html_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "mark_html(html, root_attributes, placeholder_attr)\n--\n\n"
    "Mark the root-level tags of rendered HTML and cut it around child placeholders.\n"
    "\n"
    "Every root-level start tag receives ` name=\"\"` for each of `root_attributes`;\n"
    "`<template>` elements that carry `placeholder_attr` and hold only white space\n"
    "are cut out. Returns `(segments, placeholders)`: the marked HTML is\n"
    "`segments[0]`, then `placeholders[0][1]`, then `segments[1]`, and so on. Each\n"
    "placeholder is `(id, placeholder_html, added_attributes)`. Never fails on\n"
    "malformed markup: what is not markup is copied as text.",
};

// ---- scan_alpine_html ------------------------------------------------------------

const Signature kScanSignature{"scan_alpine_html()", {{"html_fragments"}}};

// Gives one bool per fragment in input order: three fragments of which only the second has an
// Alpine attribute give [False, True, False].
PyResult<Ref> scan_alpine_html(PyObject*, const Args& a) {
  // Each fragment is scanned as it is read; the list is built once all are answered.
  std::vector<bool> found;
  // A lambda called on the spot, so that the TRY macros return from it and not from the whole
  // function. Failures of the list check, the iteration and the item conversion thus all meet in
  // the one `argument_error` below.
  auto scanned = [&]() -> PyResult<void> {
    ZELVO_TRY_VOID(check_list_argument(a[0]));
    // The hint only reserves memory; the length of the result is the number of items actually
    // scanned.
    found.reserve(length_hint(a[0]));
    return for_each_item(a[0], [&](PyObject* item) -> PyResult<void> {
      // The converted text lasts for this item only, and just the bool is kept, so the fragments
      // are not all held in converted form at once.
      ZELVO_TRY(Utf8Text fragment, to_text(item));
      found.push_back(html::has_alpine_attribute(fragment.view()));
      return {};
    });
  }();
  if (!scanned.ok()) return fail(argument_error("html_fragments", std::move(scanned).error()));
  return py_list(found.size(), [&](std::size_t i) -> PyResult<Ref> { return py_bool(found[i]); });
}

ZELVO_FASTCALL_ENTRY(scan_alpine_html_entry, kScanSignature, scan_alpine_html)

PyMethodDef kScanAlpineHtmlDef = {
    "scan_alpine_html",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan_alpine_html_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "scan_alpine_html(html_fragments)\n--\n\n"
    "Find actual Alpine attributes in a batch of HTML fragments.",
};

}  // namespace

// A failure returns at once, and functions added before it stay on the module. The definitions are
// passed by address and Python function objects keep that pointer, so they must have static
// storage.
PyResult<void> register_html_transform(PyObject* module) {
  ZELVO_TRY_VOID(add_function(module, &kTransformHtmlDef));
  ZELVO_TRY_VOID(add_function(module, &kMarkHtmlDef));
  return add_function(module, &kScanAlpineHtmlDef);
}

}  // namespace zelvo::binding
