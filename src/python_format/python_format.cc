/*
 * Lays out a one-statement module by turning its tokens into a tree, flattening the tree into a
 * single long line and splitting that line again and again until the pieces fit or no split
 * applies. Each line carries its own bracket tracker, which records nesting and split points
 * relative to that line as leaves are appended. Leaves are mostly shared between a line and the
 * pieces cut from it, so their spacing, bracket depth and bracket text change as the splits
 * proceed. Nodes and lines live in an arena for one pass. A second pass over the printed text
 * follows when the first one made changes that could influence the layout.
 */
#include "python_format/python_format.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "common/arena.h"
#include "common/depth_guard.h"
#include "common/line_endings.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_format/tree.h"
#include "python_syntax/parser.h"
#include "python_syntax/tokenizer.h"

namespace zelvo::python_format {

std::string_view formatter_identity() {
  // The ten digits name the revision of the layout rules below; change them
  // whenever a rule changes what the formatter prints.
  return "zelvo-python-format@1.0.0+4b1f0c9e27";
}

namespace {

// Delimiter priorities: a line is split at the delimiters of its highest
// priority first.
constexpr int kComprehensionPriority = 20;
constexpr int kCommaPriority = 18;
constexpr int kTernaryPriority = 16;
constexpr int kLogicPriority = 14;
constexpr int kStringPriority = 12;
constexpr int kComparatorPriority = 10;
// The lowest priority above 0, which stands for no delimiter. delimiter_split also refuses this
// level when the line has just one such dot.
constexpr int kDotPriority = 1;

// The looser an operator binds, the larger its number: `a | b + c` is split at `|` (9) first and
// keeps `b + c` (5) together. The 0 for other tokens is what is_math_operator tests.
int math_priority(T t) {
  switch (t) {
    case T::VBAR: return 9;
    case T::CIRCUMFLEX: return 8;
    case T::AMPER: return 7;
    case T::LEFTSHIFT: case T::RIGHTSHIFT: return 6;
    case T::PLUS: case T::MINUS: return 5;
    case T::STAR: case T::SLASH: case T::DOUBLESLASH: case T::PERCENT: case T::AT: return 4;
    case T::TILDE: return 3;
    case T::DOUBLESTAR: return 2;
    default: return 0;
  }
}
bool is_math_operator(T t) { return math_priority(t) != 0; }
// Covers the symbolic comparisons; `in`, `is` and `not in` are names and get their priority in
// split_before_priority.
bool is_comparator(T t) {
  return t == T::LESS || t == T::GREATER || t == T::EQEQUAL || t == T::NOTEQUAL || t == T::LESSEQUAL ||
         t == T::GREATEREQUAL;
}
bool is_varargs_special(T t) { return t == T::STAR || t == T::DOUBLESTAR || t == T::SLASH; }

bool is_varargs_parent(T t) {
  return t == T::arglist || t == T::argument || t == T::trailer || t == T::varargslist;
}
bool is_unpacking_parent(T t) {
  return t == T::atom || t == T::dictsetmaker || t == T::listmaker || t == T::testlist_gexp ||
         t == T::testlist_star_expr;
}

// A star, double star or slash of a parameter list, an argument or an unpacking.
bool is_vararg(const Node* leaf, bool with_unpacking) {
  if (!is_varargs_special(leaf->type) || !leaf->parent) return false;
  const Node* p = leaf->parent;
  // A star inside a star_expr is judged by what holds that star_expr, so in `[*a, b]` the list
  // decides. A multiplication's star has a different parent and is not matched.
  if (p->type == T::star_expr) {
    if (!p->parent) return false;
    p = p->parent;
  }
  return is_varargs_parent(p->type) || (with_unpacking && is_unpacking_parent(p->type));
}

bool is_name(const Node* n, std::string_view v) { return n->is_leaf && n->type == T::NAME && n->value == v; }

// Climbs until some ancestor has a left sibling, then takes the last leaf of that sibling. The
// search follows the tree and not the current line, and yields null for the first leaf of the
// tree.
Node* preceding_leaf(Node* node) {
  while (node) {
    Node* res = node->prev_sibling();
    if (res) return res->is_leaf ? res : res->last_leaf();
    node = node->parent;
  }
  return nullptr;
}

// Node types that make a slice count as complex, which puts spaces around its colon. A call or
// attribute counts through trailer and power; a plain signed number does not, as factor is not
// listed.
bool is_test_descendant_type(T t) {
  switch (t) {
    case T::test: case T::lambdef: case T::or_test: case T::and_test: case T::not_test:
    case T::comparison: case T::star_expr: case T::expr: case T::xor_expr: case T::and_expr:
    case T::shift_expr: case T::arith_expr: case T::trailer: case T::term: case T::power:
      return true;
    default:
      return false;
  }
}

bool has_operator_descendant(Node* n) {
  // A negative value means not asked yet. The spacing code asks for many leaves of the same
  // subscript, so the answer is kept on the node; a later change of its children does not reset
  // it.
  if (n->has_operator_descendant >= 0) return n->has_operator_descendant != 0;
  bool found = is_test_descendant_type(n->type);
  for (std::uint32_t i = 0; !found && i < n->count; ++i) found = has_operator_descendant(n->children[i]);
  n->has_operator_descendant = found ? 1 : 0;
  return found;
}

// Any line break, "\r" included: a token may hold the module's own line endings.
bool has_line_break(std::string_view v) { return v.find_first_of("\r\n") != std::string_view::npos; }

// String prefix letters are skipped first: for a literal that starts with `rb` and three quotes,
// `i` stops at 2 and the next three characters are compared.
bool has_triple_quotes(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && std::string_view("furbtFURBT").find(v[i]) != std::string_view::npos) ++i;
  std::string_view rest = v.substr(i, 3);
  return rest == "\"\"\"" || rest == "'''";
}
bool is_multiline_string(const Node* leaf) {
  return has_triple_quotes(leaf->value) && has_line_break(leaf->value);
}

// Widths are numbers of characters rather than bytes, so non-ASCII text does not make a line look
// too long.
std::size_t width_of(std::string_view s) { return utf8::count_chars(s); }

// ---------------------------------------------------------------------------
// Bracket tracking

struct BracketTracker {
  // A bracket that is still open: `depth` is the level outside it, and `closing` is the type that
  // will end it.
  struct Open {
    int depth;
    T closing;
    Node* leaf;
  };
  // Counted from the start of this line, so the contents of a bracket begin at 0 again once they
  // become a body line.
  int depth = 0;
  std::vector<Open> bracket_match;
  // A pair holds a leaf and the priority of a split after it. Leaves inside nested brackets are
  // not recorded, so an inner comma does not compete with the line's own split points.
  std::vector<std::pair<Node*, int>> delimiters;  // in leaf order
  Node* previous = nullptr;
  // A `for` or `lambda` acts like an opening bracket for the names that follow it, up to `in` or
  // `:`. In `for a, b in c` the comma lies at depth 1 and is therefore no split point of the line.
  std::vector<int> for_loop_depths;
  std::vector<int> lambda_argument_depths;
  // Brackets whose text is empty, both opening and closing. They take part in the tracking like
  // visible ones, and run_transformer looks here to learn whether a split turned them visible.
  std::vector<Node*> invisible;

  bool any_open_brackets() const { return !bracket_match.empty(); }

  Node* find_open(int d, T closing) const {
    for (auto it = bracket_match.rbegin(); it != bracket_match.rend(); ++it) {
      if (it->depth == d && it->closing == closing) return it->leaf;
    }
    return nullptr;
  }
  // An opening bracket is recorded with the depth outside it, so `depth - 1` finds the `[` that
  // directly encloses the next leaf.
  Node* get_open_lsqb() const { return find_open(depth - 1, T::RSQB); }

  // Leaves are marked in order, so a leaf that already has a priority is the
  // last one recorded.
  void set_delimiter(Node* leaf, int priority) {
    if (!delimiters.empty() && delimiters.back().first == leaf) {
      delimiters.back().second = priority;
      return;
    }
    delimiters.push_back({leaf, priority});
  }
  // 0 when there is no delimiter (other than `exclude`).
  int max_delimiter_priority(const Node* exclude = nullptr) const {
    int m = 0;
    for (const auto& d : delimiters) {
      if (d.first != exclude) m = std::max(m, d.second);
    }
    return m;
  }
  int delimiter_count_with_priority(int priority = 0) const {
    if (delimiters.empty()) return 0;
    if (!priority) priority = max_delimiter_priority();
    int n = 0;
    for (const auto& d : delimiters) n += d.second == priority;
    return n;
  }

