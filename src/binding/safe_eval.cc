// safe_eval.safe_eval: one Python expression rewritten into calls of the
// sandbox's runtime functions, returned as Python source.
#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/registry.h"
#include "safe_eval/safe_eval.h"

namespace zelvo::binding {
namespace {

// Takes one Python expression and gives back sandboxed source for it. The entry binds the single
// argument, safe_eval or its PyPy counterpart safe_eval_utf8 obtains a view of the text, and both
// pass that view to rewrite, which runs the transformation and joins its chunks. Errors travel
// back as PyResult values. The build decides the form of the answer: a str made directly, or on
// PyPy bytes that the registered entry decodes.
const Signature kSignature{"safe_eval()", {{"source"}}};

PyResult<Ref> rewrite(std::string_view source) {
  // A long rewrite comes in chunks that the result takes over one by one.
  auto rewritten = sandbox::safe_eval_chunks(source, std::size_t{1} << 20, kInterpreterUnicode);
  // This test must come before value() below: the chunks exist only for a successful rewrite, and
  // the error is moved out to become the Python exception.
  if (!rewritten.ok()) return fail(PyError::from(std::move(rewritten).error()));
#if ZELVO_ON_PYPY
  // Bytes, which the module's entry decodes (decoding_entry).
  return py_bytes_from_chunks(std::move(rewritten).value().take_chunks());
#else
  return py_str_from_chunks(std::move(rewritten).value().take_chunks());
#endif
}

PyResult<Ref> safe_eval(PyObject*, const Args& args) {
  // `source` owns the conversion for this whole call; rewrite gets just a view, so the local must
  // outlive it.
  auto source = to_text(args[0]);
  // A failed conversion is reported under the parameter's name, so the caller sees which argument
  // was wrong.
  if (!source.ok()) return fail(argument_error("source", std::move(source).error()));
  return rewrite(source->view());
}

ZELVO_FASTCALL_ENTRY(safe_eval_entry, kSignature, safe_eval)

#if ZELVO_ON_PYPY
// The source as UTF-8 bytes, or a memoryview of them (read in place), from
// the module's entry only.
PyResult<Ref> safe_eval_utf8(PyObject*, const Args& args) {
  // Declared before the read so that the view taken from it stays valid until rewrite has
  // returned.
  Utf8Argument source;
  ZELVO_TRY_VOID(source.read(args[0]));
  return rewrite(source.view());
}

ZELVO_FASTCALL_ENTRY(safe_eval_utf8_entry, kSignature, safe_eval_utf8)

PyMethodDef kSafeEvalUtf8Def = {
    "safe_eval",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(safe_eval_utf8_entry)),
    METH_FASTCALL | METH_KEYWORDS, nullptr};
#endif

}  // namespace

// Function objects keep a pointer to this definition, so it needs static storage. The entry takes
// four parameters where PyCFunction has two: the double cast stores it, and the flags tell the
// interpreter which signature to call.
PyMethodDef kSafeEvalDef = {
    "safe_eval",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(safe_eval_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "safe_eval(source)\n--\n\n"
    "Transform a Python expression string to make it safe for evaluation.\n"
    "\n"
    "Wraps potentially unsafe operations (variable access, function calls,\n"
    "attribute access and the like) in sandboxed function calls.\n"
    "\n"
    "Args:\n"
    "    source (str): The expression string.\n"
    "\n"
    "Returns:\n"
    "    str: The transformed expression.\n"
    "\n"
    "Raises:\n"
    "    SyntaxError: If the input is not valid Python syntax or contains\n"
    "        forbidden constructs.\n"
    "\n"
    "Examples:\n"
    "    >>> safe_eval(\"my_var + 1\")\n"
    "    'variable(\"my_var\") + 1'\n"
    "    >>> safe_eval(\"lambda x: x + my_var\")\n"
    "    'lambda x: x + variable(\"my_var\")'\n"
    "\n"
    "Transformations:\n"
    "1. Variable access:\n"
    "   `my_var` \xe2\x86\x92 `variable(\"my_var\")`\n"
    "2. Function calls:\n"
    "   `foo(1, 2, a=3, *args, **kwargs)` \xe2\x86\x92 `call(foo, 1, 2, a=3, *args, **kwargs)`\n"
    "3. Attribute access:\n"
    "   `obj.attr` \xe2\x86\x92 `attribute(obj, \"attr\")`\n"
    "4. Subscript access:\n"
    "   `obj[key]` \xe2\x86\x92 `subscript(obj, key)`\n"
    "5. Walrus operator:\n"
    "   `(x := value)` \xe2\x86\x92 `assign(\"x\", value)`\n"
    "\n"
    "Because of the changes above, these must be transformed too:\n"
    "6. Slice notation (slice syntax is valid only inside square brackets):\n"
    "   `obj[1:10:2]` \xe2\x86\x92 `subscript(obj, slice(1, 10, 2))`\n"
    "7. F-strings (to avoid issues with quote escaping and enable error reporting):\n"
    "   `f\"Hello {price!r:.2f}\"` \xe2\x86\x92 `format(\"Hello {}\", (variable(\"price\"), \"r\", \".2f\"))`\n"
    "8. T-strings (to avoid issues with quote escaping):\n"
    "   `t\"Hello {name!r:>10}\"` \xe2\x86\x92 `template(\"Hello \", interpolation(variable(\"name\"), "
    "\"expr\", \"r\", \">10\"))`\n"
    "\n"
    "Every runtime call above is shown without the three arguments that it\n"
    "receives first: the names `context` and `source` and the byte range of the\n"
    "replaced expression, as in `variable(context, source, (0, 6), \"my_var\")`.",
};

PyResult<void> register_safe_eval(PyObject* module) {
#if ZELVO_ON_PYPY
  // The published object is built from both definitions, so the bytes functions stay behind it and
  // callers see one name.
  ZELVO_TRY(Ref entry, decoding_entry(module, &kSafeEvalDef, &kSafeEvalUtf8Def));
  return add_member(module, "safe_eval", entry.get());
#else
  return add_function(module, &kSafeEvalDef);
#endif
}

}  // namespace zelvo::binding
