// The syntax tree of JavaScript modules.
//
// Nodes live in an Arena and are trivially destructible: names and values are
// views into the parsed source or into arena memory, lists are arena arrays
// (Seq). Every node carries the half-open UTF-8 byte range of the text that
// it was parsed from. The shapes follow the ESTree conventions (a method's
// function, a property's key and value, ...); a parenthesised expression is a
// node of its own (Paren), so `(a).b` has a Paren as its object.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>

#include "common/arena.h"

#include "common/position.h"

namespace zelvo::js {

template <class T>
using Seq = ArenaSeq<T>;

#define ZELVO_JS_NODE_KINDS(X) \
  X(Program)                   \
  X(Identifier)                \
  X(PrivateName)               \
  X(NullLiteral)               \
  X(BooleanLiteral)            \
  X(NumberLiteral)             \
  X(BigIntLiteral)             \
  X(StringLiteral)             \
  X(RegExpLiteral)             \
  X(TemplateLiteral)           \
  X(TaggedTemplate)            \
  X(This)                      \
  X(Super)                     \
  X(Array)                     \
  X(Object)                    \
  X(Property)                  \
  X(Spread)                    \
  X(FunctionDeclaration)       \
  X(FunctionExpression)        \
  X(ArrowFunction)             \
  X(ClassDeclaration)          \
  X(ClassExpression)           \
  X(MethodDefinition)          \
  X(PropertyDefinition)        \
  X(StaticBlock)               \
  X(Unary)                     \
  X(Update)                    \
  X(Binary)                    \
  X(Logical)                   \
  X(Assignment)                \
  X(Conditional)               \
  X(Call)                      \
  X(New)                       \
  X(Member)                    \
  X(Chain)                     \
  X(Sequence)                  \
  X(Yield)                     \
  X(Await)                     \
  X(ImportCall)                \
  X(MetaProperty)              \
  X(Paren)                     \
  X(ObjectPattern)             \
  X(ArrayPattern)              \
  X(RestElement)               \
  X(AssignmentPattern)         \
  X(ExpressionStatement)       \
  X(Block)                     \
  X(Empty)                     \
  X(Debugger)                  \
  X(Return)                    \
  X(Break)                     \
  X(Continue)                  \
  X(Labeled)                   \
  X(If)                        \
  X(Switch)                    \
  X(SwitchCase)                \
  X(Throw)                     \
  X(Try)                       \
  X(CatchClause)               \
  X(While)                     \
  X(DoWhile)                   \
  X(For)                       \
  X(ForIn)                     \
  X(ForOf)                     \
  X(VariableDeclaration)       \
  X(VariableDeclarator)        \
  X(ImportDeclaration)         \
  X(ImportSpecifier)           \
  X(ImportDefaultSpecifier)    \
  X(ImportNamespaceSpecifier)  \
  X(ExportNamed)               \
  X(ExportSpecifier)           \
  X(ExportDefault)             \
  X(ExportAll)

enum class NodeKind : std::uint8_t {
#define ZELVO_JS_KIND_ENUMERATOR(Kind) Kind,
  ZELVO_JS_NODE_KINDS(ZELVO_JS_KIND_ENUMERATOR)
#undef ZELVO_JS_KIND_ENUMERATOR
};

// "Program", "Identifier", ... as in the enumeration.
std::string_view node_kind_name(NodeKind kind);

inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

struct Node {
  NodeKind kind;
  ByteRange range;

  explicit Node(NodeKind k) : kind(k) {}

