#include "python_syntax/parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "common/page_block.h"
#include "common/stack_guard.h"
#include "common/unicode.h"
#include "python_syntax/limits.h"
#include "python_syntax/string_decode.h"
#include "python_syntax/tokenizer.h"
#include "python_syntax/visit.h"

namespace zelvo::python {

namespace {

// Builds a Seq in the arena at its exact size. The first `Inline` elements
// stay in the builder itself (on the parser's stack), which is all most lists
// hold; a longer list grows on the heap up to kPagesFrom bytes, and beyond that
// in pages of its own that grow in place and that the arena then keeps. The
// elements are placed in the arena once, when the list is done, so a short
// list costs its elements and no spare slots, and a list of millions of
// elements costs its array and no more, also while it grows.
template <class T, std::uint32_t Inline = 4>
class SeqBuilder {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(Inline > 0);

 public:
  explicit SeqBuilder(Arena& arena) : arena_(arena) {}
  SeqBuilder(const SeqBuilder&) = delete;
  SeqBuilder& operator=(const SeqBuilder&) = delete;

  void push(const T& value) {
    if (size_ == cap_) grow();
    data_[size_++] = value;
  }
  std::uint32_t size() const { return size_; }
  T& operator[](std::uint32_t i) { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  // The elements, placed in the arena. The builder is then empty and may
  // be filled again.
  Seq<T> finish() {
    Seq<T> out = settle();
    data_ = first();
    size_ = 0;
    cap_ = Inline;
    return out;
  }
  Seq<T> take() { return finish(); }

 private:
  static constexpr std::size_t kPagesFrom = std::size_t{64} << 10;

  // Out of line, so that push() stays small enough to inline.
  [[gnu::noinline]] void grow() {
    if (cap_ > std::numeric_limits<std::uint32_t>::max() / 2) throw std::bad_alloc();
    const std::uint32_t cap = cap_ * 2;
    if (std::size_t{cap} * sizeof(T) > kPagesFrom) {
      const bool first_pages = pages_.capacity() == 0;
      pages_.reserve(std::size_t{cap} * sizeof(T));
      if (first_pages) {
        std::memcpy(pages_.data(), static_cast<const void*>(data_), sizeof(T) * size_);
        std::vector<T>().swap(heap_);
      }
      data_ = static_cast<T*>(pages_.data());
      cap_ = static_cast<std::uint32_t>(std::min<std::size_t>(pages_.capacity() / sizeof(T),
                                                              std::numeric_limits<std::uint32_t>::max()));
      return;
    }
    if (heap_.empty()) heap_.assign(data_, data_ + size_);
    heap_.resize(cap);
    data_ = heap_.data();
    cap_ = cap;
  }
  // Places the elements in the arena: copies those held in the builder or
  // on the heap, or gives the arena the pages of a list that grew in pages.
  Seq<T> settle() {
    if (size_ == 0) return {};
    if (pages_.capacity() != 0) [[unlikely]] {
      pages_.shrink_to(sizeof(T) * size_);
      Seq<T> out{static_cast<T*>(pages_.data()), size_};
      arena_.make<PageBlock>(std::move(pages_));
      return out;
    }
    T* data = static_cast<T*>(arena_.allocate(sizeof(T) * size_, alignof(T)));
    std::memcpy(static_cast<void*>(data), data_, sizeof(T) * size_);
    if (!heap_.empty()) std::vector<T>().swap(heap_);
    return {data, size_};
  }

  T* first() { return reinterpret_cast<T*>(first_); }

  Arena& arena_;
  std::vector<T> heap_;
  PageBlock pages_;
  T* data_ = first();
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = Inline;
  alignas(T) unsigned char first_[sizeof(T) * Inline];
};

bool can_start_expression(TokenKind k) {
  switch (k) {
    case TokenKind::Name:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Complex:
    case TokenKind::String:
    case TokenKind::FStringStart:
    case TokenKind::TStringStart:
    case TokenKind::Lpar:
    case TokenKind::Lsqb:
    case TokenKind::Lbrace:
    case TokenKind::Minus:
    case TokenKind::Plus:
    case TokenKind::Tilde:
    case TokenKind::Not:
    case TokenKind::Lambda:
    case TokenKind::Await:
    case TokenKind::None:
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Ellipsis:
    case TokenKind::Star:
      return true;
    default:
      return false;
  }
}

// How the reference parser names an expression in "cannot assign to ..." messages.
std::string_view expression_description(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Attribute: return "attribute";
    case ExprKind::Subscript: return "subscript";
    case ExprKind::Starred: return "starred";
    case ExprKind::Name: return "name";
    case ExprKind::List: return "list";
    case ExprKind::Tuple: return "tuple";
    case ExprKind::Lambda: return "lambda";
    case ExprKind::Call: return "function call";
    case ExprKind::BoolOp:
    case ExprKind::BinOp:
    case ExprKind::UnaryOp: return "expression";
    case ExprKind::Generator: return "generator expression";
    case ExprKind::Yield:
    case ExprKind::YieldFrom: return "yield expression";
    case ExprKind::Await: return "await expression";
    case ExprKind::ListComp: return "list comprehension";
    case ExprKind::SetComp: return "set comprehension";
    case ExprKind::DictComp: return "dict comprehension";
    case ExprKind::Dict: return "dict literal";
    case ExprKind::Set: return "set display";
    case ExprKind::FString:
    case ExprKind::TString: return "f-string expression";
    case ExprKind::NoneLiteral: return "None";
    case ExprKind::BooleanLiteral: return e.as<BooleanLiteral>().value ? "True" : "False";
    case ExprKind::EllipsisLiteral: return "ellipsis";
    case ExprKind::StringLiteral:
    case ExprKind::BytesLiteral:
    case ExprKind::NumberLiteral: return "literal";
    case ExprKind::Compare: return "comparison";
    case ExprKind::If: return "conditional expression";
    case ExprKind::Named: return "named expression";
    case ExprKind::Slice: return "slice";
    case ExprKind::IpyEscapeCommand: return "expression";
  }
  return "expression";
}

class Parser {
 public:
  // Reads the tokens of `stream`, which appends them to `tokens`. With
  // `keep_tokens` every token stays there; otherwise the ones read are
  // dropped as the parse goes on, all but comments (see take_comments).
  Parser(std::string_view src, std::vector<Token>& tokens, TokenStream& stream, bool keep_tokens,
         Arena& arena)
      : src_(src), toks_(tokens), stream_(stream), keep_tokens_(keep_tokens), arena_(arena) {
    skip_trivia();
  }

  // How many keyword arguments (`name=value`) the parse read, in all calls.
  std::size_t keyword_arguments() const { return keyword_arguments_; }

  // The comment tokens of the text, in order, when tokens were not kept.
  std::vector<Token> take_comments() {
    collect_comments(toks_.size());
    return std::move(comments_);
  }

  Expr* parse_eval_input() {
    if (kind() == TokenKind::EndOfFile || kind() == TokenKind::Newline) {
      return error(ParseErrorKind::Syntax, "expected an expression", tok().range);
    }
    Expr* e = parse_expression_list(/*allow_star=*/false);
    if (!e) return nullptr;
    while (kind() == TokenKind::Newline) bump();
    if (kind() != TokenKind::EndOfFile) return unexpected();
    return e;
  }

