// template_parser.compile_template: a parsed `Template` to the host-language
// source of its render function; a template the compiler refuses raises
// SyntaxError or ValueError "Compile error: {}".
#include <optional>
#include <string_view>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/parse_memory.h"
#include "binding/template_parser.h"
#include "binding/tree.h"
#include "expression_lang/language.h"
#include "template_compiler/compiler.h"

namespace zelvo::binding {
namespace {

const Signature kSignature{"compile_template()", {{"template"}, {"lang", false}}};

PyResult<Ref> compile_template(PyObject* module, const Args& a) {
  // The lowering only reads the tree: it works on the caller's record in place,
  // under a shared borrow held until it is done.
  BorrowGuard guard;
  auto tree = borrow_template(a[0], guard);
  if (!tree.ok()) return fail(argument_error("template", std::move(tree.error())));

  std::optional<std::string_view> lang_name;
  Utf8Text lang_text;
  if (a.has(1) && a[1] != Py_None) {
    auto name = to_text(a[1]);
    if (!name.ok()) return fail(argument_error("lang", std::move(name.error())));
    lang_text = std::move(name).value();
    lang_name = lang_text.view();
  }
  auto language = lang::parse_host_language(lang_name);
  if (!language.ok()) return fail(PyError::from(std::move(language.error())));

  // The source is written into the module's kept buffer when no other call
  // holds it, and the buffer is kept again once the str is made. A source
  // too large to be kept goes into a mapping of its own, which is released
  // as the str is filled, so that it is not held twice.
  SourceBufferLease buffer(module);
  auto source = compiler::compile_template_pages(**tree, *language, buffer.take());
  if (!source.ok()) return fail(PyError::from(std::move(source).error()));
#if ZELVO_ON_PYPY
  // Bytes, which the module's entry decodes (decoding_entry): a str made
  // here would keep a native copy of the source beside PyPy's own.
  auto out = py_bytes_from_pages(*source);
#else
  auto out = py_str_from_pages(*source);
#endif
  buffer.put_back(std::move(source).value());
  return out;
}

ZELVO_FASTCALL_ENTRY(compile_template_entry, kSignature, compile_template)

}  // namespace

PyMethodDef kCompileTemplateDef = {
    "compile_template",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compile_template_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile_template(template, lang=None)\n--\n\n"
    "Compile a parsed Template AST into host-language source code.\n"
    "\n"
    "For Python (the default), the output is a `generate_template()` function\n"
    "that returns a list of runtime node objects.\n"
    "\n"
    "**Args:**\n"
    "\n"
    "- template (Template): The parsed AST from `parse_template`.\n"
    "- lang (str, optional): Target language. One of \"python\" (default),\n"
    "  \"js\", \"php\", \"go\", \"rust\".\n"
    "\n"
    "**Returns:**\n"
    "\n"
    "- str: The generated source code.\n"
    "\n"
    "**Raises:**\n"
    "\n"
    "- ValueError: If compilation fails or an unknown language is specified.",
};

}  // namespace zelvo::binding
