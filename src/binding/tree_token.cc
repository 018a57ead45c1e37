// The Python class Token of template_parser.
#include "binding/class_spec.h"
#include "binding/convert.h"
#include "binding/registry.h"
#include "template_ast/ast.h"

namespace zelvo::binding {
namespace {

using ast::Token;

TypeCell g_token_cell;

PyObject* token_content(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(Token * t, shared_record<Token>(self, g));
    return py_str(t->content);
  });
}

const Signature kNewSignature{"Token.__new__()",
                              {{"content"}, {"start_index"}, {"end_index"}, {"line_col"}}};

PyResult<ast::LineCol> to_line_col(PyObject* o) {
  if (!PyTuple_Check(o)) return fail(cast_error(o, "tuple"));
  Py_ssize_t n = PyTuple_GET_SIZE(o);
  if (n != 2)
    return fail(PyError::type_error("expected tuple of length 2, but got tuple of length " +
                                    std::to_string(n)));
  ZELVO_TRY(std::uint64_t line, to_u64(PyTuple_GET_ITEM(o, 0)));
  ZELVO_TRY(std::uint64_t col, to_u64(PyTuple_GET_ITEM(o, 1)));
  return ast::LineCol{line, col};
}

PyObject* token_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    ZELVO_TRY(Args a, bind_tuple_dict(kNewSignature, args, kwargs));
    Token t;
    auto content = to_text(a[0]);
    if (!content.ok()) return fail(argument_error("content", std::move(content.error())));
    t.content = std::string(*content);
    auto start = to_u64(a[1]);
    if (!start.ok()) return fail(argument_error("start_index", std::move(start.error())));
    t.start_index = *start;
    auto end = to_u64(a[2]);
    if (!end.ok()) return fail(argument_error("end_index", std::move(end.error())));
    t.end_index = *end;
    auto lc = to_line_col(a[3]);
    if (!lc.ok()) return fail(argument_error("line_col", std::move(lc.error())));
    t.line_col = *lc;
    return new_instance_of_type<Token>(type, std::move(t));
  });
}

PyGetSetDef kTokenGetters[] = {
    {"content", token_content, nullptr, "String content of the token", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kTokenSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(token_new)},
};

}  // namespace

const ClassSpec kTokenSpec{
    .name = "Token",
    .doc = "Token(content, start_index, end_index, line_col)\n--\n\n"
           "Represents a section in the template string.\n\n"
           "The section may represent anything from variable references, Python expressions,\n"
           "entire components or tags, plain text, or even comments.",
    .basicsize = instance_size<Token>(),
    .slots = kTokenSlots,
    .getset = kTokenGetters,
    .release = release_instance<Token>,
    .cell = &g_token_cell,
};

}  // namespace zelvo::binding
