// The syntax tree of Python expressions.
//
// Nodes live in an Arena and are trivially destructible: texts are views into
// the parsed source (copied into the same arena) or into arena memory, and
// lists are arena arrays (Seq). Every node carries the byte range that the
// reference Python parser gives it; nodes built later by a rewrite may carry
// any range (the generator never reads ranges).
//
// Expression kinds are numbered in a fixed order (Attribute = 25,
// Subscript = 26, List = 29, ...) because messages show the number.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>

#include "common/arena.h"
#include "common/short_text.h"

#include "python_syntax/tokens.h"

namespace zelvo::python {

template <class T>
using Seq = ArenaSeq<T>;

// The literal kinds: values written in the source, with no sub-expression.
#define ZELVO_PYTHON_LITERAL_KINDS(X) \
  X(StringLiteral) \
  X(BytesLiteral) \
  X(NumberLiteral) \
  X(BooleanLiteral) \
  X(NoneLiteral) \
  X(EllipsisLiteral)

// Every expression kind, in the order that numbers them (Attribute is 25,
// Subscript 26, List 29): X(Kind) once per kind. The last one, the escape
// commands of interactive shells, keeps the numbering complete; the parser
// never produces it.
#define ZELVO_PYTHON_EXPR_KINDS(X) \
  X(BoolOp) \
  X(Named) \
  X(BinOp) \
  X(UnaryOp) \
  X(Lambda) \
  X(If) \
  X(Dict) \
  X(Set) \
  X(ListComp) \
  X(SetComp) \
  X(DictComp) \
  X(Generator) \
  X(Await) \
  X(Yield) \
  X(YieldFrom) \
  X(Compare) \
  X(Call) \
  X(FString) \
  X(TString) \
  ZELVO_PYTHON_LITERAL_KINDS(X) \
  X(Attribute) \
  X(Subscript) \
  X(Starred) \
  X(Name) \
  X(List) \
  X(Tuple) \
  X(Slice) \
  X(IpyEscapeCommand)

enum class ExprKind : std::uint8_t {
#define ZELVO_PYTHON_EXPR_KIND_ENUMERATOR(Kind) Kind,
  ZELVO_PYTHON_EXPR_KINDS(ZELVO_PYTHON_EXPR_KIND_ENUMERATOR)
#undef ZELVO_PYTHON_EXPR_KIND_ENUMERATOR
};
static_assert(static_cast<int>(ExprKind::Attribute) == 25 && static_cast<int>(ExprKind::List) == 29);

// Dispatches on `e.kind` to `write_<Kind>(e)` of the enclosing class: the body
// of a switch statement, one case per kind.
#define ZELVO_PYTHON_EXPR_DISPATCH_CASE(Kind) \
  case ExprKind::Kind:                       \
    return write_##Kind(e);

// `case ExprKind::Kind:`, for the kinds of an X list in a switch statement.
#define ZELVO_PYTHON_EXPR_CASE(Kind) case ExprKind::Kind:

constexpr bool is_literal(ExprKind kind) {
  switch (kind) {
    ZELVO_PYTHON_LITERAL_KINDS(ZELVO_PYTHON_EXPR_CASE)
      return true;
    default:
      return false;
  }
}

// "BoolOp", "Named", ... as in the enumeration.
std::string_view expr_kind_name(ExprKind kind);

enum class ExprContext : std::uint8_t { Load, Store, Del };
enum class BoolOperator : std::uint8_t { And, Or };
enum class Operator : std::uint8_t {
  Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv
};
enum class UnaryOperator : std::uint8_t { Invert, Not, UAdd, USub };
enum class CmpOp : std::uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

// Source spelling of operators ("+", "not in", ...) and their enumerator names ("Add", "NotIn", ...).
std::string_view operator_text(Operator op);
std::string_view operator_text(UnaryOperator op);
std::string_view operator_text(BoolOperator op);
std::string_view operator_text(CmpOp op);
std::string_view operator_name(Operator op);
std::string_view operator_name(UnaryOperator op);
std::string_view operator_name(BoolOperator op);
std::string_view operator_name(CmpOp op);
std::string_view context_name(ExprContext ctx);

// (Texts in nodes are ShortTexts: 12 bytes aligned to 4, so that a node's
// 12-byte header and one text make 24 bytes.)
struct Identifier {
  ShortText id;  // as written
  TextRange range;
};

struct Expr {
  ExprKind kind;
  // Load, Store or Del for the kinds that have a context (Name, Attribute,
  // Subscript, Starred, List, Tuple); Load for the others. It lives in the
  // header's spare byte, so that a Name is 24 bytes.
  ExprContext ctx = ExprContext::Load;
  // Height of the subtree when it was built (1 for a leaf). The parser refuses
  // trees taller than kMaxTreeHeight; rewrites do not keep it up to date, so
  // walks count their own depth.
  std::uint16_t height = 1;
  TextRange range;