  // False when a closing bracket has no opening one on the line.
  bool mark(Node* leaf) {
    // Trailing comments leave the state as it is, so `previous` still names the code leaf before
    // them.
    if (leaf->type == T::COMMENT) return true;
    // A line cut from a longer one may hold a closing bracket whose partner stayed on another
    // line. Such a leaf is accepted and keeps the depth and partner from its earlier marking.
    if (depth == 0 && is_closing(leaf->type) && !find_open(depth, leaf->type)) return true;
    // A for loop's or lambda's targets end at `in` or `:`.
    if (!for_loop_depths.empty() && for_loop_depths.back() == depth && is_name(leaf, "in")) {
      // The level drops before `in` itself is marked, so `in` gets the outer depth again; the same
      // holds for the `:` of a lambda.
      --depth;
      for_loop_depths.pop_back();
    }
    if (!lambda_argument_depths.empty() && lambda_argument_depths.back() == depth &&
        leaf->type == T::COLON) {
      --depth;
      lambda_argument_depths.pop_back();
    }
    if (is_closing(leaf->type)) {
      // Lowering the depth first gives a closing bracket the same depth as its opening one, while
      // the contents lie one deeper.
      --depth;
      Node* opening = nullptr;
      for (auto it = bracket_match.rbegin(); it != bracket_match.rend(); ++it) {
        if (it->depth == depth && it->closing == leaf->type) {
          opening = it->leaf;
          // The base of the next reverse iterator points at the element that `it` refers to.
          // Erasing invalidates the iterators, hence the break straight after.
          bracket_match.erase(std::next(it).base());
          break;
        }
      }
      if (!opening) return false;
      leaf->opening_bracket = opening;
      if (leaf->value.empty()) invisible.push_back(leaf);
    }
    leaf->bracket_depth = depth;
    if (depth == 0) {
      // A split before this leaf is stored on the leaf in front of it. In `a + b` the `+` records
      // 5 on `a`, which later gives `a` and `+ b`; a comma records itself, which gives `a,` and
      // `b`.
      int delim = split_before_priority(leaf, previous);
      if (delim && previous) {
        set_delimiter(previous, delim);
      } else if (leaf->type == T::COMMA) {
        set_delimiter(leaf, kCommaPriority);
      }
    }
    if (is_opening(leaf->type)) {
      bracket_match.push_back({depth, closing_of(leaf->type), leaf});
      ++depth;
      if (leaf->value.empty()) invisible.push_back(leaf);
    }
    previous = leaf;
    if (is_name(leaf, "lambda")) {
      ++depth;
      lambda_argument_depths.push_back(depth);
    }
    if (is_name(leaf, "for")) {
      ++depth;
      for_loop_depths.push_back(depth);
    }
    return true;
  }

  // The priority of a split just before `leaf`.
  static int split_before_priority(const Node* leaf, const Node* previous) {
    if (is_vararg(leaf, true)) return 0;
    const Node* p = leaf->parent;
    // A dot after a plain name is no split point. In `a.b(c).d(e)` the first dot gets 0 and the
    // second, which follows `)`, gets the dot priority.
    if (leaf->type == T::DOT && p && (!previous || is_closing(previous->type))) return kDotPriority;
    // An operator in a factor is a sign such as the minus of `-x`, and it must stay with its
    // operand.
    if (is_math_operator(leaf->type) && p && p->type != T::factor && p->type != T::star_expr) {
      return math_priority(leaf->type);
    }
    if (is_comparator(leaf->type)) return kComparatorPriority;
    // Adjacent string literals are joined implicitly, so the gap between them is a split point
    // without an operator.
    if (leaf->type == T::STRING && previous && previous->type == T::STRING) return kStringPriority;
    if (leaf->type != T::NAME && leaf->type != T::ASYNC) return 0;
    if ((leaf->value == "for" && p && (p->type == T::comp_for || p->type == T::old_comp_for)) ||
        leaf->type == T::ASYNC) {
      // In `async for` the split goes before `async`; the `for` finds `async` as its sibling and
      // falls through to 0, which keeps the two words on one line.
      const Node* ps = leaf->prev_sibling();
      if (!ps || !ps->is_leaf || ps->value != "async") return kComprehensionPriority;
    }
    if (leaf->value == "if" && p && (p->type == T::comp_if || p->type == T::old_comp_if)) {
      return kComprehensionPriority;
    }
    if ((leaf->value == "if" || leaf->value == "else") && p && p->type == T::test) return kTernaryPriority;
    if (leaf->value == "is") return kComparatorPriority;
    // Comparisons of two words split before the first one: in `a not in b` the `not` gets the
    // priority and the `in` is passed over, in `a is not b` the `is` gets it and the `not` is
    // passed over.
    if (leaf->value == "in" && p && (p->type == T::comp_op || p->type == T::comparison) &&
        !(previous && is_name(previous, "not"))) {
      return kComparatorPriority;
    }
    if (leaf->value == "not" && p && p->type == T::comp_op && !(previous && is_name(previous, "is"))) {
      return kComparatorPriority;
    }
    if ((leaf->value == "and" || leaf->value == "or") && p) return kLogicPriority;
    return 0;
  }
};

// True when the items between `opening` and `closing` (which must be
// parentheses, or the given bracket kind) are at most one item: no comma, or
// one trailing comma outside an argument list.
bool is_one_sequence_between(Node* opening, Node* closing, const std::vector<Node*>& leaves,
                             T open_type = T::LPAR, T close_type = T::RPAR) {
  if (opening->type != open_type || closing->type != close_type) return false;
  // Marking must have happened already: items directly inside the brackets lie one deeper than the
  // closing bracket.
  int depth = closing->bracket_depth + 1;
  // The opening bracket is searched from the end: it is usually close by.
  std::size_t i = leaves.size();
  while (i > 0 && leaves[i - 1] != opening) --i;
  // The opening bracket is not among these leaves, so nothing can be said about its contents.
  if (i == 0) return false;
  --i;
  int commas = 0;
  for (++i; i < leaves.size(); ++i) {
    Node* leaf = leaves[i];
    if (leaf == closing) break;
    if (leaf->bracket_depth == depth && leaf->type == T::COMMA) {
      ++commas;
      // A comma in an argument list counts twice, so a single one reaches 2 and the answer is
      // false. Thus `(a,)` is one item, but the comma in `f(a,)` is a real trailing comma.
      if (leaf->parent && leaf->parent->type == T::arglist) {
        ++commas;
        break;
      }
    }
  }
  return commas < 2;
}

// ---------------------------------------------------------------------------
// Spacing

// The white space before `leaf` when it follows another leaf on a line.
std::string_view whitespace(Node* leaf, bool complex_subscript) {
  constexpr std::string_view NO = "", SPACE = " ", DOUBLESPACE = "  ";
  T t = leaf->type;
  Node* p = leaf->parent;
  if (is_closing(t) || t == T::COMMA || t == T::STANDALONE_COMMENT) return NO;
  if (t == T::COMMENT) return DOUBLESPACE;
  if (!p) return SPACE;
  // Colons outside slices, as in a lambda or a dict, stick to what is before them. Slice colons go
  // on to the rules below.
  if (t == T::COLON && p->type != T::subscript && p->type != T::subscriptlist && p->type != T::sliceop) {
    return NO;
  }
  Node* prev = leaf->prev_sibling();
  // A leaf that comes first in its node has no sibling to judge by, so the last leaf before the
  // whole node decides.
  if (!prev) {
    Node* prevp = preceding_leaf(p);
    if (!prevp || is_opening(prevp->type)) return NO;
    if (t == T::COLON) {
      // The second colon of `a[::2]` hugs the first, while in `a[b, :]` the colon follows a comma
      // and gets a space.
      if (prevp->type == T::COLON) return NO;
      if (prevp->type != T::COMMA && !complex_subscript) return NO;
      return SPACE;
    }
    // The value of a keyword argument sticks to its `=`, also when it is a larger expression: in
    // `f(a=-1)` the minus is the first leaf of its own node and is caught here.
    if (prevp->type == T::EQUAL) {
      if (prevp->parent && (prevp->parent->type == T::arglist || prevp->parent->type == T::argument ||
                            prevp->parent->type == T::varargslist)) {
        return NO;
      }
    } else if (prevp->type == T::STAR && prevp->parent && prevp->parent->type == T::star_expr &&
               prevp->parent->parent && prevp->parent->parent->type == T::subscriptlist) {
      return NO;
    } else if (is_varargs_special(prevp->type)) {
      if (is_vararg(prevp, true)) return NO;
    } else if (prevp->type == T::COLON) {
      if (prevp->parent && (prevp->parent->type == T::subscript || prevp->parent->type == T::sliceop)) {
        // Both sides of a slice colon are treated alike: `a[1:9]` stays tight, `a[b + c : d]` has
        // a space on either side.
        return complex_subscript ? SPACE : NO;
      }
    } else if (prevp->parent && prevp->parent->type == T::factor && is_math_operator(prevp->type)) {
      return NO;
    }
  } else if (is_opening(prev->type)) {
    return NO;
  }

  // The parent's type settles the cases that the preceding leaf left open; where no rule speaks,
  // the result is one space.
  switch (p->type) {
    case T::arglist:
      if (!prev || prev->type != T::COMMA) return NO;
      break;
    case T::varargslist:
      // Within one parameter just a leaf after a comma gets a space, so a default is written
      // `lambda a=1: a`.
      if (prev && prev->type != T::COMMA) return NO;
      break;
    case T::trailer:
      // The opening parenthesis of a call hugs the thing called, and the dot and `[` further down
      // do the same.
      if (t == T::LPAR || t == T::RPAR) return NO;
      if (!prev) {
        if (t == T::DOT || t == T::LSQB) return NO;
      } else if (prev->type != T::COMMA) {
        return NO;
      }
      break;
    case T::argument:
      if (t == T::EQUAL) return NO;
      if (!prev) {
        Node* prevp = preceding_leaf(p);
        if (!prevp || prevp->type == T::LPAR) return NO;
      } else if (prev->type == T::EQUAL || is_varargs_special(prev->type)) {
        return NO;
      }
      break;
    case T::subscript:
    case T::sliceop:
      if (!prev) {
        // The first leaf of a later slice in `a[b, c:d]` follows a comma and needs its space; in a
        // subscript without a list the leaf hugs what comes before.
        if (p->parent && p->parent->type == T::subscriptlist) return SPACE;
        return NO;
      }
      if (!complex_subscript) return NO;
      break;
    case T::atom:
      if (prev && t == T::DOT) return NO;
      break;
    case T::dictsetmaker:
      if (prev && prev->type == T::DOUBLESTAR) return NO;
      break;
    case T::factor:
    case T::star_expr:
      if (!prev) {
        Node* prevp = preceding_leaf(p);
        if (!prevp || is_opening(prevp->type)) return NO;
        Node* pp = prevp->parent;
        if (prevp->type == T::COLON && pp && (pp->type == T::subscript || pp->type == T::sliceop)) return NO;
        if (prevp->type == T::EQUAL && pp && pp->type == T::argument) return NO;
      } else if (t == T::NAME || t == T::NUMBER || t == T::STRING) {
        return NO;
      }
      break;
    default:
      break;
  }
  return SPACE;
}

// ---------------------------------------------------------------------------
// Lines

struct Line {
  // In indentation levels, not columns; rendering multiplies it by the indent width.
  int depth = 0;
  std::vector<Node*> leaves;
  // Comments after a leaf, keyed by that leaf, in the order of their keys'
  // first comment.
  std::vector<Node*> comment_keys;
  // Must be kept in step with `comment_keys`: rendering walks the keys and looks each one up with
  // at(), which throws for a missing key.
  std::unordered_map<Node*, std::vector<Node*>> comments;
  BracketTracker bt;
  // Chooses the transforms: contents of brackets may be split at delimiters, other lines at their
  // brackets alone.
  bool inside_brackets = false;
  // Forces a further split even if the line would fit.
  bool should_split_rhs = false;
  // The closing bracket that follows a magic comma, or null. When set, the line is split although
  // it may fit.
  Node* magic_trailing_comma = nullptr;

