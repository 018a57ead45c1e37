/*
 * Turns the tokens of a Python expression statement into a syntax tree allocated in an arena.
 * Builder first flattens the tokens into a list of leaf records, each with the source text that
 * precedes it, then parses that list by recursive descent with a single cursor, so collect has to
 * run before statement. A rule that gathers just one child hands it up unchanged, which keeps
 * nodes to places with real structure. Errors set one flag that stops the loops and is tested at
 * the end; until then rules pass on stub leaves instead of null, and a tree containing them is not
 * returned.
 */
#include "python_format/tree.h"

#include <vector>

#include "common/depth_guard.h"
#include "python_syntax/limits.h"

namespace zelvo::python_format {

using python::TokenKind;

// Copies the child pointers into the arena, so the caller may pass a temporary array or a window
// of the builder's stack. Each child's parent and index are overwritten. A child taken from
// another node is therefore linked to the new one, though the old node's array still lists it.
Node* make_node(Arena& arena, T type, Node* const* children, std::uint32_t count) {
  Node* n = arena.make<Node>();
  n->type = type;
  n->children = arena.make_array<Node*>(count);
  n->count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    n->children[i] = children[i];
    children[i]->parent = n;
    children[i]->index = i;
  }
  return n;
}

Node* make_leaf(Arena& arena, T type, std::string_view value) {
  Node* n = arena.make<Node>();
  n->type = type;
  n->is_leaf = true;
  n->value = value;
  return n;
}

// Puts replacement into the slot that old occupied. For a root there is no slot and nothing
// happens, so a caller replacing the root has to update its own pointer. The former parent of
// replacement is not told: its child array still holds the pointer.
void replace_child(Node* old, Node* replacement) {
  Node* parent = old->parent;
  if (!parent) return;
  parent->children[old->index] = replacement;
  replacement->parent = parent;
  replacement->index = old->index;
  // Detaching old turns a second call with the same node into a no-op; otherwise it would
  // overwrite the slot that now belongs to replacement.
  old->parent = nullptr;
}

namespace {

// One leaf-to-be: a significant token (an f-string or t-string with all its
// inner tokens is one), with the source text before it.
struct LeafToken {
  T type;
  // The parser decides by kind, not by type: keywords such as "if" and "lambda" share the type
  // NAME with identifiers and can be told apart only here.
  TokenKind kind;
  std::string_view text;
  // Whitespace, line breaks and comments between the previous leaf and this one, as a view into
  // the source.
  std::string_view prefix;
  bool next_to_comment = false;
};

// Maps a token kind to its leaf type. For a kind without a counterpart it returns false and leaves
// out unset, which makes collect give up.
bool leaf_type_of(TokenKind k, T& out) {
  switch (k) {
    case TokenKind::Name: out = T::NAME; return true;
    case TokenKind::Int: case TokenKind::Float: case TokenKind::Complex: out = T::NUMBER; return true;
    case TokenKind::String: out = T::STRING; return true;
    case TokenKind::Lpar: out = T::LPAR; return true;
    case TokenKind::Rpar: out = T::RPAR; return true;
    case TokenKind::Lsqb: out = T::LSQB; return true;
    case TokenKind::Rsqb: out = T::RSQB; return true;
    case TokenKind::Lbrace: out = T::LBRACE; return true;
    case TokenKind::Rbrace: out = T::RBRACE; return true;
    case TokenKind::Colon: out = T::COLON; return true;
    case TokenKind::Comma: out = T::COMMA; return true;
    case TokenKind::Semi: out = T::SEMI; return true;
    case TokenKind::Dot: out = T::DOT; return true;
    case TokenKind::Plus: out = T::PLUS; return true;
    case TokenKind::Minus: out = T::MINUS; return true;
    case TokenKind::Star: out = T::STAR; return true;
    case TokenKind::Slash: out = T::SLASH; return true;
    case TokenKind::Vbar: out = T::VBAR; return true;
    case TokenKind::Amper: out = T::AMPER; return true;
    case TokenKind::Less: out = T::LESS; return true;
    case TokenKind::Greater: out = T::GREATER; return true;
    case TokenKind::Equal: out = T::EQUAL; return true;
    case TokenKind::Percent: out = T::PERCENT; return true;
    case TokenKind::Tilde: out = T::TILDE; return true;
    case TokenKind::CircumFlex: out = T::CIRCUMFLEX; return true;
    case TokenKind::At: out = T::AT; return true;
    case TokenKind::EqEqual: out = T::EQEQUAL; return true;
    case TokenKind::NotEqual: out = T::NOTEQUAL; return true;
    case TokenKind::LessEqual: out = T::LESSEQUAL; return true;
    case TokenKind::GreaterEqual: out = T::GREATEREQUAL; return true;
    case TokenKind::LeftShift: out = T::LEFTSHIFT; return true;
    case TokenKind::RightShift: out = T::RIGHTSHIFT; return true;
    case TokenKind::DoubleStar: out = T::DOUBLESTAR; return true;
    case TokenKind::DoubleSlash: out = T::DOUBLESLASH; return true;
    case TokenKind::ColonEqual: out = T::COLONEQUAL; return true;
    case TokenKind::Await: out = T::AWAIT; return true;
    case TokenKind::Async: out = T::ASYNC; return true;
    default:
      if (python::is_keyword(k)) {
        out = T::NAME;
        return true;
      }
      return false;
  }
}

// Used once per statement: collect fills leaves_, then statement consumes them from the first to
// the last.
class Builder {
 public:
  Builder(Arena& arena, std::string_view src) : arena_(arena), src_(src) {}

