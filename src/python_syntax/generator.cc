/*
 * Writes an expression tree as Python source text. Generator::expr() checks depth and brackets,
 * compares a node's binding strength with what its place requires, adds parentheses when it is
 * weaker, and offers atoms to an optional hook before the write_ function for the kind runs.
 * Subscripts, comprehension targets and a lone generator argument take a node apart without that
 * step, because its own parentheses would be wrong or needless there. The generate_ functions set
 * the limits and turn a false result into an error; depth and bracket counts may be uneven after
 * one, so the Generator is then dropped.
 */
#include "python_syntax/generator.h"

#include <limits>
#include <string>

#include "common/chunked_text.h"
#include "common/page_block.h"
#include "common/stack_guard.h"
#include "python_syntax/limits.h"
#include "python_syntax/string_decode.h"

namespace zelvo::python {

namespace {

// Binding strength, weakest first; an expression is parenthesized when its own
// level is below what its place requires.
enum Prec : int {
  // Places ask for a level or for level + 1, which shuts out the level itself. The values must
  // therefore stay in order and without gaps: kTest + 1 has to be kOr.
  kTuple = 0,
  kYield,
  kTest,  // conditional expressions and lambdas
  kOr,
  kAnd,
  kNot,
  kCmp,
  kBor,
  kBxor,
  kBand,
  kShift,
  kArith,
  kTerm,
  kFactor,  // unary + - ~
  kPower,
  kAwait,
  kAtom,
};

int binop_prec(Operator op) {
  switch (op) {
    case Operator::BitOr: return kBor;
    case Operator::BitXor: return kBxor;
    case Operator::BitAnd: return kBand;
    case Operator::LShift:
    case Operator::RShift: return kShift;
    case Operator::Add:
    case Operator::Sub: return kArith;
    case Operator::Mult:
    case Operator::MatMult:
    case Operator::Div:
    case Operator::Mod:
    case Operator::FloorDiv: return kTerm;
    case Operator::Pow: return kPower;
  }
  return kAtom;
}

int own_prec(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Lambda:
    case ExprKind::If: return kTest;
    case ExprKind::BoolOp: return e.as<BoolOp>().op == BoolOperator::Or ? kOr : kAnd;
    case ExprKind::UnaryOp: return e.as<UnaryOp>().op == UnaryOperator::Not ? kNot : kFactor;
    case ExprKind::Compare: return kCmp;
    case ExprKind::BinOp: return binop_prec(e.as<BinOp>().op);
    case ExprKind::Await: return kAwait;
    // kBor lets `*a` stand bare in lists, calls and targets, which ask for kBor or less.
    case ExprKind::Starred: return kBor;
    // A place asks for kAtom at the strongest, so expr() adds nothing to these kinds and their
    // write_ functions must supply the brackets.
    default: return kAtom;  // tuples, named expressions and yields bring their own parentheses
  }
}

class Generator final : public SourceWriter {
 public:
  Generator(ChunkedText& out, int max_brackets, GeneratorHook* hook = nullptr,
            bool consume_lists = false)
      : out_(out), max_brackets_(max_brackets), hook_(hook), consume_lists_(consume_lists) {}

  // `required` is the weakest level allowed in this place. As the left operand of `*`, `a + b` is
  // asked for kTerm; its own kArith is lower, so it comes out as `(a + b)`.
  bool expr(const Expr& e, int required) {
    if (++depth_ > kMaxWalkDepth || too_many_brackets_) return false;
    if (depth_ > kUncheckedDepth && !stack_.has_room()) return false;
    const int prec = own_prec(e);
    bool parens = prec < required;
    if (parens) open('(');
    bool ok = true;
    // The hook sees kAtom nodes alone, so its text gets no parentheses from here. A true return
    // means it has written the node and left the outcome in `ok`; otherwise body() runs.
    if (prec != kAtom || !hook_ || !hook_->write(e, *this, ok)) ok = body(e);
    if (parens) close(')');
    --depth_;
    return ok && !too_many_brackets_;
  }

