/*
 * Turns the text of a module, or of an async function's body, into a syntax tree by recursive
 * descent over one current token. The items of a list wait on a shared stack and move to the arena
 * when the list closes, so the list opened last has to be taken first. Text that may be an
 * expression or a pattern is parsed as an expression and converted in place once a later token
 * such as `=`, `=>` or `of` settles it. The first error turns the token stream into Eof, the open
 * loops run out, and the entry functions return the error in place of the tree.
 */
#include "js_syntax/parser.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/depth_guard.h"
#include "common/utf8.h"
#include "js_syntax/lexer.h"

namespace zelvo::js {
namespace {

// Stands for "no position" in the cover, yield, await and arrow marks. Zero would not do, since a
// text can begin with such a form at offset 0.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Positions of expression-only forms met while an expression may still turn
// out to be a pattern: `{a = 1}` (valid only in a pattern) and a repeated
// `__proto__` (valid only in a pattern).
struct Cover {
  // Offset of the first pending `=` in such a shorthand. parse_maybe_assign clears it when the
  // literal turns out to be the left side of an assignment; check_cover reports it when the
  // literal stays an expression.
  std::uint32_t shorthand_assign = kNone;
  std::uint32_t double_proto = kNone;
};

// What the code being parsed may contain; one per function, method, class
// field initializer and static block, and one for the module.
struct FunctionContext {
  bool is_async = false;
  bool is_generator = false;
  bool is_arrow = false;
  bool in_params = false;        // yield and await expressions are refused
  bool allow_return = false;
  bool allow_new_target = false;
  bool allow_super_property = false;
  bool allow_super_call = false;
  bool no_arguments = false;     // class field initializers and static blocks
  int loops = 0;                 // enclosing loops within this function
  // A loop body raises both counters and a switch raises this one alone. An unlabelled `break`
  // therefore asks for breakables and an unlabelled `continue` for loops, so `continue` in a
  // switch needs a loop around the switch.
  int breakables = 0;            // enclosing loops and switches
  std::size_t labels_base = 0;   // first label of this function in `labels_`
};

// A label whose statement is still being parsed, innermost last in `labels_`. Lookups stop at the
// function's labels_base, so a `break` or `continue` cannot name a label outside its own function.
struct Label {
  std::string_view name;
  bool loop;  // labels an iteration statement (directly or through other labels)
};

// A use of `#name` that waits for the end of the class body, because the declaration may come
// after the use. The range is kept so that a late error still points at the use.
struct PrivateUse {
  std::string_view name;
  ByteRange range;
};

struct ClassContext {
  // Declared private names with their kind: 1 field or method, 2 getter, 4 setter, 8 static.
  std::unordered_map<std::string_view, int> declared;
  std::vector<PrivateUse> used;
};

// TopLevel admits import and export declarations. List is a block, a function body, a static block
// or a switch case. Sub is the single statement after `if`, `else`, a loop head or a label, where
// let, const, class and function declarations are refused.
enum class StatementContext { TopLevel, List, Sub };

// One object parses one text, with one call of run or run_async_body. The export names, class
// records and waiting private names are not reset at the start of either call, so a second call
// would see what the first one left.
class Parser {
 public:
  Parser(std::string_view source, Arena& arena, bool hashbang = true)
      : src_(source), arena_(arena), lex_(source, arena, hashbang) {
    // Takes the whole in-place buffer in one allocation. Growing step by step would waste it,
    // because a monotonic resource does not reuse the blocks that a vector has outgrown.
    scratch_.reserve(kScratchInPlace);
  }

  // Parses a whole module. Private names that no class declared are reported after the last
  // statement, so a syntax error anywhere in the text comes before them.
  Result<Program*, ParseError> run() {
    fn_.allow_return = false;
    fn_.is_async = true;  // top-level await
    next();
    Program* program = make<Program>(0);
    std::size_t mark = scratch_.size();
    while (!failed() && tok().type != Tok::Eof) scratch_.push_back(parse_statement(StatementContext::TopLevel));
    program->body = take(mark);
    // The program covers the whole text, with any comments and blank space before its first and
    // after its last statement. finish would end it at the last token.
    program->range = {0, static_cast<std::uint32_t>(src_.size())};
    if (!failed()) {
      for (const PrivateUse& u : pending_private_)
        error("Private field '#" + std::string(u.name) + "' must be declared in an enclosing class", u.range);
    }
    if (failed()) return fail(ParseError{lex_.error_message(), lex_.error_range()});
    return program;
  }

  // The text as the body of `async function f() { return (\n…\n); }` or
  // `async function f() {\n…\n}` at the top level of a module: the same
  // context, and the nesting that those wrappers have used up already (the
  // top-level statement, and for the expression its `return`, the operand
  // and the unary level above the parentheses).
  Result<void, ParseError> run_async_body(BodyGoal goal, ParsedBody& out) {
    fn_ = FunctionContext{};
    fn_.is_async = true;
    fn_.allow_return = true;
    fn_.allow_new_target = true;
    next();
    if (goal == BodyGoal::Statements) {
      depth_ = 1;
      // Eof plays the part of the closing brace. A `}` with no partner in the text is then an
      // unexpected token, so the text cannot end the function early and go on outside it.
      out.statements = parse_body_statements(/*simple_params=*/true, Tok::Eof);
    } else {
      depth_ = 4;
      out.expression = parse_parenthesized_items(Tok::Eof);
    }
    // Catches what the expression form leaves over, such as a token after a rest element. After a
    // failure the token is Eof, so the first error is not followed by a second one here.
    if (!failed() && !at(Tok::Eof)) unexpected();
    if (!failed()) {
      for (const PrivateUse& u : pending_private_)
        error("Private field '#" + std::string(u.name) + "' must be declared in an enclosing class", u.range);
    }
    if (failed()) return fail(ParseError{lex_.error_message(), lex_.error_range()});
    return {};
  }

 private:
  // ---- Tokens and errors -----------------------------------------------------

  const Token& tok() const { return lex_.tok; }
  bool failed() const { return lex_.failed(); }
  void next() { lex_.next(); }
  bool at(Tok t) const { return lex_.tok.type == t; }
  // A keyword spelt with escapes does not count as the keyword. It falls through to the name
  // paths, where a reserved word is refused whether or not it has escapes.
  bool at_kw(Kw k) const { return lex_.tok.type == Tok::Name && lex_.tok.kw == k && !lex_.tok.escaped; }
  bool eat(Tok t) {
    if (!at(t)) return false;
    next();
    return true;
  }
  bool eat_kw(Kw k) {
    if (!at_kw(k)) return false;
    next();
    return true;
  }
  void error(std::string message, ByteRange range) { lex_.fail(std::move(message), range.start, range.end); }
  void error_at(std::string message, std::uint32_t start) { error(std::move(message), {start, start}); }
  void unexpected() {
    if (failed()) return;
    if (at(Tok::Eof)) return error("Unexpected end of input", {tok().start, tok().end});
    // Reached when an escaped keyword stands where the grammar has no use for a name. The message
    // names the escape, since the word itself would look right to the reader.
    if (tok().type == Tok::Name && tok().escaped && tok().kw != Kw::None)
      return error("Escape sequence in keyword " + std::string(tok().value), {tok().start, tok().end});
    error("Unexpected token", {tok().start, tok().end});
  }
  void expect(Tok t) {
    if (!eat(t)) unexpected();
  }
  void expect_kw(Kw k) {
    if (!eat_kw(k)) unexpected();
  }
  // Automatic semicolon insertion.
  void semicolon() {
    // `a = 1` may end before `}`, at the end of the text or before a line break, but `a = 1 b` on
    // one line is an error. Only a `;` is consumed here: the `}` stays current for the block that
    // owns it.
    if (eat(Tok::Semi) || at(Tok::RBrace) || at(Tok::Eof) || tok().newline_before) return;
    unexpected();
  }
  // The loop condition for lists that end with `closer`. The closer is tested before Eof, so Eof
  // can itself be the closer. Eof met in place of another closer is reported here, which spares
  // the loops a test of their own. The closer is left for the caller to consume.
  bool more_until(Tok closer) {
    if (failed()) return false;
    if (at(closer)) return false;
    if (at(Tok::Eof)) {
      unexpected();
      return false;
    }
    return true;
  }

  // ---- Nodes -------------------------------------------------------------------

  template <class T, class... Args>
  T* make(std::uint32_t start, Args&&... args) {
    // `start` is a parameter because many nodes are made after their first tokens were consumed: a
    // Conditional is made at its `?` but begins at its test. The range stays empty until finish
    // sets the end.
    T* n = arena_.make<T>(std::forward<Args>(args)...);
    n->range.start = start;
    n->range.end = start;
    return n;
  }
  template <class T>
  T* finish(T* n) {
    // The end is that of the last consumed token. A node must therefore be finished after its
    // closing token was passed and before any further token is consumed.
    n->range.end = lex_.prev_end();
    return n;
  }
  // Moves the items pushed since `mark` to an arena array. For `[a, [b]]` the outer mark is 0 and
  // the inner one 1: the inner list takes b, its array is pushed above a, and the outer list then
  // takes two items. An empty list allocates no array.
  Seq<Node*> take(std::size_t mark) {
    Seq<Node*> s;
    s.size = static_cast<std::uint32_t>(scratch_.size() - mark);
    if (s.size) {
      s.data = arena_.make_array<Node*>(s.size);
      for (std::uint32_t i = 0; i < s.size; ++i) s.data[i] = scratch_[mark + i];
    }
    scratch_.resize(mark);
    return s;
  }
  template <class T>
  Seq<T*> take_as(std::size_t mark) {
    Seq<Node*> s = take(mark);
    // There is no check here: the caller must have pushed nothing but T nodes since `mark`, and
    // the cast relies on a T and its Node base having the same address.
    return {reinterpret_cast<T**>(s.data), s.size};
  }
  // A placeholder that lets callers go on reading `kind` and `range` without null tests after an
  // error. One node serves all failures, which is enough because a failed parse gives out no tree.
  // It must be returned only after an error was reported.
  Node* error_node() {
    if (!error_node_) error_node_ = arena_.make<Identifier>();
    return error_node_;
  }

  // ---- Names ---------------------------------------------------------------------

  bool is_reserved(const Token& t) const { return t.kw != Kw::None && is_strict_reserved(t.kw); }

  // Ends one item of a list closed by `close`: the item is kept, and a comma
  // must follow unless the close does.
  void end_list_item(Node* item, Tok close) {
    // The comma before the closer is consumed here, and the caller's loop then stops at the
    // closer. That is how `{a, b,}` is accepted with two items and no empty third one.
    scratch_.push_back(item);
    if (!at(close)) expect(Tok::Comma);
  }

  // Closes an object literal or pattern whose properties are on the scratch
  // stack from `mark`.
  Node* close_object(Object* o, std::size_t mark) {
    o->properties = take(mark);
    expect(Tok::RBrace);
    return finish(o);
  }

  // The error of the reserved word `t` used as a name, over `range`.
  void reserved_word_error(const Token& t, ByteRange range) {
    error(t.kw == Kw::Await ? "Cannot use keyword 'await' outside an async function"
                            : "The keyword '" + std::string(t.value) + "' is reserved",
          range);
  }

  // An identifier that names a variable: a reference, a binding or a label.
  Identifier* parse_identifier_reference() {
    if (tok().type != Tok::Name) {
      unexpected();
      return static_cast<Identifier*>(error_node());
    }
    // Contextual words such as `of` and `get` have a keyword kind too, but they are not reserved
    // and pass as names. Escapes do not help a reserved word, since the test looks at the kind
    // alone.
    if (is_reserved(tok())) {
      reserved_word_error(tok(), {tok().start, tok().end});
      return static_cast<Identifier*>(error_node());
    }
    if (tok().kw == Kw::Arguments && fn_.no_arguments)
      error("'arguments' is not allowed in class field initializer or static initialization block",
            {tok().start, tok().end});
    return parse_name_token();
  }

  // Any name, keywords included (property names, export names).
  Identifier* parse_name_token() {
    Identifier* id = make<Identifier>(tok().start);
    id->name = tok().value;
    // The flag survives into the tree because later decisions need it: an `async` written with
    // escapes cannot start an async arrow function.
    id->escaped = tok().escaped;
    next();
    return finish(id);
  }

  Identifier* parse_binding_identifier() {
    Identifier* id = parse_identifier_reference();
    check_binding_name(id);
    return id;
  }

  void check_binding_name(Identifier* id) {
    // Binding covers declarations, parameters, imports and the names of functions and classes.
    // Assigning to these two names is refused separately, in check_simple_target.
    if (id->name == "eval" || id->name == "arguments")
      error("Binding " + std::string(id->name) + " in strict mode", id->range);
  }

  // ---- Statements ------------------------------------------------------------------

