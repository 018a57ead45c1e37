// The template compiler: a parsed template to host-language source.
//
//   auto source = compile_template(tree, lang::HostLanguage::Python);
//
// The lowering turns the template's elements, in document order, into a list of
// language-neutral code nodes (text literals and calls of the run-time node
// constructors `ExprNode`, `IfNode`, `ComponentNode`, ...); the back-end of the
// chosen language writes that list as source. For Python the source is one
// function, `generate_template()`, that returns the list.
//
// Every string the lowering takes from the template travels in a `Literal`
// node (or, for names, a `Quoted` node only when it holds nothing that needs
// escaping), so the back-end's escaping decides alone how text is written and
// template text never becomes code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/page_buffer.h"
#include "common/result.h"
#include "expression_lang/code_node.h"
#include "expression_lang/language.h"
#include "template_ast/ast.h"

namespace zelvo::compiler {

// Every failure of the two entry points below is an error record whose
// message reads "Compile error: {}": a SyntaxError (code `kSyntaxErrorCode`)
// for a template shape the compiler refuses, a ValueError (`kValueErrorCode`)
// for failed internal checks and code generation, an internal error for a
// broken invariant of the tree.
inline constexpr std::string_view kSyntaxErrorCode = "zelvo.compile.syntax";
inline constexpr std::string_view kValueErrorCode = "zelvo.compile.value";

// How deeply bodies may nest, counted in lowered bodies: the template itself
// is level 1, every tag body one more, and a control-flow attribute on a tag
// (which wraps the tag in its control-flow tag) one more of its own. The
// lowering's frames live on the heap, so the bound guards its memory, not the
// thread's stack. It leaves room for the deepest nesting of elements the
// parser accepts; deeper trees, whether stacked with control-flow attributes
// or built by hand, fail with a value error.
inline constexpr std::size_t kMaxLoweringDepth = 1100;

// The code nodes of a whole template (read, never changed). Adjacent text
// literals of the returned list, and of every body list inside it, are merged.
// A template whose bodies nest more than kListsPerStatement lists deep needs
// local lists, which only compile_template writes: it fails here.
Result<lang::CodeNodes> compile_template_core(const ast::Template& tmpl);

// Lowers `tmpl` and renders it with the back-end of `language`; a back-end
// that cannot generate code fails with a value error carrying its message.
Result<std::string> compile_template(const ast::Template& tmpl,
                                            lang::HostLanguage language);

// The same source in the page buffer it was written into: a large source is
// never copied, and a reader that copies it elsewhere can release it from the
// end as it goes (see PageBuffer::truncate). The source is written into
// `buffer` (emptied first) when the language's writer takes one: a caller
// compiling page after page passes the buffer of the last source back, so
// that its heap block is reused.
Result<PageBuffer> compile_template_pages(const ast::Template& tmpl,
                                          lang::HostLanguage language,
                                          PageBuffer buffer = PageBuffer());

}  // namespace zelvo::compiler