  // ---- SourceWriter ---------------------------------------------------------

  void text(std::string_view s) override { out_ += s; }
  // Brackets of every kind, f-string replacement fields included, as the
  // reference tokenizer counts them.
  void open(char c) override {
    out_ += c;
    // brackets_ counts the brackets open now, not those written so far: `()()` reaches 1, `(())`
    // reaches 2. The text is still appended; the flag stays set and makes expr() fail. On success
    // every open() needs its close().
    if (++brackets_ > max_brackets_) too_many_brackets_ = true;
  }
  void close(char c) override {
    out_ += c;
    --brackets_;
  }
  void string(std::string_view value) override {
    char q = quote();
    out_ += q;
    out_.append_with([&](std::string& t) { append_escaped_str(t, value, q); });
    out_ += q;
  }
  bool argument(const Expr& e) override { return expr(e, kTest); }

 private:
  // One function per kind keeps the frames on the recursive path small.
  bool body(const Expr& e) {
    switch (e.kind) {
      ZELVO_PYTHON_EXPR_KINDS(ZELVO_PYTHON_EXPR_DISPATCH_CASE)
    }
    return false;
  }

  [[gnu::noinline]] bool write_BoolOp(const Expr& e) {
    const auto& n = e.as<BoolOp>();
    int p = own_prec(e);
    for (std::uint32_t i = 0; i < n.values.size; ++i) {
      if (i) {
        out_ += ' ';
        out_ += operator_text(n.op);
        out_ += ' ';
      }
      // Level + 1 keeps a nested operation of the same kind in parentheses: `(a or b) or c` is
      // another tree than `a or b or c`.
      if (!expr(*n.values[i], p + 1)) return false;
    }
    return true;
  }

  [[gnu::noinline]] bool write_Named(const Expr& e) {
    const auto& n = e.as<NamedExpr>();
    open('(');
    if (!expr(*n.target, kAtom)) return false;
    out_ += " := ";
    if (!expr(*n.value, kTest)) return false;
    close(')');
    return true;
  }

  [[gnu::noinline]] bool write_BinOp(const Expr& e) {
    const auto& n = e.as<BinOp>();
    int p = own_prec(e);
    bool pow = n.op == Operator::Pow;
    // Left-associative operators accept their own level on the left: `a - b - c` stays bare, `a -
    // (b - c)` keeps its parentheses. `**` is the other way round: a power or a sign on the left
    // is wrapped, as in `(-a) ** b`, while the right side takes either bare, as in `a ** -b`.
    if (!expr(*n.left, pow ? p + 1 : p)) return false;
    out_ += ' ';
    out_ += operator_text(n.op);
    out_ += ' ';
    return expr(*n.right, pow ? static_cast<int>(kFactor) : p + 1);
  }

  [[gnu::noinline]] bool write_UnaryOp(const Expr& e) {
    const auto& n = e.as<UnaryOp>();
    if (n.op == UnaryOperator::Not) {
      // kNot lets `not not a` and `not a == b` stand bare, while `not (a and b)` is wrapped.
      out_ += "not ";
      return expr(*n.operand, kNot);
    }
    out_ += operator_text(n.op);
    return expr(*n.operand, kFactor);
  }

  [[gnu::noinline]] bool write_Lambda(const Expr& e) {
    const auto& n = e.as<Lambda>();
    out_ += "lambda";
    // parameters() writes the space before the first name itself, so a lambda without any gives
    // `lambda: x`.
    if (n.parameters && !parameters(*n.parameters)) return false;
    out_ += ": ";
    return expr(*n.body, kTest);
  }

  [[gnu::noinline]] bool write_If(const Expr& e) {
    const auto& n = e.as<IfExp>();
    // kTest + 1 wraps a conditional or lambda in the first two places. The last place takes them
    // bare, since `a if b else c if d else e` already groups to the right.
    if (!expr(*n.body, kTest + 1)) return false;
    out_ += " if ";
    if (!expr(*n.test, kTest + 1)) return false;
    out_ += " else ";
    return expr(*n.orelse, kTest);
  }