  Module* parse_module_input() {
    SeqBuilder<ExprStmt> body(arena_);
    while (true) {
      while (kind() == TokenKind::Newline || kind() == TokenKind::Semi) {
        if (kind() == TokenKind::Semi) {
          unexpected();
          return nullptr;
        }
        bump();
      }
      if (kind() == TokenKind::EndOfFile) break;
      if (kind() == TokenKind::Indent) {
        error(ParseErrorKind::Indentation, "unexpected indent", tok().range);
        return nullptr;
      }
      std::uint32_t s = start();
      if (starts_other_statement(kind())) {
        statement_error(s);
        return nullptr;
      }
      Expr* value = kind() == TokenKind::Yield ? parse_yield() : parse_expression_list(true);
      if (!value) return nullptr;
      switch (kind()) {
        case TokenKind::Equal: case TokenKind::Colon: case TokenKind::PlusEqual:
        case TokenKind::MinusEqual: case TokenKind::StarEqual: case TokenKind::SlashEqual:
        case TokenKind::PercentEqual: case TokenKind::AmperEqual: case TokenKind::VbarEqual:
        case TokenKind::CircumflexEqual: case TokenKind::LeftShiftEqual:
        case TokenKind::RightShiftEqual: case TokenKind::DoubleStarEqual:
        case TokenKind::DoubleSlashEqual: case TokenKind::AtEqual:
          statement_error(s);
          return nullptr;
        default:
          break;
      }
      body.push(ExprStmt{value, {s, prev_end_}});
      if (eat(TokenKind::Semi)) continue;  // another statement, or the end of the line
      if (kind() != TokenKind::Newline && kind() != TokenKind::EndOfFile) {
        unexpected();
        return nullptr;
      }
    }
    Module* m = arena_.make<Module>();
    m->body = body.finish();
    m->range = {0, static_cast<std::uint32_t>(src_.size())};
    return m;
  }

  Error take_error() { return std::move(error_); }

 private:
  // ---- Token cursor ---------------------------------------------------------

  // Tokens are numbered from the start of the text; the list holds those
  // from `base_` on, and always the current one.
  const Token& tok() const { return toks_[i_ - base_]; }
  TokenKind kind() const { return tok().kind; }
  std::uint32_t start() const { return tok().range.start; }

  // Lexes up to token `j` (the list ends with EndOfFile, which no reader
  // passes).
  const Token& load(std::size_t j) {
    while (j - base_ >= toks_.size() && stream_.advance()) {
    }
    return toks_[j - base_];
  }

  static bool skipped(TokenKind k) {
    return k == TokenKind::Comment || k == TokenKind::NonLogicalNewline;
  }
  void skip_trivia() {
    while (skipped(load(i_).kind)) ++i_;
  }
  // The kind of the significant token after the current one.
  TokenKind peek() {
    std::size_t j = i_;
    if (tok().kind == TokenKind::EndOfFile) return TokenKind::EndOfFile;
    ++j;
    while (skipped(load(j).kind)) ++j;
    return toks_[j - base_].kind;
  }
  void bump() {
    if (tok().kind == TokenKind::EndOfFile) return;
    prev_end_ = tok().range.end;
    ++i_;
    if (!keep_tokens_ && i_ - base_ >= kWindow) drop_read_tokens();
    skip_trivia();
  }

  // Without kept tokens, the list is a window: the tokens read are dropped
  // (comments are set aside), so a long text costs no token list.
  static constexpr std::size_t kWindow = 4096;
  void collect_comments(std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      if (toks_[k].kind == TokenKind::Comment) comments_.push_back(toks_[k]);
    }
  }
  void drop_read_tokens() {
    const std::size_t read = i_ - base_;
    collect_comments(read);
    toks_.erase(toks_.begin(), toks_.begin() + static_cast<std::ptrdiff_t>(read));
    base_ = i_;
  }

  // The lexer's outcome for the whole text (lexing the rest of it first).
  const TokenizeOutcome& lexed() {
    while (stream_.advance()) {
    }
    return stream_.outcome();
  }
  bool eat(TokenKind k) {
    if (kind() != k) return false;
    bump();
    return true;
  }

  // ---- Errors -----------------------------------------------------------------

  [[gnu::noinline]] std::nullptr_t error(ParseErrorKind kind, std::string message, TextRange range) {
    if (!failed_) {
      failed_ = true;
      error_ = parse_error(kind, std::move(message), range);
    }
    return nullptr;
  }

  // The error for a token that the grammar does not expect here.
  [[gnu::noinline]] std::nullptr_t unexpected() {
    if (failed_) return nullptr;
    if (kind() == TokenKind::Unknown && lexed().error) {
      if (!failed_) {
        failed_ = true;
        error_ = *lexed().error;
      }
      return nullptr;
    }
    if (kind() == TokenKind::EndOfFile && lexed().unclosed_bracket) {
      const Token& b = *lexed().unclosed_bracket;
      char c = src_[b.range.start];
      return error(ParseErrorKind::Syntax, std::string("'") + c + "' was never closed", b.range);
    }
    if (kind() == TokenKind::Indent) {
      return error(ParseErrorKind::Indentation, "unexpected indent", tok().range);
    }
    return error(ParseErrorKind::Syntax, "invalid syntax", tok().range);
  }

  // Expects the token that closes or separates inside brackets.
  bool expect_in_brackets(TokenKind k) {
    if (eat(k)) return true;
    if (failed_) return false;
    if (can_start_expression(kind()) && kind() != TokenKind::Star) {
      error(ParseErrorKind::Syntax, "invalid syntax. Perhaps you forgot a comma?", tok().range);
      return false;
    }
    unexpected();
    return false;
  }

  bool expect(TokenKind k, const char* message) {
    if (eat(k)) return true;
    if (failed_) return false;
    if (kind() == TokenKind::Unknown || kind() == TokenKind::EndOfFile) {
      unexpected();
      return false;
    }
    error(ParseErrorKind::Syntax, message, tok().range);
    return false;
  }

  static bool starts_other_statement(TokenKind k) {
    switch (k) {
      case TokenKind::Def: case TokenKind::Class: case TokenKind::If: case TokenKind::For:
      case TokenKind::While: case TokenKind::With: case TokenKind::Try: case TokenKind::Return:
      case TokenKind::Import: case TokenKind::From: case TokenKind::Pass: case TokenKind::Break:
      case TokenKind::Continue: case TokenKind::Raise: case TokenKind::Global:
      case TokenKind::Nonlocal: case TokenKind::Del: case TokenKind::Assert: case TokenKind::Async:
      case TokenKind::Elif: case TokenKind::Else: case TokenKind::Except: case TokenKind::Finally:
      case TokenKind::At:
        return true;
      default:
        return false;
    }
  }

  void statement_error(std::uint32_t s) {
    error(ParseErrorKind::Syntax, "only expression statements are supported here",
          {s, std::max(s, tok().range.end)});
  }

  // ---- Nodes -----------------------------------------------------------------

  template <class T>
  T* make() {
    return arena_.make<T>();
  }

  // Sets the node's range from `s` to the end of the last consumed token and
  // its height; refuses trees taller than the limit.
  template <class T>
  T* finish(T* node, std::uint32_t s) {
    node->range = {s, prev_end_};
    update_height(*node);
    if (node->height > kMaxTreeHeight) {
      return error(ParseErrorKind::TooDeep, "expression is too deeply nested", node->range);
    }
    return node;
  }

  struct Nest {
    Parser& p;
    bool ok;
    explicit Nest(Parser& parser) : p(parser), ok(++parser.depth_ <= kMaxParserRecursion) {
      // Nesting the limit allows may still not fit a small thread stack.
      if (ok && p.depth_ > kUncheckedDepth) ok = p.stack_.has_room();
      if (!ok) {
        p.error(ParseErrorKind::TooDeep, "expression is too deeply nested", p.tok().range);
      }
    }
    ~Nest() { --p.depth_; }
  };

  // One level of brackets. The tokenizer bounds their nesting; some paths
  // into them (a comprehension's iterable) pass no Nest, so the stack the
  // thread has left is checked here too.
  struct Bracket {
    Parser& p;
    bool ok = true;
    explicit Bracket(Parser& parser) : p(parser) {
      if (++p.brackets_ > kUncheckedDepth && !p.stack_.has_room()) {
        ok = false;
        p.error(ParseErrorKind::TooDeep, "expression is too deeply nested", p.tok().range);
      }
    }
    ~Bracket() { --p.brackets_; }
  };

