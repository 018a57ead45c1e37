// The `template_parser` submodule: parse_template and compile_template, the
// syntax-tree and parse-option classes, and the constants of tag and directive
// names.
#include <string>

#include "binding/convert.h"
#include "binding/module_builder.h"
#include "binding/parse_memory.h"
#include "binding/registry.h"
#include "binding/script_analysis.h"
#include "binding/template_parser.h"
#include "template_ast/tag_names.h"

namespace zelvo::binding {
namespace {

// STRUCTURAL_TAG_ATTRIBUTE_NAMES: tag name -> frozenset of attribute names.
PyResult<void> add_structural_tag_attributes(PyObject* module) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return fail_fetch();
  for (const auto& row : ast::kStructuralTagAttributes) {
    ZELVO_TRY(Ref set, frozenset_of(row.attributes));
    std::string key(row.tag);
    if (PyDict_SetItemString(dict.get(), key.c_str(), set.get()) < 0) return fail_fetch();
  }
  return add_read_only_mapping(module, "STRUCTURAL_TAG_ATTRIBUTE_NAMES", dict.get());
}

}  // namespace

PyResult<void> register_template_parser(PyObject* m) {
  ZELVO_TRY_VOID(add_parse_memory(m));
#if ZELVO_ON_PYPY
  // A long input is read where PyPy holds its UTF-8 (see reading_entry).
  ZELVO_TRY(Ref parse_entry, reading_entry(m, &kParseTemplateDef, &kParseTemplateUtf8Def,
                                           &kSettleYoungTreesDef, &kOutsideRouteDef,
                                           &kTakeOutsideParseDef));
  ZELVO_TRY_VOID(add_member(m, "parse_template", parse_entry.get()));
  // The native function returns the source as bytes, which its entry decodes.
  ZELVO_TRY(Ref compile_entry, decoding_entry(m, &kCompileTemplateDef));
  ZELVO_TRY_VOID(add_member(m, "compile_template", compile_entry.get()));
#else
  ZELVO_TRY_VOID(add_function(m, &kParseTemplateDef));
  ZELVO_TRY_VOID(add_function(m, &kCompileTemplateDef));
#endif
  ZELVO_TRY_VOID(register_script_analysis(m));
  for (const ClassSpec* spec :
       {&kParseDiagnosticSpec, &kTokenSpec, &kCommentSpec, &kHtmlAttrKindSpec,
        &kFillDataFieldSpec, &kFillDataPatternSpec, &kHtmlAttrSpec, &kHtmlStartTagSpec,
        &kHtmlEndTagSpec, &kExprSpec, &kTextSpec, &kForeignSourcePartSpec, &kNodeSpec,
        &kTemplateElementSpec, &kStaticNamedSlotSpec, &kTemplateSpec, &kTagRulesSpec,
        &kForeignSpanSpec, &kParseOptionsSpec}) {
    ZELVO_TRY_VOID(add_class(m, *spec));
  }
  ZELVO_TRY_VOID(add_frozenset(m, "HTML_VOID_ELEMENTS", ast::kHtmlVoidElements));
  ZELVO_TRY_VOID(add_frozenset(m, "RESERVED_TAG_NAMES", ast::kReservedTagNames));
  ZELVO_TRY_VOID(add_frozenset(m, "ZELVO_DIRECTIVE_NAMES", ast::kDirectiveNames));
  return add_structural_tag_attributes(m);
}

}  // namespace zelvo::binding