  bool is(NodeKind k) const { return kind == k; }
  template <class T>
  T& as() {
    assert(T::matches(kind));
    return static_cast<T&>(*this);
  }
  template <class T>
  const T& as() const {
    assert(T::matches(kind));
    return static_cast<const T&>(*this);
  }
  template <class T>
  T* get() { return T::matches(kind) ? static_cast<T*>(this) : nullptr; }
  template <class T>
  const T* get() const { return T::matches(kind) ? static_cast<const T*>(this) : nullptr; }
};

template <NodeKind K>
struct NodeOf : Node {
  static constexpr NodeKind kKind = K;
  static constexpr bool matches(NodeKind k) { return k == K; }
  NodeOf() : Node(K) {}
};

// ---- Names and literals -----------------------------------------------------

// A name: a reference (`a` in `a + 1`), a binding (`a` in `let a`), a label, a
// property key or an import/export name. The semantic model numbers the
// symbol that a binding declares and the reference that a use makes (a
// declaration with an initialiser is both); kNoId where there is none.
struct Identifier : NodeOf<NodeKind::Identifier> {
  std::string_view name;  // escapes decoded
  bool escaped = false;   // written with \u escapes
  std::uint32_t symbol = kNoId;
  std::uint32_t reference = kNoId;
};

// `#name` of a class element or `o.#name` (name without the "#").
struct PrivateName : NodeOf<NodeKind::PrivateName> {
  std::string_view name;
};

struct NullLiteral : NodeOf<NodeKind::NullLiteral> {};

struct BooleanLiteral : NodeOf<NodeKind::BooleanLiteral> {
  bool value = false;
};

struct NumberLiteral : NodeOf<NodeKind::NumberLiteral> {
  double value = 0;
  std::string_view raw;
};

struct BigIntLiteral : NodeOf<NodeKind::BigIntLiteral> {
  std::string_view raw;    // as written, "n" included
  std::string_view value;  // in decimal digits
};

struct StringLiteral : NodeOf<NodeKind::StringLiteral> {
  std::string_view value;  // decoded; lone surrogates in their 3-byte form
  std::string_view raw;
};

struct RegExpLiteral : NodeOf<NodeKind::RegExpLiteral> {
  std::string_view pattern;
  std::string_view flags;
};

// One piece of text of a template literal. `cooked` is absent (has_cooked
// false) for a tagged template whose piece holds an invalid escape.
struct TemplateElement {
  ByteRange range;  // the text between the delimiters
  std::string_view raw;
  std::string_view cooked;
  bool has_cooked = true;
  bool tail = false;
};

struct TemplateLiteral : NodeOf<NodeKind::TemplateLiteral> {
  Seq<TemplateElement> quasis;  // one more than expressions
  Seq<Node*> expressions;
};

struct TaggedTemplate : NodeOf<NodeKind::TaggedTemplate> {
  Node* tag = nullptr;
  TemplateLiteral* quasi = nullptr;
};

struct This : NodeOf<NodeKind::This> {};
struct Super : NodeOf<NodeKind::Super> {};

// ---- Object and array literals ---------------------------------------------

// An array literal, or an array pattern (kind ArrayPattern) with the same shape.
struct Array : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Array || k == NodeKind::ArrayPattern; }
  Array() : Node(NodeKind::Array) {}
  Seq<Node*> elements;  // null for a hole
  bool comma_after_spread = false;  // `[...a,]`: an error once read as a pattern
};
using ArrayPattern = Array;

// An object literal, or an object pattern (kind ObjectPattern) with the same shape.
struct Object : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Object || k == NodeKind::ObjectPattern; }
  Object() : Node(NodeKind::Object) {}
  Seq<Node*> properties;  // Property or Spread (RestElement in a pattern)
  bool comma_after_spread = false;
};
using ObjectPattern = Object;

enum class PropertyKind : std::uint8_t { Init, Get, Set };

// A property of an object literal or an object pattern. For a shorthand
// property key and value are the same Identifier node (in a pattern with a
// default, the value is an AssignmentPattern whose left is the key).
struct Property : NodeOf<NodeKind::Property> {
  Node* key = nullptr;
  Node* value = nullptr;  // a FunctionExpression for methods, getters and setters
  PropertyKind property_kind = PropertyKind::Init;
  bool method = false;
  bool shorthand = false;
  bool computed = false;
};

// `...argument` of a literal or a call (Spread), or of a pattern (RestElement).
struct Spread : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Spread || k == NodeKind::RestElement; }
  explicit Spread(NodeKind k = NodeKind::Spread) : Node(k) {}
  Node* argument = nullptr;
};
using RestElement = Spread;