  bool empty() const { return leaves.empty() && comments.empty(); }
  bool is_comment() const { return leaves.size() == 1 && leaves[0]->type == T::STANDALONE_COMMENT; }
  const std::vector<Node*>* comments_after(Node* leaf) const {
    if (comments.empty()) return nullptr;
    auto it = comments.find(leaf);
    return it == comments.end() ? nullptr : &it->second;
  }
  // With a limit of 0 just the comments at the line's own level count; those inside nested
  // brackets are left to the split of those brackets.
  bool contains_standalone_comments(int depth_limit = INT_MAX) const {
    for (Node* l : leaves) {
      if (l->type == T::STANDALONE_COMMENT && l->bracket_depth <= depth_limit) return true;
    }
    return false;
  }
  bool contains_multiline_strings() const {
    for (Node* l : leaves) {
      if (is_multiline_string(l)) return true;
    }
    return false;
  }
  // Layout choice: a comment that follows a leaf other than the last one
  // would no longer follow that leaf once the line is printed (comments go
  // to the end of their line), so such a line counts as too long and is
  // split further; a comment inside brackets thus splits those brackets
  // instead of being moved behind them.
  bool has_comment_inside() const {
    if (comments.empty()) return false;
    Node* last = leaves.empty() ? nullptr : leaves.back();
    for (Node* key : comment_keys) {
      if (key != last) return true;
    }
    return false;
  }
};

// Serves a single run: the flags and the error collected during a pass are not reset.
class Formatter {
 public:
  Formatter(Arena& arena, const Settings& s) : arena_(arena), s_(s) {}

  // True when the result may differ from formatting it once more: a comma
  // was added (it is magic on the next pass), a comment was placed, or
  // parentheses were hidden.
  bool needs_second_pass() const { return added_comma_ || has_comments_ || hid_parentheses_; }

  Result<std::string> run(std::string_view module, const std::vector<python::Token>* given_tokens) {
    std::vector<python::Token> own_tokens;
    if (!given_tokens) {
      python::TokenizeOutcome lexed = python::tokenize(module, python::Mode::Module, own_tokens);
      if (lexed.error) return fail(Error::value("the module does not tokenize: " + python::display(*lexed.error)));
      given_tokens = &own_tokens;
    }
    const std::vector<python::Token>& tokens = *given_tokens;
    for (const python::Token& t : tokens) has_comments_ = has_comments_ || t.kind == python::TokenKind::Comment;
    // The order of the next steps is fixed: parentheses are dropped, added and hidden in the tree
    // first, because emit copies the leaves into a line and later insertions into the tree would
    // not reach it.
    ZELVO_TRY(Node * stmt, build_statement_tree(arena_, module, tokens));
    drop_redundant_outer_parentheses(stmt);
    prepare(stmt);
    Line* top = new_line(0, false);
    emit(stmt, *top);
    // prepare and emit return nothing and report through set_error, so the flag is checked here
    // before the line is used.
    if (failed_) return fail(Error::value(std::move(error_)));
    std::vector<Line*> lines;
    transform_line(top, false, lines);
    if (failed_) return fail(Error::value(std::move(error_)));
    // Layout choice: a statement holding a token that spans lines (a
    // multi-line string) is printed without indentation. Indenting the code
    // lines would leave the string's own lines less indented than the code,
    // and removing the common indentation again (as the expression adapter
    // does) would then cut into the string's text.
    flat_ = multiline_token_;
    std::string out;
    for (Line* l : lines) {
      render(*l, out);
      out += '\n';
    }
    return out;
  }

 private:
  // ---- Tree preparation ----

  // Layout choice: parentheses that only group the whole wrapped expression,
  // as in `x(((a + b)))`, are dropped. A result that keeps its parentheses
  // ("(", the lines, ")") thus formats to itself again instead of moving one
  // level deeper; the wrapper's own parentheses still hold a tuple, a
  // generator or a yield. Parentheses that a comment touches stay (the
  // comment's neighbours would change), and so does an empty tuple.
  void drop_redundant_outer_parentheses(Node* stmt) {
    // Expects the wrapper's own shape, a name followed by one trailer, and leaves other statements
    // alone.
    if (stmt->is_leaf || stmt->type != T::power || stmt->count != 2) return;
    Node* trailer = stmt->children[1];
    if (trailer->count != 3 || trailer->children[1]->type != T::atom) return;
    Node* wrapper = trailer->children[1];
    if (wrapper->count != 3) return;
    // Takes off one pair per turn: `x(((a)))` becomes `x((a))`, and the loop stops there because
    // the content is now a plain leaf.
    while (true) {
      Node* inner = wrapper->children[1];
      if (inner->is_leaf || inner->type != T::atom || inner->count != 3 || !is_lpar(inner->children[0])) return;
      Node* content = inner->children[1];
      Node* first = content->first_leaf();
      // The text before the opening parenthesis, before the first leaf inside and before the
      // closing parenthesis are the three places where a comment can touch this pair.
      if (!first || has_hash(inner->children[0]->source_prefix) || has_hash(first->source_prefix) ||
          has_hash(inner->children[2]->source_prefix)) {
        return;
      }
      replace_child(inner, content);
    }
  }

  static bool has_hash(std::string_view s) { return s.find('#') != std::string_view::npos; }

  // Parentheses that the layout adds or hides: a number before an attribute
  // dot gets parentheses; redundant parentheses after `await` go; a unary
  // operator before a power gets parentheses around the power.
  void prepare(Node* node) {
    if (node->is_leaf) return;
    DepthGuard g(walk_depth_, kMaxDepth);
    if (!g.ok()) return set_error("the expression is too deeply nested to format");
    if (node->type == T::power) {
      for (std::uint32_t i = 0; i + 1 < node->count; ++i) {
        Node* leaf = node->children[i];
        Node* next = node->children[i + 1];
        if (!leaf->is_leaf || leaf->type != T::NUMBER) continue;
        if (next->type != T::trailer || next->children[0]->type != T::DOT) continue;
        std::string v = lower(leaf->value);
        // `10 .real` becomes `(10).real`, while hexadecimal, binary, octal and imaginary numbers
        // are left as they are.
        if (v.rfind("0x", 0) != 0 && v.rfind("0b", 0) != 0 && v.rfind("0o", 0) != 0 &&
            v.find('j') == std::string::npos) {
          wrap_in_parentheses(leaf, true);
        }
      }
      remove_await_parens(node);
    } else if (node->type == T::factor) {
      Node* operand = node->children[1];
      // Requires exactly base, `**` and exponent: `-x ** 2` is turned into `-(x ** 2)`, and a base
      // with trailers has more children and is left alone.
      if (operand->type == T::power && operand->count == 3 && operand->children[1]->type == T::DOUBLESTAR) {
        // -(x ** 2): unlike wrap_in_parentheses, the comments stay with the operand.
        Node* lpar = make_leaf(arena_, T::LPAR, "(");
        Node* rpar = make_leaf(arena_, T::RPAR, ")");
        enclose(operand, lpar, rpar);
      }
    }
    // Children are visited last, so a node that was just put into parentheses is still walked,
    // through its new atom.
    for (std::uint32_t i = 0; i < node->count; ++i) prepare(node->children[i]);
  }

  static std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
  }

  // Puts `child` inside parentheses in its place; the comments before it
  // move before the opening parenthesis.
  void wrap_in_parentheses(Node* child, bool visible) {
    Node* lpar = make_leaf(arena_, T::LPAR, visible ? "(" : "");
    Node* rpar = make_leaf(arena_, T::RPAR, visible ? ")" : "");
    Node* first = child->first_leaf();
    // The text before the child now belongs before the parenthesis. It is cleared on the child,
    // since emit would otherwise print its comments twice.
    if (first) {
      lpar->source_prefix = first->source_prefix;
      first->source_prefix = {};
    }
    enclose(child, lpar, rpar);
  }

