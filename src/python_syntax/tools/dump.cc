// python_syntax_dump: a test and benchmark tool of the build, not part of the
// library. It reads a file of expressions and writes, per expression, one
// JSON line with the parse result (the tree with kinds, fields and byte
// ranges, or the error), the generator's output and whether that output
// parses back to an equal comparable form.
//
//   python_syntax_dump [--tokens] [--module] FILE
//   python_syntax_dump --bench ROUNDS FILE
//
// FILE holds records "<byte length>\n<bytes>\n". With --bench the tool only
// parses (through parse_python_expression) every record ROUNDS times and
// prints {"expressions": N, "seconds": S, "per_second": R, "failed": F}.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/tool_io.h"
#include "python_syntax/comparable.h"
#include "python_syntax/generator.h"
#include "python_syntax/python_expression.h"

namespace zelvo::python {
namespace {

// Builds JSON text by appending to one string, with no layer that tracks nesting or escapes
// punctuation for the others. run() loads the records, and outside bench mode gives each one a
// fresh Json, hands it to dump_expression() or dump_module(), and writes the finished buffer. Both
// parse first, let a TreeDumper walk the tree recursively into that same buffer, and then append
// further members after it. The order of appends is therefore the order of the output, and each
// helper must leave the text where its caller expects to continue.
class Json {
 public:
  std::string out;

  // Callers use this where a complete JSON value is due and add no quotes of their own, so the
  // quotes and the escaping both have to come from the helper.
  void str(std::string_view s) { test_support::append_json_string(out, s); }

  // Bytes as a string of code points U+0000..U+00FF (latin-1).
  void bytes(std::string_view s) {
    // Python bytes need not be valid UTF-8, so each one is written as an escape instead of being
    // copied into the JSON text.
    out += '"';
    for (char ch : s) {
      // Where char is signed, the byte 0xE9 reads as -23. The cast turns it into 233 first, so the
      // escape names U+00E9.
      test_support::append_unicode_escape(out, static_cast<unsigned char>(ch));
    }
    out += '"';
  }

  // The name is copied without escaping, so it must be a plain literal with no quotes or
  // backslashes. The colon is included but a leading comma is not: the caller writes that when
  // another member comes before.
  void key(const char* k) {
    out += '"';
    out += k;
    out += "\":";
  }
  // Offsets count bytes, not characters: a name made of one two-byte UTF-8 letter at the start of
  // the text gives [0,2].
  void range(TextRange r) {
    out += '[';
    out += std::to_string(r.start);
    out += ',';
    out += std::to_string(r.end);
    out += ']';
  }
};

// Holds nothing but a reference to the caller's buffer, so a temporary is enough for one tree, and
// the Json must outlive it.
class TreeDumper {
 public:
  explicit TreeDumper(Json& j) : j_(j) {}

  // An absent child becomes null, so callers can pass optional pointers unchecked and the member
  // stays in the output. For a real node, kind and range are written before fields(), which is why
  // the helpers used there can all begin with a comma.
  void expr(const Expr* e) {
    if (!e) {
      j_.out += "null";
      return;
    }
    j_.out += "{\"kind\":";
    j_.str(expr_kind_name(e->kind));
    j_.out += ",\"range\":";
    j_.range(e->range);
    fields(*e);
    j_.out += '}';
  }

 private:
  void list(const Seq<Expr*>& elts) {
    j_.out += '[';
    for (std::uint32_t i = 0; i < elts.size; ++i) {
      if (i) j_.out += ',';
      expr(elts[i]);
    }
    j_.out += ']';
  }
  // The leading comma makes this valid only after another member of the same object. For `a + b`,
  // fields() calls it with "left", and the text grows by a comma, the key and the whole nested
  // object for `a`.
  void field(const char* name, const Expr* e) {
    j_.out += ',';
    j_.key(name);
    expr(e);
  }
  void field_list(const char* name, const Seq<Expr*>& elts) {
    j_.out += ',';
    j_.key(name);
    list(elts);
  }
  void field_str(const char* name, std::string_view s) {
    j_.out += ',';
    j_.key(name);
    j_.str(s);
  }
  void ctx(ExprContext c) { field_str("ctx", context_name(c)); }

  // Also starts with a comma, so the element or key has to be written first. A clause without
  // conditions gets an empty "ifs" list, not a missing member.
  void comprehensions(const Seq<Comprehension>& gens) {
    j_.out += ",\"generators\":[";
    for (std::uint32_t i = 0; i < gens.size; ++i) {
      if (i) j_.out += ',';
      const Comprehension& c = gens[i];
      j_.out += "{\"target\":";
      expr(c.target);
      j_.out += ",\"iter\":";
      expr(c.iter);
      j_.out += ",\"ifs\":";
      list(c.ifs);
      j_.out += ",\"is_async\":";
      j_.out += c.is_async ? "true" : "false";
      j_.out += ",\"range\":";
      j_.range(c.range);
      j_.out += '}';
    }
    j_.out += ']';
  }