// ---- Functions and classes -------------------------------------------------

struct BlockStatement;

struct Function : Node {
  static constexpr bool matches(NodeKind k) {
    return k == NodeKind::FunctionDeclaration || k == NodeKind::FunctionExpression ||
           k == NodeKind::ArrowFunction;
  }
  explicit Function(NodeKind k) : Node(k) {}

  Identifier* id = nullptr;
  Seq<Node*> params;        // patterns
  Node* body = nullptr;     // a Block, or an expression for `x => x + 1`
  bool is_async = false;
  bool is_generator = false;
  bool expression_body = false;
  bool simple_params = true;  // only plain identifiers
};

struct Class : Node {
  static constexpr bool matches(NodeKind k) {
    return k == NodeKind::ClassDeclaration || k == NodeKind::ClassExpression;
  }
  explicit Class(NodeKind k) : Node(k) {}

  Identifier* id = nullptr;
  Node* super_class = nullptr;
  Seq<Node*> body;  // MethodDefinition, PropertyDefinition, StaticBlock
  ByteRange body_range;
};

enum class MethodKind : std::uint8_t { Constructor, Method, Get, Set };

struct MethodDefinition : NodeOf<NodeKind::MethodDefinition> {
  Node* key = nullptr;  // Identifier, PrivateName, literal or computed expression
  Function* value = nullptr;
  MethodKind method_kind = MethodKind::Method;
  bool computed = false;
  bool is_static = false;
};

struct PropertyDefinition : NodeOf<NodeKind::PropertyDefinition> {
  Node* key = nullptr;
  Node* value = nullptr;
  bool computed = false;
  bool is_static = false;
};

struct StaticBlock : NodeOf<NodeKind::StaticBlock> {
  Seq<Node*> body;
};

// ---- Operators -------------------------------------------------------------

#define ZELVO_JS_OPERATORS(X)                                                    \
  X(Minus, "-") X(Plus, "+") X(Not, "!") X(BitNot, "~") X(Typeof, "typeof")       \
  X(Void, "void") X(Delete, "delete") X(Increment, "++") X(Decrement, "--")      \
  X(Eq, "==") X(NotEq, "!=") X(StrictEq, "===") X(StrictNotEq, "!==")            \
  X(Lt, "<") X(LtEq, "<=") X(Gt, ">") X(GtEq, ">=") X(Shl, "<<") X(Shr, ">>")     \
  X(UShr, ">>>") X(Add, "+") X(Sub, "-") X(Mul, "*") X(Div, "/") X(Mod, "%")       \
  X(Exp, "**") X(BitOr, "|") X(BitXor, "^") X(BitAnd, "&") X(In, "in")             \
  X(Instanceof, "instanceof") X(Or, "||") X(And, "&&") X(Nullish, "??")            \
  X(Assign, "=") X(AddAssign, "+=") X(SubAssign, "-=") X(MulAssign, "*=")          \
  X(DivAssign, "/=") X(ModAssign, "%=") X(ExpAssign, "**=") X(ShlAssign, "<<=")    \
  X(ShrAssign, ">>=") X(UShrAssign, ">>>=") X(BitOrAssign, "|=")                   \
  X(BitXorAssign, "^=") X(BitAndAssign, "&=") X(OrAssign, "||=")                   \
  X(AndAssign, "&&=") X(NullishAssign, "\?\?=")

enum class Op : std::uint8_t {
#define ZELVO_JS_OP_ENUMERATOR(Name, Text) Name,
  ZELVO_JS_OPERATORS(ZELVO_JS_OP_ENUMERATOR)
#undef ZELVO_JS_OP_ENUMERATOR
};

// The operator as written ("+", "typeof", "??=").
std::string_view op_text(Op op);

struct Unary : NodeOf<NodeKind::Unary> {
  Op op = Op::Not;
  Node* argument = nullptr;
};