  Name* make_name_from_current() {
    Name* n = make<Name>();
    n->id = tok().text(src_);
    n->range = tok().range;
    bump();
    return n;
  }

  // ---- Expression lists --------------------------------------------------------

  // `expression (',' expression)* [',']`, with starred items when allowed; a
  // comma makes an unparenthesized tuple.
  Expr* parse_expression_list(bool allow_star) {
    std::uint32_t s = start();
    Expr* first = allow_star ? parse_star_expression() : parse_ternary();
    if (!first) return nullptr;
    if (kind() != TokenKind::Comma) return first;
    Seq<Expr*> elts;
    bool ok = parse_comma_list(
        first, elts, [&] { return !can_start_expression(kind()) || (!allow_star && kind() == TokenKind::Star); },
        [&] { return allow_star ? parse_star_expression() : parse_ternary(); });
    if (!ok) return nullptr;
    return make_tuple(elts, s);
  }

  // `first (',' item)* [',']` once `first` is parsed: after each comma,
  // `ends()` tells whether the list is over (a trailing comma). False when an
  // item fails.
  template <class Ends, class ParseItem>
  bool parse_comma_list(Expr* first, Seq<Expr*>& out, Ends ends, ParseItem parse_item) {
    SeqBuilder<Expr*> elts(arena_);
    elts.push(first);
    while (eat(TokenKind::Comma)) {
      if (ends()) break;
      Expr* e = parse_item();
      if (!e) return false;
      elts.push(e);
    }
    out = elts.finish();
    return true;
  }

  Tuple* make_tuple(Seq<Expr*> elts, std::uint32_t s) {
    Tuple* t = make<Tuple>();
    t->elts = elts;
    return finish(t, s);
  }

  // `'*' bitwise_or | expression`
  Expr* parse_star_expression() {
    if (kind() == TokenKind::Star) return parse_starred_bitwise_or();
    return parse_ternary();
  }

  // `'*' bitwise_or | named_expression`
  Expr* parse_star_named_expression() {
    if (kind() == TokenKind::Star) return parse_starred_bitwise_or();
    return parse_named_expression();
  }

  [[gnu::noinline]] Expr* parse_starred_bitwise_or() {
    std::uint32_t s = start();
    Expr* v = parse_after_prefix([this] { return parse_binary(1); });
    if (!v) return nullptr;
    return make_starred(v, s);
  }

  // `'*' expression` among a call's arguments or a subscript's items.
  Expr* parse_starred_expression() {
    std::uint32_t s = start();
    bump();
    Expr* v = parse_ternary();
    if (!v) return nullptr;
    return make_starred(v, s);
  }

  Starred* make_starred(Expr* value, std::uint32_t s) {
    Starred* st = make<Starred>();
    st->value = value;
    return finish(st, s);
  }

  // `NAME ':=' expression | expression`
  Expr* parse_named_expression() {
    if (kind() == TokenKind::Name && peek() == TokenKind::ColonEqual) {
      std::uint32_t s = start();
      Name* target = make_name_from_current();
      target->ctx = ExprContext::Store;
      bump();  // :=
      Expr* value = parse_ternary();
      if (!value) return nullptr;
      NamedExpr* n = make<NamedExpr>();
      n->target = target;
      n->value = value;
      return finish(n, s);
    }
    std::uint32_t s = start();
    Expr* e = parse_ternary();
    if (!e) return nullptr;
    if (kind() == TokenKind::ColonEqual) {
      return error(ParseErrorKind::Syntax,
                   "cannot use assignment expressions with " + std::string(expression_description(*e)),
                   {s, prev_end_});
    }
    return e;
  }

  // ---- Precedence levels ------------------------------------------------------

  // `disjunction 'if' disjunction 'else' expression | disjunction | lambdef`
  Expr* parse_ternary() {
    Nest nest(*this);
    if (!nest.ok) return nullptr;
    if (kind() == TokenKind::Lambda) return parse_lambda();
    std::uint32_t s = start();
    Expr* body = parse_disjunction();
    if (!body || kind() != TokenKind::If) return body;
    bump();
    Expr* test = parse_disjunction();
    if (!test) return nullptr;
    if (kind() != TokenKind::Else) {
      if (kind() == TokenKind::Unknown || lexed().unclosed_bracket) return unexpected();
      return error(ParseErrorKind::Syntax, "expected 'else' after 'if' expression", tok().range);
    }
    bump();
    Expr* orelse = parse_ternary();
    if (!orelse) return nullptr;
    IfExp* n = make<IfExp>();
    n->test = test;
    n->body = body;
    n->orelse = orelse;
    return finish(n, s);
  }

  Expr* parse_disjunction() { return parse_bool_chain(TokenKind::Or); }

  Expr* parse_bool_chain(TokenKind op) {
    std::uint32_t s = start();
    Expr* first = op == TokenKind::Or ? parse_bool_chain(TokenKind::And) : parse_inversion();
    if (!first || kind() != op) return first;
    SeqBuilder<Expr*> values(arena_);
    values.push(first);
    while (eat(op)) {
      Expr* v = op == TokenKind::Or ? parse_bool_chain(TokenKind::And) : parse_inversion();
      if (!v) return nullptr;
      values.push(v);
    }
    BoolOp* n = make<BoolOp>();
    n->op = op == TokenKind::Or ? BoolOperator::Or : BoolOperator::And;
    n->values = values.finish();
    return finish(n, s);
  }

  Expr* parse_inversion() {
    if (kind() != TokenKind::Not) return parse_comparison();
    return parse_unary(UnaryOperator::Not, [this] { return parse_inversion(); });
  }

  // Consumes a prefix operator and parses its operand one nesting level
  // deeper; nullptr when that is too deep or the operand fails.
  template <class ParseOperand>
  Expr* parse_after_prefix(ParseOperand parse_operand) {
    bump();
    Nest nest(*this);
    if (!nest.ok) return nullptr;
    return parse_operand();
  }

  // A unary operator at the cursor and its operand.
  template <class ParseOperand>
  Expr* parse_unary(UnaryOperator op, ParseOperand parse_operand) {
    std::uint32_t s = start();
    Expr* operand = parse_after_prefix(parse_operand);
    if (!operand) return nullptr;
    UnaryOp* n = make<UnaryOp>();
    n->op = op;
    n->operand = operand;
    return finish(n, s);
  }

  // The comparison operator at the cursor, consuming it; nothing when there is none.
  std::optional<CmpOp> eat_comparison_operator() {
    CmpOp op;
    switch (kind()) {
      case TokenKind::EqEqual: op = CmpOp::Eq; break;
      case TokenKind::NotEqual: op = CmpOp::NotEq; break;
      case TokenKind::Less: op = CmpOp::Lt; break;
      case TokenKind::LessEqual: op = CmpOp::LtE; break;
      case TokenKind::Greater: op = CmpOp::Gt; break;
      case TokenKind::GreaterEqual: op = CmpOp::GtE; break;
      case TokenKind::In: op = CmpOp::In; break;
      case TokenKind::Is:
        bump();
        if (eat(TokenKind::Not)) return CmpOp::IsNot;
        return CmpOp::Is;
      case TokenKind::Not:
        if (peek() != TokenKind::In) return std::nullopt;
        bump();
        bump();
        return CmpOp::NotIn;
      default:
        return std::nullopt;
    }
    bump();
    return op;
  }

