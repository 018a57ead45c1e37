// The compiler's output: a tree of code nodes that an expression-language
// back-end renders as host-language source.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zelvo::lang {

struct CodeNode;
using CodeNodes = std::vector<CodeNode>;

struct CodeNode {
  // Source written verbatim (a name or an expression the compiler produced).
  struct Code { std::string text; };
  // Text written as a long (triple-quoted) string literal.
  struct LongString { std::string text; };
  // Text written as a short string literal (keys and names).
  struct ShortString { std::string text; };
  struct Int { std::uint64_t value; };
  struct Bool { bool value; };
  struct Tuple { CodeNodes items; };
  struct List { CodeNodes items; };
  struct Call { std::string callee; CodeNodes args; };

  std::variant<Code, LongString, ShortString, Int, Bool, Tuple, List, Call> value;

  static CodeNode code(std::string t) { return {Code{std::move(t)}}; }
  static CodeNode long_string(std::string t) { return {LongString{std::move(t)}}; }
  static CodeNode short_string(std::string t) { return {ShortString{std::move(t)}}; }
  static CodeNode integer(std::uint64_t v) { return {Int{v}}; }
  static CodeNode boolean(bool v) { return {Bool{v}}; }
  static CodeNode tuple(CodeNodes items) { return {Tuple{std::move(items)}}; }
  static CodeNode list(CodeNodes items) { return {List{std::move(items)}}; }
  static CodeNode call(std::string callee, CodeNodes args) {
    return {Call{std::move(callee), std::move(args)}};
  }
};

}  // namespace zelvo::lang