struct Update : NodeOf<NodeKind::Update> {
  Op op = Op::Increment;
  bool prefix = false;
  Node* argument = nullptr;
};

// Binary and Logical share one shape.
struct Binary : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Binary || k == NodeKind::Logical; }
  explicit Binary(NodeKind k) : Node(k) {}
  Op op = Op::Add;
  Node* left = nullptr;  // a PrivateName for `#x in o`
  Node* right = nullptr;
};

// An assignment expression, or a default in a pattern (kind AssignmentPattern, op Assign).
struct Assignment : Node {
  static constexpr bool matches(NodeKind k) {
    return k == NodeKind::Assignment || k == NodeKind::AssignmentPattern;
  }
  explicit Assignment(NodeKind k = NodeKind::Assignment) : Node(k) {}
  Op op = Op::Assign;
  Node* left = nullptr;  // a pattern for `=`, else an Identifier or a Member (maybe in Parens)
  Node* right = nullptr;
};

struct Conditional : NodeOf<NodeKind::Conditional> {
  Node* test = nullptr;
  Node* consequent = nullptr;
  Node* alternate = nullptr;
};

// Call and New share one shape.
struct Call : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Call || k == NodeKind::New; }
  explicit Call(NodeKind k) : Node(k) {}
  Node* callee = nullptr;
  Seq<Node*> arguments;  // Spread for `...x`
  bool optional = false;  // `f?.()`
};

struct Member : NodeOf<NodeKind::Member> {
  Node* object = nullptr;
  Node* property = nullptr;  // Identifier or PrivateName, or an expression when computed
  bool computed = false;
  bool optional = false;  // `o?.p`
};

// The outermost node of an optional chain: `a?.b.c` is Chain(Member(Member(a, b), c)).
struct Chain : NodeOf<NodeKind::Chain> {
  Node* expression = nullptr;
};

struct Sequence : NodeOf<NodeKind::Sequence> {
  Seq<Node*> expressions;
};

struct Yield : NodeOf<NodeKind::Yield> {
  Node* argument = nullptr;
  bool delegate = false;
};

struct Await : NodeOf<NodeKind::Await> {
  Node* argument = nullptr;
};

// `import(source)` or `import(source, options)`.
struct ImportCall : NodeOf<NodeKind::ImportCall> {
  Node* source = nullptr;
  Node* options = nullptr;
};

// `new.target` or `import.meta`.
struct MetaProperty : NodeOf<NodeKind::MetaProperty> {
  Identifier* meta = nullptr;
  Identifier* property = nullptr;
};

// `( expression )`: the range includes the parentheses.
struct Paren : NodeOf<NodeKind::Paren> {
  Node* expression = nullptr;
};

// Patterns share the shapes of Array, Object, Spread and Assignment above
// (ArrayPattern, ObjectPattern, RestElement, AssignmentPattern).
using AssignmentPattern = Assignment;

// ---- Statements --------------------------------------------------------------

struct ExpressionStatement : NodeOf<NodeKind::ExpressionStatement> {
  Node* expression = nullptr;
  bool directive = false;  // a string literal of a directive prologue
};

struct BlockStatement : NodeOf<NodeKind::Block> {
  Seq<Node*> body;
};

struct EmptyStatement : NodeOf<NodeKind::Empty> {};
struct DebuggerStatement : NodeOf<NodeKind::Debugger> {};

struct ReturnStatement : NodeOf<NodeKind::Return> {
  Node* argument = nullptr;
};

// Break and Continue share one shape.
struct Jump : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::Break || k == NodeKind::Continue; }
  explicit Jump(NodeKind k) : Node(k) {}
  Identifier* label = nullptr;
};

struct LabeledStatement : NodeOf<NodeKind::Labeled> {
  Identifier* label = nullptr;
  Node* body = nullptr;
};

struct IfStatement : NodeOf<NodeKind::If> {
  Node* test = nullptr;
  Node* consequent = nullptr;
  Node* alternate = nullptr;
};

struct SwitchCase : NodeOf<NodeKind::SwitchCase> {
  Node* test = nullptr;  // null for `default:`
  Seq<Node*> consequent;
};