  // Takes a pointer because vararg and kwarg may be absent, which gives null; parameter_list()
  // passes addresses of its entries, which never are. A parameter without a default gets a null
  // "default" by way of expr().
  void parameter(const Parameter* p) {
    if (!p) {
      j_.out += "null";
      return;
    }
    j_.out += "{\"name\":";
    j_.str(p->name.id);
    j_.out += ",\"name_range\":";
    j_.range(p->name.range);
    j_.out += ",\"default\":";
    expr(p->default_value);
    j_.out += ",\"range\":";
    j_.range(p->range);
    j_.out += '}';
  }

  void parameter_list(const char* name, const Seq<Parameter>& ps) {
    j_.out += ',';
    j_.key(name);
    j_.out += '[';
    for (std::uint32_t i = 0; i < ps.size; ++i) {
      if (i) j_.out += ',';
      parameter(&ps[i]);
    }
    j_.out += ']';
  }

  // Recurses in two ways: through expr() for the embedded expression and through itself for a
  // format spec. In f"{x:{w}}" the outer interpolation holds `x`, and its format_spec has its own
  // elements list with an interpolation for `w`.
  void elements(const Seq<FStringElement>& elems) {
    j_.out += '[';
    for (std::uint32_t i = 0; i < elems.size; ++i) {
      if (i) j_.out += ',';
      const FStringElement& el = elems[i];
      if (el.kind == FStringElement::Kind::Literal) {
        j_.out += "{\"kind\":\"literal\",\"value\":";
        j_.str(el.value);
      } else {
        j_.out += "{\"kind\":\"interpolation\",\"expression\":";
        expr(el.expression);
        j_.out += ",\"debug_text\":";
        j_.str(el.debug_text);
        j_.out += ",\"conversion\":";
        // Zero means no conversion and is written as null. Anything else goes between the quotes
        // without escaping, which suits plain letters such as the r of `!r`.
        if (el.conversion) {
          j_.out += '"';
          j_.out += el.conversion;
          j_.out += '"';
        } else {
          j_.out += "null";
        }
        j_.out += ",\"format_spec\":";
        if (el.format_spec) {
          j_.out += "{\"elements\":";
          elements(el.format_spec->elements);
          j_.out += ",\"range\":";
          j_.range(el.format_spec->range);
          j_.out += '}';
        } else {
          j_.out += "null";
        }
      }
      j_.out += ",\"range\":";
      j_.range(el.range);
      j_.out += '}';
    }
    j_.out += ']';
  }

  // Adjacent literals form one expression with several parts, so "a" f"{b}" is listed as two
  // entries with their own prefix and range. Str and Bytes parts carry a decoded "value" member;
  // the other kinds carry "elements".
  void parts(const Seq<StringPart>& ps) {
    j_.out += ",\"parts\":[";
    for (std::uint32_t i = 0; i < ps.size; ++i) {
      if (i) j_.out += ',';
      const StringPart& p = ps[i];
      // Indexed by the numeric value of the part kind, so the names must stay in the order of the
      // enumerators. A new enumerator needs a name here too, or the lookup reads past the end.
      static const char* kinds[] = {"str", "bytes", "fstring", "tstring"};
      j_.out += "{\"kind\":";
      j_.str(kinds[static_cast<int>(p.kind)]);
      j_.out += ",\"prefix\":";
      j_.str(p.prefix);
      j_.out += ",\"range\":";
      j_.range(p.range);
      if (p.kind == StringPartKind::Str) {
        j_.out += ",\"value\":";
        j_.str(p.value);
      } else if (p.kind == StringPartKind::Bytes) {
        j_.out += ",\"value\":";
        j_.bytes(p.value);
      } else {
        j_.out += ",\"elements\":";
        elements(p.elements);
      }
      j_.out += '}';
    }
    j_.out += ']';
  }

