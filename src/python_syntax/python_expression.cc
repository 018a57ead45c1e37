#include "python_syntax/python_expression.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "common/unicode.h"
#include "python_syntax/limits.h"
#include "python_syntax/visit.h"

namespace zelvo::python {

namespace {

class DuplicateKeywordCheck {
 public:
  // Returns false when the walk stopped (an error was found). The walk keeps
  // its own stack, so a tall tree costs no native stack: calls are checked
  // after their sub-expressions, depth first in source order.
  bool walk(const Expr& root) {
    struct Frame {
      const Expr* e;
      std::uint32_t depth;
      bool children_done;
    };
    std::vector<Frame> stack{{&root, 0, false}};
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      if (f.children_done) {
        if (const Call* call = f.e->get<Call>()) {
          if (!check_call(*call)) return false;
        }
        continue;
      }
      if (f.depth > static_cast<std::uint32_t>(kMaxWalkDepth)) {
        found_ = parse_error(ParseErrorKind::TooDeep, "expression is too deeply nested", f.e->range);
        return false;
      }
      stack.push_back({f.e, f.depth, true});
      // The children go on the stack last first. A leaf holds no call: it is
      // not pushed, so a long display of names or literals costs no frames.
      const std::size_t first = stack.size();
      for_each_child(*f.e, [&](const Expr& child) {
        if (has_children(child)) stack.push_back({&child, f.depth + 1, false});
      });
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
    return true;
  }

  std::optional<Error> take() { return std::move(found_); }

  static bool has_children(const Expr& e) { return e.kind != ExprKind::Name && !is_literal(e.kind); }

 private:
  [[gnu::noinline]] bool check_call(const Call& call) {
    std::uint32_t keywords = 0;
    bool ascii = true;
    for (const Argument& a : call.arguments) {
      if (a.kind() != Argument::Kind::Keyword) continue;
      ++keywords;
      ascii = ascii && ascii::is_all_ascii(a.name());
    }
    if (keywords < 2) return true;
    if (!ascii) return check_normalized_keywords(call);
    // Few keywords: compare pairwise; many: a hash set of the names seen.
    std::unordered_set<std::string_view> seen;
    bool use_set = keywords > 16;
    for (std::uint32_t i = 0; i < call.arguments.size; ++i) {
      const Argument& a = call.arguments[i];
      if (a.kind() != Argument::Kind::Keyword) continue;
      bool repeated = false;
      if (use_set) {
        repeated = !seen.insert(a.name()).second;
      } else {
        for (std::uint32_t j = 0; j < i && !repeated; ++j) {
          const Argument& b = call.arguments[j];
          repeated = b.kind() == Argument::Kind::Keyword && b.name() == a.name();
        }
      }
      if (repeated) return repeated_keyword(a);
    }
    return true;
  }

  // Python compares identifiers in their NFKC form, so `f(a=1, ａ=2)` repeats
  // `a` too.
  [[gnu::noinline]] bool check_normalized_keywords(const Call& call) {
    std::unordered_set<std::string> seen;
    for (const Argument& a : call.arguments) {
      if (a.kind() != Argument::Kind::Keyword) continue;
      if (!seen.insert(unicode::nfkc(a.name())).second) return repeated_keyword(a);
    }
    return true;
  }

  bool repeated_keyword(const Argument& a) {
    found_ = parse_error(ParseErrorKind::Other, "Duplicate keyword argument " + std::string(a.name()),
                         a.range());
    return false;
  }

  std::optional<Error> found_;
};

// The walk is skipped where no call can repeat a keyword: it would hold a
// frame for every node that has children, millions for a long display of
// small lists, at the moment the whole tree is alive.
Result<ParsedExpression> checked_keywords(Result<ParsedExpression> parsed) {
  if (!parsed || parsed->keyword_arguments < 2) return parsed;
  if (auto dup = check_duplicate_keywords(*parsed->expr)) return fail(std::move(*dup));
  return parsed;
}

}  // namespace

std::optional<Error> check_duplicate_keywords(const Expr& expr) {
  DuplicateKeywordCheck check;
  check.walk(expr);
  return check.take();
}

Result<ParsedExpression> parse_python_expression(std::string_view text, TokenKeeping keep,
                                                 UnicodeVersion unicode) {
  auto parsed = parse_expression(text, keep, unicode);
  return checked_keywords(std::move(parsed));
}

Result<ParsedExpression> parse_python_expression(ArenaText&& text, TokenKeeping keep,
                                                 UnicodeVersion unicode) {
  auto parsed = parse_expression(std::move(text), keep, unicode);
  return checked_keywords(std::move(parsed));
}

}  // namespace zelvo::python