  Expr* parse_comparison() {
    std::uint32_t s = start();
    Expr* left = parse_binary(1);
    if (!left) return nullptr;
    std::optional<CmpOp> op = eat_comparison_operator();
    if (!op) return left;
    SeqBuilder<CmpOp> ops(arena_);
    SeqBuilder<Expr*> comparators(arena_);
    while (op) {
      Expr* right = parse_binary(1);
      if (!right) return nullptr;
      ops.push(*op);
      comparators.push(right);
      op = eat_comparison_operator();
    }
    Compare* n = make<Compare>();
    n->left = left;
    n->ops = ops.finish();
    n->comparators = comparators.finish();
    return finish(n, s);
  }

  static int binary_precedence(TokenKind k, Operator& op) {
    switch (k) {
      case TokenKind::Vbar: op = Operator::BitOr; return 1;
      case TokenKind::CircumFlex: op = Operator::BitXor; return 2;
      case TokenKind::Amper: op = Operator::BitAnd; return 3;
      case TokenKind::LeftShift: op = Operator::LShift; return 4;
      case TokenKind::RightShift: op = Operator::RShift; return 4;
      case TokenKind::Plus: op = Operator::Add; return 5;
      case TokenKind::Minus: op = Operator::Sub; return 5;
      case TokenKind::Star: op = Operator::Mult; return 6;
      case TokenKind::Slash: op = Operator::Div; return 6;
      case TokenKind::DoubleSlash: op = Operator::FloorDiv; return 6;
      case TokenKind::Percent: op = Operator::Mod; return 6;
      case TokenKind::At: op = Operator::MatMult; return 6;
      default: return 0;
    }
  }

  // Binary operators from `|` (level 1) to the multiplicative ones (level 6),
  // left-associative; the recursion is at most six levels per operand.
  Expr* parse_binary(int min_prec) {
    std::uint32_t s = start();
    Expr* left = parse_factor();
    if (!left) return nullptr;
    while (true) {
      Operator op;
      int prec = binary_precedence(kind(), op);
      if (prec == 0 || prec < min_prec) return left;
      bump();
      Expr* right = parse_binary(prec + 1);
      if (!right) return nullptr;
      BinOp* n = make<BinOp>();
      n->left = left;
      n->op = op;
      n->right = right;
      left = finish(n, s);
      if (!left) return nullptr;
    }
  }

  Expr* parse_factor() {
    UnaryOperator op;
    switch (kind()) {
      case TokenKind::Plus: op = UnaryOperator::UAdd; break;
      case TokenKind::Minus: op = UnaryOperator::USub; break;
      case TokenKind::Tilde: op = UnaryOperator::Invert; break;
      default: return parse_power();
    }
    return parse_unary(op, [this] { return parse_factor(); });
  }

  Expr* parse_power() {
    std::uint32_t s = start();
    Expr* base = parse_await_primary();
    if (!base || kind() != TokenKind::DoubleStar) return base;
    Expr* exponent = parse_after_prefix([this] { return parse_factor(); });
    if (!exponent) return nullptr;
    BinOp* n = make<BinOp>();
    n->left = base;
    n->op = Operator::Pow;
    n->right = exponent;
    return finish(n, s);
  }

  Expr* parse_await_primary() {
    if (kind() != TokenKind::Await) return parse_primary();
    std::uint32_t s = start();
    Expr* v = parse_after_prefix([this] { return parse_primary(); });
    if (!v) return nullptr;
    Await* n = make<Await>();
    n->value = v;
    return finish(n, s);
  }

  // atom followed by attribute references, calls and subscripts.
  Expr* parse_primary() {
    std::uint32_t s = start();
    Expr* e = parse_atom();
    while (e) {
      switch (kind()) {
        case TokenKind::Dot: {
          bump();
          if (kind() != TokenKind::Name) return unexpected();
          Attribute* a = make<Attribute>();
          a->value = e;
          a->attr = {tok().text(src_)};
          bump();
          e = finish(a, s);
          break;
        }
        case TokenKind::Lpar:
          e = parse_call(e, s);
          break;
        case TokenKind::Lsqb:
          e = parse_subscript(e, s);
          break;
        default:
          return e;
      }
    }
    return nullptr;
  }

  // ---- Atoms ----------------------------------------------------------------------

  Expr* parse_atom() {
    std::uint32_t s = start();
    switch (kind()) {
      case TokenKind::Name:
        return make_name_from_current();
      case TokenKind::True:
      case TokenKind::False: {
        BooleanLiteral* b = make<BooleanLiteral>();
        b->value = kind() == TokenKind::True;
        bump();
        return finish(b, s);
      }
      case TokenKind::None:
        bump();
        return finish(make<NoneLiteral>(), s);
      case TokenKind::Ellipsis:
        bump();
        return finish(make<EllipsisLiteral>(), s);
      case TokenKind::Int:
      case TokenKind::Float:
      case TokenKind::Complex: {
        NumberLiteral* n = make<NumberLiteral>();
        n->text = tok().text(src_);
        assert(n->number_kind() == (kind() == TokenKind::Int     ? NumberKind::Int
                                    : kind() == TokenKind::Float ? NumberKind::Float
                                                                 : NumberKind::Complex));
        bump();
        return finish(n, s);
      }
      case TokenKind::String:
      case TokenKind::FStringStart:
      case TokenKind::TStringStart:
        return parse_strings();
      case TokenKind::Lpar:
        return parse_paren();
      case TokenKind::Lsqb:
        return parse_list();
      case TokenKind::Lbrace:
        return parse_brace();
      case TokenKind::Star:
        return error(ParseErrorKind::Syntax, "cannot use starred expression here", tok().range);
      default:
        return unexpected();
    }
  }

  [[gnu::noinline]] Expr* parse_paren() {
    Bracket bracket(*this);
    if (!bracket.ok) return nullptr;
    std::uint32_t s = start();
    bump();  // (
    if (eat(TokenKind::Rpar)) {
      Tuple* t = make<Tuple>();
      t->parenthesized = true;
      return finish(t, s);
    }
    if (kind() == TokenKind::Yield) {
      Expr* y = parse_yield();
      if (!y || !expect_in_brackets(TokenKind::Rpar)) return nullptr;
      return y;
    }
    Expr* first = parse_star_named_expression();
    if (!first || !check_comprehension_element(first)) return nullptr;
    if (kind() == TokenKind::For || kind() == TokenKind::Async) {
      return parse_element_comprehension<GeneratorExp>(first, TokenKind::Rpar, s);
    }
    if (kind() == TokenKind::Comma) return parse_display_rest<Tuple>(first, TokenKind::Rpar, s);
    if (!expect_in_brackets(TokenKind::Rpar)) return nullptr;
    if (first->is<Starred>()) {
      return error(ParseErrorKind::Syntax, "cannot use starred expression here", first->range);
    }
    return first;
  }

  [[gnu::noinline]] Expr* parse_list() {
    Bracket bracket(*this);
    if (!bracket.ok) return nullptr;
    std::uint32_t s = start();
    bump();  // [
    if (eat(TokenKind::Rsqb)) return finish(make<List>(), s);
    Expr* first = parse_star_named_expression();
    if (!first || !check_comprehension_element(first)) return nullptr;
    if (kind() == TokenKind::For || kind() == TokenKind::Async) {
      return parse_element_comprehension<ListComp>(first, TokenKind::Rsqb, s);
    }
    return parse_display_rest<List>(first, TokenKind::Rsqb, s);
  }

  // `[elt for ...]`, `{elt for ...}` or `(elt for ...)` once `elt` is parsed;
  // `s` is where the opening bracket starts.
  template <class Comp>
  Expr* parse_element_comprehension(Expr* elt, TokenKind closer, std::uint32_t s) {
    Seq<Comprehension> gens = parse_comprehension_clauses();
    if (failed_ || !expect_in_brackets(closer)) return nullptr;
    Comp* c = make<Comp>();
    c->elt = elt;
    c->generators = gens;
    if constexpr (std::is_same_v<Comp, GeneratorExp>) c->parenthesized = true;
    return finish(c, s);
  }

