// The functions and classes of the `template_parser` submodule, defined in
// parse_template.cc, compile_template.cc and the tree_*.cc files, registered by
// template_parser.cc.
#pragma once

#include "binding/class_spec.h"
#include "binding/python.h"

namespace zelvo::binding {

// template_parser functions
extern PyMethodDef kParseTemplateDef;
#if ZELVO_ON_PYPY
// parse_template with its input as a memoryview of UTF-8 (reading_entry).
extern PyMethodDef kParseTemplateUtf8Def;
// Called by parse_template's entry once a minor collection has passed.
extern PyMethodDef kSettleYoungTreesDef;
// The route of parse_template's entry outside the C API, and the taking of
// its results (reading_entry).
extern PyMethodDef kOutsideRouteDef;
extern PyMethodDef kTakeOutsideParseDef;
#endif
extern PyMethodDef kCompileTemplateDef;

// template_parser classes, in the order of registration
extern const ClassSpec kParseDiagnosticSpec;
extern const ClassSpec kTokenSpec;
extern const ClassSpec kCommentSpec;
extern const ClassSpec kHtmlAttrKindSpec;
extern const ClassSpec kFillDataFieldSpec;
extern const ClassSpec kFillDataPatternSpec;
extern const ClassSpec kHtmlAttrSpec;
extern const ClassSpec kHtmlStartTagSpec;
extern const ClassSpec kHtmlEndTagSpec;
extern const ClassSpec kExprSpec;
extern const ClassSpec kTextSpec;
extern const ClassSpec kForeignSourcePartSpec;
extern const ClassSpec kNodeSpec;
extern const ClassSpec kTemplateElementSpec;
extern const ClassSpec kStaticNamedSlotSpec;
extern const ClassSpec kTemplateSpec;
extern const ClassSpec kTagRulesSpec;
extern const ClassSpec kForeignSpanSpec;
extern const ClassSpec kParseOptionsSpec;

// the variant classes of the two tagged unions, reached as class attributes of
// their bases (`TemplateElement.Node`, `Node.WithBody`)
extern const ClassSpec kTemplateElementNodeSpec;
extern const ClassSpec kTemplateElementExprSpec;
extern const ClassSpec kTemplateElementTextSpec;
extern const ClassSpec kTemplateElementForeignSpec;
extern const ClassSpec kNodeWithBodySpec;
extern const ClassSpec kNodeSelfClosingSpec;

}  // namespace zelvo::binding