  Node* parse_statement(StatementContext ctx) {
    // Labels directly before this statement (`a: b: stmt`).
    int labelled_by = pending_labels_;
    // The count is for the statement directly behind the labels. It is cleared at once, or the
    // first statement inside `a: { b: for (;;) ; }` would take `a` for one of its own labels and
    // make it a loop label.
    pending_labels_ = 0;
    // Nesting costs call stack, so it is bounded and deep input ends in an error. The same test
    // stands in binding targets, assignment expressions, binary operands, unary operands, `new`
    // and the conversion to patterns, and they share one counter.
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    std::uint32_t start = tok().start;
    switch (tok().type) {
      case Tok::LBrace:
        return parse_block();
      case Tok::Semi: {
        next();
        return finish(make<EmptyStatement>(start));
      }
      case Tok::Name:
        break;
      default:
        return parse_expression_statement();
    }
    // An escaped word cannot open a keyword statement. As a plain name it may still be a label or
    // begin an expression.
    if (tok().escaped) return parse_expression_statement_or_label(labelled_by);
    switch (tok().kw) {
      case Kw::Var:
        return parse_var_statement(DeclarationKind::Var);
      case Kw::Let:
      case Kw::Const:
        if (ctx == StatementContext::Sub) {
          error("Lexical declaration cannot appear in a single-statement context", {tok().start, tok().end});
          return error_node();
        }
        return parse_var_statement(tok().kw == Kw::Let ? DeclarationKind::Let : DeclarationKind::Const);
      case Kw::Function:
        if (ctx == StatementContext::Sub) {
          error("In strict mode code, functions can only be declared at top level or inside a block",
                {tok().start, tok().end});
          return error_node();
        }
        return parse_function(start, false, true, false);
      case Kw::Async: {
        // `async` opens a declaration only when `function` follows on the same line. Otherwise it
        // may be a variable, a call or an arrow function, as in `async x => x`. One token of
        // lookahead decides, and the lexer is put back before either path goes on.
        Lexer::State s = lex_.save();
        next();
        bool fn = at_kw(Kw::Function) && !tok().newline_before;
        lex_.restore(s);
        if (fn) {
          if (ctx == StatementContext::Sub) {
            error("Async functions can only be declared at the top level or inside a block",
                  {tok().start, tok().end});
            return error_node();
          }
          next();
          return parse_function(start, true, true, false);
        }
        return parse_expression_statement_or_label(labelled_by);
      }
      case Kw::Class:
        if (ctx == StatementContext::Sub) {
          unexpected();
          return error_node();
        }
        return parse_class(true, false);
      case Kw::If:
        return parse_if();
      case Kw::For:
        return parse_for();
      case Kw::While: {
        next();
        auto* n = make<WhileStatement>(start);
        n->test = parse_paren_expression();
        n->body = parse_loop_body();
        return finish(n);
      }
      case Kw::Do: {
        next();
        auto* n = make<DoWhileStatement>(start);
        n->body = parse_loop_body();
        expect_kw(Kw::While);
        n->test = parse_paren_expression();
        // The semicolon after `do ... while (x)` is optional even on the same line, so `do f();
        // while (x) g();` is two statements. semicolon() would refuse that.
        eat(Tok::Semi);
        return finish(n);
      }
      case Kw::Return: {
        if (!fn_.allow_return) error("'return' outside of function", {tok().start, tok().end});
        next();
        auto* n = make<ReturnStatement>(start);
        // A line break right after `return` ends the statement: `return` with `x` on the next line
        // returns nothing, and `x` becomes a statement of its own.
        if (!at(Tok::Semi) && !at(Tok::RBrace) && !at(Tok::Eof) && !tok().newline_before)
          n->argument = parse_expression(false);
        semicolon();
        return finish(n);
      }
      case Kw::Break:
      case Kw::Continue:
        return parse_jump();
      case Kw::Throw: {
        next();
        // `throw` has no form without an operand, so a line break cannot end the statement as it
        // does for `return` and is an error.
        if (tok().newline_before) error("Illegal newline after throw", {start, tok().start});
        auto* n = make<ThrowStatement>(start);
        n->argument = parse_expression(false);
        semicolon();
        return finish(n);
      }
      case Kw::Try:
        return parse_try();
      case Kw::Switch:
        return parse_switch();
      case Kw::Debugger: {
        next();
        semicolon();
        return finish(make<DebuggerStatement>(start));
      }
      case Kw::With:
        error("'with' in strict mode", {tok().start, tok().end});
        return error_node();
      case Kw::Import: {
        // `import(...)` and `import.meta` are expressions and may stand in any statement position.
        // Any other `import` is a declaration and belongs to the top level of a module.
        Lexer::State s = lex_.save();
        next();
        bool expr = at(Tok::LParen) || at(Tok::Dot);
        lex_.restore(s);
        if (expr) return parse_expression_statement();
        if (ctx != StatementContext::TopLevel) {
          error("'import' and 'export' may only appear at the top level", {tok().start, tok().end});
          return error_node();
        }
        return parse_import();
      }
      case Kw::Export:
        if (ctx != StatementContext::TopLevel) {
          error("'import' and 'export' may only appear at the top level", {tok().start, tok().end});
          return error_node();
        }
        return parse_export();
      default:
        return parse_expression_statement_or_label(labelled_by);
    }
  }

  Node* parse_expression_statement() {
    std::uint32_t start = tok().start;
    if (at(Tok::LBrace)) {
      unexpected();
      return error_node();
    }
    auto* n = make<ExpressionStatement>(start);
    n->expression = parse_expression(false);
    semicolon();
    return finish(n);
  }

  Node* parse_expression_statement_or_label(int labelled_by) {
    std::uint32_t start = tok().start;
    if (at_kw(Kw::Let)) {
      // `let` is reserved in strict code; `let` followed by `[` starts no expression statement.
      unexpected();
      return error_node();
    }
    Node* expr = parse_expression(false);
    // A label is recognised after it was parsed as an expression: a bare Identifier with a colon
    // behind it. In `(a): b` the expression is a Paren node, so the colon is an error.
    if (expr->is(NodeKind::Identifier) && at(Tok::Colon) && !failed()) {
      next();
      auto* n = make<LabeledStatement>(start);
      n->label = &expr->as<Identifier>();
      // Labels leave `labels_` when their statement ends, so `a: ; a: ;` is fine while `a: { a: ;
      // }` is a duplicate. Labels of enclosing functions lie below labels_base and do not count.
      for (std::size_t i = fn_.labels_base; i < labels_.size(); ++i) {
        if (labels_[i].name == n->label->name)
          error("Label '" + std::string(n->label->name) + "' is already declared", n->label->range);
      }
      // A label directly before a loop (through other labels) is a loop label.
      bool loop = at_kw(Kw::For) || at_kw(Kw::While) || at_kw(Kw::Do);
      if (loop) {
        // In `a: b: for (...)` the label a is pushed with loop false, since b follows it. At b the
        // `for` is seen with labelled_by 1, so one entry below is visited and a becomes a loop
        // label as well. Labels further out, with a block between, are beyond that count and stay
        // as they are.
        for (std::size_t i = labels_.size(), k = 0; i-- > fn_.labels_base && k < static_cast<std::size_t>(labelled_by); ++k)
          labels_[i].loop = true;
      }
      labels_.push_back({n->label->name, loop});
      if (at_kw(Kw::Function)) {
        error("In strict mode code, functions can only be declared at top level or inside a block",
              {tok().start, tok().end});
      }
      // Hands the number of labels in a row to the next parse_statement, which picks it up and
      // clears it.
      pending_labels_ = labelled_by + 1;
      n->body = parse_statement(StatementContext::Sub);
      labels_.pop_back();
      return finish(n);
    }
    auto* n = make<ExpressionStatement>(start);
    n->expression = expr;
    semicolon();
    return finish(n);
  }

  BlockStatement* parse_block() {
    auto* n = make<BlockStatement>(tok().start);
    expect(Tok::LBrace);
    std::size_t mark = scratch_.size();
    while (more_until(Tok::RBrace)) scratch_.push_back(parse_statement(StatementContext::List));
    n->body = take(mark);
    expect(Tok::RBrace);
    return finish(n);
  }

  Node* parse_paren_expression() {
    expect(Tok::LParen);
    Node* e = parse_expression(false);
    expect(Tok::RParen);
    return e;
  }

  Node* parse_loop_body() {
    // The counters are raised around the body alone, so they are back to their old values for the
    // `while (...)` test of a do loop. A function inside the body starts with a fresh context and
    // sees no loop.
    ++fn_.loops;
    ++fn_.breakables;
    Node* body = parse_statement(StatementContext::Sub);
    --fn_.loops;
    --fn_.breakables;
    return body;
  }

  Node* parse_if() {
    auto* n = make<IfStatement>(tok().start);
    next();
    n->test = parse_paren_expression();
    n->consequent = parse_statement(StatementContext::Sub);
    // The consequent is parsed first and takes an `else` that follows it, so in `if (a) if (b) x;
    // else y;` the `else` belongs to the inner `if`.
    if (eat_kw(Kw::Else)) n->alternate = parse_statement(StatementContext::Sub);
    return finish(n);
  }

  Node* parse_jump() {
    std::uint32_t start = tok().start;
    bool is_break = tok().kw == Kw::Break;
    next();
    auto* n = make<Jump>(start, is_break ? NodeKind::Break : NodeKind::Continue);
    if (tok().type == Tok::Name && !tok().newline_before && !at(Tok::Semi)) {
      n->label = parse_identifier_reference();
      bool found = false;
      // Searches from the innermost label outwards within this function. In `a: { while (x)
      // continue a; }` the label is found but is no loop label, so `continue a` is refused where
      // `break a` would pass.
      for (std::size_t i = labels_.size(); i-- > fn_.labels_base;) {
        if (labels_[i].name == n->label->name) {
          found = true;
          if (!is_break && !labels_[i].loop) error("Unsyntactic continue", n->label->range);
          break;
        }
      }
      if (!found) error("Unsyntactic " + std::string(is_break ? "break" : "continue"), n->label->range);
    } else if (is_break ? fn_.breakables == 0 : fn_.loops == 0) {
      error("Unsyntactic " + std::string(is_break ? "break" : "continue"), {start, lex_.prev_end()});
    }
    semicolon();
    return finish(n);
  }

  Node* parse_try() {
    auto* n = make<TryStatement>(tok().start);
    next();
    n->block = parse_block();
    if (at_kw(Kw::Catch)) {
      auto* c = make<CatchClause>(tok().start);
      next();
      // The parameter is optional: `catch {}` leaves `param` as the node was made. A pattern is
      // allowed, a default value is not, as parse_binding_target does not read one.
      if (eat(Tok::LParen)) {
        c->param = parse_binding_target();
        expect(Tok::RParen);
      }
      c->body = parse_block();
      n->handler = finish(c);
    }
    if (eat_kw(Kw::Finally)) n->finalizer = parse_block();
    if (!n->handler && !n->finalizer) error("Missing catch or finally clause", {n->range.start, lex_.prev_end()});
    return finish(n);
  }

  Node* parse_switch() {
    auto* n = make<SwitchStatement>(tok().start);
    next();
    n->discriminant = parse_paren_expression();
    expect(Tok::LBrace);
    // Raised after the discriminant, which is outside the switch, and lowered once the cases are
    // done. `loops` stays as it is.
    ++fn_.breakables;
    std::size_t mark = scratch_.size();
    bool has_default = false;
    while (more_until(Tok::RBrace)) {
      auto* c = make<SwitchCase>(tok().start);
      if (eat_kw(Kw::Case)) {
        c->test = parse_expression(false);
      } else if (at_kw(Kw::Default)) {
        if (has_default) error("Multiple default clauses", {tok().start, tok().end});
        has_default = true;
        next();
      } else {
        unexpected();
        break;
      }
      expect(Tok::Colon);
      std::size_t inner = scratch_.size();
      // A case has no closing token of its own: the next `case` or `default`, or the `}` of the
      // switch, ends it. Eof also stops this loop, and the outer loop then reports it.
      while (!failed() && !at(Tok::RBrace) && !at_kw(Kw::Case) && !at_kw(Kw::Default) && !at(Tok::Eof))
        scratch_.push_back(parse_statement(StatementContext::List));
      // The statements of this case lie above the finished cases on the stack. They must be taken
      // before the case itself is pushed, or they would end up among the cases.
      c->consequent = take(inner);
      scratch_.push_back(finish(c));
    }
    n->cases = take_as<SwitchCase>(mark);
    --fn_.breakables;
    expect(Tok::RBrace);
    return finish(n);
  }

  Node* parse_var_statement(DeclarationKind kind) {
    std::uint32_t start = tok().start;
    next();
    VariableDeclaration* d = parse_var_declarations(start, kind, false);
    semicolon();
    return finish(d);
  }

  // The declarators after `var`, `let` or `const`. In the head of a for
  // statement (`for_head`) initialisers are optional and `in` is not an operator.
  VariableDeclaration* parse_var_declarations(std::uint32_t start, DeclarationKind kind, bool for_head) {
    auto* d = make<VariableDeclaration>(start);
    d->declaration_kind = kind;
    std::size_t mark = scratch_.size();
    do {
      auto* v = make<VariableDeclarator>(tok().start);
      // `let let = 1` gets its own message here, ahead of the general one for reserved words. For
      // `var let` the general one applies.
      if (kind != DeclarationKind::Var && at_kw(Kw::Let)) {
        error("let is disallowed as a lexically bound name", {tok().start, tok().end});
      }
      v->id = parse_binding_target();
      if (eat(Tok::Assign)) {
        v->init = parse_maybe_assign(for_head, nullptr);
      } else if (!for_head || !(at_kw(Kw::In) || at_kw(Kw::Of))) {
        // Reached without an initialiser, except before `in` or `of` in a for head, where the loop
        // supplies the value. `let x` and `var x` pass; `const x` and `let {a}` have nothing to
        // take their value from.
        if (kind == DeclarationKind::Const) error("Missing initializer in const declaration", {tok().start, tok().end});
        else if (!v->id->is(NodeKind::Identifier)) error("Complex binding patterns require an initialization value", v->id->range);
      }
      scratch_.push_back(finish(v));
    } while (!failed() && eat(Tok::Comma));
    d->declarations = take_as<VariableDeclarator>(mark);
    return finish(d);
  }

