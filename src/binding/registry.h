// What the module body registers: the rows of the module function table and
// the class specifications, defined beside each subsystem's bindings.
#pragma once

#include "binding/class_spec.h"
#include "binding/python.h"

namespace zelvo::binding {

// client_graph
extern PyMethodDef kCanonicalJsonAndRevisionDef;

// safe_eval
extern PyMethodDef kSafeEvalDef;

// template_formatter functions
extern PyMethodDef kPythonExpressionProviderDef;

// template_parser functions
extern PyMethodDef kParseTemplateDef;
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
