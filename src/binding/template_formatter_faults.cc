// A test hook of the `template_formatter` submodule, kept out of `__all__`:
// `_format_template_with_fault(source, step)` formats `source` (default
// options) and verifies the result with the check of one verification step
// (1 to 8) damaged, so that tests can see each refusal arrive as
// TemplateFormatError.
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/template_formatter.h"
#include "template_format/passes.h"
#include "template_format/verification.h"

namespace zelvo::binding {
namespace {

const Signature kFormatWithFaultSignature{"_format_template_with_fault()", {{"source"}, {"step"}}};

PyResult<Ref> format_template_with_fault(PyObject*, const Args& a) {
  auto source = to_text(a[0]);
  if (!source.ok()) return fail(argument_error("source", std::move(source.error())));
  auto step = to_u8(a[1]);
  if (!step.ok()) return fail(argument_error("step", std::move(step.error())));
  if (*step < 1 || *step > 8) return fail(PyError::value_error("step must be 1 to 8"));
  auto first = template_format::run_format_passes(source->view(), {});
  if (!first.ok()) return fail(PyError::from(std::move(first).error()));
  auto verified = template_format::verify_formatted_output(
      source->view(), {}, *first, static_cast<template_format::VerificationFault>(*step));
  if (!verified.ok()) return fail(PyError::from(std::move(verified).error()));
  return py_str(first->text);
}

ZELVO_FASTCALL_ENTRY(format_template_with_fault_entry, kFormatWithFaultSignature, format_template_with_fault)

PyMethodDef kFormatWithFaultDef = {
    "_format_template_with_fault",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(format_template_with_fault_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "_format_template_with_fault(source, step)\n--\n\n"
    "Test hook: format_template with one verification step made to fail.",
};

}  // namespace

PyResult<void> register_verification_faults(PyObject* module) {
  Ref name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!name) return fail_fetch();
  Ref hook = Ref::steal(PyCFunction_NewEx(&kFormatWithFaultDef, module, name.get()));
  if (!hook || PyObject_SetAttrString(module, kFormatWithFaultDef.ml_name, hook.get()) < 0) return fail_fetch();
  return {};
}

}  // namespace zelvo::binding