  bool collect(const std::vector<python::Token>& tokens) {
    leaves_.reserve(tokens.size());
    stack_.reserve(64);
    // End of the last token that became a leaf. Trivia tokens do not move it, so their text falls
    // into the prefix of the next leaf: in "a # c\n b" the prefix of b is " # c\n ".
    std::uint32_t prev_end = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const python::Token& t = tokens[i];
      TokenKind k = t.kind;
      if (python::is_trivia(k)) continue;
      std::string_view prefix = src_.substr(prev_end, t.range.start - prev_end);
      if (k == TokenKind::FStringStart || k == TokenKind::TStringStart) {
        // The whole literal, nested literals included, is one opaque leaf.
        int depth = 0;
        // Finds the end that matches the outermost start. For f'{f"{x}"}' depth goes 1, 2, 1, 0
        // and the scan stops at the outer end; stopping at the first end token would cut the
        // literal short.
        std::size_t j = i;
        for (; j < tokens.size(); ++j) {
          TokenKind kj = tokens[j].kind;
          if (kj == TokenKind::FStringStart || kj == TokenKind::TStringStart) ++depth;
          if (kj == TokenKind::FStringEnd || kj == TokenKind::TStringEnd) {
            if (--depth == 0) break;
          }
        }
        if (j == tokens.size()) return false;
        std::uint32_t end = tokens[j].range.end;
        // Given the kind String so that atom can join it with neighbouring plain strings in an
        // implicit concatenation.
        push({T::STRING, TokenKind::String, src_.substr(t.range.start, end - t.range.start), prefix});
        prev_end = end;
        // The loop's own increment then steps past the end token.
        i = j;
        continue;
      }
      if (k == TokenKind::Ellipsis) {
        std::string_view text = t.text(src_);
        // An ellipsis becomes three one-character dots, the form that atom expects. Only the first
        // gets the prefix, since otherwise a comment before it would be recorded three times.
        push({T::DOT, TokenKind::Dot, text.substr(0, 1), prefix});
        push({T::DOT, TokenKind::Dot, text.substr(1, 1), {}});
        push({T::DOT, TokenKind::Dot, text.substr(2, 1), {}});
        prev_end = t.range.end;
        continue;
      }
      T type;
      if (!leaf_type_of(k, type)) return false;
      push({type, k, t.text(src_), prefix});
      prev_end = t.range.end;
    }
    return true;
  }