  // Reads the head up to the point where `in`, `of` or `;` tells the loop forms apart, then hands
  // over to parse_for_in_of or parse_for_rest. `for await` goes with `of` alone, so each other way
  // out of this method reports it as unexpected.
  Node* parse_for() {
    std::uint32_t start = tok().start;
    next();
    bool is_await = false;
    if (at_kw(Kw::Await)) {
      if (!fn_.is_async || fn_.in_params) error("for await is only valid in async functions", {tok().start, tok().end});
      is_await = true;
      next();
    }
    expect(Tok::LParen);
    Node* init = nullptr;
    if (at(Tok::Semi)) {
      if (is_await) unexpected();
      return parse_for_rest(start, nullptr);
    }
    if (at_kw(Kw::Var) || at_kw(Kw::Let) || at_kw(Kw::Const)) {
      DeclarationKind kind = at_kw(Kw::Var) ? DeclarationKind::Var
                             : at_kw(Kw::Let) ? DeclarationKind::Let : DeclarationKind::Const;
      std::uint32_t dstart = tok().start;
      next();
      VariableDeclaration* d = parse_var_declarations(dstart, kind, true);
      if (at_kw(Kw::In) || at_kw(Kw::Of)) {
        if (d->declarations.size != 1) error("Must have a single binding", d->range);
        else if (d->declarations[0]->init)
          error("for-in/of loop variable declaration may not have an initializer", d->range);
        if (is_await && !at_kw(Kw::Of)) unexpected();
        return parse_for_in_of(start, d, is_await);
      }
      if (is_await) unexpected();
      return parse_for_rest(start, d);
    }
    bool starts_with_async = at_kw(Kw::Async);
    Cover cover;
    std::uint32_t init_start = tok().start;
    // `in` is not an operator here, or `for (x in y)` would be read as one binary expression. The
    // cover stays open because `for ({a = 1} of list)` makes the literal a pattern; check_cover
    // runs when neither `in` nor `of` follows.
    init = parse_expression_cover(true, &cover);
    if (at_kw(Kw::In) || at_kw(Kw::Of)) {
      // This has to come before to_assignable, which would accept `a = 1` as a target with a
      // default value. A loop target has none.
      if (init->is(NodeKind::Assignment) || init->is(NodeKind::Sequence)) error("Invalid left-hand side in for loop", init->range);
      if (at_kw(Kw::Of) && starts_with_async && !is_await && init->is(NodeKind::Identifier) &&
          init->range.end == init_start + 5) {
        error("The left-hand side of a for-of loop may not be 'async'", init->range);
      }
      if (is_await && !at_kw(Kw::Of)) unexpected();
      Node* left = to_assignable(init, false);
      return parse_for_in_of(start, left, is_await);
    }
    check_cover(cover);
    if (is_await) unexpected();
    return parse_for_rest(start, init);
  }

  Node* parse_for_rest(std::uint32_t start, Node* init) {
    auto* n = make<ForStatement>(start);
    n->init = init;
    expect(Tok::Semi);
    if (!at(Tok::Semi)) n->test = parse_expression(false);
    expect(Tok::Semi);
    if (!at(Tok::RParen)) n->update = parse_expression(false);
    expect(Tok::RParen);
    n->body = parse_loop_body();
    return finish(n);
  }

  Node* parse_for_in_of(std::uint32_t start, Node* left, bool is_await) {
    bool of = at_kw(Kw::Of);
    next();
    auto* n = make<ForInOf>(start, of ? NodeKind::ForOf : NodeKind::ForIn);
    n->left = left;
    n->is_await = is_await;
    // `of` takes a single assignment expression, `in` a full one: `for (x in a, b)` is accepted,
    // while in `for (x of a, b)` the comma stands where `)` is expected.
    n->right = of ? parse_maybe_assign(false, nullptr) : parse_expression(false);
    expect(Tok::RParen);
    n->body = parse_loop_body();
    return finish(n);
  }

  // ---- Modules -----------------------------------------------------------------------

  StringLiteral* parse_module_specifier() {
    if (!at(Tok::String)) {
      unexpected();
      // A fresh StringLiteral rather than error_node(), which is an Identifier and must not be
      // passed on under another type.
      return static_cast<StringLiteral*>(static_cast<Node*>(arena_.make<StringLiteral>()));
    }
    return static_cast<StringLiteral*>(parse_string_literal());
  }

  // An export or import name: an identifier name (keywords allowed) or a string.
  Node* parse_module_export_name() {
    if (at(Tok::String)) {
      Node* s = parse_string_literal();
      if (has_lone_surrogate(s->as<StringLiteral>().value))
        error("An export name cannot include a lone surrogate", s->range);
      return s;
    }
    if (tok().type != Tok::Name) {
      unexpected();
      return error_node();
    }
    return parse_name_token();
  }

  static bool has_lone_surrogate(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      // A surrogate written as three bytes starts with 0xED and a byte from 0xA0 up: U+D800 is ED
      // A0 80. In valid UTF-8 the byte after 0xED is at most 0x9F. The source was checked
      // beforehand, so such bytes can come only from an escape in the string.
      if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
    }
    return false;
  }

  Node* parse_import() {
    auto* n = make<ImportDeclaration>(tok().start);
    next();
    std::size_t mark = scratch_.size();
    if (at(Tok::String)) {
      n->source = parse_module_specifier();
      semicolon();
      return finish(n);
    }
    if (tok().type == Tok::Name) {
      auto* s = make<ImportSpecifier>(tok().start, NodeKind::ImportDefaultSpecifier);
      s->local = parse_binding_identifier();
      scratch_.push_back(finish(s));
      // Without a comma the default name is the whole clause, as in `import a from "m"`. After a
      // comma `*` or `{` must follow, so `import a, from "m"` is refused below.
      if (!eat(Tok::Comma)) goto from;
    }
    if (at(Tok::Star)) {
      auto* s = make<ImportSpecifier>(tok().start, NodeKind::ImportNamespaceSpecifier);
      next();
      expect_kw(Kw::As);
      s->local = parse_binding_identifier();
      scratch_.push_back(finish(s));
    } else if (eat(Tok::LBrace)) {
      while (more_until(Tok::RBrace)) {
        auto* s = make<ImportSpecifier>(tok().start, NodeKind::ImportSpecifier);
        bool plain_name = tok().type == Tok::Name;
        // Copied before the name is consumed, because it matters only when no `as` follows:
        // `{default as d}` is fine, but `{default}` would bind a reserved word. A string name
        // always needs `as`, having no local name to offer.
        Token name_tok = tok();
        s->imported = parse_module_export_name();
        if (eat_kw(Kw::As)) {
          s->local = parse_binding_identifier();
        } else {
          if (!plain_name) {
            unexpected();
          } else if (is_reserved(name_tok)) {
            error("The keyword '" + std::string(name_tok.value) + "' is reserved", s->imported->range);
          } else {
            // Without `as` both fields point to the same node, so a change made through one shows
            // in the other.
            s->local = &s->imported->as<Identifier>();
            check_binding_name(s->local);
          }
        }
        end_list_item(finish(s), Tok::RBrace);
      }
      expect(Tok::RBrace);
    } else {
      unexpected();
    }
  from:
    n->specifiers = take_as<ImportSpecifier>(mark);
    expect_kw(Kw::From);
    n->source = parse_module_specifier();
    semicolon();
    return finish(n);
  }

  void add_export_name(std::string_view name, ByteRange range) {
    // The set holds exported names, not local ones: `export {a as x, b as x}` is a duplicate and
    // `export {a as x, a as y}` is not.
    if (!exported_.insert(name).second) error("Duplicate export '" + std::string(name) + "'", range);
  }

  // The names that a declaration binds (for exported declarations).
  void export_pattern_names(Node* p) {
    // An array pattern holds null for a hole, as in `export const [, b] = list`.
    if (!p) return;
    switch (p->kind) {
      case NodeKind::Identifier:
        add_export_name(p->as<Identifier>().name, p->range);
        break;
      case NodeKind::ObjectPattern:
        for (Node* q : p->as<Object>().properties) {
          // The value is what gets bound: `{a: b}` exports b. For `{a = 1}` the value is an
          // AssignmentPattern, and its left side leads to a.
          if (q->is(NodeKind::Property)) export_pattern_names(q->as<Property>().value);
          else export_pattern_names(q->as<Spread>().argument);
        }
        break;
      case NodeKind::ArrayPattern:
        for (Node* q : p->as<Array>().elements) export_pattern_names(q);
        break;
      case NodeKind::RestElement:
        export_pattern_names(p->as<Spread>().argument);
        break;
      case NodeKind::AssignmentPattern:
        export_pattern_names(p->as<Assignment>().left);
        break;
      default:
        break;
    }
  }

  Node* parse_export() {
    std::uint32_t start = tok().start;
    next();
    if (at(Tok::Star)) {
      auto* n = make<ExportAll>(start);
      next();
      // `export * as ns` adds one name. A bare `export *` adds none, since the names it passes on
      // depend on another module.
      if (eat_kw(Kw::As)) {
        n->exported = parse_module_export_name();
        add_export_name(module_export_name(n->exported), n->exported->range);
      }
      expect_kw(Kw::From);
      n->source = parse_module_specifier();
      semicolon();
      return finish(n);
    }
    if (at_kw(Kw::Default)) {
      std::uint32_t kw_start = tok().start;
      add_export_name("default", {kw_start, tok().end});
      next();
      auto* n = make<ExportDefault>(start);
      std::uint32_t dstart = tok().start;
      if (at_kw(Kw::Function)) {
        n->declaration = parse_function(dstart, false, true, true);
      } else if (at_kw(Kw::Async)) {
        // After `export default` a function or class may go without a name and takes no semicolon.
        // `async` needs a look at the next token, because `export default async () => 1` is an
        // expression and has to end like one.
        Lexer::State s = lex_.save();
        next();
        bool fn = at_kw(Kw::Function) && !tok().newline_before;
        lex_.restore(s);
        if (fn) {
          next();
          n->declaration = parse_function(dstart, true, true, true);
        } else {
          n->declaration = parse_maybe_assign(false, nullptr);
          semicolon();
        }
      } else if (at_kw(Kw::Class)) {
        n->declaration = parse_class(true, true);
      } else {
        n->declaration = parse_maybe_assign(false, nullptr);
        semicolon();
      }
      return finish(n);
    }
    auto* n = make<ExportNamed>(start);
    if (at(Tok::LBrace)) {
      next();
      std::size_t mark = scratch_.size();
      std::vector<Token> locals;
      while (more_until(Tok::RBrace)) {
        auto* s = make<ExportSpecifier>(tok().start);
        // Whether the local names must be plain names is known only at the end of the list:
        // `export {default} from "m"` is valid and `export {default}` is not. The tokens are kept
        // so that the check can wait for `from`.
        locals.push_back(tok());
        s->local = parse_module_export_name();
        s->exported = eat_kw(Kw::As) ? parse_module_export_name() : s->local;
        end_list_item(finish(s), Tok::RBrace);
      }
      expect(Tok::RBrace);
      n->specifiers = take_as<ExportSpecifier>(mark);
      if (eat_kw(Kw::From)) {
        n->source = parse_module_specifier();
      } else {
        for (std::size_t i = 0; i < locals.size() && !failed(); ++i) {
          const Token& t = locals[i];
          if (t.type != Tok::Name) error("A string export name needs a from clause", {t.start, t.end});
          else if (is_reserved(t)) error("The keyword '" + std::string(t.value) + "' is reserved", {t.start, t.end});
        }
      }
      // Runs for both forms, with or without `from`. When there was no `as`, `exported` is the
      // same node as `local`.
      for (ExportSpecifier* s : n->specifiers) add_export_name(module_export_name(s->exported), s->exported->range);
      semicolon();
      return finish(n);
    }
    std::uint32_t dstart = tok().start;
    if (at_kw(Kw::Var) || at_kw(Kw::Let) || at_kw(Kw::Const)) {
      DeclarationKind kind = at_kw(Kw::Var) ? DeclarationKind::Var
                             : at_kw(Kw::Let) ? DeclarationKind::Let : DeclarationKind::Const;
      n->declaration = parse_var_statement(kind);
      // A declaration may bind many names: `export const {a, b: [c]} = x` exports a and c.
      // Functions and classes bind one, which is added further down.
      for (VariableDeclarator* v : n->declaration->as<VariableDeclaration>().declarations)
        export_pattern_names(v->id);
    } else if (at_kw(Kw::Function)) {
      n->declaration = parse_function(dstart, false, true, false);
    } else if (at_kw(Kw::Async)) {
      next();
      if (!at_kw(Kw::Function) || tok().newline_before) unexpected();
      n->declaration = parse_function(dstart, true, true, false);
    } else if (at_kw(Kw::Class)) {
      n->declaration = parse_class(true, false);
    } else {
      unexpected();
      return error_node();
    }
    if (auto* f = n->declaration->get<Function>()) {
      if (f->id) add_export_name(f->id->name, f->id->range);
    } else if (auto* c = n->declaration->get<Class>()) {
      if (c->id) add_export_name(c->id->name, c->id->range);
    }
    return finish(n);
  }

  // ---- Functions and classes ----------------------------------------------------------

  // After `function` (or `async function` with `is_async`); the token is `function`.
  Function* parse_function(std::uint32_t start, bool is_async, bool declaration, bool anonymous_ok) {
    expect_kw(Kw::Function);
    auto* f = make<Function>(start, declaration ? NodeKind::FunctionDeclaration : NodeKind::FunctionExpression);
    f->is_async = is_async;
    if (eat(Tok::Star)) f->is_generator = true;
    // The name is parsed while the outer context is still in force. The function's own async and
    // generator flags take effect with its parameters.
    if (tok().type == Tok::Name) {
      f->id = parse_binding_identifier();
    } else if (declaration && !anonymous_ok) {
      unexpected();
    }
    parse_function_rest(f, false, false);
    return finish(f);
  }

  // Parameters and body of a function (not an arrow function).
  void parse_function_rest(Function* f, bool method, bool super_call) {
    // The function gets a context built from scratch, so no loop, switch, async or generator state
    // of the surrounding code reaches in. Outer labels stay on the stack, hidden by labels_base.
    // Both are put back at the end.
    FunctionContext saved = fn_;
    std::size_t labels_mark = labels_.size();
    FunctionContext ctx;
    ctx.is_async = f->is_async;
    ctx.is_generator = f->is_generator;
    ctx.allow_return = true;
    ctx.allow_new_target = true;
    ctx.allow_super_property = method;
    ctx.allow_super_call = super_call;
    ctx.labels_base = labels_.size();
    fn_ = ctx;
    // Until the parameters are closed, parse_await and parse_yield report an error: `async
    // function f(a = await b) {}` is refused although the function is async. The flag must be off
    // again before the body.
    fn_.in_params = true;
    expect(Tok::LParen);
    std::size_t mark = scratch_.size();
    while (more_until(Tok::RParen)) {
      if (at(Tok::Ellipsis)) {
        scratch_.push_back(parse_rest_binding());
        f->simple_params = false;
        if (at(Tok::Comma)) error("Comma is not permitted after the rest element", {tok().start, tok().end});
        // Nothing may follow a rest element, so the loop ends here and the `)` is required next.
        break;
      }
      Node* p = parse_binding_element();
      // A default value or a pattern makes the list non-simple. The flag must be settled before
      // the body is parsed, where it decides whether a "use strict" directive is allowed.
      if (!p->is(NodeKind::Identifier)) f->simple_params = false;
      end_list_item(p, Tok::RParen);
    }
    f->params = take(mark);
    expect(Tok::RParen);
    fn_.in_params = false;
    f->body = parse_function_body(f);
    fn_ = saved;
    labels_.resize(labels_mark);
  }