  [[gnu::noinline]] bool write_Dict(const Expr& e) {
    const auto& n = e.as<Dict>();
    open('{');
    // With consume_lists_ off the count is 0. passed() is called once an item is fully written, so
    // no item is read after it has been reported.
    ReleaseBehind behind(n.items.data, consume_lists_ ? n.items.size : 0);
    for (std::uint32_t i = 0; i < n.items.size; ++i) {
      if (i) out_ += ", ";
      const DictItem& item = n.items[i];
      if (item.key) {
        if (!expr(*item.key, kTest)) return false;
        out_ += ": ";
        if (!expr(*item.value, kTest)) return false;
      } else {
        out_ += "**";
        // The operand of `**` may be no weaker than `|`: `{**(a or b)}` needs parentheses, `{**a |
        // b}` does not.
        if (!expr(*item.value, kBor)) return false;
      }
      behind.passed(n.items.data + i + 1);
    }
    close('}');
    return true;
  }

  [[gnu::noinline]] bool write_Set(const Expr& e) {
    const auto& n = e.as<Set>();
    if (n.elts.empty()) {
      open('{');  // a set display cannot be empty
      open('(');
      close(')');
      close('}');
      return true;
    }
    open('{');
    if (!sequence(n.elts)) return false;
    close('}');
    return true;
  }

  [[gnu::noinline]] bool write_ListComp(const Expr& e) {
    const auto& n = e.as<ListComp>();
    open('[');
    if (!expr(*n.elt, kTest) || !comprehensions(n.generators)) return false;
    close(']');
    return true;
  }

  [[gnu::noinline]] bool write_SetComp(const Expr& e) {
    const auto& n = e.as<SetComp>();
    open('{');
    if (!expr(*n.elt, kTest) || !comprehensions(n.generators)) return false;
    close('}');
    return true;
  }

  [[gnu::noinline]] bool write_DictComp(const Expr& e) {
    const auto& n = e.as<DictComp>();
    open('{');
    if (!expr(*n.key, kTest)) return false;
    out_ += ": ";
    if (!expr(*n.value, kTest) || !comprehensions(n.generators)) return false;
    close('}');
    return true;
  }

  [[gnu::noinline]] bool write_Generator(const Expr& e) {
    const auto& n = e.as<GeneratorExp>();
    open('(');
    if (!expr(*n.elt, kTest) || !comprehensions(n.generators)) return false;
    close(')');
    return true;
  }

  [[gnu::noinline]] bool write_Await(const Expr& e) {
    out_ += "await ";
    // kAtom wraps whatever is not an atom, an inner await included: `await (await x)`.
    return expr(*e.as<Await>().value, kAtom);
  }

  [[gnu::noinline]] bool write_Yield(const Expr& e) {
    const auto& n = e.as<Yield>();
    // Written in every place, even where Python would take a bare `yield`, because own_prec
    // reports this kind as an atom.
    open('(');
    out_ += "yield";
    if (n.value) {
      out_ += ' ';
      if (!expr(*n.value, kTest)) return false;
    }
    close(')');
    return true;
  }

  [[gnu::noinline]] bool write_YieldFrom(const Expr& e) {
    open('(');
    out_ += "yield from ";
    if (!expr(*e.as<YieldFrom>().value, kTest)) return false;
    close(')');
    return true;
  }

  [[gnu::noinline]] bool write_Compare(const Expr& e) {
    const auto& n = e.as<Compare>();
    // kCmp + 1 wraps a comparison used as an operand. Without it `(a < b) < c` would turn into the
    // chain `a < b < c`, which means something else.
    if (!expr(*n.left, kCmp + 1)) return false;
    for (std::uint32_t i = 0; i < n.ops.size && i < n.comparators.size; ++i) {
      out_ += ' ';
      out_ += operator_text(n.ops[i]);
      out_ += ' ';
      if (!expr(*n.comparators[i], kCmp + 1)) return false;
    }
    return true;
  }