  // A comment marks the leaves on both sides of it: in "[0xab, # c\n 0xcd]" these are the comma
  // and 0xcd, but not 0xab. Searching for "#" is enough because a prefix lies between tokens and
  // cannot contain the inside of a string.
  void push(LeafToken lt) {
    if (lt.prefix.find('#') != std::string_view::npos) {
      lt.next_to_comment = true;
      if (!leaves_.empty()) leaves_.back().next_to_comment = true;
    }
    leaves_.push_back(lt);
  }

  // The statement is one testlist_star_expr.
  Node* statement() {
    Node* n = testlist_star_expr();
    // Leftover leaves are an error too: for "a = 1" the parse ends in front of "=" with one of
    // three leaves consumed.
    if (!n || failed_ || pos_ != leaves_.size()) return nullptr;
    return n;
  }

 private:
  // ---- Cursor ----

  bool at(TokenKind k) const { return pos_ < leaves_.size() && leaves_[pos_].kind == k; }
  bool at_end() const { return pos_ >= leaves_.size(); }
  TokenKind kind() const { return pos_ < leaves_.size() ? leaves_[pos_].kind : TokenKind::EndOfFile; }
  // Past the end this records the failure and still returns a leaf, so the rules can push and link
  // results without testing for null.
  Node* take() {
    if (pos_ >= leaves_.size()) {
      failed_ = true;
      return make_leaf(arena_, T::NAME, "");
    }
    const LeafToken& lt = leaves_[pos_++];
    Node* leaf = make_leaf(arena_, lt.type, lt.text);
    leaf->source_prefix = lt.prefix;
    leaf->next_to_comment = lt.next_to_comment;
    return leaf;
  }
  // Consumes a token even when it is the wrong one; the failure flag already condemns the tree,
  // whatever gets built from it.
  Node* expect(TokenKind k) {
    if (!at(k)) failed_ = true;
    return take();
  }
  // The children of one rule being built: a window at the top of one shared
  // stack, so that building a node allocates nothing but the node.
  class Kids {
   public:
    explicit Kids(std::vector<Node*>& stack) : stack_(stack), base_(stack.size()) {}
    Kids(std::vector<Node*>& stack, std::initializer_list<Node*> first) : Kids(stack) {
      for (Node* n : first) stack_.push_back(n);
    }
    Kids(const Kids&) = delete;
    Kids& operator=(const Kids&) = delete;
    // Windows nest like the calls that open them. An inner rule drops its children here before its
    // caller pushes the finished node, so the caller's window is on top of the stack again. Copies
    // are forbidden because each would cut the stack back once more.
    ~Kids() { stack_.resize(base_); }
    void push_back(Node* n) { stack_.push_back(n); }
    std::size_t size() const { return stack_.size() - base_; }
    Node* operator[](std::size_t i) const { return stack_[base_ + i]; }
    // Valid only until the next push, which may move the vector's storage. finish passes it to
    // make_node, which copies the pointers at once.
    Node* const* data() const { return stack_.data() + base_; }

   private:
    std::vector<Node*>& stack_;
    std::size_t base_;
  };

  Node* pair(T type, Node* a, Node* b) {
    Node* kids[2] = {a, b};
    return make_node(arena_, type, kids, 2);
  }

