// The leaf classes of the syntax tree: Token, Comment, Expr, Text and
// ForeignSourcePart.
#include "binding/tree_fields.h"

namespace zelvo::binding {
namespace {

using namespace tree;
using ast::Comment;
using ast::Expr;
using ast::ForeignSourcePart;
using ast::Text;
using ast::Token;

// ---- Token ------------------------------------------------------------------------------

TypeCell g_token_cell;

// The names pair by position with the members listed in kTokenSlots, since a member pointer
// carries no name of its own. "start_index" is second here, so &Token::start_index must be second
// there. Swapping two entries on one side only could still compile and would fill the wrong field.
const Signature kTokenSignature{"Token.__new__()",
                                {{"content"}, {"start_index"}, {"end_index"}, {"line_col"}}};

// A token built from Python carries the line and column it is given.
const auto kTokenSlots = value_slots<Token>(
    new_from_fields<Token, &kTokenSignature, &Token::content, &Token::start_index,
                    &Token::end_index, Accessor<&Token::own_line_col, &Token::set_line_col>{}>);

// The line and column of a token: its own, or those that the lines of its
// tree place it at.
PyObject* get_line_col(PyObject* self, void*) {
  // A failure at any ZELVO_TRY leaves the lambda early, and the getter then returns the nullptr
  // given to guard, which is how a Python getter signals an exception. The borrow guard is
  // declared before the pointer that is read under it and lives to the end of the lambda, so the
  // token is still borrowed while its position is worked out and converted.
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    BorrowGuard g;
    ZELVO_TRY(const Held<Token>* held, read_held<Token>(self, g));
    return to_py((*held)->line_col(lines_of_owner(*held)));
  });
}

// The line_col entry is written out by hand because its value may depend on the tree that owns the
// token, which a plain member getter can't look up. Its null setter makes the attribute read-only
// from Python, and the last null is the closure argument that get_line_col ignores.
PyGetSetDef kTokenGetters[] = {
    getter<&Token::content>("content", "String content of the token"),
    getter<&Token::start_index>("start_index", "Start index in the original input string"),
    getter<&Token::end_index>("end_index", "End index in the original input string"),
    {"line_col", &get_line_col, nullptr, "Line and column number", nullptr},
    kGettersEnd,
};

// ---- Comment ----------------------------------------------------------------------------

TypeCell g_comment_cell;

// Neither name carries a false flag, so both arguments are required, as the signature in the class
// docstring shows.
const Signature kCommentSignature{"Comment.__new__()", {{"token"}, {"value"}}};

const auto kCommentSlots = value_slots<Comment>(
    new_from_fields<Comment, &kCommentSignature, &Comment::token, &Comment::value>);

// Python walks this table until it meets an entry without a name, so kGettersEnd has to stay last;
// a getter placed after it would never be seen.
PyGetSetDef kCommentGetters[] = {
    getter<&Comment::token>("token",
                            "Token containing the entire comment span including `{# #}` or "
                            "`<!-- ... -->` delimiters"),
    getter<&Comment::value>("value", "Token for the comment text (without the delimiters)"),
    kGettersEnd,
};

// ---- Expr ---------------------------------------------------------------------------------

TypeCell g_expr_cell;

const Signature kExprSignature{"Expr.__new__()",
                               {{"token"}, {"value"}, {"used_variables"}, {"comments"}}};

// The signature is a template argument by address, so it has to be an object with static storage,
// not a temporary or a local.
const auto kExprSlots = value_slots<Expr>(new_from_fields<Expr, &kExprSignature, &Expr::token,
                                                          &Expr::value, &Expr::used_variables,
                                                          &Expr::comments>);

// The attribute names equal the constructor's keywords, so a value read from one Expr is passed to
// another under the same name.
PyGetSetDef kExprGetters[] = {
    getter<&Expr::token>(
        "token", "Token containing the entire expression span including `{{ }}` delimiters"),
    getter<&Expr::value>("value", "A single value inside the expression with optional filters"),
    getter<&Expr::used_variables>("used_variables",
                                  "Variables that are used from the outside context"),
    getter<&Expr::comments>("comments", "Comments found in the original source"),
    kGettersEnd,
};