  explicit Expr(ExprKind k) : kind(k) {}

  template <class T>
  bool is() const { return kind == T::kKind; }
  template <class T>
  T& as() {
    assert(kind == T::kKind);
    return static_cast<T&>(*this);
  }
  template <class T>
  const T& as() const {
    assert(kind == T::kKind);
    return static_cast<const T&>(*this);
  }
  // The node as T, or null when it is of another kind.
  template <class T>
  T* get() { return kind == T::kKind ? static_cast<T*>(this) : nullptr; }
  template <class T>
  const T* get() const { return kind == T::kKind ? static_cast<const T*>(this) : nullptr; }
};

template <ExprKind K>
struct ExprOf : Expr {
  static constexpr ExprKind kKind = K;
  ExprOf() : Expr(K) {}
};

// ---- Operators ------------------------------------------------------------

// `a and b and c` is one node with three values.
struct BoolOp : ExprOf<ExprKind::BoolOp> {
  BoolOperator op = BoolOperator::And;
  Seq<Expr*> values;
};

// `target := value`
struct NamedExpr : ExprOf<ExprKind::Named> {
  Expr* target = nullptr;
  Expr* value = nullptr;
};

struct BinOp : ExprOf<ExprKind::BinOp> {
  Operator op = Operator::Add;
  Expr* left = nullptr;
  Expr* right = nullptr;
};

struct UnaryOp : ExprOf<ExprKind::UnaryOp> {
  UnaryOperator op = UnaryOperator::Not;
  Expr* operand = nullptr;
};

// `a < b <= c`: left, then one comparator per operator.
struct Compare : ExprOf<ExprKind::Compare> {
  Expr* left = nullptr;
  Seq<CmpOp> ops;
  Seq<Expr*> comparators;
};

// `body if test else orelse`
struct IfExp : ExprOf<ExprKind::If> {
  Expr* test = nullptr;
  Expr* body = nullptr;
  Expr* orelse = nullptr;
};

// ---- Lambda ---------------------------------------------------------------

// One lambda parameter: its name and, for the ordinary and keyword-only ones,
// an optional default. `range` covers the name and the default.
struct Parameter {
  Identifier name;
  Expr* default_value = nullptr;
  TextRange range;
};

struct Parameters {
  Seq<Parameter> posonlyargs;  // before "/"
  Seq<Parameter> args;
  Parameter* vararg = nullptr;  // "*name"
  Seq<Parameter> kwonlyargs;
  Parameter* kwarg = nullptr;  // "**name"
  TextRange range;
};

struct Lambda : ExprOf<ExprKind::Lambda> {
  Parameters* parameters = nullptr;  // null for `lambda: body`
  Expr* body = nullptr;
};

// ---- Displays and comprehensions -----------------------------------------

// One `for` clause with its `if` conditions.
struct Comprehension {
  Expr* target = nullptr;
  Expr* iter = nullptr;
  Seq<Expr*> ifs;
  bool is_async = false;
  TextRange range;  // from `async`/`for` to the end of the last condition
};

// One entry of a dict display: `key: value`, or `**value` with a null key.
struct DictItem {
  Expr* key = nullptr;
  Expr* value = nullptr;
};

struct Dict : ExprOf<ExprKind::Dict> {
  Seq<DictItem> items;
};

struct Set : ExprOf<ExprKind::Set> {
  Seq<Expr*> elts;
};

struct List : ExprOf<ExprKind::List> {
  Seq<Expr*> elts;
};

struct Tuple : ExprOf<ExprKind::Tuple> {
  bool parenthesized = false;  // the range then includes the parentheses
  Seq<Expr*> elts;
};

struct ListComp : ExprOf<ExprKind::ListComp> {
  Expr* elt = nullptr;
  Seq<Comprehension> generators;
};

struct SetComp : ExprOf<ExprKind::SetComp> {
  Expr* elt = nullptr;
  Seq<Comprehension> generators;
};

struct DictComp : ExprOf<ExprKind::DictComp> {
  Expr* key = nullptr;
  Expr* value = nullptr;
  Seq<Comprehension> generators;
};

// A generator expression. When it is the only argument of a call and written
// without parentheses of its own, `parenthesized` is false and its range is
// that of the call's parentheses.
struct GeneratorExp : ExprOf<ExprKind::Generator> {
  Expr* elt = nullptr;
  Seq<Comprehension> generators;
  bool parenthesized = true;
};

// ---- Await and yield ------------------------------------------------------

struct Await : ExprOf<ExprKind::Await> {
  Expr* value = nullptr;
};

struct Yield : ExprOf<ExprKind::Yield> {
  Expr* value = nullptr;  // null for a bare `yield`
};

struct YieldFrom : ExprOf<ExprKind::YieldFrom> {
  Expr* value = nullptr;
};

// ---- Calls ----------------------------------------------------------------

// What a keyword or `**` argument has beyond its value, kept beside the
// call's list so that the list's many positional arguments stay small.
struct KeywordPart {
  ShortText id;     // Keyword: the name as written; empty for `**`
  TextRange range;  // the whole argument: `name=value` or `**value`
};

// One argument of a call, kept in source order (16 bytes: a long call's
// arguments are most of its tree). Its kind follows from its keyword part:
// none for a positional argument, an empty name for `**`.
struct Argument {
  enum class Kind : std::uint8_t {
    Positional,  // `value`, or `*value` (then `value` is a Starred node)
    Keyword,     // `name=value`
    DoubleStar,  // `**value`
  };
  Expr* value = nullptr;
  KeywordPart* keyword = nullptr;  // Keyword and DoubleStar