  [[gnu::noinline]] bool write_Call(const Expr& e) {
    return call(e.as<Call>());
  }

  [[gnu::noinline]] bool write_FString(const Expr& e) {
    return string_parts(e.as<FString>().parts);
  }

  [[gnu::noinline]] bool write_TString(const Expr& e) {
    return string_parts(e.as<TString>().parts);
  }

  [[gnu::noinline]] bool write_StringLiteral(const Expr& e) {
    const auto& n = e.as<StringLiteral>();
    // A literal made by NodeBuilder::string has a value and no parts, so it is escaped afresh;
    // otherwise the parts carry the spelling.
    if (n.parts.empty()) {
      char q = quote();
      out_ += q;
      out_.append_with([&](std::string& t) { append_escaped_str(t, n.value, q); });
      out_ += q;
      return true;
    }
    return string_parts(n.parts);
  }

  [[gnu::noinline]] bool write_BytesLiteral(const Expr& e) {
    const auto& n = e.as<BytesLiteral>();
    if (n.parts.empty()) {
      char q = quote();
      out_ += 'b';
      out_ += q;
      out_.append_with([&](std::string& t) { append_escaped_bytes(t, n.value, q); });
      out_ += q;
      return true;
    }
    return string_parts(n.parts);
  }

  [[gnu::noinline]] bool write_NumberLiteral(const Expr& e) {
    // Keeps the spelling of the literal: `0XFF` stays `0XFF`.
    out_ += e.as<NumberLiteral>().text;
    return true;
  }

  [[gnu::noinline]] bool write_BooleanLiteral(const Expr& e) {
    out_ += e.as<BooleanLiteral>().value ? "True" : "False";
    return true;
  }

  [[gnu::noinline]] bool write_NoneLiteral(const Expr&) {
    out_ += "None";
    return true;
  }

  [[gnu::noinline]] bool write_EllipsisLiteral(const Expr&) {
    out_ += "...";
    return true;
  }

  [[gnu::noinline]] bool write_Attribute(const Expr& e) {
    const auto& n = e.as<Attribute>();
    // `1 .real`: a bare integer would swallow the dot.
    if (n.value->is<NumberLiteral>()) {
      open('(');
      if (!expr(*n.value, kAtom)) return false;
      close(')');
    } else if (!expr(*n.value, kAtom)) {
      return false;
    }
    out_ += '.';
    out_ += n.attr.id;
    return true;
  }

  [[gnu::noinline]] bool write_Subscript(const Expr& e) {
    const auto& n = e.as<Subscript>();
    if (!expr(*n.value, kAtom)) return false;
    open('[');
    if (!slice_contents(*n.slice)) return false;
    close(']');
    return true;
  }

  [[gnu::noinline]] bool write_Starred(const Expr& e) {
    out_ += '*';
    return expr(*e.as<Starred>().value, kBor);
  }

  [[gnu::noinline]] bool write_Name(const Expr& e) {
    out_ += e.as<Name>().id;
    return true;
  }

  [[gnu::noinline]] bool write_List(const Expr& e) {
    open('[');
    if (!sequence(e.as<List>().elts)) return false;
    close(']');
    return true;
  }

  [[gnu::noinline]] bool write_Tuple(const Expr& e) {
    const auto& n = e.as<Tuple>();
    open('(');
    if (!sequence(n.elts)) return false;
    // Without the comma `(a)` would be just `a` in parentheses. The `parenthesized` flag plays no
    // part here.
    if (n.elts.size == 1) out_ += ',';
    close(')');
    return true;
  }

  [[gnu::noinline]] bool write_Slice(const Expr& e) {
    // A slice outside subscript brackets cannot be written; this is the
    // nearest valid text (a call of the builtin).
    return slice_call(e.as<Slice>());
  }

  [[gnu::noinline]] bool write_IpyEscapeCommand(const Expr&) {
    // Python has no expression syntax for this kind, so the whole generation fails.
    return false;
  }