  BlockStatement* parse_function_body(Function* f) {
    auto* b = make<BlockStatement>(tok().start);
    expect(Tok::LBrace);
    b->body = parse_body_statements(f->simple_params, Tok::RBrace);
    expect(Tok::RBrace);
    return finish(b);
  }

  // The statements of a function body up to `closer`, directive prologue first.
  Seq<Node*> parse_body_statements(bool simple_params, Tok closer) {
    std::size_t mark = scratch_.size();
    bool prologue = true;
    while (more_until(closer)) {
      if (prologue) {
        if (at(Tok::String)) {
          // Copied because parsing the statement moves the lexer on, while the text of the string
          // is still needed afterwards.
          Token t = tok();
          Node* s = parse_statement(StatementContext::List);
          auto* es = s->get<ExpressionStatement>();
          // A statement that only starts with a string, such as `"a" + b;`, is an ordinary one and
          // ends the prologue. `("a");` does not get here, as its first token is a parenthesis.
          if (es && es->expression->is(NodeKind::StringLiteral)) {
            es->directive = true;
            // Cuts off the quotes: the twelve bytes of "use strict" with quotes leave ten. The
            // source text is compared and not the string's value, so a spelling with escapes is
            // not the directive.
            std::string_view raw = src_.substr(t.start + 1, t.end - t.start - 2);
            if (raw == "use strict" && !simple_params)
              error("Illegal 'use strict' directive in function with non-simple parameter list", es->range);
          } else {
            prologue = false;
          }
          scratch_.push_back(s);
          continue;
        }
        prologue = false;
      }
      scratch_.push_back(parse_statement(StatementContext::List));
    }
    return take(mark);
  }

  // `class` declaration or expression; the token is `class`.
  Class* parse_class(bool declaration, bool anonymous_ok) {
    std::uint32_t start = tok().start;
    next();
    auto* c = make<Class>(start, declaration ? NodeKind::ClassDeclaration : NodeKind::ClassExpression);
    if (tok().type == Tok::Name && !at_kw(Kw::Extends)) {
      c->id = parse_binding_identifier();
    } else if (declaration && !anonymous_ok) {
      unexpected();
    }
    // The heritage is a left-hand-side expression.
    if (eat_kw(Kw::Extends)) c->super_class = parse_subscripts_of(parse_primary(nullptr));
    // Opened after the heritage, so a `#x` used in `extends` is looked up in the classes around
    // this one. From here on, uses in the body are recorded in this entry, those in nested
    // functions included.
    classes_.emplace_back();
    c->body_range.start = tok().start;
    expect(Tok::LBrace);
    std::size_t mark = scratch_.size();
    bool has_constructor = false;
    while (more_until(Tok::RBrace)) {
      // Stray semicolons between elements are skipped and leave no node.
      if (eat(Tok::Semi)) continue;
      Node* m = parse_class_element(c->super_class != nullptr, has_constructor);
      scratch_.push_back(m);
    }
    c->body = take(mark);
    expect(Tok::RBrace);
    c->body_range.end = lex_.prev_end();
    // Private names used but not declared here go to the enclosing class.
    ClassContext done = std::move(classes_.back());
    // The entry is moved out and popped first, so that back() below is the enclosing class. Names
    // are resolved this late because a method may use `#x` before the field that declares it.
    classes_.pop_back();
    for (const PrivateUse& u : done.used) {
      if (done.declared.count(u.name)) continue;
      if (!classes_.empty()) classes_.back().used.push_back(u);
      else pending_private_.push_back(u);
    }
    return finish(c);
  }

  // Matches a name or a string key, so `"constructor"() {}` is a constructor too. The value of a
  // computed key is not known while parsing, so `["constructor"]` does not match.
  static bool key_is(Node* key, bool computed, std::string_view name) {
    if (computed) return false;
    if (auto* id = key->get<Identifier>()) return id->name == name;
    if (auto* s = key->get<StringLiteral>()) return s->value == name;
    return false;
  }

  void declare_private(std::string_view name, int kind, ByteRange range) {
    if (name == "constructor") return error("Classes can't have an element named '#constructor'", range);
    auto [it, added] = classes_.back().declared.emplace(name, kind);
    if (added) return;
    // Bit 1 is a field or method, 2 a getter, 4 a setter, 8 static. A getter (2) and then a setter
    // (4) share no bit and merge into 6; a second getter then meets 6 & 2 and is a duplicate. A
    // static getter (10) with an instance setter (4) differs in bit 8 and is refused too.
    int a = it->second, b = kind;
    bool accessor_pair = !(a & 1) && !(b & 1) && ((a & 6) & (b & 6)) == 0 && (a & 8) == (b & 8);
    if (accessor_pair) {
      it->second |= b;
      return;
    }
    error("Identifier '#" + std::string(name) + "' has already been declared", range);
  }

  // Class field initializers and static blocks are code of their own:
  // `new.target` and `super.x` are allowed there, `arguments` and `return`
  // are not, and no label, loop or switch around the class reaches in.
  struct EnclosingContext {
    FunctionContext fn;
    std::size_t labels;
  };
  // Swaps in a fresh context and returns the old one, which must go to leave_initializer when the
  // code ends. In the fresh context is_async is false, so `await` is refused in an initializer
  // even within an async function.
  EnclosingContext enter_initializer() {
    const EnclosingContext saved{fn_, labels_.size()};
    fn_ = FunctionContext{};
    fn_.allow_new_target = true;
    fn_.allow_super_property = true;
    fn_.no_arguments = true;
    fn_.labels_base = labels_.size();
    return saved;
  }
  void leave_initializer(const EnclosingContext& saved) {
    fn_ = saved.fn;
    labels_.resize(saved.labels);
  }

  Node* parse_class_element(bool derived, bool& has_constructor) {
    std::uint32_t start = tok().start;
    bool is_static = false;
    bool is_async = false;
    bool is_generator = false;
    MethodKind kind = MethodKind::Method;
    // `static` modifier, unless it is the element's own name.
    if (at_kw(Kw::Static)) {
      // `static` is a modifier when a key or `*` follows and opens a block when `{` does.
      // Otherwise, as in `static() {}` or `static = 1`, it is the element's own name, and the
      // lexer goes back to read it as a key.
      Lexer::State s = lex_.save();
      next();
      if (at(Tok::LBrace)) {
        // Static initialization block.
        auto* b = make<StaticBlock>(start);
        // Called before the `{` is passed, so that the block's statements see the new context. The
        // context is restored only after the closing brace.
        const EnclosingContext saved = enter_initializer();
        next();
        std::size_t mark = scratch_.size();
        while (more_until(Tok::RBrace)) scratch_.push_back(parse_statement(StatementContext::List));
        b->body = take(mark);
        expect(Tok::RBrace);
        leave_initializer(saved);
        return finish(b);
      }
      if (!(is_key_start() || at(Tok::Star))) {
        lex_.restore(s);
      } else {
        is_static = true;
      }
    }
    const MethodModifiers mods = parse_method_modifiers(true);
    is_async = mods.is_async;
    is_generator = mods.is_generator;
    if (mods.accessor != Kw::None) kind = mods.accessor == Kw::Get ? MethodKind::Get : MethodKind::Set;
    bool computed = false;
    Node* key = parse_property_key(computed, true);
    bool is_private = key->is(NodeKind::PrivateName);
    if (at(Tok::LParen)) {
      auto* m = make<MethodDefinition>(start);
      m->key = key;
      m->computed = computed;
      m->is_static = is_static;
      // A static method named `constructor` is an ordinary method. The kind becomes Constructor
      // further down, after the check that no `get`, `set`, `async` or `*` came with it.
      bool is_ctor = !is_static && !is_private && key_is(key, computed, "constructor");
      if (is_ctor) {
        if (kind != MethodKind::Method || is_async || is_generator)
          error("Constructor can't be a special method", key->range);
        if (has_constructor) error("Duplicate constructor in the same class", key->range);
        has_constructor = true;
        kind = MethodKind::Constructor;
      }
      if (is_static && key_is(key, computed, "prototype"))
        error("Classes may not have a static property named prototype", key->range);
      m->method_kind = kind;
      if (is_private) {
        // The numbers are those of ClassContext::declared. For a static setter 4 | 8 makes 12, so
        // it can pair with a static getter and not with an instance one.
        int pk = kind == MethodKind::Get ? 2 : kind == MethodKind::Set ? 4 : 1;
        declare_private(key->as<PrivateName>().name, pk | (is_static ? 8 : 0), key->range);
      }
      auto* f = make<Function>(tok().start, NodeKind::FunctionExpression);
      f->is_async = is_async;
      f->is_generator = is_generator;
      // `super.x` is allowed in any method, `super()` only in the constructor of a class that has
      // a heritage. Static methods are never constructors here and so get no `super()`.
      parse_function_rest(f, true, is_ctor && derived);
      finish(f);
      check_accessor_params(f, kind);
      m->value = f;
      return finish(m);
    }
    // Without `(` the element is a field, and a field takes none of these modifiers: `get x;` and
    // `*x = 1` end here.
    if (is_async || is_generator || kind != MethodKind::Method) {
      unexpected();
      return error_node();
    }
    auto* p = make<PropertyDefinition>(start);
    p->key = key;
    p->computed = computed;
    p->is_static = is_static;
    // Unlike the method check, this applies to static and instance fields alike.
    if (key_is(key, computed, "constructor")) error("Classes can't have a field named 'constructor'", key->range);
    if (is_static && key_is(key, computed, "prototype"))
      error("Classes can't have a static field named 'prototype'", key->range);
    if (is_private) declare_private(key->as<PrivateName>().name, 1 | (is_static ? 8 : 0), key->range);
    if (eat(Tok::Assign)) {
      // The context covers the initializer alone. The key, a computed one included, was parsed
      // before in the context of the surrounding code.
      const EnclosingContext saved = enter_initializer();
      p->value = parse_maybe_assign(false, nullptr);
      leave_initializer(saved);
    }
    semicolon();
    return finish(p);
  }

  void check_accessor_params(Function* f, MethodKind kind) {
    if (kind == MethodKind::Get && f->params.size != 0)
      error("Getter must not have any formal parameters", f->range);
    if (kind == MethodKind::Set) {
      if (f->params.size != 1) error("Setter must have exactly one formal parameter", f->range);
      else if (f->params[0]->is(NodeKind::RestElement)) error("Setter cannot use rest params", f->params[0]->range);
    }
  }

  // `async`, `*` and `get` or `set` ahead of a method's key in a class body or
  // an object literal. Each is a modifier only when a key follows it (`*` may
  // follow `async`); otherwise it is the key itself (`async() {}`, `get: 1`).
  // Object literals have no private keys, so there `#x` does not make one.
  struct MethodModifiers {
    bool is_async = false;
    bool is_generator = false;
    Kw accessor = Kw::None;  // Get or Set
  };
  MethodModifiers parse_method_modifiers(bool private_keys) {
    MethodModifiers m;
    auto key_follows = [&] { return is_key_start() && (private_keys || !at(Tok::PrivateName)); };
    if (at_kw(Kw::Async)) {
      Lexer::State s = lex_.save();
      next();
      // A line break after `async` makes it a key of its own. In a class body `async` and `x() {}`
      // on two lines are then a field and a plain method.
      if (!tok().newline_before && (key_follows() || at(Tok::Star))) m.is_async = true;
      else lex_.restore(s);
    }
    if (at(Tok::Star)) {
      next();
      m.is_generator = true;
    }
    // After `async` or `*` the words are plain keys: `async get() {}` is an async method named
    // get. Otherwise the next token decides, as in `get x() {}` against `get() {}`.
    if (!m.is_async && !m.is_generator && (at_kw(Kw::Get) || at_kw(Kw::Set))) {
      Lexer::State s = lex_.save();
      const Kw k = tok().kw;
      next();
      if (key_follows()) m.accessor = k;
      else lex_.restore(s);
    }
    return m;
  }

  bool is_key_start() const {
    switch (tok().type) {
      case Tok::Name: case Tok::String: case Tok::Number: case Tok::BigInt:
      case Tok::LBracket: case Tok::PrivateName:
        return true;
      default:
        return false;
    }
  }

  // A property name of an object literal or class; `[expr]` sets `computed`.
  Node* parse_property_key(bool& computed, bool allow_private) {
    switch (tok().type) {
      case Tok::Name:
        return parse_name_token();
      case Tok::String:
        return parse_string_literal();
      case Tok::Number:
      case Tok::BigInt:
        return parse_number_literal();
      case Tok::PrivateName: {
        if (!allow_private) break;
        auto* p = make<PrivateName>(tok().start);
        p->name = tok().value;
        next();
        return finish(p);
      }
      case Tok::LBracket: {
        computed = true;
        next();
        Node* e = parse_maybe_assign(false, nullptr);
        expect(Tok::RBracket);
        return e;
      }
      default:
        break;
    }
    unexpected();
    return error_node();
  }

  // ---- Binding patterns -------------------------------------------------------------------