  // Appends the members specific to a kind, inside the object that expr() has opened and will
  // close. Every branch that writes anything must start with a comma. The switch has no default,
  // which lets compiler warnings about unhandled enumerators point out a kind added later.
  void fields(const Expr& e) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        field_str("op", operator_name(e.as<BoolOp>().op));
        field_list("values", e.as<BoolOp>().values);
        return;
      case ExprKind::Named:
        field("target", e.as<NamedExpr>().target);
        field("value", e.as<NamedExpr>().value);
        return;
      case ExprKind::BinOp:
        field("left", e.as<BinOp>().left);
        field_str("op", operator_name(e.as<BinOp>().op));
        field("right", e.as<BinOp>().right);
        return;
      case ExprKind::UnaryOp:
        field_str("op", operator_name(e.as<UnaryOp>().op));
        field("operand", e.as<UnaryOp>().operand);
        return;
      case ExprKind::Lambda: {
        const auto& n = e.as<Lambda>();
        j_.out += ",\"parameters\":";
        if (const Parameters* p = n.parameters) {
          // "range" goes first and without a comma, because the parameter_list() calls after it
          // each bring their own.
          j_.out += "{\"range\":";
          j_.range(p->range);
          parameter_list("posonlyargs", p->posonlyargs);
          parameter_list("args", p->args);
          j_.out += ",\"vararg\":";
          parameter(p->vararg);
          parameter_list("kwonlyargs", p->kwonlyargs);
          j_.out += ",\"kwarg\":";
          parameter(p->kwarg);
          j_.out += '}';
        } else {
          j_.out += "null";
        }
        field("body", n.body);
        return;
      }
      case ExprKind::If:
        field("test", e.as<IfExp>().test);
        field("body", e.as<IfExp>().body);
        field("orelse", e.as<IfExp>().orelse);
        return;
      case ExprKind::Dict: {
        j_.out += ",\"items\":[";
        const auto& items = e.as<Dict>().items;
        for (std::uint32_t i = 0; i < items.size; ++i) {
          if (i) j_.out += ',';
          j_.out += "{\"key\":";
          // A null key passes through expr() as null, so each item keeps both members and the
          // pairs stay in source order.
          expr(items[i].key);
          j_.out += ",\"value\":";
          expr(items[i].value);
          j_.out += '}';
        }
        j_.out += ']';
        return;
      }
      case ExprKind::Set:
        field_list("elts", e.as<Set>().elts);
        return;
      case ExprKind::ListComp:
        field("elt", e.as<ListComp>().elt);
        comprehensions(e.as<ListComp>().generators);
        return;
      case ExprKind::SetComp:
        field("elt", e.as<SetComp>().elt);
        comprehensions(e.as<SetComp>().generators);
        return;
      case ExprKind::DictComp:
        field("key", e.as<DictComp>().key);
        field("value", e.as<DictComp>().value);
        comprehensions(e.as<DictComp>().generators);
        return;
      case ExprKind::Generator:
        field("elt", e.as<GeneratorExp>().elt);
        comprehensions(e.as<GeneratorExp>().generators);
        j_.out += ",\"parenthesized\":";
        j_.out += e.as<GeneratorExp>().parenthesized ? "true" : "false";
        return;
      case ExprKind::Await:
        field("value", e.as<Await>().value);
        return;
      case ExprKind::Yield:
        field("value", e.as<Yield>().value);
        return;
      case ExprKind::YieldFrom:
        field("value", e.as<YieldFrom>().value);
        return;
      case ExprKind::Compare: {
        const auto& n = e.as<Compare>();
        field("left", n.left);
        j_.out += ",\"ops\":[";
        // A chain is one node: `a < b <= c` gives left `a`, two entries in "ops" and the
        // comparators `b` and `c`. Operator i stands before comparator i, so both lists must be
        // written in order.
        for (std::uint32_t i = 0; i < n.ops.size; ++i) {
          if (i) j_.out += ',';
          j_.str(operator_name(n.ops[i]));
        }
        j_.out += ']';
        field_list("comparators", n.comparators);
        return;
      }
      case ExprKind::Call: {
        const auto& n = e.as<Call>();
        field("func", n.func);
        j_.out += ",\"arguments\":[";
        for (std::uint32_t i = 0; i < n.arguments.size; ++i) {
          if (i) j_.out += ',';
          const Argument& a = n.arguments[i];
          // The position of each name must match the numeric value of Argument::Kind, as with the
          // other name tables here.
          static const char* kinds[] = {"positional", "keyword", "double_star"};
          j_.out += "{\"kind\":";
          j_.str(kinds[static_cast<int>(a.kind())]);
          // Only keyword arguments get a "name" member; for the other kinds it is left out, not
          // written as null.
          if (a.kind() == Argument::Kind::Keyword) {
            j_.out += ",\"name\":";
            j_.str(a.name());
          }
          j_.out += ",\"value\":";
          expr(a.value);
          j_.out += ",\"range\":";
          j_.range(a.range());
          j_.out += '}';
        }
        j_.out += ']';
        return;
      }
      case ExprKind::FString:
        parts(e.as<FString>().parts);
        return;
      case ExprKind::TString:
        parts(e.as<TString>().parts);
        return;
      case ExprKind::StringLiteral:
        field_str("value", e.as<StringLiteral>().value);
        parts(e.as<StringLiteral>().parts);
        return;
      case ExprKind::BytesLiteral:
        j_.out += ",\"value\":";
        j_.bytes(e.as<BytesLiteral>().value);
        parts(e.as<BytesLiteral>().parts);
        return;
      case ExprKind::NumberLiteral: {
        const auto& n = e.as<NumberLiteral>();
        static const char* kinds[] = {"int", "float", "complex"};
        // The number goes out as a string. Many JSON readers store numbers as doubles and would
        // lose digits of a large integer, and JSON has no complex numbers at all.
        field_str("text", n.text);
        field_str("number_kind", kinds[static_cast<int>(n.number_kind())]);
        return;
      }
      case ExprKind::BooleanLiteral:
        j_.out += ",\"value\":";
        j_.out += e.as<BooleanLiteral>().value ? "true" : "false";
        return;
      // Nothing is added for these kinds, so their objects hold just the kind and the range.
      case ExprKind::NoneLiteral:
      case ExprKind::EllipsisLiteral:
      case ExprKind::IpyEscapeCommand:
        return;
      case ExprKind::Attribute:
        field("value", e.as<Attribute>().value);
        field_str("attr", e.as<Attribute>().attr.id);
        j_.out += ",\"attr_range\":";
        j_.range(e.as<Attribute>().attr_range());
        ctx(e.as<Attribute>().ctx);
        return;
      case ExprKind::Subscript:
        field("value", e.as<Subscript>().value);
        field("slice", e.as<Subscript>().slice);
        ctx(e.as<Subscript>().ctx);
        return;
      case ExprKind::Starred:
        field("value", e.as<Starred>().value);
        ctx(e.as<Starred>().ctx);
        return;
      case ExprKind::Name:
        field_str("id", e.as<Name>().id);
        ctx(e.as<Name>().ctx);
        return;
      case ExprKind::List:
        field_list("elts", e.as<List>().elts);
        ctx(e.as<List>().ctx);
        return;
      case ExprKind::Tuple:
        field_list("elts", e.as<Tuple>().elts);
        ctx(e.as<Tuple>().ctx);
        // Parentheses leave no child node of their own, so this flag is what separates `(1, 2)`
        // from `1, 2` apart from the range.
        j_.out += ",\"parenthesized\":";
        j_.out += e.as<Tuple>().parenthesized ? "true" : "false";
        return;
      case ExprKind::Slice:
        field("lower", e.as<Slice>().lower);
        field("upper", e.as<Slice>().upper);
        field("step", e.as<Slice>().step);
        return;
    }
  }

