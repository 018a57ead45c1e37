// The syntax-tree classes as the rest of the binding layer uses them: moving
// parsed records into new Python objects, and reading the records that the
// caller passes in. (The generic per-field conversions of every tree record are
// in tree_fields.h: `tree::from_py` and `tree::to_py`.)
#pragma once

#include <memory>
#include <optional>

#include "binding/core/borrow.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "binding/core/young_trees.h"
#include "template_ast/ast.h"

namespace zelvo::binding {

// A tree taken straight from its parse moved into a new `Template` object,
// without a further copy; its records are let go unvisited when it dies
// where the parse marked them so (see tree::placed_parsed_tree). With
// `footprint`, what the tree is reported to PyPy's collector as, already
// counted by the caller (see tree::native_footprint). With `young`, the tree
// is counted there, and told to the collector only if it lives on (see
// YoungTrees); without, it is told with the next batch of small objects.
PyResult<Ref> new_parsed_template_object(ast::Template&& tree,
                                         std::optional<std::size_t> footprint = std::nullopt,
                                         const std::shared_ptr<YoungTrees>& young = nullptr);

// The record of a `Template` object, read under a shared borrow held by `guard`
// (valid while the guard and the object live). Anything else: the cast error
// naming `Template`, without an argument prefix (add it with `argument_error`).
PyResult<const ast::Template*> borrow_template(PyObject* obj, BorrowGuard& guard);

// A parse diagnostic moved into a new `ParseDiagnostic` object.
PyResult<Ref> new_parse_diagnostic_object(ast::ParseDiagnostic&& value);

// The keyword argument `options` of parse_template and format_template: null or
// None gives nothing; a ParseOptions gives a deep copy of its value, taken under
// a shared borrow released before returning. Anything else: the cast error
// naming `ParseOptions` with the argument prefix for `options`.
PyResult<std::optional<ast::ParseOptions>> extract_parse_options(PyObject* options);

// A copy of the rules held by a `TagRules` object (the values of parse_template's
// `user_rules`). Anything else: the cast error naming `TagRules`, unprefixed.
PyResult<ast::TagRules> extract_tag_rules(PyObject* obj);

}  // namespace zelvo::binding