// ---- Text ---------------------------------------------------------------------------------

TypeCell g_text_cell;

const Signature kTextSignature{"Text.__new__()", {{"token"}}};

const auto kTextSlots =
    value_slots<Text>(new_from_fields<Text, &kTextSignature, &Text::token>);

PyGetSetDef kTextGetters[] = {
    getter<&Text::token>("token", "Token containing the text content and position information"),
    kGettersEnd,
};

// ---- ForeignSourcePart ----------------------------------------------------------------------

TypeCell g_foreign_source_part_cell;

// The false marks an argument that may be left out: ForeignSourcePart(t, p) is accepted, while a
// call without provider is not. Only the permission is recorded here, not the value used instead;
// the docstring of the class gives those as 0 and False.
const Signature kForeignSourcePartSignature{
    "ForeignSourcePart.__new__()",
    {{"token"}, {"provider"}, {"ordinal", false}, {"may_control_body", false}}};

const auto kForeignSourcePartSlots = value_slots<ForeignSourcePart>(
    new_from_fields<ForeignSourcePart, &kForeignSourcePartSignature, &ForeignSourcePart::token,
                    &ForeignSourcePart::provider, &ForeignSourcePart::ordinal,
                    &ForeignSourcePart::may_control_body>);

PyGetSetDef kForeignSourcePartGetters[] = {
    getter<&ForeignSourcePart::token>("token"),
    getter<&ForeignSourcePart::provider>("provider"),
    getter<&ForeignSourcePart::ordinal>("ordinal"),
    getter<&ForeignSourcePart::may_control_body>("may_control_body"),
    kGettersEnd,
};

}  // namespace

// CPython splits this docstring at the "--" line: the part before it becomes __text_signature__,
// which inspect.signature reads, and the rest becomes __doc__. The split works only if the text
// starts with the class name and an opening parenthesis, and keeps the exact ")\n--\n\n" ending.
// Nothing ties it to kTokenSignature, so a changed argument has to be edited in both.
const ClassSpec kTokenSpec = tree_class<Token>(
    "Token",
    "Token(content, start_index, end_index, line_col)\n--\n\n"
    "Represents a section in the template string.\n\n"
    "The section may represent anything from variable references, Python expressions,\n"
    "entire components or tags, plain text, or even comments.",
    kTokenSlots, kTokenGetters, &g_token_cell);

const ClassSpec kCommentSpec = tree_class<Comment>(
    "Comment",
    "Comment(token, value)\n--\n\n"
    "Represents a template comment like `{# ... #}` or `<!-- ... -->`\n\n"
    "- `{# ... #}` comments are NOT included in the output.\n"
    "- `<!-- ... -->` comments ARE included in the output, and treated as text.",
    kCommentSlots, kCommentGetters, &g_comment_cell);

const ClassSpec kExprSpec = tree_class<Expr>(
    "Expr",
    "Expr(token, value, used_variables, comments)\n--\n\n"
    "Represents a template expression `{{ ... }}`",
    kExprSlots, kExprGetters, &g_expr_cell);

// Slots and getters are defined above the spec that uses them; objects initialized at run time
// within one source file are set up from top to bottom, so this order has to stay.
const ClassSpec kTextSpec = tree_class<Text>("Text",
                                             "Text(token)\n--\n\n"
                                             "Represents plain text in a template",
                                             kTextSlots, kTextGetters, &g_text_cell);

// The defaults written here are what Python's introspection reports, so they have to agree with
// the two optional entries of kForeignSourcePartSignature and with the values a new object really
// gets.
const ClassSpec kForeignSourcePartSpec = tree_class<ForeignSourcePart>(
    "ForeignSourcePart",
    "ForeignSourcePart(token, provider, ordinal=0, may_control_body=False)\n--\n\n"
    "Original source owned by an installed external template provider.",
    kForeignSourcePartSlots, kForeignSourcePartGetters, &g_foreign_source_part_cell);

}  // namespace zelvo::binding