  Json& j_;
};

// Writes members without the enclosing braces: the caller has already opened the object and closes
// it afterwards. The name table follows the numeric order of the error kinds.
void dump_error(Json& j, const Error& e) {
  static const char* kinds[] = {"syntax", "lexical", "indentation", "too_deep", "other"};
  j.out += "\"ok\":false,\"error\":{\"kind\":";
  j.str(kinds[static_cast<int>(parse_error_kind(e))]);
  j.out += ",\"message\":";
  j.str(e.message);
  j.out += ",\"range\":";
  // An error without a range gets a default ByteRange, so "range" is a pair of numbers in either
  // case.
  j.range(e.range.value_or(ByteRange{}));
  j.out += '}';
}

// Tokens are written as compact triples: a Name token covering the first two bytes becomes
// ["Name",0,2]. The leading comma requires an earlier member, which "tree" or "body" provides.
void dump_tokens(Json& j, const std::vector<Token>& tokens) {
  j.out += ",\"tokens\":[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) j.out += ',';
    j.out += '[';
    j.str(token_kind_name(tokens[i].kind));
    j.out += ',';
    j.out += std::to_string(tokens[i].range.start);
    j.out += ',';
    j.out += std::to_string(tokens[i].range.end);
    j.out += ']';
  }
  j.out += ']';
}