  [[gnu::noinline]] bool sequence(const Seq<Expr*>& elts) {
    ReleaseBehind behind(elts.data, consume_lists_ ? elts.size : 0);
    for (std::uint32_t i = 0; i < elts.size; ++i) {
      if (i) out_ += ", ";
      if (!expr(*elts[i], kTest)) return false;
      behind.passed(elts.data + i + 1);
    }
    return true;
  }

  // An absent bound writes nothing. A lambda is wrapped, which keeps its colon apart from the
  // slice's: `x[(lambda: 1):2]`.
  [[gnu::noinline]] bool slice_part(const Expr* e) { return !e || expr(*e, kTest + 1); }

  [[gnu::noinline]] bool slice_item(const Expr& e) {
    if (const Slice* s = e.get<Slice>()) {
      if (!slice_part(s->lower)) return false;
      out_ += ':';
      if (!slice_part(s->upper)) return false;
      // The second colon comes with a step alone: `x[1:2]` has one, `x[::2]` two, even with both
      // bounds absent.
      if (s->step) {
        out_ += ':';
        if (!slice_part(s->step)) return false;
      }
      return true;
    }
    return expr(e, kTest);
  }

  [[gnu::noinline]] bool slice_contents(const Expr& e) {
    const Tuple* t = e.get<Tuple>();
    // A tuple loses its parentheses here because `x[1:2, 3]` allows slices among its items and
    // `x[(1:2, 3)]` does not. The unwrapped tuple bypasses expr(), so the hook is not asked about
    // it. An empty tuple must stay `x[()]`.
    if (!t || t->elts.empty()) return slice_item(e);
    for (std::uint32_t i = 0; i < t->elts.size; ++i) {
      if (i) out_ += ", ";
      if (!slice_item(*t->elts[i])) return false;
    }
    if (t->elts.size == 1) out_ += ',';
    return true;
  }

  [[gnu::noinline]] bool slice_call(const Slice& s) {
    out_ += "slice";
    open('(');
    // Absent parts become `None` to hold their position: `1:` gives `slice(1, None, None)`.
    const Expr* parts[3] = {s.lower, s.upper, s.step};
    for (int i = 0; i < 3; ++i) {
      if (i) out_ += ", ";
      if (parts[i]) {
        if (!expr(*parts[i], kTest)) return false;
      } else {
        out_ += "None";
      }
    }
    close(')');
    return true;
  }

  [[gnu::noinline]] bool parameter(const Parameter& p) {
    out_ += p.name.id;
    if (p.default_value) {
      out_ += '=';
      if (!expr(*p.default_value, kTest)) return false;
    }
    return true;
  }

  // The markers follow from the lists: positional-only `a`, plain `b` and keyword-only `c` give `
  // a, /, b, *, c`. A named `*args` already starts the keyword-only names, so the bare `*` is
  // written when there is none.
  [[gnu::noinline]] bool parameters(const Parameters& ps) {
    bool first = true;
    auto sep = [&] {
      out_ += first ? " " : ", ";
      first = false;
    };
    for (const Parameter& p : ps.posonlyargs) {
      sep();
      if (!parameter(p)) return false;
    }
    if (!ps.posonlyargs.empty()) {
      sep();
      out_ += '/';
    }
    for (const Parameter& p : ps.args) {
      sep();
      if (!parameter(p)) return false;
    }
    if (ps.vararg) {
      sep();
      out_ += '*';
      out_ += ps.vararg->name.id;
    } else if (!ps.kwonlyargs.empty()) {
      sep();
      out_ += '*';
    }
    for (const Parameter& p : ps.kwonlyargs) {
      sep();
      if (!parameter(p)) return false;
    }
    if (ps.kwarg) {
      sep();
      out_ += "**";
      out_ += ps.kwarg->name.id;
    }
    return true;
  }

  [[gnu::noinline]] bool comprehensions(const Seq<Comprehension>& gens) {
    for (const Comprehension& c : gens) {
      out_ += c.is_async ? " async for " : " for ";
      if (!target(*c.target)) return false;
      out_ += " in ";
      // kOr wraps a conditional, whose `if` would otherwise be taken for a filter: `[x for x in (a
      // if b else c)]`.
      if (!expr(*c.iter, kOr)) return false;
      for (const Expr* cond : c.ifs) {
        out_ += " if ";
        if (!expr(*cond, kOr)) return false;
      }
    }
    return true;
  }