  Kind kind() const {
    if (keyword == nullptr) return Kind::Positional;
    return keyword->id.empty() ? Kind::DoubleStar : Kind::Keyword;
  }

  // The keyword's name as written (empty but for Keyword).
  std::string_view name() const { return keyword ? std::string_view(keyword->id) : std::string_view(); }
  // The whole argument: `name=value`, `**value`, or the value's range.
  TextRange range() const {
    if (keyword) return keyword->range;
    return value ? value->range : TextRange{};
  }
};
static_assert(sizeof(Argument) == 16);

struct Call : ExprOf<ExprKind::Call> {
  Expr* func = nullptr;
  Seq<Argument> arguments;
  TextRange arguments_range;  // from "(" to ")"
};

// ---- Strings and other literals -------------------------------------------

enum class StringPartKind : std::uint8_t { Str, Bytes, FString, TString };

struct FormatSpec;

// One element of an f-string or t-string part: literal text or a replacement
// field `{expression=!conversion:spec}`. The fields of the two kinds share
// their room (40 bytes); read only those of the element's kind.
struct FStringElement {
  enum class Kind : std::uint8_t { Literal, Interpolation };
  Kind kind = Kind::Literal;
  char conversion = 0;  // Interpolation: 0 (none), 's', 'r' or 'a'
  TextRange range;  // a literal's text, or a field from "{" to "}"
  union {
    // Literal: the text as written (escapes and doubled braces kept; empty
    // for text built by a rewrite).
    ShortText raw;
    // Interpolation: for a self-documenting field (`{x = }`), the text from
    // just after "{" up to the conversion, spec or closing brace, "=" and
    // spaces included. Empty otherwise.
    ShortText debug_text;
  };
  union {
    ShortText value;  // Literal: its decoded value
    struct {
      Expr* expression;         // Interpolation
      FormatSpec* format_spec;  // Interpolation, null for none
    };
  };