  // The elements of a list, set or parenthesized tuple after the first, up
  // to `closer`.
  template <class Display>
  Expr* parse_display_rest(Expr* first, TokenKind closer, std::uint32_t s) {
    Seq<Expr*> elts;
    bool ok = parse_comma_list(
        first, elts, [&] { return kind() == closer; }, [this] { return parse_star_named_expression(); });
    if (!ok || !expect_in_brackets(closer)) return nullptr;
    Display* d = make<Display>();
    d->elts = elts;
    if constexpr (std::is_same_v<Display, Tuple>) d->parenthesized = true;
    return finish(d, s);
  }

  // A starred element cannot be the element of a comprehension.
  bool check_comprehension_element(Expr* first) {
    if (first->is<Starred>() && (kind() == TokenKind::For || kind() == TokenKind::Async)) {
      error(ParseErrorKind::Syntax, "iterable unpacking cannot be used in comprehension", first->range);
      return false;
    }
    return true;
  }

  // A dict item after the first: `'**' bitwise_or | expression ':' expression`.
  [[gnu::noinline]] bool parse_dict_item(SeqBuilder<DictItem>& items) {
    if (eat(TokenKind::DoubleStar)) {
      Expr* v = parse_binary(1);
      if (!v) return false;
      items.push({nullptr, v});
      return true;
    }
    Expr* key = parse_ternary();
    if (!key) return false;
    if (!expect(TokenKind::Colon, "':' expected after dictionary key")) return false;
    Expr* value = parse_ternary();
    if (!value) return false;
    items.push({key, value});
    return true;
  }

  [[gnu::noinline]] Expr* parse_brace() {
    Bracket bracket(*this);
    if (!bracket.ok) return nullptr;
    std::uint32_t s = start();
    bump();  // {
    if (eat(TokenKind::Rbrace)) return finish(make<Dict>(), s);
    if (kind() == TokenKind::DoubleStar) {
      SeqBuilder<DictItem> items(arena_);
      if (!parse_dict_item(items)) return nullptr;
      return parse_dict_rest(s, items);
    }
    std::uint32_t first_start = start();
    Expr* first = parse_star_named_expression();
    if (!first || !check_comprehension_element(first)) return nullptr;
    if (kind() == TokenKind::Colon && !first->is<Starred>()) {
      if (first->is<NamedExpr>() && first->range.start == first_start) {
        return error(ParseErrorKind::Syntax, "invalid syntax", tok().range);
      }
      bump();
      if (kind() == TokenKind::Star) {
        return error(ParseErrorKind::Syntax, "cannot use a starred expression in a dictionary value",
                     tok().range);
      }
      Expr* value = parse_ternary();
      if (!value) return nullptr;
      if (kind() == TokenKind::For || kind() == TokenKind::Async) {
        Seq<Comprehension> gens = parse_comprehension_clauses();
        if (failed_ || !expect_in_brackets(TokenKind::Rbrace)) return nullptr;
        DictComp* c = make<DictComp>();
        c->key = first;
        c->value = value;
        c->generators = gens;
        return finish(c, s);
      }
      SeqBuilder<DictItem> items(arena_);
      items.push({first, value});
      return parse_dict_rest(s, items);
    }
    if (kind() == TokenKind::For || kind() == TokenKind::Async) {
      return parse_element_comprehension<SetComp>(first, TokenKind::Rbrace, s);
    }
    return parse_display_rest<Set>(first, TokenKind::Rbrace, s);
  }

  [[gnu::noinline]] Expr* parse_dict_rest(std::uint32_t s, SeqBuilder<DictItem>& items) {
    if (kind() == TokenKind::For || kind() == TokenKind::Async) {
      return error(ParseErrorKind::Syntax, "dict unpacking cannot be used in dict comprehension",
                   items[0].value->range);
    }
    while (eat(TokenKind::Comma)) {
      if (kind() == TokenKind::Rbrace) break;
      if (!parse_dict_item(items)) return nullptr;
    }
    if (!expect_in_brackets(TokenKind::Rbrace)) return nullptr;
    Dict* d = make<Dict>();
    d->items = items.finish();
    return finish(d, s);
  }

  // ---- Comprehensions and targets -------------------------------------------------

  [[gnu::noinline]] Seq<Comprehension> parse_comprehension_clauses() {
    SeqBuilder<Comprehension, 1> gens(arena_);
    while (kind() == TokenKind::For || (kind() == TokenKind::Async && peek() == TokenKind::For)) {
      Comprehension c;
      std::uint32_t cs = start();
      c.is_async = eat(TokenKind::Async);
      bump();  // for
      c.target = parse_target_list();
      if (!c.target) return {};
      if (kind() != TokenKind::In) {
        unexpected();
        return {};
      }
      bump();
      c.iter = parse_disjunction();
      if (!c.iter) return {};
      SeqBuilder<Expr*> ifs(arena_);
      while (eat(TokenKind::If)) {
        Expr* cond = parse_disjunction();
        if (!cond) return {};
        ifs.push(cond);
      }
      c.ifs = ifs.finish();
      c.range = {cs, prev_end_};
      gens.push(c);
    }
    if (kind() == TokenKind::Async) unexpected();
    return gens.finish();
  }

  // `star_targets` of a `for` clause: stops before `in`.
  [[gnu::noinline]] Expr* parse_target_list() {
    std::uint32_t s = start();
    Expr* first = parse_target_item();
    if (!first) return nullptr;
    if (kind() != TokenKind::Comma) {
      return set_store_context(first, 0) ? first : nullptr;
    }
    Seq<Expr*> elts;
    bool ok = parse_comma_list(
        first, elts, [this] { return kind() == TokenKind::In; }, [this] { return parse_target_item(); });
    if (!ok) return nullptr;
    Tuple* t = make_tuple(elts, s);
    if (!t) return nullptr;
    return set_store_context(t, 0) ? t : nullptr;
  }

  Expr* parse_target_item() {
    if (kind() == TokenKind::Star) return parse_starred_bitwise_or();
    return parse_binary(1);
  }

  // Checks that `e` can be assigned to and marks it (and its parts) as a store target.
  [[gnu::noinline]] bool set_store_context(Expr* e, int depth) {
    if (depth > kMaxWalkDepth) {
      error(ParseErrorKind::TooDeep, "expression is too deeply nested", e->range);
      return false;
    }
    switch (e->kind) {
      case ExprKind::Name:
        e->as<Name>().ctx = ExprContext::Store;
        return true;
      case ExprKind::Attribute:
        e->as<Attribute>().ctx = ExprContext::Store;
        return true;
      case ExprKind::Subscript:
        e->as<Subscript>().ctx = ExprContext::Store;
        return true;
      case ExprKind::Starred: {
        auto& st = e->as<Starred>();
        st.ctx = ExprContext::Store;
        if (st.value->is<Starred>()) break;
        return set_store_context(st.value, depth + 1);
      }
      case ExprKind::Tuple:
        e->as<Tuple>().ctx = ExprContext::Store;
        for (Expr* el : e->as<Tuple>().elts) {
          if (!set_store_context(el, depth + 1)) return false;
        }
        return true;
      case ExprKind::List:
        e->as<List>().ctx = ExprContext::Store;
        for (Expr* el : e->as<List>().elts) {
          if (!set_store_context(el, depth + 1)) return false;
        }
        return true;
      default:
        break;
    }
    error(ParseErrorKind::Syntax, "cannot assign to " + std::string(expression_description(*e)),
          e->range);
    return false;
  }

  // ---- Lambda -------------------------------------------------------------------