// A parse failure ends the object after the error members. After a successful parse, "comparable",
// "generated" and "roundtrip" depend on their own step succeeding, so a reader must treat each as
// optional; "roundtrip" appears only together with "generated".
void dump_expression(Json& j, std::string_view text, bool with_tokens) {
  j.out += '{';
  auto parsed = parse_python_expression(text);
  if (!parsed) {
    dump_error(j, parsed.error());
    j.out += '}';
    return;
  }
  j.out += "\"ok\":true,\"tree\":";
  TreeDumper(j).expr(parsed->expr);
  if (with_tokens) dump_tokens(j, parsed->tokens);
  auto comparable = make_comparable(*parsed->expr);
  if (comparable) {
    j.out += ",\"comparable\":";
    j.str(comparable->text());
  }
  auto generated = generate_source(*parsed->expr);
  if (generated) {
    j.out += ",\"generated\":";
    j.str(*generated);
    // The generated text is parsed again from scratch, and "roundtrip" is the bare value true only
    // when both trees compare equal. Otherwise it is a string telling what happened, so a reader
    // can tell the outcomes apart by type.
    auto again = parse_python_expression(*generated);
    j.out += ",\"roundtrip\":";
    if (!again) {
      j.str("reparse failed: " + display(again.error()));
    } else if (!comparable || !same_expression_tree(*parsed->expr, *again->expr)) {
      auto c2 = make_comparable(*again->expr);
      j.str("changed: " + (c2 ? c2->text() : std::string("?")));
    } else {
      j.out += "true";
    }
  }
  j.out += '}';
}

// Each statement is reduced to its range and its value expression, and a null value is written as
// null. Unlike dump_expression(), this neither builds a comparable form nor parses the generated
// source again.
void dump_module(Json& j, std::string_view text, bool with_tokens) {
  j.out += '{';
  auto parsed = parse_module(text);
  if (!parsed) {
    dump_error(j, parsed.error());
    j.out += '}';
    return;
  }
  j.out += "\"ok\":true,\"body\":[";
  for (std::uint32_t i = 0; i < parsed->module->body.size; ++i) {
    if (i) j.out += ',';
    j.out += "{\"range\":";
    j.range(parsed->module->body[i].range);
    j.out += ",\"value\":";
    TreeDumper(j).expr(parsed->module->body[i].value);
    j.out += '}';
  }
  j.out += ']';
  if (with_tokens) dump_tokens(j, parsed->tokens);
  auto generated = generate_source(*parsed->module);
  if (generated) {
    j.out += ",\"generated\":";
    j.str(*generated);
  }
  j.out += '}';
}

int run(int argc, char** argv) {
  bool with_tokens = false, module = false;
  long rounds = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tokens") == 0) with_tokens = true;
    else if (std::strcmp(argv[i], "--module") == 0) module = true;
    else if (std::strcmp(argv[i], "--bench") == 0 && i + 1 < argc) rounds = std::stol(argv[++i]);
    else path = argv[i];
  }
  std::vector<std::string> records;
  // The path is tested first, so the reader is not called with a null pointer. A missing path and
  // an unreadable file both end in the usage text and status 2.
  if (!path || !test_support::read_record_file(path, records)) {
    std::fprintf(stderr, "usage: python_syntax_dump [--tokens] [--module] [--bench N] FILE\n");
    return 2;
  }
  // A count of zero or less falls through to the normal dump. In bench mode the --tokens and
  // --module flags have no effect.
  if (rounds > 0) {
    std::size_t failed = 0;
    // The records are already in memory here, so file reading is not timed. A steady clock cannot
    // jump when the system time is adjusted.
    auto t0 = std::chrono::steady_clock::now();
    for (long r = 0; r < rounds; ++r) {
      for (const std::string& text : records) {
        // The result is destroyed at the end of each pass, so the measured time includes freeing
        // it as well as parsing.
        auto parsed = parse_python_expression(text);
        failed += !parsed.ok();
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double count = static_cast<double>(records.size()) * static_cast<double>(rounds);
    // "expressions" counts parses, not records: 200 records over 10 rounds give 2000, and in 0.5
    // seconds that is 4000 per second. "failed" is divided by the rounds to get back to records,
    // so 3 bad records counted 30 times print as 3. This relies on a record giving the same result
    // in each round.
    std::printf("{\"expressions\": %.0f, \"seconds\": %.6f, \"per_second\": %.1f, \"failed\": %zu}\n",
                count, seconds, count / seconds, failed / static_cast<std::size_t>(rounds));
    return 0;
  }
  std::string line;
  for (const std::string& text : records) {
    // A new buffer per record keeps output from one record out of the next, and the whole line is
    // handed over in a single write.
    Json j;
    if (module) dump_module(j, text, with_tokens);
    else dump_expression(j, text, with_tokens);
    j.out += '\n';
    std::fwrite(j.out.data(), 1, j.out.size(), stdout);
  }
  // Records that fail to parse do not change the exit status; a caller has to look for "ok":false
  // in the lines.
  return 0;
}

}  // namespace
}  // namespace zelvo::python

int main(int argc, char** argv) { return zelvo::python::run(argc, argv); }
