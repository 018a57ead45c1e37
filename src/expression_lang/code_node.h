// The compiler's output: a language-neutral tree of code nodes that an
// expression-language back-end renders as host-language source. The variants
// are numbered 0 to 8 in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zelvo::lang {

struct CodeNode;
using CodeNodes = std::vector<CodeNode>;

struct CodeNode {
  // Host-language text written unchanged (the compiler writes only `source`).
  struct Raw { std::string text; };
  // A string literal whose run-time value is exactly the text.
  struct Literal { std::string text; };
  // Text placed between double quotes (names, provider names, fixed keys).
  struct Quoted { std::string text; };
  struct Int { std::uint64_t value; };
  struct Bool { bool value; };
  struct Tuple { CodeNodes items; };
  struct List { CodeNodes items; };
  struct Call { std::string callee; CodeNodes args; };
  // A tuple of two integers, such as a source range: written as `Tuple` writes
  // it, without a list of its own.
  struct IntPair { std::uint64_t first; std::uint64_t second; };

  std::variant<Raw, Literal, Quoted, Int, Bool, Tuple, List, Call, IntPair> value;

  static CodeNode raw(std::string t) { return {Raw{std::move(t)}}; }
  static CodeNode literal(std::string t) { return {Literal{std::move(t)}}; }
  static CodeNode literal(std::string_view t) { return {Literal{std::string(t)}}; }
  static CodeNode literal(const char* t) { return {Literal{std::string(t)}}; }
  static CodeNode quoted(std::string t) { return {Quoted{std::move(t)}}; }
  static CodeNode integer(std::uint64_t v) { return {Int{v}}; }
  static CodeNode boolean(bool v) { return {Bool{v}}; }
  static CodeNode tuple(CodeNodes items) { return {Tuple{std::move(items)}}; }
  static CodeNode list(CodeNodes items) { return {List{std::move(items)}}; }
  static CodeNode int_pair(std::uint64_t a, std::uint64_t b) { return {IntPair{a, b}}; }
  static CodeNode call(std::string callee, CodeNodes args) {
    return {Call{std::move(callee), std::move(args)}};
  }
};

// A list that the generated source builds into a local variable of `name`
// before the list it returns, so that no one expression nests deeper than the
// host language compiles. Later lists refer to it by a `Raw` node of the name.
struct CodeLocal {
  std::string name;
  CodeNodes items;
};

}  // namespace zelvo::lang