  // Puts `child` between `lpar` and `rpar` in an atom that takes its place.
  void enclose(Node* child, Node* lpar, Node* rpar) {
    // Parent and slot are noted before the child is handed to its new atom. The atom takes over
    // that slot, so the parent's number of children does not change and a loop over them stays
    // valid.
    Node* parent = child->parent;
    std::uint32_t index = child->index;
    Node* kids[3] = {lpar, child, rpar};
    Node* atom = make_node(arena_, T::atom, kids, 3);
    parent->children[index] = atom;
    atom->parent = parent;
    atom->index = index;
  }

  static bool is_lpar(const Node* n) { return n->type == T::LPAR; }
  static bool is_rpar(const Node* n) { return n->type == T::RPAR; }

  static Node* unwrap_singleton_parenthesis(Node* node) {
    if (node->is_leaf || node->count != 3) return nullptr;
    if (!is_lpar(node->children[0]) || !is_rpar(node->children[2])) return nullptr;
    return node->children[1];
  }
  // Sees through nested parentheses, so `((yield a))` counts as well.
  static bool is_yield(Node* node) {
    if (node->type == T::yield_expr) return true;
    if (is_name(node, "yield")) return true;
    if (node->type != T::atom || node->count != 3) return false;
    if (is_lpar(node->children[0]) && is_rpar(node->children[2])) return is_yield(node->children[1]);
    return false;
  }

  // Hides a pair of parentheses by emptying its text. True tells the caller that the node has no
  // such pair and needs an invisible one around it; false means that its pair was hidden or must
  // stay as it is.
  bool maybe_make_parens_invisible_in_atom(Node* node, Node* parent) {
    if (node->type != T::atom) return false;
    if (node->count == 2 && is_lpar(node->children[0]) && is_rpar(node->children[1])) return false;
    // Parentheses with a meaning of their own are kept: the empty tuple, the one-tuple, an
    // assignment expression in a list of items, and a yield.
    Node* gexp = unwrap_singleton_parenthesis(node);
    if (gexp && gexp->type == T::testlist_gexp) {
      if (gexp->count == 2 && gexp->children[1]->type == T::COMMA) return false;  // one-tuple
      for (std::uint32_t i = 0; i < gexp->count; ++i) {
        if (gexp->children[i]->type == T::namedexpr_test) return false;
      }
    }
    if (is_yield(node)) return false;
    Node* first = node->children[0];
    Node* last = node->children[node->count - 1];
    if (is_lpar(first) && is_rpar(last)) {
      Node* middle = node->children[1];
      // The two leaves remain in the tree as brackets without text, so a later split can still use
      // them and make them visible again.
      first->value = "";
      last->value = "";
      maybe_make_parens_invisible_in_atom(middle, parent);
      // After `((a))` has lost both texts, the inner pair is taken out of the tree, so that one
      // invisible pair is left.
      if (!middle->is_leaf && middle->type == T::atom && middle->count >= 2 &&
          is_lpar(middle->children[0]) && middle->children[0]->value.empty() &&
          is_rpar(middle->children[middle->count - 1]) && middle->children[middle->count - 1]->value.empty()) {
        // Comments before the dropped parentheses stay in their place: they
        // join the text before the next leaf.
        Node* inner = middle->children[1];
        Node* inner_first = inner->first_leaf();
        if (inner_first) {
          inner_first->source_prefix = join(middle->children[0]->source_prefix, inner_first->source_prefix);
        }
        last->source_prefix = join(middle->children[middle->count - 1]->source_prefix, last->source_prefix);
        replace_child(middle, inner);
      }
      return false;
    }
    return true;
  }

  std::string_view join(std::string_view a, std::string_view b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string s(a);
    s += b;
    // The joined text goes into the arena because the nodes hold views and the local string ends
    // here.
    return arena_.copy(s);
  }

  void remove_await_parens(Node* node) {
    if (node->count < 2 || node->children[0]->type != T::AWAIT) return;
    Node* arg = node->children[1];
    if (arg->type != T::atom || !is_lpar(arg->children[0])) return;
    // Set before it is known whether the pair will really stay hidden, which at worst costs a
    // second pass.
    hid_parentheses_ = true;
    if (maybe_make_parens_invisible_in_atom(arg, node)) wrap_in_parentheses(arg, false);
    // Read again, because the call above may have put a different node in this slot.
    arg = node->children[1];
    if (arg->is_leaf || arg->count < 2) return;
    Node* opening = arg->children[0];
    Node* closing = arg->children[arg->count - 1];
    Node* contents = arg->children[1];
    // `await (a)` and `await (a.b())` lose their parentheses. `await (a + b)` gets them back,
    // since without them the await would apply to `a` alone. `await (await a)` keeps them too, and
    // the inner await is then treated in its own right.
    if (!contents->is_leaf) {
      if (contents->type != T::power) {
        ensure_visible(opening);
        ensure_visible(closing);
      } else if (contents->children[0]->type == T::AWAIT) {
        ensure_visible(opening);
        ensure_visible(closing);
        remove_await_parens(contents);
      }
    }
  }

  static void ensure_visible(Node* leaf) {
    if (leaf->type == T::LPAR) leaf->value = "(";
    if (leaf->type == T::RPAR) leaf->value = ")";
  }

  // ---- Line generation ----

  void emit(Node* node, Line& line) {
    // Walks the tree in source order, so the line receives its leaves in the order in which they
    // were written.
    if (!node->is_leaf) {
      DepthGuard g(walk_depth_, kMaxDepth);
      if (!g.ok()) return set_error("the expression is too deeply nested to format");
      for (std::uint32_t i = 0; i < node->count; ++i) emit(node->children[i], line);
      return;
    }
    // Comments go in before the leaf they precede, which lets append_comment attach a trailing one
    // to the leaf already at the end of the line.
    emit_comments(node->source_prefix, line);
    // Layout choice: a number next to a comment keeps its spelling, which
    // is part of that comment's neighbourhood.
    if (node->type == T::NUMBER && !node->next_to_comment) node->value = normalize_number(node->value);
    if (node->value.find_first_of("\r\n") != std::string_view::npos) multiline_token_ = true;
    // The original spacing is discarded; append computes the new one from the neighbours.
    node->prefix = "";
    append(line, node);
  }