  [[gnu::noinline]] Expr* parse_lambda() {
    std::uint32_t s = start();
    bump();  // lambda
    Parameters* params = nullptr;
    if (kind() != TokenKind::Colon) {
      params = parse_lambda_parameters();
      if (!params) return nullptr;
    }
    if (!expect(TokenKind::Colon, "expected ':'")) return nullptr;
    Expr* body = parse_ternary();
    if (!body) return nullptr;
    Lambda* l = make<Lambda>();
    l->parameters = params;
    l->body = body;
    return finish(l, s);
  }

  [[gnu::noinline]] Parameters* parse_lambda_parameters() {
    std::uint32_t s = start();
    SeqBuilder<Parameter, 2> positional(arena_);
    SeqBuilder<Parameter, 2> kwonly(arena_);
    Seq<Parameter> posonly;
    Parameter* vararg = nullptr;
    Parameter* kwarg = nullptr;
    bool seen_slash = false, seen_star = false, seen_default = false;
    std::uint32_t end = s;
    auto fail_at = [&](const char* message, TextRange r) -> Parameters* {
      error(ParseErrorKind::Syntax, message, r);
      return nullptr;
    };
    while (kind() != TokenKind::Colon) {
      if (kwarg) return fail_at("arguments cannot follow var-keyword argument", tok().range);
      TextRange item = tok().range;
      if (kind() == TokenKind::Slash) {
        if (seen_slash) return fail_at("/ may appear only once", item);
        if (seen_star) return fail_at("/ must be ahead of *", item);
        if (positional.size() == 0) return fail_at("at least one argument must precede /", item);
        bump();
        seen_slash = true;
        posonly = positional.take();
      } else if (kind() == TokenKind::Star) {
        if (seen_star) return fail_at("* argument may appear only once", item);
        bump();
        seen_star = true;
        if (kind() == TokenKind::Name) {
          vararg = arena_.make<Parameter>();
          vararg->name = {tok().text(src_), tok().range};
          vararg->range = tok().range;
          bump();
          if (kind() == TokenKind::Equal) {
            return fail_at("var-positional argument cannot have default value", tok().range);
          }
        } else if (kind() == TokenKind::Colon || kind() == TokenKind::DoubleStar ||
                   (kind() == TokenKind::Comma &&
                    (peek() == TokenKind::Colon || peek() == TokenKind::DoubleStar))) {
          return fail_at("named arguments must follow bare *", item);
        } else if (kind() != TokenKind::Comma) {
          return unexpected();
        }
      } else if (kind() == TokenKind::DoubleStar) {
        bump();
        if (kind() != TokenKind::Name) return unexpected();
        kwarg = arena_.make<Parameter>();
        kwarg->name = {tok().text(src_), tok().range};
        kwarg->range = tok().range;
        bump();
        if (kind() == TokenKind::Equal) {
          return fail_at("var-keyword argument cannot have default value", tok().range);
        }
      } else if (kind() == TokenKind::Name) {
        Parameter p;
        p.name = {tok().text(src_), tok().range};
        std::uint32_t ps = start();
        bump();
        if (eat(TokenKind::Equal)) {
          p.default_value = parse_ternary();
          if (!p.default_value) return nullptr;
          if (!seen_star) seen_default = true;
        } else if (seen_default && !seen_star) {
          return fail_at("non-default argument follows default argument", p.name.range);
        }
        p.range = {ps, prev_end_};
        (seen_star ? kwonly : positional).push(p);
      } else {
        return unexpected();
      }
      end = prev_end_;
      if (kind() == TokenKind::Colon) break;
      if (!eat(TokenKind::Comma)) {
        if (kind() == TokenKind::Name || kind() == TokenKind::Star || kind() == TokenKind::DoubleStar) {
          return fail_at("invalid syntax. Perhaps you forgot a comma?", tok().range);
        }
        if (kind() == TokenKind::Unknown || kind() == TokenKind::EndOfFile) return unexpected();
        return fail_at("expected ':'", tok().range);
      }
    }
    if (seen_star && !vararg && kwonly.size() == 0) {
      return fail_at("named arguments must follow bare *", {s, end});
    }
    Parameters* params = arena_.make<Parameters>();
    params->posonlyargs = posonly;
    params->args = positional.finish();
    params->vararg = vararg;
    params->kwonlyargs = kwonly.finish();
    params->kwarg = kwarg;
    params->range = {s, end};
    if (const Parameter* dup = find_duplicate_parameter(*params)) {
      return fail_at("duplicate argument in function definition", dup->name.range);
    }
    return params;
  }

  // The first parameter whose name repeats an earlier one. Python compares
  // identifiers in their NFKC form.
  static const Parameter* find_duplicate_parameter(const Parameters& params) {
    std::unordered_set<std::string> seen;
    const Parameter* dup = nullptr;
    auto visit = [&](const Parameter* p) {
      if (dup || p == nullptr) return;
      if (!seen.insert(unicode::nfkc(p->name.id)).second) dup = p;
    };
    for (const Parameter& p : params.posonlyargs) visit(&p);
    for (const Parameter& p : params.args) visit(&p);
    visit(params.vararg);
    for (const Parameter& p : params.kwonlyargs) visit(&p);
    visit(params.kwarg);
    return dup;
  }

  // ---- Calls and subscripts ---------------------------------------------------------

  [[gnu::noinline]] Expr* parse_call(Expr* func, std::uint32_t s) {
    Bracket bracket(*this);
    if (!bracket.ok) return nullptr;
    std::uint32_t lpar = start();
    bump();  // (
    SeqBuilder<Argument> args(arena_);
    bool seen_keyword = false, seen_double_star = false;
    GeneratorExp* bare_generator = nullptr;
    bool trailing_comma = false;
    while (kind() != TokenKind::Rpar) {
      std::uint32_t as = start();
      Argument arg;
      if (kind() == TokenKind::Star) {
        Expr* st = parse_starred_expression();
        if (!st) return nullptr;
        if (seen_double_star) {
          return error(ParseErrorKind::Syntax,
                       "iterable argument unpacking follows keyword argument unpacking", st->range);
        }
        arg.value = st;
      } else if (kind() == TokenKind::DoubleStar) {
        bump();
        Expr* v = parse_ternary();
        if (!v) return nullptr;
        arg.keyword = arena_.make<KeywordPart>();
        arg.value = v;
        seen_double_star = true;
      } else if (kind() == TokenKind::Name && peek() == TokenKind::Equal) {
        arg.keyword = arena_.make<KeywordPart>();
        arg.keyword->id = tok().text(src_);
        bump();
        bump();  // =
        arg.value = parse_ternary();
        if (!arg.value) return nullptr;
        seen_keyword = true;
        ++keyword_arguments_;
      } else {
        Expr* v = parse_named_expression();
        if (!v) return nullptr;
        if (kind() == TokenKind::For || kind() == TokenKind::Async) {
          Seq<Comprehension> gens = parse_comprehension_clauses();
          if (failed_) return nullptr;
          GeneratorExp* g = make<GeneratorExp>();
          g->elt = v;
          g->generators = gens;
          g->parenthesized = false;
          if (!finish(g, as)) return nullptr;
          if (!bare_generator) bare_generator = g;
          v = g;
        }
        if (kind() == TokenKind::Equal) {
          return error(ParseErrorKind::Syntax,
                       "expression cannot contain assignment, perhaps you meant \"==\"?",
                       {as, tok().range.end});
        }
        if (seen_double_star) {
          return error(ParseErrorKind::Syntax, "positional argument follows keyword argument unpacking",
                       {as, prev_end_});
        }
        if (seen_keyword) {
          return error(ParseErrorKind::Syntax, "positional argument follows keyword argument",
                       {as, prev_end_});
        }
        arg.value = v;
      }
      if (arg.keyword) arg.keyword->range = {as, prev_end_};
      args.push(arg);
      if (!eat(TokenKind::Comma)) break;
      trailing_comma = kind() == TokenKind::Rpar;
    }
    if (!expect_in_brackets(TokenKind::Rpar)) return nullptr;
    if (bare_generator) {
      if (args.size() > 1 || trailing_comma) {
        return error(ParseErrorKind::Syntax, "Generator expression must be parenthesized",
                     bare_generator->range);
      }
      bare_generator->range = {lpar, prev_end_};
    }
    Call* c = make<Call>();
    c->func = func;
    c->arguments = args.finish();
    c->arguments_range = {lpar, prev_end_};
    return finish(c, s);
  }