  Node* parse_binding_target() {
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    // Reads binding forms directly, so nothing has to be converted later as to_assignable does for
    // expressions. Without `[` or `{` the target is one name; a default value is left to
    // parse_binding_element.
    std::uint32_t start = tok().start;
    if (at(Tok::LBracket)) {
      auto* a = make<Array>(start);
      a->kind = NodeKind::ArrayPattern;
      next();
      std::size_t mark = scratch_.size();
      while (more_until(Tok::RBracket)) {
        if (eat(Tok::Comma)) {
          // A comma with no element before it is a hole, stored as null: `[, a]` has two elements,
          // the first one null. Code that walks `elements` must test for that.
          scratch_.push_back(nullptr);
          continue;
        }
        if (at(Tok::Ellipsis)) {
          scratch_.push_back(parse_rest_binding());
          if (at(Tok::Comma)) error("Comma is not permitted after the rest element", {tok().start, tok().end});
          break;
        }
        end_list_item(parse_binding_element(), Tok::RBracket);
      }
      a->elements = take(mark);
      expect(Tok::RBracket);
      return finish(a);
    }
    if (at(Tok::LBrace)) {
      auto* o = make<Object>(start);
      o->kind = NodeKind::ObjectPattern;
      next();
      std::size_t mark = scratch_.size();
      while (more_until(Tok::RBrace)) {
        if (at(Tok::Ellipsis)) {
          auto* r = make<Spread>(tok().start, NodeKind::RestElement);
          next();
          // The rest of an object pattern takes a name and no nested pattern, unlike the rest of
          // an array, which goes through parse_rest_binding.
          r->argument = parse_binding_identifier();
          scratch_.push_back(finish(r));
          if (at(Tok::Comma)) error("Comma is not permitted after the rest element", {tok().start, tok().end});
          break;
        }
        auto* p = make<Property>(tok().start);
        bool computed = false;
        bool plain_name = tok().type == Tok::Name;
        // The key is parsed as any name, keywords included, because `{default: d}` is valid. The
        // copy allows the reserved-word check once the absence of a colon shows that the key is
        // also the bound name.
        Token name_tok = tok();
        p->key = parse_property_key(computed, false);
        p->computed = computed;
        if (eat(Tok::Colon)) {
          p->value = parse_binding_element();
        } else {
          if (!plain_name || computed) {
            unexpected();
            break;
          }
          if (is_reserved(name_tok)) reserved_word_error(name_tok, p->key->range);
          check_binding_name(&p->key->as<Identifier>());
          p->shorthand = true;
          // Key and value are one node here. With a default value the node is shared by the key
          // and the left side of the AssignmentPattern.
          p->value = p->key;
          if (at(Tok::Assign)) {
            auto* d = make<Assignment>(p->key->range.start, NodeKind::AssignmentPattern);
            next();
            d->left = p->key;
            d->right = parse_maybe_assign(false, nullptr);
            p->value = finish(d);
          }
        }
        end_list_item(finish(p), Tok::RBrace);
      }
      return close_object(o, mark);
    }
    return parse_binding_identifier();
  }

  Node* parse_binding_element() {
    std::uint32_t start = tok().start;
    Node* target = parse_binding_target();
    if (!at(Tok::Assign)) return target;
    auto* d = make<Assignment>(start, NodeKind::AssignmentPattern);
    next();
    d->left = target;
    d->right = parse_maybe_assign(false, nullptr);
    return finish(d);
  }

  Node* parse_rest_binding() {
    auto* r = make<Spread>(tok().start, NodeKind::RestElement);
    next();
    r->argument = parse_binding_target();
    if (at(Tok::Assign)) error("Rest elements cannot have a default value", {tok().start, tok().end});
    return finish(r);
  }

  // ---- Patterns from expressions -------------------------------------------------------------

  static Node* strip_parens(Node* n) {
    while (n->is(NodeKind::Paren)) n = n->as<Paren>().expression;
    return n;
  }

  void check_simple_target(Node* n, bool binding) {
    // Accepts a name or a member access, in parentheses or not. With `binding` the member is
    // refused and so are the parentheses: `(a) = 1` is valid, `((a)) => 1` is not. An optional
    // chain such as `a?.b` is a Chain node, so it is not a valid target either.
    Node* inner = strip_parens(n);
    if (inner->is(NodeKind::Identifier)) {
      auto& id = inner->as<Identifier>();
      if (id.name == "eval" || id.name == "arguments")
        error("Assigning to " + std::string(id.name) + " in strict mode", id.range);
      if (binding && n != inner) error("Parenthesized pattern", n->range);
      return;
    }
    if (inner->is(NodeKind::Member) && !binding) return;
    error(binding ? "Binding member expression" : "Assigning to rvalue", n->range);
  }

  // An object or array literal read as a pattern: marks it `pattern` and
  // converts its items in order, a spread into the rest element and every
  // other item (array holes left out) through `each(index, item)`.
  template <class Literal, class Items, class Each>
  void to_pattern_items(Literal& literal, NodeKind pattern, Items& items, bool binding, Each each) {
    // The node keeps its address and its type: Object and Array serve the literal and the pattern
    // alike, and `kind` tells which it is.
    literal.kind = pattern;
    // `[...a,]` is a valid literal but not a valid pattern. The comma leaves no item behind, so
    // the literal has to carry a flag for it.
    if (literal.comma_after_spread) error("Comma is not permitted after the rest element", literal.range);
    for (std::uint32_t i = 0; i < items.size; ++i) {
      Node* item = items[i];
      if (!item) continue;
      if (item->is(NodeKind::Spread) || item->is(NodeKind::RestElement)) {
        // With three items the spread must be at index 2, where i + 1 equals the size.
        to_rest_element(item->as<Spread>(), i + 1 == items.size, binding, pattern == NodeKind::ObjectPattern);
        continue;
      }
      each(i, item);
    }
  }

  // The spread that ends an object or array literal read as a pattern: its
  // rest element. An object's rest takes a name (or, assigned to, a member);
  // an array's takes any target but no default value.
  void to_rest_element(Spread& s, bool last, bool binding, bool in_object) {
    s.kind = NodeKind::RestElement;
    if (!last) error("Rest element must be last element", s.range);
    Node* arg = s.argument;
    if (in_object) {
      // `({...a.b} = c)` is valid and `({...[a]} = c)` is not. As a binding only a bare name
      // passes, so parentheses and members are tested with `!binding`.
      if (!(arg->is(NodeKind::Identifier) || (!binding && strip_parens(arg)->is(NodeKind::Member)) ||
            (!binding && arg->is(NodeKind::Paren) && strip_parens(arg)->is(NodeKind::Identifier)))) {
        error("Invalid rest element", arg->range);
      }
    } else if (arg->is(NodeKind::Assignment) || arg->is(NodeKind::AssignmentPattern)) {
      error("Rest elements cannot have a default value", arg->range);
    }
    s.argument = to_assignable(arg, binding);
  }

  // Reads an expression as an assignment target or, with `binding`, as the
  // parameters of an arrow function, turning literals into patterns in place.
  Node* to_assignable(Node* n, bool binding) {
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", n->range);
      return n;
    }
    switch (n->kind) {
      case NodeKind::Identifier:
      case NodeKind::Member:
        check_simple_target(n, binding);
        return n;
      case NodeKind::Paren: {
        // Parentheses may surround a name or a member but not a pattern: `[(a)] = b` is fine,
        // `[({a})] = b` is refused.
        Node* inner = strip_parens(n);
        if (inner->is(NodeKind::Object) || inner->is(NodeKind::Array)) {
          error("Parenthesized pattern", n->range);
          return n;
        }
        check_simple_target(n, binding);
        return n;
      }
      case NodeKind::Object:
      case NodeKind::ObjectPattern: {
        auto& o = n->as<Object>();
        // The keys stay as they are and the values become targets: in `{a: b.c}` the value b.c is
        // the target. Methods, getters and setters have no value that could be one.
        to_pattern_items(o, NodeKind::ObjectPattern, o.properties, binding, [&](std::uint32_t, Node* p) {
          auto& prop = p->as<Property>();
          if (prop.property_kind != PropertyKind::Init || prop.method) {
            error("Object pattern can't contain getter or setter", prop.key->range);
            return;
          }
          prop.value = to_assignable(prop.value, binding);
        });
        return n;
      }
      case NodeKind::Array:
      case NodeKind::ArrayPattern: {
        auto& a = n->as<Array>();
        to_pattern_items(a, NodeKind::ArrayPattern, a.elements, binding,
                         [&](std::uint32_t i, Node* e) { a.elements[i] = to_assignable(e, binding); });
        return n;
      }
      case NodeKind::Spread:
      case NodeKind::RestElement: {
        auto& s = n->as<Spread>();
        s.kind = NodeKind::RestElement;
        s.argument = to_assignable(s.argument, binding);
        return n;
      }
      case NodeKind::Assignment:
        // Inside a pattern an assignment stands for a target with its default value, so `[a = 1]`
        // converts and `[a += 1]` does not. A parenthesised `(a = 1)` arrives as a Paren node and
        // is refused before this case.
        if (n->as<Assignment>().op != Op::Assign) {
          error("Only '=' operator can be used for specifying default value.", n->range);
          return n;
        }
        n->kind = NodeKind::AssignmentPattern;
        // The left side was made a pattern when the assignment was parsed;
        // a binding still refuses member targets and parentheses.
        if (binding) check_binding_pattern(n->as<Assignment>().left);
        return n;
      case NodeKind::AssignmentPattern:
        // The default value was read as an expression already and stays one. Only the target is
        // checked again, which is needed when `{a = 1}` or an earlier assignment becomes a
        // parameter.
        n->as<Assignment>().left = to_assignable(n->as<Assignment>().left, binding);
        return n;
      default:
        error(binding ? "Invalid destructuring assignment target" : "Assigning to rvalue", n->range);
        return n;
    }
  }

  // A pattern made for an assignment, reread as a binding.
  void check_binding_pattern(Node* n) {
    to_assignable(n, true);
  }

  void check_cover(const Cover& c) {
    if (c.shorthand_assign != kNone)
      error_at("Shorthand property assignments are valid only in destructuring patterns", c.shorthand_assign);
    else if (c.double_proto != kNone)
      error_at("Redefinition of __proto__ property", c.double_proto);
  }

  bool cover_pending(const Cover* c) const {
    return c && (c->shorthand_assign != kNone || c->double_proto != kNone);
  }

  // ---- Expressions -----------------------------------------------------------------------------

  Node* parse_expression(bool no_in) {
    // For places where no pattern can come of the expression: the cover is settled as soon as the
    // expression ends.
    Cover cover;
    Node* e = parse_expression_cover(no_in, &cover);
    check_cover(cover);
    return e;
  }

  Node* parse_expression_cover(bool no_in, Cover* cover) {
    // Items of a sequence share the caller's cover, and a single expression is returned without a
    // Sequence around it. The caller has to run check_cover unless it turns the result into a
    // pattern.
    std::uint32_t start = tok().start;
    Node* first = parse_maybe_assign(no_in, cover);
    if (!at(Tok::Comma)) return first;
    auto* s = make<Sequence>(start);
    std::size_t mark = scratch_.size();
    scratch_.push_back(first);
    while (!failed() && eat(Tok::Comma)) scratch_.push_back(parse_maybe_assign(no_in, cover));
    s->expressions = take(mark);
    return finish(s);
  }

  static bool is_assign_op(Tok t, Op& op) {
    switch (t) {
      case Tok::Assign: op = Op::Assign; return true;
      case Tok::PlusAssign: op = Op::AddAssign; return true;
      case Tok::MinusAssign: op = Op::SubAssign; return true;
      case Tok::StarAssign: op = Op::MulAssign; return true;
      case Tok::SlashAssign: op = Op::DivAssign; return true;
      case Tok::PercentAssign: op = Op::ModAssign; return true;
      case Tok::StarStarAssign: op = Op::ExpAssign; return true;
      case Tok::ShlAssign: op = Op::ShlAssign; return true;
      case Tok::ShrAssign: op = Op::ShrAssign; return true;
      case Tok::UShrAssign: op = Op::UShrAssign; return true;
      case Tok::AmpAssign: op = Op::BitAndAssign; return true;
      case Tok::PipeAssign: op = Op::BitOrAssign; return true;
      case Tok::CaretAssign: op = Op::BitXorAssign; return true;
      case Tok::AmpAmpAssign: op = Op::AndAssign; return true;
      case Tok::PipePipeAssign: op = Op::OrAssign; return true;
      case Tok::QuestionQuestionAssign: op = Op::NullishAssign; return true;
      default: return false;
    }
  }

  Node* parse_maybe_assign(bool no_in, Cover* cover) {
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    // `yield` binds as loosely as an assignment, so it is recognised at this level only. In `1 +
    // yield x` it is met as an operand, where it is a reserved word and an error.
    if (at_kw(Kw::Yield) && fn_.is_generator) return parse_yield(no_in);
    Cover own;
    // Without a cover from the caller the expression has to be complete, and leftovers are
    // reported at the end of this method. With one they are passed up, since a literal further out
    // may still become a pattern.
    bool owned = cover == nullptr;
    if (owned) cover = &own;
    std::uint32_t start = tok().start;
    std::uint32_t saved_arrow = potential_arrow_at_;
    // Marks the one offset at which an arrow function may begin. Parentheses or names compare
    // their own start with it: in `a + (b) => c` the parentheses start later, so they are no
    // parameter list. Nested expressions overwrite the mark, hence the restore below.
    potential_arrow_at_ = start;
    Node* left = parse_conditional(no_in, cover);
    potential_arrow_at_ = saved_arrow;
    Op op;
    if (is_assign_op(tok().type, op)) {
      if (op == Op::Assign) {
        // Only plain `=` can take a pattern. A compound operator such as `+=` needs a name or a
        // member.
        left = to_assignable(left, false);
      } else {
        check_simple_target(left, false);
      }
      // A shorthand within the left side is valid now that this side is a pattern. A mark before
      // left->range.start belongs to an earlier item, as in `[{a = 1}, {b} = c]`, and has to stay.
      if (cover->shorthand_assign != kNone && cover->shorthand_assign >= left->range.start)
        cover->shorthand_assign = kNone;
      if (!owned) cover->double_proto = kNone;
      auto* a = make<Assignment>(start);
      a->op = op;
      a->left = left;
      next();
      // The recursion makes assignment group to the right: `a = b = c` is `a = (b = c)`. The right
      // side is a finished expression, so it gets no cover.
      a->right = parse_maybe_assign(no_in, nullptr);
      return finish(a);
    }
    if (owned) check_cover(own);
    return left;
  }