  // The comments in the text before a leaf: one written after code on the
  // same line trails that code, the others stand on lines of their own.
  void emit_comments(std::string_view prefix, Line& line) {
    if (prefix.find('#') == std::string_view::npos) return;
    std::size_t index = 0, nlines = 0, ignored_lines = 0;
    std::size_t pos = 0;
    // Goes through the prefix line by line. On the last line `next` is size + 1, which ends the
    // loop even when that line is empty.
    while (pos <= prefix.size()) {
      std::size_t end = pos;
      while (end < prefix.size() && prefix[end] != '\n' && prefix[end] != '\r') ++end;
      std::string_view text = prefix.substr(pos, end - pos);
      std::size_t next = end;
      if (next < prefix.size()) {
        // A carriage return followed by a line feed is one line break; counting it as two would
        // turn later comments into the wrong kind.
        next += (prefix[next] == '\r' && next + 1 < prefix.size() && prefix[next + 1] == '\n') ? 2 : 1;
      } else {
        next = prefix.size() + 1;
      }
      while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\f' || text[0] == '\v')) {
        text.remove_prefix(1);
      }
      if (text.empty()) ++nlines;
      if (text.empty() || text[0] != '#') {
        // A line that ends in a backslash continues the code line, so it is left out of the count
        // that decides whether a comment trails.
        if (!text.empty() && text.back() == '\\') ++ignored_lines;
      } else {
        // In a prefix of `  # a`, a line feed and `# b`, the first comment has index 0 with 0
        // ignored lines and trails the code; the second has index 1 and stands alone. After one
        // backslash line a comment at index 1 trails again.
        Node* c = make_leaf(arena_, index == ignored_lines ? T::COMMENT : T::STANDALONE_COMMENT,
                            make_comment(text));
        append(line, c);
        nlines = 0;
      }
      ++index;
      pos = next;
    }
  }

  std::string_view make_comment(std::string_view content) {
    // Trailing white space goes.
    while (!content.empty()) {
      std::size_t i = content.size();
      char32_t c = utf8::decode_before(content, i);
      if (!unicode::is_white_space(c) && !(c >= 0x1c && c <= 0x1f)) break;
      content = content.substr(0, i);
    }
    if (content.empty()) return "#";
    std::string out = "#";
    if (content[0] == '#') content.remove_prefix(1);
    // A no-break space after the "#" (two bytes in UTF-8) is replaced by an ordinary space, unless
    // `type:` follows it.
    if (content.substr(0, 2) == "\xc2\xa0") {
      std::string_view rest = content.substr(2);
      std::size_t k = 0;
      while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) ++k;
      if (rest.substr(k, 5) != "type:") {
        out += ' ';
        out += rest;
        return arena_.copy(out);
      }
    }
    // `#note` becomes `# note`, while `#!`, `#:`, `##` and a comment that already starts with a
    // space are not given another one.
    if (!content.empty() && std::string_view(" !:#'").find(content[0]) == std::string_view::npos) out += ' ';
    out += content;
    return arena_.copy(out);
  }

  // Numbers: lower-case prefixes, exponents and suffixes, upper-case hex
  // digits, and a zero on either side of a bare decimal point.
  std::string_view normalize_number(std::string_view value) {
    bool plain = true;  // digits and underscores only: nothing to change
    for (char c : value) plain = plain && ((c >= '0' && c <= '9') || c == '_');
    if (plain) return value;
    std::string text = lower(value);
    // Fills in the missing side of a decimal point: `.5` becomes `0.5` and `5.` becomes `5.0`.
    // Text without a point passes unchanged.
    auto float_or_int = [](const std::string& t) {
      std::size_t dot = t.find('.');
      if (dot == std::string::npos) return t;
      std::string before = t.substr(0, dot), after = t.substr(dot + 1);
      return (before.empty() ? "0" : before) + "." + (after.empty() ? "0" : after);
    };
    // The prefixes are tested before the exponent because the `e` in `0xe1` is a digit. Octal and
    // binary numbers need nothing beyond the lower case they already have.
    if (text.rfind("0o", 0) == 0 || text.rfind("0b", 0) == 0) {
    } else if (text.rfind("0x", 0) == 0) {
      for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
      }
    } else if (text.find('e') != std::string::npos) {
      std::size_t e = text.find('e');
      std::string before = text.substr(0, e), after = text.substr(e + 1);
      std::string sign;
      // A plus sign in the exponent is dropped and a minus is kept: `1.E+5` becomes `1.0e5`,
      // `1E-5` becomes `1e-5`.
      if (!after.empty() && after[0] == '-') {
        sign = "-";
        after.erase(0, 1);
      } else if (!after.empty() && after[0] == '+') {
        after.erase(0, 1);
      }
      text = float_or_int(before) + "e" + sign + after;
    } else if (!text.empty() && text.back() == 'j') {
      text = float_or_int(text.substr(0, text.size() - 1)) + "j";
    } else {
      text = float_or_int(text);
    }
    if (text == value) return value;
    return arena_.copy(text);
  }

  // ---- Line building ----

  Line* new_line(int depth, bool inside_brackets) {
    Line* l = arena_.make<Line>();
    l->depth = depth;
    l->inside_brackets = inside_brackets;
    return l;
  }

  // Copies the line's settings without its leaves. The caller appends those itself, which also
  // builds the bracket tracking afresh.
  Line* clone_line(const Line& line) {
    Line* l = new_line(line.depth, line.inside_brackets);
    l->should_split_rhs = line.should_split_rhs;
    l->magic_trailing_comma = line.magic_trailing_comma;
    return l;
  }

  bool is_complex_subscript(Line& line, Node* leaf) {
    Node* open_lsqb = line.bt.get_open_lsqb();
    if (!open_lsqb) return false;
    Node* start = open_lsqb->next_sibling();
    // A list display is not a subscript. In a subscript with several elements just the one that
    // holds `leaf` is judged, so in `a[b + 1 : c, d:e]` the second slice stays tight.
    if (start && !start->is_leaf) {
      if (start->type == T::listmaker) return false;
      if (start->type == T::subscriptlist) {
        Node* n = leaf;
        while (n && n->parent != start) n = n->parent;
        start = n;
      }
    }
    return start && has_operator_descendant(start);
  }

  bool has_magic_trailing_comma(Line& line, Node* closing) {
    // Called before the closing bracket joins the line, so the last leaf is the one directly in
    // front of it.
    if (!is_closing(closing->type) || line.leaves.empty() || line.leaves.back()->type != T::COMMA) return false;
    if (closing->type == T::RBRACE) return true;
    if (closing->type == T::RSQB) {
      // A subscript with a single element and a comma, `a[b,]`, is a tuple index and the comma is
      // not magic; in the list `[b,]` and in `a[b, c,]` it is.
      if (closing->parent && closing->parent->type == T::trailer && closing->opening_bracket &&
          is_one_sequence_between(closing->opening_bracket, closing, line.leaves, T::LSQB, T::RSQB)) {
        return false;
      }
      return true;
    }
    return closing->opening_bracket && !is_one_sequence_between(closing->opening_bracket, closing, line.leaves);
  }

  // True means that the comment was attached to a leaf. After false the caller adds it to the line
  // as a leaf, which is also the path for code leaves.
  bool append_comment(Line& line, Node* comment) {
    if (comment->type == T::STANDALONE_COMMENT && line.bt.any_open_brackets()) {
      comment->prefix = "";
      return false;
    }
    if (comment->type != T::COMMENT) return false;
    // With no code before it on the line a comment has nothing to trail, so it becomes a
    // standalone one.
    if (line.leaves.empty()) {
      comment->type = T::STANDALONE_COMMENT;
      comment->prefix = "";
      return false;
    }
    Node* last = line.leaves.back();
    // A comment after an invisible closing parenthesis goes to the leaf in front of it, as the
    // parenthesis itself may not be printed. This holds for small groups of at most three leaves.
    if (last->type == T::RPAR && last->value.empty() && last->parent && count_leaves(last->parent) <= 3 &&
        comment->value.substr(0, 7) != "# type:") {
      if (line.leaves.size() < 2) {
        comment->type = T::STANDALONE_COMMENT;
        comment->prefix = "";
        return false;
      }
      last = line.leaves[line.leaves.size() - 2];
    }
    auto& list = line.comments[last];
    // The key is noted with its first comment, which keeps the key list free of duplicates and in
    // order.
    if (list.empty()) line.comment_keys.push_back(last);
    list.push_back(comment);
    return true;
  }

  static std::size_t count_leaves(Node* n) {
    if (n->is_leaf) return 1;
    std::size_t c = 0;
    // Stops once the count is above 3, the one limit the caller asks about, so a large subtree is
    // not walked in full.
    for (std::uint32_t i = 0; i < n->count && c <= 3; ++i) c += count_leaves(n->children[i]);
    return c;
  }

  void append(Line& line, Node* leaf, bool preformatted = false, bool track_bracket = false) {
    // Leaves without text are dropped, except brackets: an invisible parenthesis must stay on the
    // line to be found by the splits.
    bool has_value = is_bracket(leaf->type) || !strip_blank(leaf->value).empty();
    if (!has_value) return;
    // The first leaf gets no spacing, and preformatted leaves keep what was computed when the full
    // line was built.
    if (!line.leaves.empty() && !preformatted) {
      leaf->prefix = whitespace(leaf, is_complex_subscript(line, leaf));
    }
    // Pieces outside brackets that are cut from an existing line are not tracked, since they may
    // hold just one half of a pair. `track_bracket` turns tracking on for leaves known to lie in
    // complete pairs.
    if (line.inside_brackets || !preformatted || track_bracket) {
      // Marking comes first, because the test for a magic comma reads the opening bracket that it
      // stores on the leaf.
      if (!line.bt.mark(leaf)) set_error("unmatched bracket in a line");
      if (has_magic_trailing_comma(line, leaf)) line.magic_trailing_comma = leaf;
    }
    if (!append_comment(line, leaf)) line.leaves.push_back(leaf);
  }

  static std::string_view strip_blank(std::string_view v) {
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\n' || v[0] == '\r' || v[0] == '\f')) v.remove_prefix(1);
    return v;
  }

  // False when the leaf may not join this line (a standalone comment shares
  // no line with code at the line's own depth).
  bool append_safe(Line& line, Node* leaf) {
    // Inside open brackets both kinds may share a line for now; the later split of those brackets
    // separates them.
    if (line.bt.depth == 0) {
      if (line.is_comment()) return false;
      if (!line.leaves.empty() && leaf->type == T::STANDALONE_COMMENT) return false;
    }
    append(line, leaf, true);
    return true;
  }

  // ---- Rendering ----

  void render(const Line& line, std::string& out) const {
    if (line.leaves.empty()) return;
    auto it = line.leaves.begin();
    out += (*it)->prefix;
    // `flat_` is still false while lines are measured during the splits, so indentation counts
    // towards the width even if the final print omits it.
    if (!flat_) out.append(static_cast<std::size_t>(line.depth) * s_.indent_width, ' ');
    out += (*it)->value;
    for (++it; it != line.leaves.end(); ++it) {
      out += (*it)->prefix;
      out += (*it)->value;
    }
    // Comments are printed after the code, whichever leaf they belong to. This is why a comment on
    // an earlier leaf makes a line count as too long.
    for (Node* key : line.comment_keys) {
      for (Node* c : line.comments.at(key)) {
        out += c->prefix;
        out += c->value;
      }
    }
  }

  std::string line_str(const Line& line) const {
    std::string s;
    render(line, s);
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '\n') ++a;
    while (b > a && s[b - 1] == '\n') --b;
    return s.substr(a, b - a);
  }

  bool is_short_enough(const Line& line, const std::string& str) const {
    return width_of(str) <= s_.line_width && !has_line_break(str) &&
           !line.contains_standalone_comments() && !line.has_comment_inside();
  }
  bool is_short_enough(const Line& line) const { return is_short_enough(line, line_str(line)); }

  // ---- Transforms ----

  enum class Transform { Delimiter, StandaloneComments, RightHand, HugPower };

  // Tries the transforms in order and keeps the first that succeeds; its pieces have been
  // transformed recursively by then. With no success the line stays as it is, even when too long.
  void transform_line(Line* line, bool force_optional, std::vector<Line*>& out) {
    DepthGuard g(transform_depth_, kMaxTransformDepth);
    if (!g.ok() || failed_) {
      set_error("the expression is too deeply nested to format");
      // The line is passed on so that the result is complete in form; run discards it once it sees
      // the error.
      out.push_back(line);
      return;
    }
    if (line->is_comment()) {
      out.push_back(line);
      return;
    }
    std::string str = line_str(*line);
    Transform list[4];
    int n = 0;
    // A line that fits and is not forced to split skips the splits and goes straight to the `**`
    // spacing.
    if (!line->should_split_rhs && !line->magic_trailing_comma && is_short_enough(*line, str) &&
        !(line->inside_brackets && line->contains_standalone_comments())) {
    } else if (line->inside_brackets) {
      // Contents of brackets are first spread over their own delimiters; opening a further bracket
      // inside them comes last.
      list[n++] = Transform::Delimiter;
      list[n++] = Transform::StandaloneComments;
      list[n++] = Transform::RightHand;
    } else {
      list[n++] = Transform::RightHand;
    }
    list[n++] = Transform::HugPower;
    for (int i = 0; i < n; ++i) {
      std::vector<Line*> result;
      if (run_transformer(line, list[i], force_optional, str, result)) {
        out.insert(out.end(), result.begin(), result.end());
        return;
      }
    }
    out.push_back(line);
  }

  bool apply(Line* line, Transform t, bool force_optional, std::vector<Line*>& out) {
    switch (t) {
      case Transform::Delimiter: return delimiter_split(*line, out);
      case Transform::StandaloneComments: return standalone_comment_split(*line, out);
      case Transform::RightHand: return rhs(*line, force_optional, out);
      case Transform::HugPower: return hug_power_op(*line, out);
    }
    return false;
  }

  bool run_transformer(Line* line, Transform t, bool force_optional, const std::string& str,
                       std::vector<Line*>& result) {
    std::vector<Line*> produced;
    if (!apply(line, t, force_optional, produced)) return false;
    for (Line* l : produced) {
      // A piece equal to the whole line means that nothing was gained. This also ends the
      // recursion: a line whose `**` operators already hug comes back unchanged and is refused
      // here.
      if (line_str(*l) == str) return false;
      transform_line(l, force_optional, result);
    }
    // From here on a finished right-hand split is questioned if it left invisible parentheses
    // hidden and its first line is still not short enough.
    if (force_optional || t != Transform::RightHand || line->bt.invisible.empty() || result.empty()) return true;
    for (Node* b : line->bt.invisible) {
      if (!b->value.empty()) return true;
    }
    if (line->contains_multiline_strings() || is_short_enough(*result[0])) return true;
    for (Node* l : line->leaves) {
      // A leaf without a parent cannot be swapped for a copy in the tree, which the second attempt
      // needs.
      if (!l->parent) return true;
    }
    // A second opinion: the same split with the optional parentheses kept.
    Line* copy = clone_line(*line);
    // The copies take the places of the old leaves in the tree, because spacing and priorities are
    // worked out from parents and siblings.
    for (Node* old : line->leaves) {
      Node* leaf = make_leaf(arena_, old->type, old->value);
      replace_child(old, leaf);
      append(*copy, leaf);
      if (auto* cs = line->comments_after(old)) {
        for (Node* c : *cs) append(*copy, c, true);
      }
    }
    std::vector<Line*> second;
    if (!run_transformer(copy, t, true, str, second)) return false;
    // The second result wins only when every one of its lines fits; otherwise the first one is
    // kept.
    for (Line* l : second) {
      if (!is_short_enough(*l)) return true;
    }
    result = std::move(second);
    return true;
  }

  // Splits at the delimiters of the highest priority, one item per line; an
  // exploded comma-separated body gets a trailing comma.
  bool delimiter_split(Line& line, std::vector<Line*>& out) {
    if (line.leaves.empty()) return false;
    Node* last_leaf = line.leaves.back();
    // The last leaf is left out, as a split after it would separate nothing. For `a + b, c` the
    // recorded values are 5 on `a` and 18 on the comma, so the line is split after the comma and
    // `a + b` stays together.
    int priority = line.bt.max_delimiter_priority(last_leaf);
    if (!priority) return false;
    // A lone dot after a call is not worth a line of its own; the brackets are split instead.
    if (priority == kDotPriority && line.bt.delimiter_count_with_priority(priority) == 1) return false;
    std::size_t first_out = out.size();
    Line* current = new_line(line.depth, line.inside_brackets);
    int lowest_depth = INT_MAX;
    auto add = [&](Node* leaf) {
      // A refusal means that a standalone comment meets code at this level, so the current line is
      // closed and the leaf starts the next one.
      if (!append_safe(*current, leaf)) {
        out.push_back(current);
        current = new_line(line.depth, line.inside_brackets);
        append(*current, leaf);
      }
    };
    std::size_t cursor = 0;  // into the delimiters, which are in leaf order
    const auto& delimiters = line.bt.delimiters;
    for (Node* leaf : line.leaves) {
      add(leaf);
      if (auto* cs = line.comments_after(leaf)) {
        for (Node* c : *cs) add(c);
      }
      lowest_depth = std::min(lowest_depth, leaf->bracket_depth);
      int leaf_priority = 0;
      if (cursor < delimiters.size() && delimiters[cursor].first == leaf) leaf_priority = delimiters[cursor++].second;
      // Layout choice: a comment after a leaf of this level ends the line
      // there, so that the comment keeps following that leaf (an operator
      // that moves to the start of the next line takes its comment along).
      bool commented = line.comments_after(leaf) && leaf->bracket_depth == 0 && leaf != line.leaves.back();
      if (leaf_priority == priority || commented) {
        out.push_back(current);
        current = new_line(line.depth, line.inside_brackets);
      }
    }
    if (!current->empty()) {
      // Layout choice: no trailing comma is added after an item that carries
      // a comment, which would otherwise come to follow the new comma.
      Node* last = current->leaves.empty() ? nullptr : current->leaves.back();
      // Turns `a, b` into `a,` and `b,`. Splits at other priorities get no comma, since one would
      // make a tuple of the expression.
      if (priority == kCommaPriority && last && last->type != T::COMMA &&
          last->type != T::STANDALONE_COMMENT && !current->comments_after(last)) {
        append(*current, make_leaf(arena_, T::COMMA, ","));
        // On a further pass this comma is magic and can force other splits, hence the flag.
        added_comma_ = true;
      }
      out.push_back(current);
    }
    // The first leaf of a new line still carries the space that separated it from the line before.
    for (std::size_t i = first_out; i < out.size(); ++i) {
      if (!out[i]->leaves.empty()) out[i]->leaves[0]->prefix = "";
    }
    return true;
  }

  bool standalone_comment_split(Line& line, std::vector<Line*>& out) {
    // Serves lines that have a standalone comment at their own level but no delimiter to split at;
    // comments in nested brackets wait for the split of those brackets.
    if (!line.contains_standalone_comments(0)) return false;
    std::size_t first_out = out.size();
    Line* current = new_line(line.depth, line.inside_brackets);
    auto add = [&](Node* leaf) {
      if (!append_safe(*current, leaf)) {
        out.push_back(current);
        current = new_line(line.depth, line.inside_brackets);
        append(*current, leaf);
      }
    };
    for (Node* leaf : line.leaves) {
      add(leaf);
      if (auto* cs = line.comments_after(leaf)) {
        for (Node* c : *cs) add(c);
      }
    }
    if (!current->empty()) out.push_back(current);
    for (std::size_t i = first_out; i < out.size(); ++i) {
      if (!out[i]->leaves.empty()) out[i]->leaves[0]->prefix = "";
    }
    return true;
  }

  // `**` between simple operands (names, numbers, attribute chains, with an
  // optional unary sign) loses its spaces.
  bool hug_power_op(Line& line, std::vector<Line*>& out) {
    bool any = false;
    for (Node* l : line.leaves) any = any || l->type == T::DOUBLESTAR;
    if (!any) return false;
    const auto& leaves = line.leaves;
    // Walks away from the operator over names and dots. A bracket in the way means a call,
    // subscript or group, so in `a ** b(c)` the walk to the right meets `(` and the spaces stay,
    // while `a.b ** c.d` passes on both sides.
    auto is_simple_lookup = [&](std::size_t index, int step) {
      T no1 = step == -1 ? T::RPAR : T::LPAR;
      T no2 = step == -1 ? T::RSQB : T::LSQB;
      std::ptrdiff_t i = static_cast<std::ptrdiff_t>(index);
      while (i >= 0 && i < static_cast<std::ptrdiff_t>(leaves.size())) {
        Node* cur = leaves[static_cast<std::size_t>(i)];
        if (cur->type == no1 || cur->type == no2) return false;
        if ((cur->type != T::NAME && cur->type != T::DOT) || cur->value == "for") return true;
        i += step;
      }
      return true;
    };
    auto is_simple_operand = [&](std::size_t index, bool exponent) {
      Node* start = leaves[index];
      if (start->type == T::NAME || start->type == T::NUMBER) return is_simple_lookup(index, exponent ? 1 : -1);
      // Matters for the exponent, where the first leaf may be a sign: `a ** -b` is checked from
      // `b` onwards.
      if ((start->type == T::PLUS || start->type == T::MINUS || start->type == T::TILDE) &&
          index + 1 < leaves.size() && (leaves[index + 1]->type == T::NAME || leaves[index + 1]->type == T::NUMBER)) {
        return is_simple_lookup(index + 1, 1);
      }
      return false;
    };
    Line* nl = clone_line(line);
    bool should_hug = false;
    for (std::size_t idx = 0; idx < leaves.size(); ++idx) {
      Node* leaf = leaves[idx];
      // Works on copies, because the caller may reject the outcome and the old line must then
      // still have its spacing.
      Node* copy = make_leaf(arena_, leaf->type, leaf->value);
      copy->prefix = leaf->prefix;
      // Set by the leaf before, so this is the exponent and the space in front of it goes.
      if (should_hug) {
        copy->prefix = "";
        should_hug = false;
      }
      // True at a `**` with a leaf on either side and simple operands, which turns `a ** 2` into
      // `a**2`. The test for `lambda` leaves the stars of a keyword parameter alone.
      should_hug = idx > 0 && idx + 1 < leaves.size() && leaf->type == T::DOUBLESTAR &&
                   is_simple_operand(idx - 1, false) && leaves[idx - 1]->value != "lambda" &&
                   is_simple_operand(idx + 1, true);
      if (should_hug) copy->prefix = "";
      append(*nl, copy, true);
      if (auto* cs = line.comments_after(leaf)) {
        for (Node* c : *cs) append(*nl, c, true);
      }
    }
    out.push_back(nl);
    return true;
  }

  // ---- Right-hand split ----

  struct Split {
    // The head ends with the opening bracket, the body is what lies inside, and the tail starts
    // with the closing bracket.
    Line* head;
    Line* body;
    Line* tail;
    Node* opening;
    Node* closing;
  };

  using Omit = std::vector<Node*>;
  static bool omitted(const Omit& omit, Node* n) { return std::find(omit.begin(), omit.end(), n) != omit.end(); }

  // Looks for a split whose first line fits, trying the last bracket pair first and then pairs
  // further left. If none of the attempts gives such a line, the split at the last pair is used
  // after all.
  bool rhs(Line& line, bool force_optional, std::vector<Line*>& out) {
    bool done = false, failed = false;
    generate_trailers_to_omit(line, [&](const Omit& omit) {
      std::vector<Line*> lines;
      if (!right_hand_split(line, force_optional, omit, lines)) {
        // A failed attempt ends the search and makes the whole transform fail, so that the caller
        // can try the next one.
        failed = true;
        return true;
      }
      if (!lines.empty() && is_short_enough(*lines[0])) {
        out.insert(out.end(), lines.begin(), lines.end());
        done = true;
        return true;
      }
      return false;
    });
    if (failed) return false;
    if (done) return true;
    return right_hand_split(line, force_optional, {}, out);
  }

  // Calls `attempt` with growing sets of closing brackets whose trailers may
  // stay glued to the line's end; stops when `attempt` returns true.
  template <class F>
  void generate_trailers_to_omit(Line& line, F attempt) {
    Omit omit;
    // The empty set means splitting at the last bracket pair. With a magic comma on the line this
    // first attempt is skipped.
    if (!line.magic_trailing_comma && attempt(omit)) return;
    std::size_t length = static_cast<std::size_t>(line.depth) * s_.indent_width;
    Node* opening = nullptr;
    Node* closing = nullptr;
    Omit inner;
    for (std::size_t k = line.leaves.size(); k-- > 0;) {
      Node* leaf = line.leaves[k];
      if (has_line_break(leaf->value)) return;
      std::size_t own = width_of(leaf->prefix) + width_of(leaf->value);
      std::size_t leaf_length = own;
      if (auto* cs = line.comments_after(leaf)) {
        for (Node* c : *cs) leaf_length += width_of(c->value);
      }
      length += leaf_length;
      // `length` grows from the end of the line; once the trailers alone exceed the width, they
      // cannot stay together on one last line.
      if (length > s_.line_width) break;
      bool has_inline_comment = leaf_length > own;
      if (leaf->type == T::STANDALONE_COMMENT || has_inline_comment) break;
      Node* prev = k > 0 ? line.leaves[k - 1] : nullptr;
      // While `opening` is set, the walk is inside a bracket pair that was already taken; nested
      // closing brackets are collected so that they are omitted together with it.
      if (opening) {
        if (leaf == opening) {
          opening = nullptr;
        } else if (is_closing(leaf->type)) {
          if (prev && prev->type == T::COMMA && leaf->opening_bracket &&
              !is_one_sequence_between(leaf->opening_bracket, leaf, line.leaves)) {
            break;
          }
          inner.push_back(leaf);
        }
      } else if (is_closing(leaf->type)) {
        // Empty brackets have no contents to split, so they are put aside with the next set.
        if (prev && is_opening(prev->type)) {
          inner.push_back(leaf);
          continue;
        }
        // For `a.b(c).d(e)` the first attempt splits at `(e)`. When the walk reaches the `)` after
        // `c`, the last bracket joins the omitted ones, and the next attempt splits at `(c)` with
        // `).d(e)` as the tail.
        if (closing) {
          omit.push_back(closing);
          omit.insert(omit.end(), inner.begin(), inner.end());
          inner.clear();
          if (attempt(omit)) return;
        }
        // Brackets with a magic comma must be opened up, so the trailers from here on may not stay
        // glued to the end.
        if (prev && prev->type == T::COMMA && leaf->opening_bracket &&
            !is_one_sequence_between(leaf->opening_bracket, leaf, line.leaves)) {
          break;
        }
        // An invisible bracket is not remembered as one to omit.
        if (!leaf->value.empty()) {
          opening = leaf->opening_bracket;
          closing = leaf;
        }
      }
    }
  }

  bool right_hand_split(Line& line, bool force_optional, const Omit& omit, std::vector<Line*>& out) {
    Split split;
    if (!first_right_hand_split(line, omit, split)) return false;
    return maybe_split_omitting_optional_parens(split, line, force_optional, omit, out);
  }

  bool first_right_hand_split(Line& line, const Omit& omit, Split& split) {
    std::vector<Node*> tail, body, head;
    std::vector<Node*>* current = &tail;
    Node* opening = nullptr;
    Node* closing = nullptr;
    for (auto it = line.leaves.rbegin(); it != line.leaves.rend(); ++it) {
      Node* leaf = *it;
      // The leaves are walked from the end. Brackets with nothing between them go to the tail
      // whole, and the search continues to the left: `f(a)()` is split at `(a)`.
      if (current == &body && leaf == opening) current = body.empty() ? &tail : &head;
      current->push_back(leaf);
      if (current == &tail && is_closing(leaf->type) && !omitted(omit, leaf)) {
        opening = leaf->opening_bracket;
        closing = leaf;
        current = &body;
      }
    }
    // Without a usable bracket pair or with nothing for the first line there is no split.
    if (!opening || !closing || head.empty()) return false;
    std::reverse(tail.begin(), tail.end());
    std::reverse(body.begin(), body.end());
    std::reverse(head.begin(), head.end());
    split.head = build_line(head, line, opening, 0);
    split.body = build_line(body, line, opening, 1);
    split.tail = build_line(tail, line, opening, 2);
    split.opening = opening;
    split.closing = closing;
    if (split.body->empty()) {
      std::string t = line_str(*split.tail);
      std::size_t a = 0, b = t.size();
      while (a < b && (t[a] == ' ' || t[a] == '\t')) ++a;
      while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
      std::size_t tail_len = width_of(std::string_view(t).substr(a, b - a));
      if (tail_len < 3) return false;
    }
    return true;
  }

  // component: 0 head, 1 body, 2 tail.
  Line* build_line(std::vector<Node*>& leaves, Line& original, Node* opening, int component) {
    Line* result = new_line(original.depth, false);
    // Just the body moves one level in and counts as inside brackets; head and tail keep the old
    // depth.
    if (component == 1) {
      result->inside_brackets = true;
      result->depth += 1;
      if (!leaves.empty()) leaves[0]->prefix = "";
    }
    std::vector<bool> track;
    // The head may end in an opening bracket without a partner, so tracking is limited to its
    // complete pairs. A magic comma in one of those pairs is still noticed.
    if (component == 0) track = leaves_inside_matching_brackets(leaves);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      append(*result, leaves[i], true, component == 0 && track[i]);
      // Comments travel with the leaf they follow into whichever piece receives it.
      if (auto* cs = original.comments_after(leaves[i])) {
        for (Node* c : *cs) append(*result, c, true);
      }
    }
    if (component == 1 && should_split_line(*result, opening)) result->should_split_rhs = true;
    return result;
  }

  // For a head of `a(b)[` the leaves `(`, `b` and `)` are marked, `a` and the open `[` are not.
  // The scan stops at the first closing bracket that does not match.
  static std::vector<bool> leaves_inside_matching_brackets(const std::vector<Node*>& leaves) {
    std::vector<bool> ids(leaves.size(), false);
    std::size_t start = 0;
    while (start < leaves.size() && !is_opening(leaves[start]->type)) ++start;
    std::vector<std::pair<T, std::size_t>> stack;
    for (std::size_t i = start; i < leaves.size(); ++i) {
      Node* leaf = leaves[i];
      if (is_opening(leaf->type)) stack.push_back({closing_of(leaf->type), i});
      if (is_closing(leaf->type)) {
        if (!stack.empty() && leaf->type == stack.back().first) {
          std::size_t s = stack.back().second;
          stack.pop_back();
          for (std::size_t j = s; j <= i; ++j) ids[j] = true;
        } else {
          break;
        }
      }
    }
    return ids;
  }

  static bool should_split_line(Line& line, Node* opening) {
    std::string_view v = opening->value;
    if (!opening->parent || !(v.empty() || v == "[" || v == "{" || v == "(")) return false;
    if (line.leaves.empty()) return false;
    Node* last = line.leaves.back();
    bool trailing_comma = last->type == T::COMMA;
    // A trailing comma alone does not count; another comma has to separate items.
    int max_priority = line.bt.max_delimiter_priority(trailing_comma ? last : nullptr);
    if (!max_priority) return false;
    // The items of a list, tuple or other display go on separate lines once its brackets are
    // split. Call arguments may share the body line if they fit and had no trailing comma.
    return max_priority == kCommaPriority && (trailing_comma || opening->parent->type == T::atom);
  }

  bool maybe_split_omitting_optional_parens(Split& split, Line& line, bool force_optional, const Omit& omit,
                                            std::vector<Line*>& out) {
    // The chosen pair is invisible and its contents do not need it, so the split is tried again at
    // a bracket further left with this pair omitted. The attempt writes to its own list, and a
    // failure leaves `out` untouched.
    if (!force_optional && split.opening->type == T::LPAR && split.opening->value.empty() &&
        split.closing->type == T::RPAR && split.closing->value.empty() &&
        !split.body->contains_standalone_comments(0) && can_omit_invisible_parens(*split.body)) {
      Omit wider = omit;
      wider.push_back(split.closing);
      Split inner;
      std::vector<Line*> lines;
      if (first_right_hand_split(line, wider, inner) &&
          maybe_split_omitting_optional_parens(inner, line, force_optional, wider, lines)) {
        out.insert(out.end(), lines.begin(), lines.end());
        return true;
      }
      // Making the parentheses visible would not help when the contents neither fit nor can be
      // split further.
      if (!(can_be_split(*split.body) || is_short_enough(*split.body))) return false;
      if (split.head->contains_multiline_strings() || split.tail->contains_multiline_strings()) return false;
    }
    // Splitting at an invisible pair makes it real: contents on lines of their own need the
    // parentheses to stay one expression. For visible brackets this changes nothing.
    ensure_visible(split.opening);
    ensure_visible(split.closing);
    for (Line* l : {split.head, split.body, split.tail}) {
      if (!l->empty()) out.push_back(l);
    }
    return true;
  }

  // Examines lines that begin with a string followed by a dot, such as a method call on a literal;
  // other lines of two or more leaves count as splittable.
  static bool can_be_split(const Line& line) {
    const auto& leaves = line.leaves;
    if (leaves.size() < 2) return false;
    if (leaves[0]->type == T::STRING && leaves[1]->type == T::DOT) {
      int call_count = 0, dot_count = 0;
      Node* next = leaves.back();
      for (std::size_t k = leaves.size() - 1; k-- > 0;) {
        Node* leaf = leaves[k];
        if (is_opening(leaf->type)) {
          // The walk runs backwards, so `next` is the leaf to the right. A bracket followed by
          // contents ends the search with false.
          if (!is_closing(next->type)) return false;
          ++call_count;
        } else if (leaf->type == T::DOT) {
          ++dot_count;
        } else if (leaf->type == T::NAME) {
          if (!(next->type == T::DOT || is_opening(next->type))) return false;
        } else if (!is_closing(leaf->type)) {
          return false;
        }
        if (dot_count > 1 && call_count > 1) return false;
        next = leaf;
      }
    }
    return true;
  }

  std::size_t leaf_length(const Line& line, Node* leaf) const {
    std::size_t n = width_of(leaf->prefix) + width_of(leaf->value);
    if (auto* cs = line.comments_after(leaf)) {
      for (Node* c : *cs) n += width_of(c->value);
    }
    return n;
  }

  bool can_omit_invisible_parens(const Line& line) const {
    const BracketTracker& bt = line.bt;
    // Without delimiters the parentheses would offer no place to split.
    if (bt.delimiters.empty()) return true;
    int max_priority = bt.max_delimiter_priority();
    // Several delimiters of the top priority, as in `a + b + c`, look better one per line, which
    // needs the parentheses.
    if (bt.delimiter_count_with_priority(max_priority) > 1) return false;
    if (max_priority == kDotPriority) return true;
    if (line.leaves.size() < 2) return false;
    Node* first = line.leaves[0];
    Node* second = line.leaves[1];
    // The line starts with a bracket that has contents, so that bracket can take the split if what
    // follows it fits.
    if (is_opening(first->type) && !is_closing(second->type)) {
      if (can_omit_opening_paren(line, first)) return true;
    }
    Node* penultimate = line.leaves[line.leaves.size() - 2];
    Node* last = line.leaves.back();
    if (last->type == T::RPAR || last->type == T::RBRACE ||
        (last->type == T::RSQB && last->parent && last->parent->type != T::trailer)) {
      // Empty brackets at the end offer no room for a split.
      if (is_opening(penultimate->type)) return false;
      if (is_multiline_string(first)) return true;
      if (can_omit_closing_paren(line, last)) return true;
    }
    return false;
  }

  // Measures from the bracket's closing partner up to the next opening bracket. For `[a, b] +
  // f(c)` that is `] + f(`, which must fit along with the indentation.
  bool can_omit_opening_paren(const Line& line, Node* first) const {
    bool remainder = false;
    std::size_t length = static_cast<std::size_t>(line.depth) * s_.indent_width;
    std::ptrdiff_t index = -1;
    for (std::size_t k = 0; k < line.leaves.size(); ++k) {
      Node* leaf = line.leaves[k];
      if (has_line_break(leaf->value)) break;
      index = static_cast<std::ptrdiff_t>(k);
      if (is_closing(leaf->type) && leaf->opening_bracket == first) remainder = true;
      if (remainder) {
        length += leaf_length(line, leaf);
        if (length > s_.line_width) return false;
        if (is_opening(leaf->type)) remainder = false;
      }
    }
    // True when the loop reached the last leaf; a leaf with a line break stops it early and gives
    // false.
    return static_cast<std::ptrdiff_t>(line.leaves.size()) == index + 1;
  }

  // Adds up the line up to and including the opening partner of the last bracket. That part
  // becomes the first line, so it has to fit, unless an earlier bracket could be split in its
  // place.
  bool can_omit_closing_paren(const Line& line, Node* last) const {
    std::size_t length = static_cast<std::size_t>(line.depth) * s_.indent_width;
    bool seen_other_brackets = false;
    for (Node* leaf : line.leaves) {
      if (has_line_break(leaf->value)) break;
      length += leaf_length(line, leaf);
      if (leaf == last->opening_bracket) {
        if (seen_other_brackets || length <= s_.line_width) return true;
      } else if (is_opening(leaf->type)) {
        seen_other_brackets = true;
      }
    }
    return false;
  }

  void set_error(std::string message) {
    // The first message is kept; later failures are mostly consequences of it.
    if (!failed_) {
      failed_ = true;
      error_ = std::move(message);
    }
  }

  // Tree walks take a small frame per level; splitting a line takes several
  // larger ones per level of brackets.
  static constexpr int kMaxDepth = 4000;
  static constexpr int kMaxTransformDepth = 1000;

  Arena& arena_;
  // Held by reference, so the settings must outlive the formatter.
  const Settings& s_;
  bool added_comma_ = false;
  bool has_comments_ = false;
  bool hid_parentheses_ = false;
  bool multiline_token_ = false;
  // Set after the splits are done, because it changes how lines are printed and not how they are
  // measured.
  bool flat_ = false;
  int walk_depth_ = 0;
  int transform_depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