  // A comprehension target: a tuple of targets goes without parentheses.
  [[gnu::noinline]] bool target(const Expr& e) {
    const Tuple* t = e.get<Tuple>();
    // Inner tuples go through expr() and keep their parentheses: `for a, (b, c) in d`. An empty
    // tuple has no bare form.
    if (!t || t->elts.empty()) return expr(e, kBor);
    for (std::uint32_t i = 0; i < t->elts.size; ++i) {
      if (i) out_ += ", ";
      if (!expr(*t->elts[i], kBor)) return false;
    }
    if (t->elts.size == 1) out_ += ',';
    return true;
  }

  [[gnu::noinline]] bool call(const Call& n) {
    if (!expr(*n.func, kAtom)) return false;
    open('(');
    if (n.arguments.size == 1 && n.arguments[0].kind() == Argument::Kind::Positional) {
      const auto* g = n.arguments[0].value->get<GeneratorExp>();
      // A lone generator argument can share the call's brackets: `f(x for x in y)`. With further
      // arguments Python demands a pair of its own, which write_Generator adds.
      if (g && !g->parenthesized) {
        // Counted by hand, because expr() is not called for the generator node itself.
        if (++depth_ > kMaxWalkDepth) return false;
        bool ok = expr(*g->elt, kTest) && comprehensions(g->generators);
        --depth_;
        close(')');
        return ok;
      }
    }
    for (std::uint32_t i = 0; i < n.arguments.size; ++i) {
      if (i) out_ += ", ";
      const Argument& a = n.arguments[i];
      switch (a.kind()) {
        case Argument::Kind::Positional:
          if (!expr(*a.value, kTest)) return false;
          break;
        case Argument::Kind::Keyword:
          out_ += a.name();
          out_ += '=';
          if (!expr(*a.value, kTest)) return false;
          break;
        case Argument::Kind::DoubleStar:
          out_ += "**";
          if (!expr(*a.value, kTest)) return false;
          break;
      }
    }
    close(')');
    return true;
  }

  // ---- Strings ------------------------------------------------------------------

  // The quote for a string that the generator writes itself: double quotes,
  // unless an enclosing f-string is written in double quotes.
  char quote() const { return avoid_double_ ? '\'' : '"'; }