struct SwitchStatement : NodeOf<NodeKind::Switch> {
  Node* discriminant = nullptr;
  Seq<SwitchCase*> cases;
};

struct ThrowStatement : NodeOf<NodeKind::Throw> {
  Node* argument = nullptr;
};

struct CatchClause : NodeOf<NodeKind::CatchClause> {
  Node* param = nullptr;  // null for `catch {`
  BlockStatement* body = nullptr;
};

struct TryStatement : NodeOf<NodeKind::Try> {
  BlockStatement* block = nullptr;
  CatchClause* handler = nullptr;
  BlockStatement* finalizer = nullptr;
};

struct WhileStatement : NodeOf<NodeKind::While> {
  Node* test = nullptr;
  Node* body = nullptr;
};

struct DoWhileStatement : NodeOf<NodeKind::DoWhile> {
  Node* body = nullptr;
  Node* test = nullptr;
};

struct ForStatement : NodeOf<NodeKind::For> {
  Node* init = nullptr;  // a VariableDeclaration, an expression or null
  Node* test = nullptr;
  Node* update = nullptr;
  Node* body = nullptr;
};

// ForIn and ForOf share one shape.
struct ForInOf : Node {
  static constexpr bool matches(NodeKind k) { return k == NodeKind::ForIn || k == NodeKind::ForOf; }
  explicit ForInOf(NodeKind k) : Node(k) {}
  Node* left = nullptr;  // a VariableDeclaration or a pattern
  Node* right = nullptr;
  Node* body = nullptr;
  bool is_await = false;
};

enum class DeclarationKind : std::uint8_t { Var, Let, Const };

struct VariableDeclarator : NodeOf<NodeKind::VariableDeclarator> {
  Node* id = nullptr;  // a binding pattern
  Node* init = nullptr;
};

struct VariableDeclaration : NodeOf<NodeKind::VariableDeclaration> {
  DeclarationKind declaration_kind = DeclarationKind::Var;
  Seq<VariableDeclarator*> declarations;
};

// ImportSpecifier, ImportDefaultSpecifier and ImportNamespaceSpecifier share
// one shape; `imported` is a StringLiteral or Identifier (null for the last two).
struct ImportSpecifier : Node {
  static constexpr bool matches(NodeKind k) {
    return k == NodeKind::ImportSpecifier || k == NodeKind::ImportDefaultSpecifier ||
           k == NodeKind::ImportNamespaceSpecifier;
  }
  explicit ImportSpecifier(NodeKind k) : Node(k) {}
  Node* imported = nullptr;
  Identifier* local = nullptr;
};

struct ImportDeclaration : NodeOf<NodeKind::ImportDeclaration> {
  Seq<ImportSpecifier*> specifiers;
  StringLiteral* source = nullptr;
};

// `local as exported`; both are Identifier or StringLiteral nodes (the same
// node when written once).
struct ExportSpecifier : NodeOf<NodeKind::ExportSpecifier> {
  Node* local = nullptr;
  Node* exported = nullptr;
};

struct ExportNamed : NodeOf<NodeKind::ExportNamed> {
  Node* declaration = nullptr;  // a declaration, or null with specifiers
  Seq<ExportSpecifier*> specifiers;
  StringLiteral* source = nullptr;
};

struct ExportDefault : NodeOf<NodeKind::ExportDefault> {
  Node* declaration = nullptr;  // a function or class declaration (maybe anonymous) or an expression
};

struct ExportAll : NodeOf<NodeKind::ExportAll> {
  Node* exported = nullptr;  // `* as name`, or null
  StringLiteral* source = nullptr;
};

struct Program : NodeOf<NodeKind::Program> {
  Seq<Node*> body;
};

// The name that a module export or import string names (Identifier or StringLiteral).
inline std::string_view module_export_name(const Node* n) {
  if (const auto* id = n->get<Identifier>()) return id->name;
  return n->as<StringLiteral>().value;
}

}  // namespace zelvo::js