  // Without this shortcut a plain "a" would be wrapped in a node for each precedence level;
  // instead the same leaf travels up through all of them. Code reading the tree must therefore
  // expect a bare operand wherever a rule had nothing to add.
  Node* finish(T type, const Kids& children) {
    if (children.size() == 1) return children[0];
    return make_node(arena_, type, children.data(), static_cast<std::uint32_t>(children.size()));
  }
  // The end of input counts as a closing bracket, so a trailing comma is also accepted at the end
  // of the statement, as in "a, b,".
  bool closes() const {
    TokenKind k = kind();
    return k == TokenKind::Rpar || k == TokenKind::Rsqb || k == TokenKind::Rbrace || k == TokenKind::EndOfFile;
  }
  // Turns an exceeded nesting limit into the general failure; the calling rule then returns a
  // stub, and the loops further up stop on failed_.
  bool deeper(DepthGuard& g) {
    if (!g.ok()) failed_ = true;
    return g.ok();
  }

  // ---- Grammar ----

  // testlist_star_expr: (test|star_expr) (',' (test|star_expr))* [',']
  Node* testlist_star_expr() {
    Kids c(stack_);
    c.push_back(at(TokenKind::Star) ? star_expr() : namedexpr_test());
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      if (closes() || at(TokenKind::Equal)) break;
      c.push_back(at(TokenKind::Star) ? star_expr() : namedexpr_test());
    }
    return finish(T::testlist_star_expr, c);
  }

  // namedexpr_test: test [':=' test]
  Node* namedexpr_test() {
    Node* t = test();
    if (!at(TokenKind::ColonEqual)) return t;
    Kids c(stack_, {t, take()});
    c.push_back(test());
    return finish(T::namedexpr_test, c);
  }

  // test: or_test ['if' or_test 'else' test] | lambdef
  Node* test() {
    DepthGuard g(depth_, kLimit);
    if (!deeper(g)) return leaf_stub();
    if (at(TokenKind::Lambda)) return lambdef();
    Node* body = or_test();
    if (!at(TokenKind::If)) return body;
    Kids c(stack_, {body, take()});
    c.push_back(or_test());
    c.push_back(expect(TokenKind::Else));
    // Recursing in the else branch makes conditionals nest to the right: "a if b else c if d else
    // e" has the second conditional as its last child.
    c.push_back(test());
    return finish(T::test, c);
  }

  // lambdef: 'lambda' [varargslist] ':' test
  Node* lambdef() {
    Kids c(stack_, {take()});
    if (!at(TokenKind::Colon)) c.push_back(varargslist());
    c.push_back(expect(TokenKind::Colon));
    c.push_back(test());
    return finish(T::lambdef, c);
  }

  // varargslist: the parameters as one flat list of names, "=", defaults,
  // "*", "**", "/" and commas.
  Node* varargslist() {
    Kids c(stack_);
    while (!failed_ && !at_end() && !at(TokenKind::Colon)) {
      if (at(TokenKind::Star) || at(TokenKind::DoubleStar)) {
        c.push_back(take());
        // The name is optional because a bare "*" may stand alone as a separator, as in "lambda *,
        // a: a".
        if (at(TokenKind::Name)) c.push_back(take());
      } else if (at(TokenKind::Slash)) {
        c.push_back(take());
      } else {
        c.push_back(expect(TokenKind::Name));
        if (at(TokenKind::Equal)) {
          c.push_back(take());
          c.push_back(test());
        }
      }
      if (!at(TokenKind::Comma)) break;
      c.push_back(take());
    }
    return finish(T::varargslist, c);
  }

  // This rule and the chains below form the precedence ladder: each takes the next tighter rule as
  // its operand, so "a or b and c" puts an and_test inside the or_test.
  Node* or_test() { return chain(T::or_test, &Builder::and_test, [](TokenKind k) { return k == TokenKind::Or; }); }
  Node* and_test() { return chain(T::and_test, &Builder::not_test, [](TokenKind k) { return k == TokenKind::And; }); }

  // not_test: 'not' not_test | comparison
  Node* not_test() {
    if (!at(TokenKind::Not)) return comparison();
    return prefixed(T::not_test, &Builder::not_test);
  }

  // A prefix operator and its operand, one nesting level deeper.
  Node* prefixed(T type, Node* (Builder::*operand)()) {
    // Prefix operators recurse without passing through test or atom, so a long run such as "- - -
    // a" needs a depth check of its own.
    DepthGuard g(depth_, kLimit);
    if (!deeper(g)) return leaf_stub();
    Kids c(stack_, {take()});
    c.push_back((this->*operand)());
    return finish(type, c);
  }

  // comparison: expr (comp_op expr)*
  Node* comparison() {
    Kids c(stack_, {expr()});
    while (!failed_) {
      TokenKind k = kind();
      if (k == TokenKind::Not) {
        // Taken in a statement of its own, because C++ does not fix the order in which arguments
        // are evaluated and expect moves the same cursor.
        Node* no = take();
        c.push_back(pair(T::comp_op, no, expect(TokenKind::In)));
      } else if (k == TokenKind::Is) {
        Node* is = take();
        // "is not" becomes one comp_op node, while a lone "is" stays a leaf, so that each operator
        // of a comparison is exactly one child.
        c.push_back(at(TokenKind::Not) ? pair(T::comp_op, is, take()) : is);
      } else if (k == TokenKind::Less || k == TokenKind::Greater || k == TokenKind::EqEqual ||
                 k == TokenKind::GreaterEqual || k == TokenKind::LessEqual ||
                 k == TokenKind::NotEqual || k == TokenKind::In) {
        c.push_back(take());
      } else {
        break;
      }
      c.push_back(expr());
    }
    return finish(T::comparison, c);
  }

  Node* expr() { return chain(T::expr, &Builder::xor_expr, [](TokenKind k) { return k == TokenKind::Vbar; }); }
  Node* xor_expr() { return chain(T::xor_expr, &Builder::and_expr, [](TokenKind k) { return k == TokenKind::CircumFlex; }); }
  Node* and_expr() { return chain(T::and_expr, &Builder::shift_expr, [](TokenKind k) { return k == TokenKind::Amper; }); }
  Node* shift_expr() {
    return chain(T::shift_expr, &Builder::arith_expr,
                 [](TokenKind k) { return k == TokenKind::LeftShift || k == TokenKind::RightShift; });
  }
  Node* arith_expr() {
    return chain(T::arith_expr, &Builder::term, [](TokenKind k) { return k == TokenKind::Plus || k == TokenKind::Minus; });
  }
  Node* term() {
    return chain(T::term, &Builder::factor, [](TokenKind k) {
      return k == TokenKind::Star || k == TokenKind::Slash || k == TokenKind::Percent ||
             k == TokenKind::DoubleSlash || k == TokenKind::At;
    });
  }

  // Collects a run of operators of one level into a flat node: "a + b - c" gives an arith_expr
  // with five children, not nested pairs. The operand rule consumes tighter operators first, so in
  // "a + b * c" the third child is a term.
  template <class IsOp>
  Node* chain(T type, Node* (Builder::*operand)(), IsOp is_op) {
    Kids c(stack_, {(this->*operand)()});
    while (!failed_ && is_op(kind())) {
      c.push_back(take());
      c.push_back((this->*operand)());
    }
    return finish(type, c);
  }

  // factor: ('+'|'-'|'~') factor | power
  Node* factor() {
    TokenKind k = kind();
    if (k != TokenKind::Plus && k != TokenKind::Minus && k != TokenKind::Tilde) return power();
    return prefixed(T::factor, &Builder::factor);
  }

  // power: [AWAIT] atom trailer* ['**' factor]
  Node* power() {
    Kids c(stack_);
    if (at(TokenKind::Await)) c.push_back(take());
    c.push_back(atom());
    while (!failed_ && (at(TokenKind::Lpar) || at(TokenKind::Lsqb) || at(TokenKind::Dot))) {
      // Two dots in a row come from an ellipsis, not from an attribute access, so they are not
      // read as a trailer.
      if (pos_ + 2 < leaves_.size() && at(TokenKind::Dot) && leaves_[pos_ + 1].kind == TokenKind::Dot) break;
      c.push_back(trailer());
    }
    if (at(TokenKind::DoubleStar)) {
      DepthGuard g(depth_, kLimit);
      if (!deeper(g)) return leaf_stub();
      c.push_back(take());
      // The right side is a factor, which allows "a ** -b" and makes the operator group to the
      // right: "a ** b ** c" holds a second power node as its last child. A sign on the left stays
      // outside, so "-a ** b" is a factor around the power.
      c.push_back(factor());
    }
    return finish(T::power, c);
  }

  // trailer: '(' [arglist] ')' | '[' subscriptlist ']' | '.' NAME
  Node* trailer() {
    Kids c(stack_, {take()});
    T open = c[0]->type;
    if (open == T::DOT) {
      c.push_back(expect(TokenKind::Name));
    } else if (open == T::LPAR) {
      if (!at(TokenKind::Rpar)) c.push_back(arglist());
      c.push_back(expect(TokenKind::Rpar));
    } else {
      // There is no check for an empty subscript as there is for an empty call: "x[]" fails when
      // atom meets the closing bracket.
      c.push_back(subscriptlist());
      c.push_back(expect(TokenKind::Rsqb));
    }
    return finish(T::trailer, c);
  }

  // atom: '(' [yield_expr|testlist_gexp] ')' | '[' [listmaker] ']' |
  //       '{' [dictsetmaker] '}' | NAME | NUMBER | STRING+ | '.' '.' '.'
  Node* atom() {
    DepthGuard g(depth_, kLimit);
    if (!deeper(g)) return leaf_stub();
    Kids c(stack_);
    switch (kind()) {
      case TokenKind::Lpar:
        c.push_back(take());
        if (at(TokenKind::Yield)) {
          c.push_back(yield_expr());
        } else if (!at(TokenKind::Rpar)) {
          c.push_back(display(T::testlist_gexp));
        }
        c.push_back(expect(TokenKind::Rpar));
        return finish(T::atom, c);
      case TokenKind::Lsqb:
        c.push_back(take());
        if (!at(TokenKind::Rsqb)) c.push_back(display(T::listmaker));
        c.push_back(expect(TokenKind::Rsqb));
        return finish(T::atom, c);
      case TokenKind::Lbrace:
        c.push_back(take());
        if (!at(TokenKind::Rbrace)) c.push_back(dictsetmaker());
        c.push_back(expect(TokenKind::Rbrace));
        return finish(T::atom, c);
      case TokenKind::String:
        while (at(TokenKind::String)) c.push_back(take());
        // One string comes back as a bare leaf; two or more adjacent ones form an atom.
        return finish(T::atom, c);
      case TokenKind::Dot:
        c.push_back(take());
        c.push_back(expect(TokenKind::Dot));
        c.push_back(expect(TokenKind::Dot));
        return finish(T::atom, c);
      case TokenKind::Name:
      case TokenKind::Int:
      case TokenKind::Float:
      case TokenKind::Complex:
      case TokenKind::None:
      case TokenKind::True:
      case TokenKind::False:
        return take();
      default:
        failed_ = true;
        return take();
    }
  }

  // listmaker / testlist_gexp:
  //   (namedexpr_test|star_expr) ( old_comp_for | (',' (namedexpr_test|star_expr))* [','] )
  Node* display(T type) {
    Kids c(stack_, {at(TokenKind::Star) ? star_expr() : namedexpr_test()});
    if (at(TokenKind::For) || at(TokenKind::Async)) {
      // Lists and parentheses get the old_ node types, sets, dicts and call arguments the plain
      // ones. The flag changes only the types, not what is accepted.
      c.push_back(comp_for(true));
      return finish(type, c);
    }
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      if (closes()) break;
      c.push_back(at(TokenKind::Star) ? star_expr() : namedexpr_test());
    }
    return finish(type, c);
  }

  // dictsetmaker: ((test ':' test | '**' expr) (comp_for | (',' ...)* [','])) |
  //               ((test [':=' test] | star_expr) (comp_for | (',' ...)* [',']))
  Node* dictsetmaker() {
    Kids c(stack_);
    // Adds the parts of an entry straight to the common window, without a node per entry: "{a: 1,
    // b: 2}" gives seven children, and "**a" adds two.
    auto item = [&] {
      if (at(TokenKind::DoubleStar)) {
        c.push_back(take());
        c.push_back(expr());
      } else if (at(TokenKind::Star)) {
        c.push_back(star_expr());
      } else {
        c.push_back(test());
        if (at(TokenKind::Colon) || at(TokenKind::ColonEqual)) {
          c.push_back(take());
          c.push_back(test());
        }
      }
    };
    item();
    if (at(TokenKind::For) || at(TokenKind::Async)) {
      c.push_back(comp_for(false));
      return finish(T::dictsetmaker, c);
    }
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      if (closes()) break;
      item();
    }
    return finish(T::dictsetmaker, c);
  }

  // star_expr: '*' expr
  Node* star_expr() {
    Kids c(stack_, {take()});
    c.push_back(expr());
    return finish(T::star_expr, c);
  }

  // comp_for: [ASYNC] 'for' exprlist 'in' or_test [comp_iter]
  Node* comp_for(bool old) {
    DepthGuard g(depth_, kLimit);
    if (!deeper(g)) return leaf_stub();
    Kids c(stack_);
    if (at(TokenKind::Async)) c.push_back(take());
    c.push_back(expect(TokenKind::For));
    // Targets are parsed below the comparison level; otherwise the "in" that ends them would be
    // taken for an operator.
    c.push_back(exprlist());
    c.push_back(expect(TokenKind::In));
    // A full test would read the "if" of a following filter as the start of a conditional and then
    // demand an "else": in "x for x in y if x" the iterable has to end at y.
    c.push_back(or_test());
    comp_iter(c, old);
    return finish(old ? T::old_comp_for : T::comp_for, c);
  }

  // comp_if: 'if' old_test [comp_iter]
  Node* comp_if(bool old) {
    DepthGuard g(depth_, kLimit);
    if (!deeper(g)) return leaf_stub();
    Kids c(stack_, {take()});
    c.push_back(at(TokenKind::Lambda) ? lambdef() : or_test());
    comp_iter(c, old);
    return finish(old ? T::old_comp_if : T::comp_if, c);
  }

  // The next clause becomes the last child of the clause before it, so clauses nest instead of
  // forming a list. That is why comp_for and comp_if each check the depth.
  void comp_iter(Kids& c, bool old) {
    if (at(TokenKind::For) || at(TokenKind::Async)) {
      c.push_back(comp_for(old));
    } else if (at(TokenKind::If)) {
      c.push_back(comp_if(old));
    }
  }

  // exprlist: (expr|star_expr) (',' (expr|star_expr))* [',']
  Node* exprlist() {
    Kids c(stack_, {at(TokenKind::Star) ? star_expr() : expr()});
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      // Allows a trailing comma in the targets, as in "for x, in y".
      if (at(TokenKind::In)) break;
      c.push_back(at(TokenKind::Star) ? star_expr() : expr());
    }
    return finish(T::exprlist, c);
  }

  // yield_expr: 'yield' [yield_arg]; yield_arg: 'from' test | testlist_star_expr
  Node* yield_expr() {
    Kids c(stack_, {take()});
    if (at(TokenKind::From)) {
      Node* from = take();
      // from was taken beforehand for the same reason as in comparison: both arguments would
      // otherwise move the cursor in an unspecified order.
      c.push_back(pair(T::yield_arg, from, test()));
    } else if (!closes()) {
      c.push_back(testlist_star_expr());
    }
    return finish(T::yield_expr, c);
  }

  // arglist: argument (',' argument)* [',']
  Node* arglist() {
    Kids c(stack_, {argument()});
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      if (closes()) break;
      c.push_back(argument());
    }
    return finish(T::arglist, c);
  }

  // argument: test [comp_for] | test ':=' test [comp_for] | test '=' test |
  //           '**' test | '*' test
  Node* argument() {
    Kids c(stack_);
    if (at(TokenKind::Star) || at(TokenKind::DoubleStar)) {
      c.push_back(take());
      c.push_back(test());
      return finish(T::argument, c);
    }
    c.push_back(test());
    // A walrus in a call argument also ends up in an argument node, not in a namedexpr_test as it
    // does elsewhere.
    if (at(TokenKind::Equal) || at(TokenKind::ColonEqual)) {
      c.push_back(take());
      c.push_back(test());
    }
    if (at(TokenKind::For) || at(TokenKind::Async)) c.push_back(comp_for(false));
    return finish(T::argument, c);
  }

  // subscriptlist: (subscript|star_expr) (',' (subscript|star_expr))* [',']
  Node* subscriptlist() {
    Kids c(stack_, {at(TokenKind::Star) ? star_expr() : subscript()});
    while (!failed_ && at(TokenKind::Comma)) {
      c.push_back(take());
      if (closes()) break;
      c.push_back(at(TokenKind::Star) ? star_expr() : subscript());
    }
    return finish(T::subscriptlist, c);
  }

  // subscript: test [':=' test] | [test] ':' [test] [sliceop]; sliceop: ':' [test]
  Node* subscript() {
    Kids c(stack_);
    if (!at(TokenKind::Colon)) {
      c.push_back(test());
      if (at(TokenKind::ColonEqual)) {
        c.push_back(take());
        c.push_back(test());
        return finish(T::subscript, c);
      }
      if (!at(TokenKind::Colon)) return finish(T::subscript, c);
    }
    c.push_back(take());  // ':'
    auto ends = [&] { return at(TokenKind::Colon) || at(TokenKind::Comma) || closes(); };
    if (!ends()) c.push_back(test());
    if (at(TokenKind::Colon)) {
      Node* colon = take();
      // A second colon with nothing after it stays a plain leaf: "x[a:b:]" ends in a colon,
      // whereas "x[a:b:c]" ends in a sliceop holding ":" and c.
      c.push_back(at(TokenKind::Comma) || closes() ? colon : pair(T::sliceop, colon, test()));
    }
    return finish(T::subscript, c);
  }

  // Stands in for a subtree given up at the depth limit. deeper has set failed_ by then, so the
  // stub does not get out of statement.
  Node* leaf_stub() { return make_leaf(arena_, T::NAME, ""); }

  // Each nesting level of the parser costs a few levels here (a bracket is an
  // atom and a test).
  static constexpr int kLimit = 4 * python::kMaxParserRecursion;

  Arena& arena_;
  std::string_view src_;
  std::vector<LeafToken> leaves_;
  // Shared by all open Kids windows; each rule leaves it at the size it found.
  std::vector<Node*> stack_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Once set it is not cleared, so an early error survives even if the later rules succeed.
  bool failed_ = false;
};

}  // namespace

// The tokens must come from this very source, since their ranges are used to cut the leaf text and
// prefixes out of it. The first error means a token kind that has no leaf type or a literal
// without its end, the second a parse that failed or stopped early.
Result<Node*> build_statement_tree(Arena& arena, std::string_view source,
                                   const std::vector<python::Token>& tokens) {
  Builder b(arena, source);
  if (!b.collect(tokens)) return fail(Error::value("unexpected token in the statement"));
  Node* n = b.statement();
  if (!n) return fail(Error::value("the statement does not have the shape of an expression statement"));
  return n;
}

}  // namespace zelvo::python_format