  [[gnu::noinline]] Expr* parse_subscript(Expr* value, std::uint32_t s) {
    Bracket bracket(*this);
    if (!bracket.ok) return nullptr;
    bump();  // [
    std::uint32_t slice_start = start();
    Expr* first = parse_slice_item();
    if (!first) return nullptr;
    Expr* slice = first;
    if (kind() == TokenKind::Comma || first->is<Starred>()) {
      // A starred item always makes a tuple: a[*b] is a[(*b,)].
      Seq<Expr*> elts;
      bool ok = parse_comma_list(
          first, elts, [this] { return kind() == TokenKind::Rsqb; }, [this] { return parse_slice_item(); });
      if (!ok) return nullptr;
      slice = make_tuple(elts, slice_start);
      if (!slice) return nullptr;
    }
    if (!expect_in_brackets(TokenKind::Rsqb)) return nullptr;
    Subscript* sub = make<Subscript>();
    sub->value = value;
    sub->slice = slice;
    return finish(sub, s);
  }

  static bool ends_slice_part(TokenKind k) {
    return k == TokenKind::Colon || k == TokenKind::Comma || k == TokenKind::Rsqb;
  }

  // `slice | starred_expression` inside subscript brackets.
  [[gnu::noinline]] Expr* parse_slice_item() {
    if (kind() == TokenKind::Star) return parse_starred_expression();
    std::uint32_t s = start();
    Expr* lower = nullptr;
    if (kind() != TokenKind::Colon) {
      lower = parse_named_expression();
      if (!lower) return nullptr;
      if (kind() != TokenKind::Colon) return lower;
      if (lower->is<NamedExpr>() && lower->range.start == s) return unexpected();
    }
    bump();  // :
    Slice* sl = make<Slice>();
    sl->lower = lower;
    if (!ends_slice_part(kind())) {
      sl->upper = parse_ternary();
      if (!sl->upper) return nullptr;
    }
    if (eat(TokenKind::Colon)) {
      if (!ends_slice_part(kind())) {
        sl->step = parse_ternary();
        if (!sl->step) return nullptr;
      }
    }
    return finish(sl, s);
  }

  // ---- Yield ----------------------------------------------------------------------------

  [[gnu::noinline]] Expr* parse_yield() {
    std::uint32_t s = start();
    bump();  // yield
    if (eat(TokenKind::From)) {
      Expr* v = parse_ternary();
      if (!v) return nullptr;
      YieldFrom* y = make<YieldFrom>();
      y->value = v;
      return finish(y, s);
    }
    Yield* y = make<Yield>();
    if (can_start_expression(kind())) {
      y->value = parse_expression_list(true);
      if (!y->value) return nullptr;
    }
    return finish(y, s);
  }

  // ---- Strings ------------------------------------------------------------------------------

  struct Prefix {
    std::string_view letters;
    bool raw = false, bytes = false, unicode = false;
    char quote = '"';
    bool triple = false;
    std::uint32_t open_len = 0;  // prefix and opening quotes
  };

  static Prefix read_prefix(std::string_view text) {
    Prefix p;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\'' && text[i] != '"') {
      char c = static_cast<char>(text[i] | 0x20);
      if (c == 'r') p.raw = true;
      if (c == 'b') p.bytes = true;
      if (c == 'u') p.unicode = true;
      ++i;
    }
    p.letters = text.substr(0, i);
    p.quote = i < text.size() ? text[i] : '"';
    p.triple = i + 2 < text.size() && text[i + 1] == p.quote && text[i + 2] == p.quote;
    p.open_len = static_cast<std::uint32_t>(i + (p.triple ? 3 : 1));
    return p;
  }

  bool decode_into(std::string_view body, std::uint32_t body_offset, LiteralKind kind, bool raw,
                   ShortText& out) {
    auto decoded = decode_literal(body, kind, raw, arena_);
    if (!decoded) {
      // The decoder's range is in `body`; an empty one is widened to one byte.
      Error& e = decoded.error();
      const ByteRange r = e.range.value_or(ByteRange{});
      const std::uint32_t at = body_offset + r.start;
      error(ParseErrorKind::Lexical, std::move(e.message), {at, at + std::max<std::uint32_t>(r.length(), 1)});
      return false;
    }
    out = *decoded;
    return true;
  }

  [[gnu::noinline]] bool parse_plain_string(StringPart& part) {
    std::string_view text = tok().text(src_);
    Prefix p = read_prefix(text);
    // A token that opens with three quotes and has room for three closing ones is triple-quoted.
    bool triple = p.triple && text.size() >= p.letters.size() + 6;
    std::uint32_t open = static_cast<std::uint32_t>(p.letters.size() + (triple ? 3 : 1));
    std::uint32_t close = triple ? 3 : 1;
    part.kind = p.bytes ? StringPartKind::Bytes : StringPartKind::Str;
    part.quote = p.quote;
    part.triple = triple;
    part.raw = p.raw;
    part.prefix = p.letters;
    part.text = text;
    part.range = tok().range;
    std::string_view body = text.substr(open, text.size() - open - close);
    if (!decode_into(body, tok().range.start + open, p.bytes ? LiteralKind::Bytes : LiteralKind::Str,
                     p.raw, part.value)) {
      return false;
    }
    bump();
    return true;
  }

  [[gnu::noinline]] bool parse_fstring_part(StringPart& part) {
    bool is_t = kind() == TokenKind::TStringStart;
    std::string_view open_text = tok().text(src_);
    Prefix p = read_prefix(open_text);
    part.kind = is_t ? StringPartKind::TString : StringPartKind::FString;
    part.quote = p.quote;
    part.triple = p.triple;
    part.raw = p.raw;
    part.prefix = p.letters;
    std::uint32_t s = start();
    bump();
    TokenKind middle = is_t ? TokenKind::TStringMiddle : TokenKind::FStringMiddle;
    TokenKind end = is_t ? TokenKind::TStringEnd : TokenKind::FStringEnd;
    if (!parse_fstring_elements(middle, p.raw, 0, part.elements)) return false;
    if (!expect_fstring_closer(end)) return false;
    part.range = {s, prev_end_};
    part.text = src_.substr(s, prev_end_ - s);
    return true;
  }

  // Consumes the token that closes a replacement field or an f-string; what
  // stands there instead is refused as Python refuses it.
  bool expect_fstring_closer(TokenKind closer) {
    if (eat(closer)) return true;
    if (kind() == TokenKind::Unknown || kind() == TokenKind::EndOfFile) {
      unexpected();
    } else {
      error(ParseErrorKind::Syntax, "f-string: expecting '}'", tok().range);
    }
    return false;
  }

  // Literal text and replacement fields up to the end of the string or of a format spec.
  [[gnu::noinline]] bool parse_fstring_elements(TokenKind middle, bool raw, int spec_depth, Seq<FStringElement>& out) {
    SeqBuilder<FStringElement, 2> elements(arena_);
    while (true) {
      if (kind() == middle) {
        FStringElement el;
        el.kind = FStringElement::Kind::Literal;
        el.range = tok().range;
        el.raw = tok().text(src_);
        if (!decode_into(el.raw, tok().range.start, LiteralKind::FStringText, raw, el.value)) return false;
        bump();
        elements.push(el);
      } else if (kind() == TokenKind::Lbrace) {
        FStringElement el;
        if (!parse_replacement_field(middle, raw, spec_depth, el)) return false;
        elements.push(el);
      } else {
        break;
      }
    }
    out = elements.finish();
    return true;
  }

