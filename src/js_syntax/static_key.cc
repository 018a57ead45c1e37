/*
 * Picks the name by the key node's kind alone, without evaluating anything, and returns an owned
 * string, so the result does not depend on the tree's lifetime.
 */
#include "js_syntax/static_key.h"

#include "js_syntax/number.h"

namespace zelvo::js {

std::optional<std::string> static_key_name(const Node& key, bool computed) {
  switch (key.kind) {
    case NodeKind::Identifier:
      // `{ x: 1 }` gives "x", but `[x]` takes its key from a variable, so the identifier's
      // spelling says nothing about it.
      if (computed) return std::nullopt;
      return std::string(key.as<Identifier>().name);
    case NodeKind::StringLiteral:
      return std::string(key.as<StringLiteral>().value);
    case NodeKind::NumberLiteral:
      return number_to_string(key.as<NumberLiteral>().value);
    case NodeKind::BigIntLiteral:
      return std::string(key.as<BigIntLiteral>().value);
    case NodeKind::NullLiteral:
      return std::string("null");
    case NodeKind::RegExpLiteral: {
      const auto& r = key.as<RegExpLiteral>();
      std::string text;
      text.reserve(r.pattern.size() + r.flags.size() + 2);
      text += '/';
      text.append(r.pattern);
      text += '/';
      text.append(r.flags);
      return text;
    }
    case NodeKind::TemplateLiteral: {
      const auto& t = key.as<TemplateLiteral>();
      if (t.expressions.size != 0 || t.quasis.size != 1 || !t.quasis[0].has_cooked) return std::nullopt;
      return std::string(t.quasis[0].cooked);
    }
    // Parentheses are not looked through: `[('p')]` lands here and has no name, unlike `['p']`.
    default:
      return std::nullopt;
  }
}

}  // namespace zelvo::js