  [[gnu::noinline]] bool string_parts(const Seq<StringPart>& parts) {
    for (std::uint32_t i = 0; i < parts.size; ++i) {
      if (i) out_ += ' ';
      const StringPart& p = parts[i];
      // Interpolated parts are rebuilt from their elements even when they have source text, so a
      // changed field expression can show up. Other parts with text are copied as they are.
      if (p.kind == StringPartKind::FString || p.kind == StringPartKind::TString) {
        if (!interpolated_part(p)) return false;
      } else if (!p.text.empty()) {
        out_ += p.text;
      } else {
        char q = quote();
        out_ += p.kind == StringPartKind::Bytes ? "b" : "";
        out_ += q;
        if (p.kind == StringPartKind::Bytes) out_.append_with([&](std::string& t) { append_escaped_bytes(t, p.value, q); });
        else out_.append_with([&](std::string& t) { append_escaped_str(t, p.value, q); });
        out_ += q;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool interpolated_part(const StringPart& p) {
    // Empty text marks a part without source, whose quote must be chosen. A part with source keeps
    // its quote and prefix, since the raw text of its elements was escaped for exactly those.
    bool synthetic = p.text.empty();
    char q = synthetic ? quote() : p.quote;
    std::string_view prefix = !p.prefix.empty() ? p.prefix.view()
                              : p.kind == StringPartKind::TString ? std::string_view("t")
                                                                   : std::string_view("f");
    std::string_view quotes = p.triple ? (q == '"' ? "\"\"\"" : "'''") : (q == '"' ? "\"" : "'");
    out_ += prefix;
    out_ += quotes;
    // Restored afterwards, so a generated string that follows the f-string goes back to the quote
    // it would have had; one inside a field gives `f"{d['k']}"`.
    bool saved = avoid_double_;
    if (q == '"') avoid_double_ = true;
    bool ok = fstring_elements(p.elements, q, p.triple);
    avoid_double_ = saved;
    out_ += quotes;
    return ok;
  }

  [[gnu::noinline]] bool fstring_elements(const Seq<FStringElement>& elements, char q, bool triple) {
    for (const FStringElement& el : elements) {
      if (el.kind == FStringElement::Kind::Literal) {
        if (!el.raw.empty()) {
          out_ += el.raw;
        } else {
          std::string escaped;
          append_escaped_str(escaped, el.value, q, /*fstring=*/true);
          out_ += escaped;
        }
        continue;
      }
      open('{');
      // `{x = }` prints its own source text at run time, so the spacing is copied and the
      // expression is not generated.
      if (!el.debug_text.empty()) {
        out_ += el.debug_text;
      } else {
        std::size_t mark = out_.size();
        // Lambdas and other colon-bearing forms need parentheses inside a field.
        if (!expr(*el.expression, kTest + 1)) return false;
        // A `{` directly after the field's brace would read as the escape `{{`. `mark` is where
        // the expression began, so a set comes out as `{ {a} }`, its closing braces kept apart as
        // well.
        if (mark < out_.size() && out_[mark] == '{') out_.insert(mark, 1, ' ');
        if (!out_.empty() && out_.back() == '}') out_ += ' ';
      }
      if (el.conversion) {
        out_ += '!';
        out_ += el.conversion;
      }
      if (el.format_spec) {
        out_ += ':';
        if (!fstring_elements(el.format_spec->elements, q, triple)) return false;
      }
      close('}');
    }
    return true;
  }

  ChunkedText& out_;
  const int max_brackets_;
  GeneratorHook* const hook_;
  const bool consume_lists_;
  StackGuard stack_;
  int depth_ = 0;
  int brackets_ = 0;
  bool too_many_brackets_ = false;
  bool avoid_double_ = false;

 public:
  bool too_many_brackets() const { return too_many_brackets_; }
};

Error too_deep() { return Error::value("expression is too deeply nested to generate source"); }

Error too_many_brackets(int limit) {
  return Error::value("expression needs more than " + std::to_string(limit) +
                      " nested brackets in source");
}

constexpr int kNoBracketLimit = std::numeric_limits<int>::max();

}  // namespace

Result<ChunkedText> generate_source_chunks(const Expr& expr, const GenerateOptions& options,
                                           std::size_t chunk_size) {
  ChunkedText out(chunk_size, options.reserve);
  // Zero or a negative option means no limit.
  const int limit = options.max_bracket_depth > 0 ? options.max_bracket_depth : kNoBracketLimit;
  Generator g(out, limit, options.hook, options.consume_lists);
  if (!g.expr(expr, kTest) || g.too_many_brackets()) {
    // Both failures arrive as false; the flag tells them apart, so it is asked first.
    if (g.too_many_brackets()) return fail(too_many_brackets(limit));
    return fail(too_deep());
  }
  return out;
}

Result<std::string> generate_source(const Expr& expr, const GenerateOptions& options) {
  ZELVO_TRY(ChunkedText out, generate_source_chunks(expr, options, ChunkedText::kUnlimited));
  return std::move(out).join();
}

Result<std::string> generate_source(const Module& module) {
  ChunkedText out;
  // One Generator serves the whole module: after a success its depth and bracket counts are back
  // at zero, and the first failure ends the loop. It gets no hook and leaves the lists unconsumed.
  Generator g(out, kNoBracketLimit);
  for (const ExprStmt& s : module.body) {
    if (!g.expr(*s.value, kTest)) return fail(too_deep());
    out += '\n';
  }
  return std::move(out).join();
}

}  // namespace zelvo::python