  Node* parse_yield(bool no_in) {
    if (fn_.in_params) error("Yield expression cannot be a default value", {tok().start, tok().end});
    // Remembers where the first one was. If the parentheses around it turn out to be parameters,
    // parse_paren_or_arrow or the async call path reports that position.
    if (yield_pos_ == kNone) yield_pos_ = tok().start;
    auto* y = make<Yield>(tok().start);
    next();
    // A line break ends the expression: an operand on the next line is not taken.
    if (tok().newline_before) {
      return finish(y);
    }
    if (at(Tok::Star)) {
      y->delegate = true;
      next();
      y->argument = parse_maybe_assign(no_in, nullptr);
    } else if (starts_expression()) {
      y->argument = parse_maybe_assign(no_in, nullptr);
    }
    return finish(y);
  }

  // Tells a bare `yield` from one with an operand by the next token. `/` is not in the list
  // because it begins a regular expression here, as in `yield /a/`. An escaped `in` is treated as
  // a name rather than as the operator.
  bool starts_expression() const {
    switch (tok().type) {
      case Tok::Eof: case Tok::RBrace: case Tok::RParen: case Tok::RBracket: case Tok::Semi:
      case Tok::Comma: case Tok::Colon: case Tok::Question: case Tok::QuestionDot: case Tok::Arrow:
      case Tok::Dot: case Tok::Assign: case Tok::QuestionQuestion: case Tok::PipePipe: case Tok::AmpAmp:
      case Tok::Pipe: case Tok::Caret: case Tok::Amp: case Tok::EqEq: case Tok::NotEq: case Tok::EqEqEq:
      case Tok::NotEqEq: case Tok::Lt: case Tok::Gt: case Tok::LtEq: case Tok::GtEq: case Tok::Shl:
      case Tok::Shr: case Tok::UShr: case Tok::Star: case Tok::Percent: case Tok::StarStar:
        return false;
      case Tok::Name:
        return !(tok().kw == Kw::In && !tok().escaped) && !(tok().kw == Kw::Instanceof && !tok().escaped);
      default:
        return true;
    }
  }

  Node* parse_conditional(bool no_in, Cover* cover) {
    std::uint32_t start = tok().start;
    Node* test = parse_binary_start(no_in, cover);
    if (cover_pending(cover)) return test;
    if (!at(Tok::Question)) return test;
    // An arrow function with a block body is complete, so `() => {} ? 1 : 2` is refused. An
    // expression body has taken its own `?` already.
    if (test->is(NodeKind::ArrowFunction)) {
      unexpected();
      return test;
    }
    auto* c = make<Conditional>(start);
    next();
    c->test = test;
    // The middle branch stands between `?` and `:`, so `in` is an operator there even in a for
    // head. The last branch is open at its end and inherits `no_in`.
    c->consequent = parse_maybe_assign(false, nullptr);
    expect(Tok::Colon);
    c->alternate = parse_maybe_assign(no_in, nullptr);
    return finish(c);
  }

  // Binary operator precedence (0: not a binary operator).
  int binary_precedence(bool no_in, Op& op, NodeKind& kind) const {
    kind = NodeKind::Binary;
    switch (tok().type) {
      case Tok::QuestionQuestion: op = Op::Nullish; kind = NodeKind::Logical; return 1;
      case Tok::PipePipe: op = Op::Or; kind = NodeKind::Logical; return 1;
      case Tok::AmpAmp: op = Op::And; kind = NodeKind::Logical; return 2;
      case Tok::Pipe: op = Op::BitOr; return 3;
      case Tok::Caret: op = Op::BitXor; return 4;
      case Tok::Amp: op = Op::BitAnd; return 5;
      case Tok::EqEq: op = Op::Eq; return 6;
      case Tok::NotEq: op = Op::NotEq; return 6;
      case Tok::EqEqEq: op = Op::StrictEq; return 6;
      case Tok::NotEqEq: op = Op::StrictNotEq; return 6;
      case Tok::Lt: op = Op::Lt; return 7;
      case Tok::Gt: op = Op::Gt; return 7;
      case Tok::LtEq: op = Op::LtEq; return 7;
      case Tok::GtEq: op = Op::GtEq; return 7;
      case Tok::Name:
        if (tok().escaped) return 0;
        if (tok().kw == Kw::Instanceof) { op = Op::Instanceof; return 7; }
        if (tok().kw == Kw::In && !no_in) { op = Op::In; return 7; }
        return 0;
      case Tok::Shl: op = Op::Shl; return 8;
      case Tok::Shr: op = Op::Shr; return 8;
      case Tok::UShr: op = Op::UShr; return 8;
      case Tok::Plus: op = Op::Add; return 9;
      case Tok::Minus: op = Op::Sub; return 9;
      case Tok::Star: op = Op::Mul; return 10;
      case Tok::Slash: op = Op::Div; return 10;
      case Tok::Percent: op = Op::Mod; return 10;
      case Tok::StarStar: op = Op::Exp; return 11;
      default: return 0;
    }
  }

  Node* parse_binary_start(bool no_in, Cover* cover) {
    std::uint32_t start = tok().start;
    Node* left;
    if (at(Tok::PrivateName)) {
      // `#x in obj`
      auto* p = make<PrivateName>(start);
      p->name = tok().value;
      next();
      finish(p);
      // `#x` is not a value, and as the first operand it can stand only before `in`. In a for
      // head, where `in` is no operator, that leaves no valid use.
      if (!at_kw(Kw::In) || no_in) {
        unexpected();
        return error_node();
      }
      use_private(p);
      left = p;
    } else {
      left = parse_unary(cover);
      if (cover_pending(cover)) return left;
    }
    // An arrow function is not an operand. Returned as it is, it leaves an operator behind it, as
    // in `() => {} || a`, for the caller to refuse.
    if (left->is(NodeKind::ArrowFunction)) return left;
    return parse_binary_rest(start, left, 0, no_in);
  }

  // Operator precedence climbing; operands at `min_prec` or above. Loops build
  // left-leaning chains; each right operand of a higher operator recurses once.
  Node* parse_binary_rest(std::uint32_t start, Node* left, int min_prec, bool no_in) {
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    for (;;) {
      Op op;
      NodeKind kind;
      int prec = binary_precedence(no_in, op, kind);
      // Takes operators that bind tighter than min_prec. In `a + b * c` the `+` (9) passes 0, its
      // right side starts at b with min_prec 9, and `*` (10) passes that, which gives `a + (b *
      // c)`. In `a * b + c` the `+` does not pass 10, so a * b is built first.
      if (prec == 0 || prec <= min_prec) return left;
      // `-a ** b` is refused as ambiguous. `(-a) ** b` has a Paren node on the left and passes,
      // and so does `a ** -b`, since the right side is not tested.
      if (op == Op::Exp && (left->is(NodeKind::Unary) || left->is(NodeKind::Await))) {
        error("Unary operator used immediately before exponentiation expression", left->range);
        return left;
      }
      if (left->is(NodeKind::PrivateName) && op != Op::In) {
        unexpected();
        return left;
      }
      next();
      std::uint32_t rstart = tok().start;
      Node* right;
      if (at(Tok::PrivateName)) {
        auto* p = make<PrivateName>(rstart);
        p->name = tok().value;
        next();
        finish(p);
        use_private(p);
        right = p;
        // On the right side `#x` must begin an `in` expression that belongs to this operand. `in`
        // has level 7: `a == #x in b` works because `==` has 6, while after `<`, itself at 7, `in`
        // would not be taken by the operand.
        if (!at_kw(Kw::In) || no_in || 7 <= prec) {
          unexpected();
          return left;
        }
      } else {
        right = parse_unary(nullptr);
      }
      // Right operands take the operators that bind tighter (and `**` again).
      int next_min = op == Op::Exp ? prec - 1 : prec;
      // For `**` at level 11 next_min is 10, so a second `**` is taken by the right side: `a ** (b
      // ** c)`. For `-` at level 9 next_min is 9, the right side stops at a second `-`, and this
      // loop builds `(a - b) - c`.
      right = parse_binary_rest(rstart, right, next_min, no_in);
      // `a ?? b || c` and `a || b ?? c` need parentheses.
      if (kind == NodeKind::Logical) {
        auto mixes = [&](Node* side) {
          if (!side->is(NodeKind::Logical)) return false;
          Op o = side->as<Binary>().op;
          return (op == Op::Nullish) != (o == Op::Nullish);
        };
        if (mixes(left) || mixes(right)) {
          error("Logical expressions and coalesce expressions cannot be mixed. Wrap either by parentheses",
                {start, lex_.prev_end()});
          return left;
        }
      }
      auto* b = make<Binary>(start, kind);
      b->op = op;
      b->left = left;
      b->right = right;
      left = finish(b);
    }
  }

  void use_private(PrivateName* p) {
    // Outside any class no later declaration can help, so the error comes at once. Within a class
    // the use is recorded and settled when the class body closes.
    if (classes_.empty()) {
      error("Private field '#" + std::string(p->name) + "' must be declared in an enclosing class", p->range);
      return;
    }
    classes_.back().used.push_back({p->name, p->range});
  }

  Node* parse_unary(Cover* cover) {
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    std::uint32_t start = tok().start;
    Op op;
    bool unary = true;
    switch (tok().type) {
      case Tok::Bang: op = Op::Not; break;
      case Tok::Tilde: op = Op::BitNot; break;
      case Tok::Plus: op = Op::Plus; break;
      case Tok::Minus: op = Op::Minus; break;
      case Tok::Name:
        if (tok().escaped) { unary = false; break; }
        if (tok().kw == Kw::Typeof) op = Op::Typeof;
        else if (tok().kw == Kw::Void) op = Op::Void;
        else if (tok().kw == Kw::Delete) op = Op::Delete;
        else if (tok().kw == Kw::Await && fn_.is_async) return parse_await();
        else unary = false;
        break;
      case Tok::PlusPlus:
      case Tok::MinusMinus: {
        auto* u = make<Update>(start);
        u->op = at(Tok::PlusPlus) ? Op::Increment : Op::Decrement;
        u->prefix = true;
        next();
        // The operand takes its postfix operators first: `++a++` has the operand `a++`, an Update
        // node, which is not a valid target.
        u->argument = parse_unary(nullptr);
        check_simple_target(u->argument, false);
        return finish(u);
      }
      default:
        unary = false;
        break;
    }
    if (unary) {
      auto* u = make<Unary>(start);
      u->op = op;
      next();
      u->argument = parse_unary(nullptr);
      finish(u);
      if (op == Op::Delete) {
        // `delete (a)` is refused like `delete a`. A private member may sit directly under the
        // operator or inside a Chain, as in `delete a?.#b`, so both places are checked.
        Node* inner = strip_parens(u->argument);
        if (inner->is(NodeKind::Identifier)) error("Deleting local variable in strict mode", u->range);
        if (auto* m = inner->get<Member>(); m && m->property->is(NodeKind::PrivateName))
          error("Private fields can not be deleted", u->range);
        if (auto* c = inner->get<Chain>()) {
          Node* e = c->expression;
          if (auto* m = e->get<Member>(); m && m->property->is(NodeKind::PrivateName))
            error("Private fields can not be deleted", u->range);
        }
      }
      return u;
    }
    Node* e = parse_subscripts_start(cover);
    if (cover_pending(cover)) return e;
    // With a line break between them, `a` and `++b` are two statements: the `++` is left for the
    // next one.
    if ((at(Tok::PlusPlus) || at(Tok::MinusMinus)) && !tok().newline_before) {
      check_simple_target(e, false);
      auto* u = make<Update>(start);
      u->op = at(Tok::PlusPlus) ? Op::Increment : Op::Decrement;
      u->argument = e;
      next();
      return finish(u);
    }
    return e;
  }

  Node* parse_await() {
    if (fn_.in_params) error("Await expression cannot be a default value", {tok().start, tok().end});
    if (await_pos_ == kNone) await_pos_ = tok().start;
    auto* a = make<Await>(tok().start);
    next();
    // The operand is a unary expression, so `await a + b` adds b to the awaited value.
    a->argument = parse_unary(nullptr);
    return finish(a);
  }

  Node* parse_subscripts_start(Cover* cover) {
    std::uint32_t start = tok().start;
    Node* base = parse_primary(cover);
    // `() => {}` followed by `()` is not a call; the parenthesis is left for the caller to refuse.
    if (base->is(NodeKind::ArrowFunction) || cover_pending(cover)) return base;
    return parse_subscripts(start, base, false);
  }

  Node* parse_subscripts_of(Node* base) { return parse_subscripts(base->range.start, base, false); }