  [[gnu::noinline]] bool parse_replacement_field(TokenKind middle, bool raw, int spec_depth, FStringElement& el) {
    el.kind = FStringElement::Kind::Interpolation;
    std::uint32_t s = start();
    std::uint32_t after_brace = tok().range.end;
    bump();  // {
    if (kind() == TokenKind::Rbrace || kind() == TokenKind::Equal || kind() == TokenKind::Exclamation ||
        kind() == TokenKind::Colon) {
      error(ParseErrorKind::Syntax, "f-string: empty expression not allowed", tok().range);
      return false;
    }
    el.expression = kind() == TokenKind::Yield ? parse_yield() : parse_expression_list(true);
    if (!el.expression) return false;
    if (el.expression->is<Starred>()) {
      error(ParseErrorKind::Syntax, "f-string: cannot use starred expression here", el.expression->range);
      return false;
    }
    if (kind() == TokenKind::Equal) {
      bump();
      el.debug_text = src_.substr(after_brace, tok().range.start - after_brace);
    }
    if (kind() == TokenKind::Exclamation) {
      std::uint32_t bang_end = tok().range.end;
      bump();
      if (kind() != TokenKind::Name || tok().range.start != bang_end) {
        error(ParseErrorKind::Syntax, "f-string: missing conversion character", {bang_end, bang_end});
        return false;
      }
      std::string_view c = tok().text(src_);
      if (c != "s" && c != "r" && c != "a") {
        error(ParseErrorKind::Syntax, "f-string: invalid conversion character: expected 's', 'r', or 'a'",
              tok().range);
        return false;
      }
      el.conversion = c[0];
      bump();
    }
    if (kind() == TokenKind::Colon) {
      std::uint32_t spec_start = tok().range.end;
      bump();
      FormatSpec* spec = arena_.make<FormatSpec>();
      if (!parse_fstring_elements(middle, raw, spec_depth + 1, spec->elements)) return false;
      spec->range = {spec_start, std::max(spec_start, tok().range.start)};
      el.format_spec = spec;
    }
    if (!expect_fstring_closer(TokenKind::Rbrace)) return false;
    el.range = {s, prev_end_};
    return true;
  }

  std::string_view concat_values(SeqBuilder<StringPart, 1>& parts) {
    if (parts.size() == 1) return parts[0].value;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < parts.size(); ++i) total += parts[i].value.size();
    if (total == 0) return {};
    char* buf = static_cast<char*>(arena_.allocate(total, 1));
    char* p = buf;
    for (std::uint32_t i = 0; i < parts.size(); ++i) {
      std::memcpy(p, parts[i].value.data(), parts[i].value.size());
      p += parts[i].value.size();
    }
    return {buf, total};
  }

  [[gnu::noinline]] Expr* parse_strings() {
    std::uint32_t s = start();
    SeqBuilder<StringPart, 1> parts(arena_);
    bool have_str = false, have_bytes = false, have_f = false, have_t = false;
    while (true) {
      StringPart part;
      if (kind() == TokenKind::String) {
        if (!parse_plain_string(part)) return nullptr;
      } else if (kind() == TokenKind::FStringStart || kind() == TokenKind::TStringStart) {
        if (!parse_fstring_part(part)) return nullptr;
      } else {
        break;
      }
      switch (part.kind) {
        case StringPartKind::Str: have_str = true; break;
        case StringPartKind::Bytes: have_bytes = true; break;
        case StringPartKind::FString: have_f = true; break;
        case StringPartKind::TString: have_t = true; break;
      }
      parts.push(part);
    }
    TextRange r{s, prev_end_};
    if (have_t && (have_str || have_bytes || have_f)) {
      return error(ParseErrorKind::Syntax, "cannot mix t-string literals with string or bytes literals", r);
    }
    if (have_bytes && (have_str || have_f)) {
      return error(ParseErrorKind::Syntax, "cannot mix bytes and nonbytes literals", r);
    }
    if (have_t) {
      TString* t = make<TString>();
      t->parts = parts.finish();
      return finish(t, s);
    }
    if (have_f) {
      FString* f = make<FString>();
      f->parts = parts.finish();
      return finish(f, s);
    }
    if (have_bytes) {
      BytesLiteral* b = make<BytesLiteral>();
      b->value = concat_values(parts);
      b->parts = parts.finish();
      return finish(b, s);
    }
    StringLiteral* str = make<StringLiteral>();
    str->value = concat_values(parts);
    str->parts = parts.finish();
    return finish(str, s);
  }

  std::string_view src_;
  std::vector<Token>& toks_;
  TokenStream& stream_;
  const bool keep_tokens_;
  std::vector<Token> comments_;
  Arena& arena_;
  std::size_t i_ = 0;     // the current token
  std::size_t base_ = 0;  // the number of the first token in toks_
  std::uint32_t prev_end_ = 0;
  int depth_ = 0;
  int brackets_ = 0;
  StackGuard stack_;
  std::size_t keyword_arguments_ = 0;
  bool failed_ = false;
  Error error_;
};

// Copies the text into the arena that will hold its tree.
std::string_view adopt_source(Arena& arena, std::string_view text) {
  if (text.empty()) return std::string_view("", 0);
  return arena.copy(text);
}

std::size_t arena_block_for(std::string_view text) {
  return std::max<std::size_t>(1024, text.size() * 8);
}

}  // namespace

namespace {

// Parses `out.source`, which `out.arena` holds, into `out`.
Result<ParsedExpression> parse_adopted(ParsedExpression& out, TokenKeeping keep, UnicodeVersion unicode) {
  const bool all = keep == TokenKeeping::All;
  const std::size_t size = out.source.size();
  std::vector<Token> window;
  std::vector<Token>& tokens = all ? out.tokens : window;
  tokens.reserve(all ? size / 3 + 8 : std::min<std::size_t>(size / 3 + 8, 8192));
  TokenStream stream(out.source, Mode::Expression, tokens, unicode);
  Parser parser(out.source, tokens, stream, all, out.arena);
  out.expr = parser.parse_eval_input();
  if (!out.expr) return fail(parser.take_error());
  if (!all) out.tokens = parser.take_comments();
  out.keyword_arguments = parser.keyword_arguments();
  return std::move(out);
}

}  // namespace

Result<ParsedExpression> parse_expression(std::string_view text, TokenKeeping keep,
                                          UnicodeVersion unicode) {
  ParsedExpression out;
  out.arena = Arena(arena_block_for(text));
  out.source = adopt_source(out.arena, text);
  return parse_adopted(out, keep, unicode);
}

ArenaText arena_text(std::size_t size, char*& data) {
  ArenaText out;
  out.arena = Arena(std::max<std::size_t>(1024, size * 8));
  data = size == 0 ? nullptr : static_cast<char*>(out.arena.allocate(size, 1));
  out.text = size == 0 ? std::string_view("", 0) : std::string_view(data, size);
  return out;
}

Result<ParsedExpression> parse_expression(ArenaText&& text, TokenKeeping keep, UnicodeVersion unicode) {
  ParsedExpression out;
  out.arena = std::move(text.arena);
  out.source = text.text;
  return parse_adopted(out, keep, unicode);
}

Result<ParsedModule> parse_module(std::string_view text) {
  ParsedModule out;
  out.arena = Arena(arena_block_for(text));
  out.source = adopt_source(out.arena, text);
  out.tokens.reserve(text.size() / 3 + 8);
  TokenStream stream(out.source, Mode::Module, out.tokens);
  Parser parser(out.source, out.tokens, stream, true, out.arena);
  out.module = parser.parse_module_input();
  if (!out.module) return fail(parser.take_error());
  return out;
}

}  // namespace zelvo::python