  FStringElement() : raw(), expression(nullptr), format_spec(nullptr) {}
};
static_assert(sizeof(FStringElement) == 40);

struct FormatSpec {
  Seq<FStringElement> elements;
  TextRange range;  // from after ":" to before "}"
};

// One string token of an implicit concatenation.
struct StringPart {
  StringPartKind kind = StringPartKind::Str;
  char quote = '"';
  bool triple = false;
  bool raw = false;
  TextRange range;
  ShortText prefix;  // as written: "", "u", "Rb", "f", "rt", ...
  ShortText text;    // the whole part as written; empty when built by a rewrite
  ShortText value;   // the decoded value of a Str or Bytes part
  Seq<FStringElement> elements;  // the elements of an FString or TString part
};
static_assert(sizeof(StringPart) == 64);

// A str literal, or several implicitly concatenated. A literal built by a
// rewrite has no parts, only its value.
struct StringLiteral : ExprOf<ExprKind::StringLiteral> {
  ShortText value;  // the decoded, concatenated value (UTF-8; lone surrogates in 3-byte form)
  Seq<StringPart> parts;
};

struct BytesLiteral : ExprOf<ExprKind::BytesLiteral> {
  ShortText value;  // the bytes
  Seq<StringPart> parts;
};

// An f-string, or an implicit concatenation that holds at least one f-string
// part; the other parts are plain str parts.
struct FString : ExprOf<ExprKind::FString> {
  Seq<StringPart> parts;
};

// A template string (t"..."), or several implicitly concatenated.
struct TString : ExprOf<ExprKind::TString> {
  Seq<StringPart> parts;
};

enum class NumberKind : std::uint8_t { Int, Float, Complex };

// A number as written ("0x_FF", "1e3", "2j"); its value and its kind are
// computed on demand (24 bytes).
struct NumberLiteral : ExprOf<ExprKind::NumberLiteral> {
  ShortText text;

  // Complex with a "j" suffix; else Int with a base prefix ("0x1e" is an
  // int); else Float with a point or an exponent.
  NumberKind number_kind() const {
    const std::string_view t = text;
    if (t.empty()) return NumberKind::Int;
    if (t.back() == 'j' || t.back() == 'J') return NumberKind::Complex;
    if (t.size() > 1 && t[0] == '0' && t[1] != '.' && t[1] != 'e' && t[1] != 'E' &&
        (t[1] < '0' || t[1] > '9') && t[1] != '_') {
      return NumberKind::Int;  // 0x, 0o, 0b
    }
    return t.find_first_of(".eE") == std::string_view::npos ? NumberKind::Int : NumberKind::Float;
  }
};
static_assert(sizeof(NumberLiteral) == 24);

struct BooleanLiteral : ExprOf<ExprKind::BooleanLiteral> {
  bool value = false;
};

struct NoneLiteral : ExprOf<ExprKind::NoneLiteral> {};
struct EllipsisLiteral : ExprOf<ExprKind::EllipsisLiteral> {};

// ---- Names, attributes, subscripts ------------------------------------------

// (Fields of 4-byte alignment come first in the nodes that have them: they
// fill the room that the header leaves before the first pointer.)
// The name after the dot of an attribute reference. Its range is not stored:
// the name ends the reference (Attribute::attr_range).
struct AttributeName {
  ShortText id;  // as written
};

struct Attribute : ExprOf<ExprKind::Attribute> {
  AttributeName attr;
  Expr* value = nullptr;

  // The range of the name after the dot: the last bytes of a parsed
  // reference. Empty for a node built by a rewrite.
  TextRange attr_range() const {
    if (attr.id.size() > range.length()) return {};
    return {range.end - static_cast<std::uint32_t>(attr.id.size()), range.end};
  }
};
static_assert(sizeof(Attribute) == 32);

struct Subscript : ExprOf<ExprKind::Subscript> {
  Expr* value = nullptr;
  Expr* slice = nullptr;  // an expression, a Slice, or a Tuple of them
};

struct Starred : ExprOf<ExprKind::Starred> {
  Expr* value = nullptr;
};

struct Name : ExprOf<ExprKind::Name> {
  ShortText id;  // as written (not NFKC-normalised)
};
static_assert(sizeof(Name) == 24);

// `lower:upper:step` inside subscript brackets; absent parts are null.
struct Slice : ExprOf<ExprKind::Slice> {
  Expr* lower = nullptr;
  Expr* upper = nullptr;
  Expr* step = nullptr;
};

// ---- Modules --------------------------------------------------------------

struct ExprStmt {
  Expr* value = nullptr;
  TextRange range;
};

// A module of expression statements.
struct Module {
  Seq<ExprStmt> body;
  TextRange range;
};

}  // namespace zelvo::python