  // Member accesses, calls and tagged templates after `base`. With `no_calls`
  // (the callee of `new`) calls end the chain.
  Node* parse_subscripts(std::uint32_t start, Node* base, bool no_calls) {
    bool in_chain = false;
    // `async` may begin an arrow function only as a bare, unescaped name at the marked offset with
    // nothing but its parameters to follow on the line. Whether it does is known once the closing
    // parenthesis has been passed.
    bool maybe_async_arrow = base->is(NodeKind::Identifier) && base->as<Identifier>().name == "async" &&
                             !base->as<Identifier>().escaped && potential_arrow_at_ == start &&
                             !tok().newline_before;
    Node* e = base;
    for (;;) {
      if (failed()) return e;
      bool optional = false;
      if (at(Tok::QuestionDot)) {
        if (no_calls) {
          error("Optional chaining cannot appear in the callee of new expressions", {tok().start, tok().end});
          return e;
        }
        optional = true;
        in_chain = true;
        // After `?.` a `(` or `[` is handled by the branches below with `optional` set. Otherwise
        // a member name has to follow directly.
        next();
        if (at(Tok::LParen) || at(Tok::LBracket)) {
          // handled below
        } else if (tok().type == Tok::Template) {
          error("Optional chaining cannot appear in the tag of tagged template expressions", {tok().start, tok().end});
          return e;
        } else {
          e = parse_member_name(start, e, true);
          continue;
        }
      }
      if (at(Tok::Dot)) {
        next();
        e = parse_member_name(start, e, false);
      } else if (at(Tok::LBracket)) {
        auto* m = make<Member>(start);
        next();
        m->object = e;
        m->computed = true;
        m->optional = optional;
        m->property = parse_expression(false);
        expect(Tok::RBracket);
        e = finish(m);
      } else if (!no_calls && at(Tok::LParen)) {
        // Only the first call right after `async` can hold parameters: in `async.x(a)` or
        // `async(a)(b)` the second step has another `e`.
        bool async_arrow = maybe_async_arrow && e == base;
        auto* c = make<Call>(start, NodeKind::Call);
        c->callee = e;
        c->optional = optional;
        if (async_arrow) {
          // The marks are cleared so that they tell about these arguments alone. An `await` before
          // the call must not be blamed on an arrow function that begins here.
          std::uint32_t saved_yield = yield_pos_, saved_await = await_pos_;
          yield_pos_ = await_pos_ = kNone;
          Cover cover;
          bool trailing = false;
          c->arguments = parse_arguments(&cover, &trailing);
          if (at(Tok::Arrow) && !tok().newline_before) {
            if (await_pos_ != kNone) error_at("Await expression cannot be a default value", await_pos_);
            if (yield_pos_ != kNone) error_at("Yield expression cannot be a default value", yield_pos_);
            yield_pos_ = saved_yield;
            await_pos_ = saved_await;
            // The arguments become the parameters, and the Call node made above is left out of the
            // tree.
            return parse_arrow(start, c->arguments, true);
          }
          check_cover(cover);
          // No arrow followed, so this was a call. An `await` or `yield` found inside still counts
          // for parentheses further out; if there was none, the earlier mark is put back.
          if (yield_pos_ == kNone) yield_pos_ = saved_yield;
          if (await_pos_ == kNone) await_pos_ = saved_await;
        } else {
          c->arguments = parse_arguments(nullptr, nullptr);
        }
        e = finish(c);
      } else if (tok().type == Tok::Template) {
        if (in_chain) {
          error("Optional chaining cannot appear in the tag of tagged template expressions", {tok().start, tok().end});
          return e;
        }
        auto* t = make<TaggedTemplate>(start);
        t->tag = e;
        t->quasi = parse_template(true);
        e = finish(t);
      } else {
        if (optional) unexpected();
        break;
      }
    }
    if (in_chain) {
      // One Chain node wraps the whole run, so that a null at any `?.` ends all of it: `a?.b.c` is
      // a Chain around the members b and c, and only b has `optional` set.
      auto* ch = make<Chain>(start);
      ch->expression = e;
      e = finish(ch);
    }
    return e;
  }

  Node* parse_member_name(std::uint32_t start, Node* object, bool optional) {
    auto* m = make<Member>(start);
    m->object = object;
    m->optional = optional;
    if (at(Tok::PrivateName)) {
      // `super.#x` has no meaning, since a private name is not looked up on the parent's
      // prototype.
      if (object->is(NodeKind::Super)) error("Unexpected private field", {tok().start, tok().end});
      auto* p = make<PrivateName>(tok().start);
      p->name = tok().value;
      next();
      finish(p);
      use_private(p);
      m->property = p;
    } else if (tok().type == Tok::Name) {
      m->property = parse_name_token();
    } else {
      unexpected();
      m->property = error_node();
    }
    return finish(m);
  }

  // With a cover the arguments may yet be the parameters of an async arrow function, as in `async
  // ({a = 1}) => a`, and the caller settles it. With null each argument has to be a complete
  // expression.
  Seq<Node*> parse_arguments(Cover* cover, bool* trailing) {
    expect(Tok::LParen);
    std::size_t mark = scratch_.size();
    while (more_until(Tok::RParen)) {
      if (at(Tok::Ellipsis)) {
        auto* s = make<Spread>(tok().start);
        next();
        s->argument = parse_maybe_assign(false, cover);
        scratch_.push_back(finish(s));
      } else {
        scratch_.push_back(parse_maybe_assign(false, cover));
      }
      if (!at(Tok::RParen)) {
        expect(Tok::Comma);
        if (at(Tok::RParen) && trailing) *trailing = true;
      }
    }
    Seq<Node*> args = take(mark);
    expect(Tok::RParen);
    return args;
  }

  Node* parse_string_literal() {
    auto* s = make<StringLiteral>(tok().start);
    s->value = tok().value;
    // Quotes and escapes included, straight from the source; `value` is the decoded text.
    s->raw = src_.substr(tok().start, tok().end - tok().start);
    next();
    return finish(s);
  }

  Node* parse_number_literal() {
    if (at(Tok::BigInt)) {
      auto* b = make<BigIntLiteral>(tok().start);
      // The two names are crossed on purpose: a BigInt token has the text as written in `value`
      // and the decimal digits in `raw`, while the node names them the other way round.
      b->raw = tok().value;
      b->value = tok().raw;
      next();
      return finish(b);
    }
    auto* n = make<NumberLiteral>(tok().start);
    n->value = tok().number;
    n->raw = tok().value;
    next();
    return finish(n);
  }

  // A template literal; the current token is its first piece.
  TemplateLiteral* parse_template(bool tagged) {
    // The range of the first piece begins after the backtick, so the literal starts one byte
    // before it.
    std::uint32_t start = tok().start - 1;
    auto* t = make<TemplateLiteral>(start);
    // The pieces go on quasis_ above those of any template this one is inside.
    const std::size_t quasis_mark = quasis_.size();
    std::size_t mark = scratch_.size();
    for (;;) {
      if (tok().type != Tok::Template) {
        unexpected();
        break;
      }
      TemplateElement el;
      el.range = {tok().start, tok().end};
      el.raw = tok().raw;
      el.cooked = tok().value;
      el.has_cooked = !tok().template_bad_escape;
      el.tail = tok().template_tail;
      // A tag function can still read the raw text of such a piece, so a tagged template is
      // accepted with has_cooked false.
      if (!el.has_cooked && !tagged) error("Bad escape sequence in untagged template literal", el.range);
      quasis_.push_back(el);
      if (el.tail) {
        next();
        break;
      }
      next();
      scratch_.push_back(parse_expression(false));
      if (failed()) break;
      if (!at(Tok::RBrace)) {
        unexpected();
        break;
      }
      // The text after `}` is template text, not code. The lexer has to be told while `}` is still
      // the current token; next() would scan that text as ordinary tokens.
      lex_.rescan_template_continuation();
    }
    t->expressions = take(mark);
    finish(t);
    const std::size_t count = quasis_.size() - quasis_mark;
    t->quasis.size = static_cast<std::uint32_t>(count);
    if (count != 0) {
      t->quasis.data = static_cast<TemplateElement*>(
          arena_.allocate(sizeof(TemplateElement) * count, alignof(TemplateElement)));
      // Copied to the arena only after the last piece, when the count is known. A template nested
      // in a substitution has used and dropped its own part of quasis_ by then, so the pieces from
      // the mark on are this literal's.
      for (std::size_t i = 0; i < count; ++i) new (&t->quasis.data[i]) TemplateElement(quasis_[quasis_mark + i]);
    }
    quasis_.resize(quasis_mark);
    return t;
  }

  Node* parse_primary(Cover* cover) {
    std::uint32_t start = tok().start;
    switch (tok().type) {
      case Tok::Name: {
        if (!tok().escaped) {
          switch (tok().kw) {
            case Kw::This: next(); return finish(make<This>(start));
            case Kw::Null: next(); return finish(make<NullLiteral>(start));
            case Kw::True:
            case Kw::False: {
              auto* b = make<BooleanLiteral>(start);
              b->value = tok().kw == Kw::True;
              next();
              return finish(b);
            }
            case Kw::Function: {
              Function* f = parse_function(start, false, false, true);
              return f;
            }
            case Kw::Class:
              return parse_class(false, true);
            case Kw::New:
              return parse_new();
            case Kw::Super:
              return parse_super();
            case Kw::Import:
              return parse_import_expression();
            case Kw::Async: {
              Lexer::State s = lex_.save();
              next();
              // The token is `function` now, which is where parse_function expects to start;
              // `start` still points at `async`.
              if (at_kw(Kw::Function) && !tok().newline_before) {
                return parse_function(start, true, false, true);
              }
              // The reserved-word test keeps `async in x` and `async instanceof X` as plain
              // operators on a variable named async. If none of the arrow forms fits, the lexer
              // returns to `async`, which is then read as an identifier.
              if (tok().type == Tok::Name && !is_reserved(tok()) && !tok().newline_before &&
                  potential_arrow_at_ == start) {
                // async x => ...
                Identifier* param = parse_binding_identifier();
                if (!at(Tok::Arrow) || tok().newline_before) {
                  unexpected();
                  return error_node();
                }
                scratch_.push_back(param);
                Seq<Node*> params = take(scratch_.size() - 1);
                return parse_arrow(start, params, true);
              }
              lex_.restore(s);
              break;
            }
            default:
              break;
          }
        }
        Identifier* id = parse_identifier_reference();
        // A single name with `=>` on the same line is a whole parameter list. In `a + b => c` the
        // name b is not at the marked offset, so the arrow is refused.
        if (at(Tok::Arrow) && !tok().newline_before && potential_arrow_at_ == start) {
          check_binding_name(id);
          std::size_t mark = scratch_.size();
          scratch_.push_back(id);
          return parse_arrow(start, take(mark), false);
        }
        return id;
      }
      case Tok::Number:
      case Tok::BigInt:
        return parse_number_literal();
      case Tok::String:
        return parse_string_literal();
      case Tok::Template:
        return parse_template(false);
      case Tok::Slash:
      case Tok::SlashAssign: {
        // Where an operand is expected, a slash begins a regular expression. The lexer has scanned
        // `/` or `/=` as an operator and starts over from its first byte; the new token must be
        // read before next().
        lex_.rescan_regex();
        if (failed()) return error_node();
        auto* r = make<RegExpLiteral>(start);
        r->pattern = tok().value;
        r->flags = tok().raw;
        next();
        return finish(r);
      }
      case Tok::LParen:
        return parse_paren_or_arrow();
      case Tok::LBracket:
        return parse_array_literal(cover);
      case Tok::LBrace:
        return parse_object_literal(cover);
      default:
        unexpected();
        return error_node();
    }
  }

  Node* parse_super() {
    std::uint32_t start = tok().start;
    next();
    auto* s = finish(make<Super>(start));
    // `super` is no value: it must be called or have a member read from it. The next token is only
    // looked at here, and the subscript loop consumes it.
    if (at(Tok::LParen)) {
      if (!fn_.allow_super_call) error("super() call outside constructor of a subclass", s->range);
    } else if (at(Tok::Dot) || at(Tok::LBracket)) {
      if (!fn_.allow_super_property) error("'super' keyword outside a method", s->range);
    } else {
      unexpected();
    }
    return s;
  }

  Node* parse_new() {
    std::uint32_t start = tok().start;
    // `new new new X` comes back here through parse_primary and passes no other depth test on the
    // way.
    DepthGuard guard(depth_, kMaxNestingDepth);
    if (!guard.ok()) {
      error("Nesting too deep", {tok().start, tok().end});
      return error_node();
    }
    Identifier* meta = parse_name_token();
    if (eat(Tok::Dot)) {
      if (!at_kw(Kw::Target)) {
        if (tok().type == Tok::Name && tok().kw == Kw::Target)
          error("'new.target' must not contain escaped characters", {tok().start, tok().end});
        unexpected();
        return error_node();
      }
      auto* mp = make<MetaProperty>(start);
      mp->meta = meta;
      mp->property = parse_name_token();
      finish(mp);
      if (!fn_.allow_new_target) error("'new.target' can only be used in functions and class static block", mp->range);
      return mp;
    }
    auto* n = make<Call>(start, NodeKind::New);
    std::uint32_t callee_start = tok().start;
    Node* callee = parse_primary(nullptr);
    if (callee->is(NodeKind::ImportCall)) error("Cannot use new with import()", callee->range);
    // Calls end the callee: in `new a.b(c)(d)` the callee is a.b, `(c)` holds the arguments, and
    // `(d)` is a call of the result, made by the caller's subscript loop. `new X` without
    // parentheses is valid too.
    n->callee = parse_subscripts(callee_start, callee, true);
    if (n->callee->is(NodeKind::Chain)) error("Optional chaining cannot appear in the callee of new expressions", n->callee->range);
    if (at(Tok::LParen)) n->arguments = parse_arguments(nullptr, nullptr);
    return finish(n);
  }

  Node* parse_import_expression() {
    std::uint32_t start = tok().start;
    Identifier* meta = parse_name_token();
    if (eat(Tok::Dot)) {
      if (!at_kw(Kw::Meta)) {
        unexpected();
        return error_node();
      }
      auto* mp = make<MetaProperty>(start);
      mp->meta = meta;
      mp->property = parse_name_token();
      return finish(mp);
    }
    if (!at(Tok::LParen)) {
      unexpected();
      return error_node();
    }
    next();
    auto* c = make<ImportCall>(start);
    if (at(Tok::RParen)) {
      unexpected();
      return error_node();
    }
    c->source = parse_maybe_assign(false, nullptr);
    // Exactly one argument is accepted: a second one or a trailing comma is an unexpected token.
    if (!eat(Tok::RParen)) {
      unexpected();
      return error_node();
    }
    return finish(c);
  }

  Node* parse_array_literal(Cover* cover) {
    auto* a = make<Array>(tok().start);
    next();
    std::size_t mark = scratch_.size();
    while (more_until(Tok::RBracket)) {
      if (eat(Tok::Comma)) {
        // A hole. `[a, , b]` gives a, null and b: the first comma belongs to a and the second one
        // has no element. `[a,]` has one element, since its comma is consumed with a.
        scratch_.push_back(nullptr);
        continue;
      }
      Node* el;
      bool spread = at(Tok::Ellipsis);
      if (spread) {
        auto* s = make<Spread>(tok().start);
        next();
        s->argument = parse_maybe_assign(false, cover);
        el = finish(s);
      } else {
        el = parse_maybe_assign(false, cover);
      }
      scratch_.push_back(el);
      if (!at(Tok::RBracket)) {
        expect(Tok::Comma);
        // Noted for to_pattern_items, because after this loop nothing else shows that the comma
        // was there.
        if (spread && at(Tok::RBracket)) a->comma_after_spread = true;
      }
    }
    a->elements = take(mark);
    expect(Tok::RBracket);
    return finish(a);
  }