Result<std::string> format_once(std::string_view module, const Settings& settings,
                                const std::vector<python::Token>* tokens, bool* needs_second_pass) {
  // Nodes, lines and copied text last until this function returns; the result is a string of its
  // own and survives them.
  Arena arena(module.size() * 64 + 16384);
  Formatter f(arena, settings);
  auto r = f.run(module, tokens);
  *needs_second_pass = f.needs_second_pass();
  return r;
}

}  // namespace

Result<std::string> format_statement_module(std::string_view module, const Settings& settings) {
  return format_statement_module(module, nullptr, settings);
}

Result<std::string> format_statement_module(std::string_view module, const std::vector<python::Token>* tokens,
                                            const Settings& settings) {
  // A second pass over a changed result settles what the first pass could
  // not see: trailing commas that it added are magic on the second pass. A
  // pass that added no comma, placed no comment and hid no parentheses
  // would lay the same tokens out the same way again.
  bool second = false;
  ZELVO_TRY(std::string once, format_once(module, settings, tokens, &second));
  std::string result;
  // If the first pass gave back its input, another pass would start from the same text, so it is
  // skipped.
  if (second && once != normalize_line_endings(module)) {
    bool again = false;
    // The tokens at hand belong to `module`, not to the new text, so none are passed and the text
    // is tokenized afresh. The flag of this pass is not used, which limits the work to two passes.
    ZELVO_TRY(std::string twice, format_once(once, settings, nullptr, &again));
    result = std::move(twice);
  } else {
    result = std::move(once);
  }
  // Lines are joined with a plain line feed up to this point, which the comparison above relies
  // on; the requested ending is put in last.
  if (settings.line_ending != "\n") {
    std::string out;
    out.reserve(result.size() + result.size() / 16);
    for (char c : result) {
      if (c == '\n') {
        out += settings.line_ending;
      } else {
        out += c;
      }
    }
    return out;
  }
  return result;
}

}  // namespace zelvo::python_format