  Node* parse_object_literal(Cover* cover) {
    auto* o = make<Object>(tok().start);
    next();
    std::size_t mark = scratch_.size();
    bool has_proto = false;
    while (more_until(Tok::RBrace)) {
      std::uint32_t start = tok().start;
      if (at(Tok::Ellipsis)) {
        auto* s = make<Spread>(start);
        next();
        s->argument = parse_maybe_assign(false, cover);
        scratch_.push_back(finish(s));
        if (!at(Tok::RBrace)) {
          expect(Tok::Comma);
          if (at(Tok::RBrace)) o->comma_after_spread = true;
        }
        continue;
      }
      auto* p = make<Property>(start);
      const MethodModifiers mods = parse_method_modifiers(false);
      const bool is_async = mods.is_async, is_generator = mods.is_generator;
      PropertyKind kind = PropertyKind::Init;
      if (mods.accessor != Kw::None) kind = mods.accessor == Kw::Get ? PropertyKind::Get : PropertyKind::Set;
      bool plain_name = tok().type == Tok::Name;
      // Kept for the shorthand case: only when neither `(` nor `:` follows does the key also have
      // to be valid as a variable name.
      Token name_tok = tok();
      bool computed = false;
      p->key = parse_property_key(computed, false);
      p->computed = computed;
      p->property_kind = kind;
      if (at(Tok::LParen) || is_async || is_generator || kind != PropertyKind::Init) {
        if (!at(Tok::LParen)) {
          unexpected();
          break;
        }
        // Plain, async and generator methods set the flag. Getters and setters are told by
        // property_kind and leave it false.
        p->method = kind == PropertyKind::Init;
        auto* f = make<Function>(tok().start, NodeKind::FunctionExpression);
        f->is_async = is_async;
        f->is_generator = is_generator;
        parse_function_rest(f, true, false);
        finish(f);
        check_accessor_params(f, kind == PropertyKind::Get ? MethodKind::Get
                                 : kind == PropertyKind::Set ? MethodKind::Set : MethodKind::Method);
        p->value = f;
      } else if (eat(Tok::Colon)) {
        // Only the `key: value` form sets the prototype, so a shorthand, a method or a computed
        // `["__proto__"]` is not counted. A pattern may repeat the key, so with a cover the error
        // is put off.
        if (key_is(p->key, computed, "__proto__")) {
          if (has_proto) {
            if (cover) {
              if (cover->double_proto == kNone) cover->double_proto = p->key->range.start;
            } else {
              error("Redefinition of __proto__ property", p->key->range);
            }
          }
          has_proto = true;
        }
        p->value = parse_maybe_assign(false, cover);
      } else {
        // Shorthand `{ a }` or, in a pattern only, `{ a = 1 }`.
        if (!plain_name || computed) {
          unexpected();
          break;
        }
        if (is_reserved(name_tok)) reserved_word_error(name_tok, p->key->range);
        if (name_tok.kw == Kw::Arguments && fn_.no_arguments)
          error("'arguments' is not allowed in class field initializer or static initialization block", p->key->range);
        p->shorthand = true;
        p->value = p->key;
        if (at(Tok::Assign)) {
          // Without a cover the literal cannot become a pattern any more, so the `=` is refused on
          // the spot.
          if (!cover) {
            unexpected();
            break;
          }
          // Keeps the earliest position, so the error points at the first such shorthand.
          if (cover->shorthand_assign == kNone) cover->shorthand_assign = tok().start;
          auto* d = make<Assignment>(start, NodeKind::AssignmentPattern);
          next();
          d->left = p->key;
          check_simple_target(p->key, false);
          d->right = parse_maybe_assign(false, nullptr);
          p->value = finish(d);
        }
      }
      end_list_item(finish(p), Tok::RBrace);
    }
    return close_object(o, mark);
  }

  // `( ... )`: a parenthesised expression or the parameters of an arrow function.
  // The items between parentheses, up to `closer`: expressions, or arrow
  // parameters, which may end with a rest element or a trailing comma.
  struct ParenItems {
    Cover cover;
    std::size_t mark = 0;  // the items are on `scratch_` from here
    std::uint32_t inner_start = 0;
    std::uint32_t inner_end = 0;
    bool trailing_comma = false;
    std::uint32_t spread_at = kNone;
  };

  void parse_paren_items(Tok closer, ParenItems& it) {
    it.mark = scratch_.size();
    it.inner_start = tok().start;
    bool first = true;
    while (more_until(closer)) {
      if (!first) {
        expect(Tok::Comma);
        if (at(closer)) {
          it.trailing_comma = true;
          break;
        }
      }
      first = false;
      if (at(Tok::Ellipsis)) {
        // A rest element fits only parameters, so it is read as a binding at once. Its position is
        // kept for the error that is due when no `=>` follows.
        it.spread_at = tok().start;
        scratch_.push_back(parse_rest_binding());
        if (at(Tok::Comma)) error("Comma is not permitted after the rest element", {tok().start, tok().end});
        break;
      }
      // Items are parsed at assignment level with arrows allowed at their start.
      scratch_.push_back(parse_maybe_assign(false, &it.cover));
    }
    it.inner_end = lex_.prev_end();
  }

  // The items read as a parenthesised expression: one expression, or a
  // Sequence of several.
  // Null, with the error reported, when they are not one.
  Node* paren_expression(ParenItems& it) {
    std::size_t count = scratch_.size() - it.mark;
    // `()`, `(...a)` and `(a,)` are valid only as parameters. The stack is cut back to the mark in
    // this case too, so that the items do not end up in the list around the parentheses.
    if (count == 0 || it.spread_at != kNone || it.trailing_comma) {
      if (!failed()) {
        if (it.spread_at != kNone) error_at("Unexpected token", it.spread_at);
        else unexpected();
      }
      scratch_.resize(it.mark);
      return nullptr;
    }
    check_cover(it.cover);
    if (count > 1) {
      auto* s = make<Sequence>(it.inner_start);
      s->expressions = take(it.mark);
      // Set by hand: the closing parenthesis may have been consumed already, and finish would
      // include it in the sequence.
      s->range.end = it.inner_end;
      return s;
    }
    Node* inner = scratch_[it.mark];
    scratch_.resize(it.mark);
    return inner;
  }

  // What `( … )` holds when the text runs up to `closer` instead of `)`.
  Node* parse_parenthesized_items(Tok closer) {
    ParenItems it;
    parse_paren_items(closer, it);
    Node* inner = paren_expression(it);
    return inner ? inner : error_node();
  }

  Node* parse_paren_or_arrow() {
    std::uint32_t start = tok().start;
    bool can_arrow = potential_arrow_at_ == start;
    next();
    std::uint32_t saved_yield = yield_pos_, saved_await = await_pos_;
    // Cleared for the same reason as for an async call: the marks must tell whether these very
    // parentheses contain an `await` or `yield`, which parameters may not.
    yield_pos_ = await_pos_ = kNone;
    ParenItems it;
    parse_paren_items(Tok::RParen, it);
    expect(Tok::RParen);
    if (can_arrow && at(Tok::Arrow) && !tok().newline_before) {
      if (await_pos_ != kNone) error_at("Await expression cannot be a default value", await_pos_);
      if (yield_pos_ != kNone) error_at("Yield expression cannot be a default value", yield_pos_);
      yield_pos_ = saved_yield;
      await_pos_ = saved_await;
      Seq<Node*> items = take(it.mark);
      return parse_arrow(start, items, false);
    }
    Node* inner = paren_expression(it);
    if (!inner) return error_node();
    if (yield_pos_ == kNone) yield_pos_ = saved_yield;
    if (await_pos_ == kNone) await_pos_ = saved_await;
    // The parentheses stay in the tree as a node. Later checks depend on it: `({a}) = b` is
    // refused because of it, and `(a, b)` stays apart from a bare sequence.
    auto* p = make<Paren>(start);
    p->expression = inner;
    return finish(p);
  }

  // After the parameters (as parsed expressions or a single identifier); the token is `=>`.
  Node* parse_arrow(std::uint32_t start, Seq<Node*> items, bool is_async) {
    auto* f = make<Function>(start, NodeKind::ArrowFunction);
    f->is_async = is_async;
    for (std::uint32_t i = 0; i < items.size; ++i) {
      Node* p = items[i];
      // Items that came as call arguments hold a Spread, those from parentheses a RestElement read
      // as a binding. Both end as a RestElement with a binding target.
      if (p->is(NodeKind::Spread) || p->is(NodeKind::RestElement)) {
        if (i + 1 != items.size) error("Rest element must be last element", p->range);
        p->kind = NodeKind::RestElement;
        auto& s = p->as<Spread>();
        s.argument = to_assignable(s.argument, true);
        f->simple_params = false;
        continue;
      }
      // Each item was read as an expression and becomes a parameter in place. `f->params` then
      // uses the same array, so no copy is made.
      items[i] = to_assignable(p, true);
      if (!items[i]->is(NodeKind::Identifier)) f->simple_params = false;
    }
    f->params = items;
    expect(Tok::Arrow);
    FunctionContext saved = fn_;
    std::size_t labels_mark = labels_.size();
    FunctionContext ctx;
    ctx.is_async = is_async;
    ctx.is_arrow = true;
    ctx.allow_return = true;
    // An arrow function has no `this`, `super`, `new.target` or `arguments` of its own, so these
    // permissions come from the code around it. Loops, labels and the generator state do not, and
    // `await` depends on the arrow's own `async`.
    ctx.allow_new_target = saved.allow_new_target;
    ctx.allow_super_property = saved.allow_super_property;
    ctx.allow_super_call = saved.allow_super_call;
    ctx.no_arguments = saved.no_arguments;
    ctx.labels_base = labels_.size();
    fn_ = ctx;
    // An `await` in the body belongs to this function alone. Without the restore, `(a = async ()
    // => await b) => a` would be refused for an await in its default value.
    std::uint32_t saved_yield = yield_pos_, saved_await = await_pos_;
    if (at(Tok::LBrace)) {
      f->body = parse_function_body(f);
    } else {
      f->expression_body = true;
      f->body = parse_maybe_assign(false, nullptr);
    }
    yield_pos_ = saved_yield;
    await_pos_ = saved_await;
    fn_ = saved;
    labels_.resize(labels_mark);
    return finish(f);
  }

  std::string_view src_;
  Arena& arena_;
  Lexer lex_;
  FunctionContext fn_;
  std::vector<Label> labels_;
  int pending_labels_ = 0;
  std::vector<ClassContext> classes_;
  // Uses that the outermost class left undeclared; run and run_async_body report them at the end.
  std::vector<PrivateUse> pending_private_;
  std::vector<TemplateElement> quasis_;  // pieces of the template literals being parsed
  std::unordered_set<std::string_view> exported_;
  // The items of the lists being parsed: a short text's fit in the parser's
  // own memory.
  static constexpr std::size_t kScratchInPlace = 64;
  // The order of these three members matters: the vector uses the resource and the resource uses
  // the buffer, so each is built after what it needs and destroyed before it. Longer lists make
  // the resource allocate elsewhere.
  alignas(Node*) std::byte scratch_memory_[kScratchInPlace * sizeof(Node*)];
  std::pmr::monotonic_buffer_resource scratch_resource_{scratch_memory_, sizeof scratch_memory_};
  std::pmr::vector<Node*> scratch_{&scratch_resource_};
  // Together with the two marks below this is state that nested expressions overwrite, so each
  // place that changes it for a part of the text saves and restores it.
  std::uint32_t potential_arrow_at_ = kNone;
  std::uint32_t yield_pos_ = kNone;
  std::uint32_t await_pos_ = kNone;
  int depth_ = 0;
  Identifier* error_node_ = nullptr;
};

}  // namespace

Result<ParsedBody, ParseError> parse_async_function_body(std::string_view text, BodyGoal goal,
                                                         std::span<std::byte> first_block) {
  // Tested first because positions are 32-bit offsets: the cast of `bad` below would cut off a
  // larger one.
  if (!fits_offsets(text.size())) return fail(ParseError{"Input too large (4 GiB or more)", {}});
  std::size_t bad = utf8::first_invalid(text);
  if (bad != text.size()) {
    std::uint32_t at = static_cast<std::uint32_t>(bad);
    return fail(ParseError{"Invalid UTF-8 in source", {at, at + 1}});
  }
  ParsedBody body;
  body.source = text;
  // Mostly a short text: a first block of about the size its tree takes
  // (some 10 to 20 bytes per byte of text), rather than the default.
  const std::size_t block = std::min<std::size_t>(4096, 256 + 24 * text.size());
  // A 100-byte text asks for 256 + 2400 = 2656 bytes; from 160 bytes on the cap of 4096 applies. A
  // block given by the caller is used first, and `block` is then the size handed to the arena
  // along with it.
  body.arena = first_block.empty() ? Arena(block) : Arena(first_block.data(), first_block.size(), block);
  // The text is a part of a larger one, so a `#!` at its start is no comment.
  Parser parser(text, body.arena, /*hashbang=*/false);
  auto r = parser.run_async_body(goal, body);
  if (!r.ok()) return r.take_failure();
  return body;
}

Result<ParsedModule, ParseError> parse_module(std::string_view text, BlockCache* blocks) {
  if (!fits_offsets(text.size())) return fail(ParseError{"Input too large (4 GiB or more)", {}});
  std::size_t bad = utf8::first_invalid(text);
  if (bad != text.size()) {
    std::uint32_t at = static_cast<std::uint32_t>(bad);
    return fail(ParseError{"Invalid UTF-8 in source", {at, at + 1}});
  }
  ParsedModule m;
  m.source = text;
  // Without a cache the arena stays as ParsedModule made it. The choice has to be made before the
  // parser is built, which keeps a reference to the arena.
  if (blocks != nullptr) m.arena = Arena(*blocks);
  Parser parser(text, m.arena);
  auto r = parser.run();
  if (!r.ok()) return r.take_failure();
  m.program = r.value();
  return m;
}

}  // namespace zelvo::js
