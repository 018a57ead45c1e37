/*
 * Turns an expression tree into one string, so that comparing two trees comes down to comparing
 * text. Renderer walks the tree recursively and appends to a string owned by its caller; number
 * literals pass through canonical_int or float_value and shortest, and f-string text through
 * ElementList, so that spelling drops out before anything is compared. debug_string runs the same
 * walk with byte ranges switched on. A false from a step travels straight up, and the entry points
 * turn it into an error and drop the partial text.
 */
#include "python_syntax/comparable.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/stack_guard.h"
#include "python_syntax/limits.h"
#include "python_syntax/string_decode.h"

namespace zelvo::python {

namespace {

// Python allows `_` between digits, but from_chars would stop at it: `1_000` becomes `1000`.
std::string strip_underscores(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  return s;
}

// Returns -1 for anything but a hex digit. canonical_int casts the result without a test, so its
// text must be a well-formed literal. Setting bit 0x20 folds `A` to `a` before the range test.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Multiplies the little-endian base-2^32 number by `mul` and adds `add`.
void mul_add(std::vector<std::uint32_t>& limbs, std::uint32_t mul, std::uint32_t add) {
  // The carry starts as `add`, and a limb times `mul` plus a carry stays below 2^64, so 64 bits
  // are enough. An empty vector stands for zero: adding 0 leaves it empty, adding 7 gives one limb
  // of 7.
  std::uint64_t carry = add;
  for (std::uint32_t& limb : limbs) {
    std::uint64_t v = static_cast<std::uint64_t>(limb) * mul + carry;
    limb = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
}

// Parses the digits into base-2^32 limbs, least significant first, then prints them in hex, so the
// value may be wider than a machine integer. `0XFF` takes base 16 and runs 15, then 15*16+15 =
// 255; `255` arrives as one decimal chunk; both give `0xff`.
std::string canonical_int(std::string_view text) {
  std::string s = strip_underscores(text);
  std::uint32_t base = 10;
  std::size_t i = 0;
  if (s.size() > 1 && s[0] == '0') {
    char r = static_cast<char>(s[1] | 0x20);
    if (r == 'x') base = 16;
    if (r == 'o') base = 8;
    if (r == 'b') base = 2;
    if (base != 10) i = 2;
  }
  std::vector<std::uint32_t> limbs;
  if (base == 10) {
    // Nine decimal digits at a time.
    while (i < s.size()) {
      // Nine digits are the most that fit: 10^9 is below 2^32, while 10^10 is not. A last chunk of
      // fewer digits gets a smaller `mul`, so `1234567890` is built as 123456789 * 10 + 0.
      std::uint32_t chunk = 0, mul = 1;
      for (int k = 0; k < 9 && i < s.size(); ++k, ++i) {
        chunk = chunk * 10 + static_cast<std::uint32_t>(digit_value(s[i]));
        mul *= 10;
      }
      mul_add(limbs, mul, chunk);
    }
  } else {
    for (; i < s.size(); ++i) mul_add(limbs, base, static_cast<std::uint32_t>(digit_value(s[i])));
  }
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  // Zero has no limbs once the high zero limbs are gone, and the loop below would print no digit
  // for it.
  if (limbs.empty()) return "0x0";
  static const char* hex = "0123456789abcdef";
  std::string out = "0x";
  bool leading = true;
  for (std::size_t k = limbs.size(); k-- > 0;) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      int d = static_cast<int>((limbs[k] >> shift) & 15);
      // Zeros are skipped just until the first other digit. For 2^32 the limbs are {0, 1}: the top
      // one gives `1`, the lower one its full eight zeros, hence `0x100000000`.
      if (leading && d == 0) continue;
      leading = false;
      out.push_back(hex[d]);
    }
  }
  return out;
}

// The double a float literal denotes, as Python reads it (overflow gives inf).
double float_value(std::string_view text) {
  std::string s = strip_underscores(text);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  (void)ptr;
  // from_chars leaves `value` untouched when the result is out of range, so inf or zero must be
  // chosen here.
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal exponent.
    long digits_before_point = 0;
    // The count estimates the power of ten of the first nonzero digit. `1e400` has 1 digit before
    // the point, and 1 + 400 > 0 gives inf; `0.001e-400` counts -2 for the two zeros after the
    // point, and -2 - 400 gives 0.0.
    bool seen_nonzero = false, after_point = false;
    long exponent = 0;
    std::size_t k = 0;
    for (; k < s.size(); ++k) {
      char c = s[k];
      if (c == '.') { after_point = true; continue; }
      if ((c | 0x20) == 'e') break;
      if (c != '0') seen_nonzero = true;
      if (!after_point && seen_nonzero) ++digits_before_point;
      if (after_point && !seen_nonzero) --digits_before_point;
    }
    if (k < s.size()) {
      std::string_view exp(s.data() + k + 1, s.size() - k - 1);
      bool neg = !exp.empty() && exp[0] == '-';
      if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
      for (char c : exp) {
        // Stops growing once it reaches a million, so a very long exponent cannot overflow `long`.
        if (exponent < 1000000) exponent = exponent * 10 + (c - '0');
      }
      if (neg) exponent = -exponent;
    }
    value = digits_before_point + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return value;
}

// to_chars without a format gives the shortest text that reads back to the same double, so equal
// values get equal text: `1E3` and `1000.0` both become `1000`. The buffer is longer than such a
// text can be.
std::string shortest(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, ptr);
}

// Holds the state of one walk. After a false result depth_ may still be raised and the text is cut
// off, so a Renderer is dropped then, not reused.
class Renderer {
 public:
  Renderer(std::string& out, bool with_ranges) : out_(out), with_ranges_(with_ranges) {}

  bool expr(const Expr& e) {
    // Two limits apply: a fixed depth and, past kUncheckedDepth, the room left on the stack.
    // Shallow trees skip the second check.
    if (++depth_ > kMaxWalkDepth) return false;
    if (depth_ > kUncheckedDepth && !stack_.has_room()) return false;
    bool ok = body(e);
    --depth_;
    // Written after the node's own text, so child ranges land inside the parent's parentheses:
    // `*a` gives `Starred(Name(a)@1..2)@0..2`.
    if (with_ranges_) {
      out_ += '@';
      out_ += std::to_string(e.range.start);
      out_ += "..";
      out_ += std::to_string(e.range.end);
    }
    return ok;
  }

 private:
  // A missing child still takes its place as `_`, which keeps `a[1:]` and `a[:1]` apart:
  // `Slice(Int(0x1),_,_)` against `Slice(_,Int(0x1),_)`.
  [[gnu::noinline]] bool opt(const Expr* e) {
    if (!e) {
      out_ += '_';
      return true;
    }
    return expr(*e);
  }

  [[gnu::noinline]] bool list(const Seq<Expr*>& elts) {
    out_ += '[';
    for (std::uint32_t i = 0; i < elts.size; ++i) {
      if (i) out_ += ',';
      if (!expr(*elts[i])) return false;
    }
    out_ += ']';
    return true;
  }

  [[gnu::noinline]] bool comprehensions(const Seq<Comprehension>& gens) {
    out_ += '[';
    for (std::uint32_t i = 0; i < gens.size; ++i) {
      if (i) out_ += ',';
      const Comprehension& c = gens[i];
      out_ += c.is_async ? "AsyncComp(" : "Comp(";
      if (!expr(*c.target)) return false;
      out_ += ',';
      if (!expr(*c.iter)) return false;
      out_ += ',';
      if (!list(c.ifs)) return false;
      out_ += ')';
    }
    out_ += ']';
    return true;
  }

  [[gnu::noinline]] bool parameter(const Parameter& p) {
    out_ += p.name.id;
    if (p.default_value) {
      out_ += '=';
      if (!expr(*p.default_value)) return false;
    }
    return true;
  }

  // Labels after the first carry their own leading comma. Empty lists are written too, and `lambda
  // a, /: a` differs from `lambda a: a` by which list holds `a`.
  [[gnu::noinline]] bool parameter_list(const char* label, const Seq<Parameter>& ps) {
    out_ += label;
    out_ += "=[";
    for (std::uint32_t i = 0; i < ps.size; ++i) {
      if (i) out_ += ',';
      if (!parameter(ps[i])) return false;
    }
    out_ += ']';
    return true;
  }

  void string_value(std::string_view value) {
    out_ += '"';
    append_escaped_str(out_, value, '"');
    out_ += '"';
  }

  // Writes a list of f-string or t-string elements with the literal text of
  // neighbouring elements (and of plain string parts) merged into one item
  // and empty text dropped.
  struct ElementList {
    // Callers add text() as it comes, call flush() and separator() before writing an item of their
    // own, and close() at the end. For `"a" f"b{x}" "c"` pending collects `ab`, the field forces
    // it out, and `c` leaves at close(), which makes three items.
    Renderer& r;
    std::string pending;
    bool first = true;

    // Writes the bracket at once, so a list must be constructed at the point in the output where
    // it starts.
    explicit ElementList(Renderer& renderer) : r(renderer) { r.out_ += '['; }
    void text(std::string_view v) { pending.append(v); }
    void separator() {
      if (!first) r.out_ += ',';
      first = false;
    }
    void flush() {
      if (pending.empty()) return;
      separator();
      r.string_value(pending);
      pending.clear();
    }
    void close() {
      flush();
      r.out_ += ']';
    }
  };

  [[gnu::noinline]] bool interpolated(const Seq<StringPart>& parts) {
    ElementList list(*this);
    for (const StringPart& part : parts) {
      if (part.kind == StringPartKind::Str || part.kind == StringPartKind::Bytes) {
        list.text(part.value);
      } else if (!elements(part.elements, list)) {
        return false;
      }
    }
    list.close();
    return true;
  }

  [[gnu::noinline]] bool elements(const Seq<FStringElement>& elems, ElementList& list) {
    for (const FStringElement& el : elems) {
      if (el.kind == FStringElement::Kind::Literal) {
        list.text(el.value);
        continue;
      }
      // Pending text goes out first to keep its place before the field; then separator() writes
      // the comma for the field itself.
      list.flush();
      list.separator();
      out_ += "Interp(";
      if (!expr(*el.expression)) return false;
      out_ += ",debug=";
      // Taken as written, so `f"{x=}"` and `f"{x = }"` differ, as their output does in Python.
      string_value(el.debug_text);
      out_ += ",conv=";
      out_ += el.conversion ? el.conversion : '_';
      out_ += ",spec=";
      if (el.format_spec) {
        // Specs nest through elements() without passing expr(), so their depth is counted here by
        // hand. A present but empty spec gives `[]`, an absent one `_`.
        if (++depth_ > kMaxWalkDepth) return false;
        ElementList spec(*this);
        bool ok = elements(el.format_spec->elements, spec);
        spec.close();
        --depth_;
        if (!ok) return false;
      } else {
        out_ += '_';
      }
      out_ += ')';
    }
    return true;
  }

  // One function per kind keeps the frames on the recursive path small.
  bool body(const Expr& e) {
    // A kind value outside the macro's list gets no text and fails the walk.
    switch (e.kind) {
      ZELVO_PYTHON_EXPR_KINDS(ZELVO_PYTHON_EXPR_DISPATCH_CASE)
    }
    return false;
  }

  [[gnu::noinline]] bool write_BoolOp(const Expr& e) {
    const auto& n = e.as<BoolOp>();
    out_ += "BoolOp(";
    out_ += operator_name(n.op);
    out_ += ',';
    if (!list(n.values)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Named(const Expr& e) {
    const auto& n = e.as<NamedExpr>();
    out_ += "Named(";
    if (!expr(*n.target)) return false;
    out_ += ',';
    if (!expr(*n.value)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_BinOp(const Expr& e) {
    const auto& n = e.as<BinOp>();
    out_ += "BinOp(";
    if (!expr(*n.left)) return false;
    out_ += ',';
    out_ += operator_name(n.op);
    out_ += ',';
    if (!expr(*n.right)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_UnaryOp(const Expr& e) {
    const auto& n = e.as<UnaryOp>();
    out_ += "UnaryOp(";
    out_ += operator_name(n.op);
    out_ += ',';
    if (!expr(*n.operand)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Lambda(const Expr& e) {
    const auto& n = e.as<Lambda>();
    out_ += "Lambda(";
    if (const Parameters* p = n.parameters) {
      out_ += "Params(";
      if (!parameter_list("posonly", p->posonlyargs)) return false;
      if (!parameter_list(",args", p->args)) return false;
      out_ += ",vararg=";
      out_ += p->vararg ? p->vararg->name.id : "_";
      if (!parameter_list(",kwonly", p->kwonlyargs)) return false;
      out_ += ",kwarg=";
      out_ += p->kwarg ? p->kwarg->name.id : "_";
      out_ += ')';
    } else {
      out_ += '_';
    }
    out_ += ',';
    if (!expr(*n.body)) return false;
    out_ += ')';
    return true;
  }

  // Writes the test first, unlike the source order: `a if t else b` gives
  // `If(Name(t),Name(a),Name(b))`.
  [[gnu::noinline]] bool write_If(const Expr& e) {
    const auto& n = e.as<IfExp>();
    out_ += "If(";
    if (!expr(*n.test)) return false;
    out_ += ',';
    if (!expr(*n.body)) return false;
    out_ += ',';
    if (!expr(*n.orelse)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Dict(const Expr& e) {
    const auto& n = e.as<Dict>();
    out_ += "Dict([";
    for (std::uint32_t i = 0; i < n.items.size; ++i) {
      if (i) out_ += ',';
      // A null key marks an unpacked mapping: `{**m, k: v}` gives
      // `Dict([**Name(m),Name(k):Name(v)])`. Items keep their order, so dicts with the same items
      // in another order compare unequal.
      if (n.items[i].key) {
        if (!expr(*n.items[i].key)) return false;
        out_ += ':';
      } else {
        out_ += "**";
      }
      if (!expr(*n.items[i].value)) return false;
    }
    out_ += "])";
    return true;
  }

  [[gnu::noinline]] bool write_Set(const Expr& e) {
    out_ += "Set(";
    if (!list(e.as<Set>().elts)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_ListComp(const Expr& e) {
    const auto& n = e.as<ListComp>();
    out_ += "ListComp(";
    if (!expr(*n.elt)) return false;
    out_ += ',';
    if (!comprehensions(n.generators)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_SetComp(const Expr& e) {
    const auto& n = e.as<SetComp>();
    out_ += "SetComp(";
    if (!expr(*n.elt)) return false;
    out_ += ',';
    if (!comprehensions(n.generators)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_DictComp(const Expr& e) {
    const auto& n = e.as<DictComp>();
    out_ += "DictComp(";
    if (!expr(*n.key)) return false;
    out_ += ',';
    if (!expr(*n.value)) return false;
    out_ += ',';
    if (!comprehensions(n.generators)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Generator(const Expr& e) {
    const auto& n = e.as<GeneratorExp>();
    out_ += "Generator(";
    if (!expr(*n.elt)) return false;
    out_ += ',';
    if (!comprehensions(n.generators)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Await(const Expr& e) {
    out_ += "Await(";
    if (!expr(*e.as<Await>().value)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Yield(const Expr& e) {
    out_ += "Yield(";
    // A bare `yield` gives `Yield(_)`, while `yield None` gives `Yield(None)`.
    if (!opt(e.as<Yield>().value)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_YieldFrom(const Expr& e) {
    out_ += "YieldFrom(";
    if (!expr(*e.as<YieldFrom>().value)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Compare(const Expr& e) {
    const auto& n = e.as<Compare>();
    out_ += "Compare(";
    if (!expr(*n.left)) return false;
    out_ += ",[";
    for (std::uint32_t i = 0; i < n.ops.size; ++i) {
      if (i) out_ += ',';
      out_ += operator_name(n.ops[i]);
    }
    out_ += "],";
    if (!list(n.comparators)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Call(const Expr& e) {
    const auto& n = e.as<Call>();
    out_ += "Call(";
    if (!expr(*n.func)) return false;
    out_ += ",[";
    for (std::uint32_t i = 0; i < n.arguments.size; ++i) {
      if (i) out_ += ',';
      const Argument& a = n.arguments[i];
      // A `*args` argument needs no mark here, since its value is a Starred node with its own
      // label.
      if (a.kind() == Argument::Kind::Keyword) {
        out_ += a.name();
        out_ += '=';
      } else if (a.kind() == Argument::Kind::DoubleStar) {
        out_ += "**";
      }
      if (!expr(*a.value)) return false;
    }
    out_ += "])";
    return true;
  }

  // An f-string without fields still gets this label, so `f"a"` and `"a"` compare unequal.
  [[gnu::noinline]] bool write_FString(const Expr& e) {
    out_ += "FString(";
    if (!interpolated(e.as<FString>().parts)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_TString(const Expr& e) {
    out_ += "TString(";
    if (!interpolated(e.as<TString>().parts)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_StringLiteral(const Expr& e) {
    out_ += "Str(";
    string_value(e.as<StringLiteral>().value);
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_BytesLiteral(const Expr& e) {
    out_ += "Bytes(b\"";
    append_escaped_bytes(out_, e.as<BytesLiteral>().value, '"');
    out_ += "\")";
    return true;
  }

  [[gnu::noinline]] bool write_NumberLiteral(const Expr& e) {
    const auto& n = e.as<NumberLiteral>();
    // The label keeps number types apart when the values agree: `1` is `Int(0x1)`, `1.0` is
    // `Float(1)`, `1j` is `Complex(1)`.
    out_ += n.number_kind() == NumberKind::Int     ? "Int("
            : n.number_kind() == NumberKind::Float ? "Float("
                                                 : "Complex(";
    out_ += canonical_number(n);
    out_ += ')';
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
    out_ += "Ellipsis";
    return true;
  }

  [[gnu::noinline]] bool write_Attribute(const Expr& e) {
    const auto& n = e.as<Attribute>();
    out_ += "Attr(";
    if (!expr(*n.value)) return false;
    out_ += ',';
    out_ += n.attr.id;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Subscript(const Expr& e) {
    const auto& n = e.as<Subscript>();
    out_ += "Sub(";
    if (!expr(*n.value)) return false;
    out_ += ',';
    if (!expr(*n.slice)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Starred(const Expr& e) {
    out_ += "Starred(";
    if (!expr(*e.as<Starred>().value)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Name(const Expr& e) {
    out_ += "Name(";
    // ctx is not written, so whether a name is loaded or stored has no effect on equality.
    out_ += e.as<Name>().id;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_List(const Expr& e) {
    out_ += "List(";
    if (!list(e.as<List>().elts)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Tuple(const Expr& e) {
    out_ += "Tuple(";
    if (!list(e.as<Tuple>().elts)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_Slice(const Expr& e) {
    const auto& n = e.as<Slice>();
    out_ += "Slice(";
    if (!opt(n.lower)) return false;
    out_ += ',';
    if (!opt(n.upper)) return false;
    out_ += ',';
    if (!opt(n.step)) return false;
    out_ += ')';
    return true;
  }

  [[gnu::noinline]] bool write_IpyEscapeCommand(const Expr&) {
    out_ += "IpyEscapeCommand";
    return true;
  }

  std::string& out_;
  bool with_ranges_;
  StackGuard stack_;
  int depth_ = 0;
};

}  // namespace

std::string canonical_number(const NumberLiteral& n) {
  switch (n.number_kind()) {
    case NumberKind::Int:
      return canonical_int(n.text);
    case NumberKind::Float:
      return shortest(float_value(n.text));
    case NumberKind::Complex:
      // Drops the trailing `j` and reads the rest as a float: `2.50J` gives `2.5`. The test for
      // empty text keeps size() - 1 from wrapping around.
      return shortest(float_value(n.text.substr(0, n.text.empty() ? 0 : n.text.size() - 1)));
  }
  return std::string(n.text);
}

Result<ComparableExpr> make_comparable(const Expr& expr) {
  ComparableExpr out;
  Renderer r(out.text_, false);
  if (!r.expr(expr)) return fail(Error::value("expression is too deeply nested to compare"));
  return out;
}

Result<std::string> debug_string(const Expr& expr) {
  std::string out;
  Renderer r(out, true);
  if (!r.expr(expr)) return fail(Error::value("expression is too deeply nested to print"));
  return out;
}

bool same_expression_tree(const Expr& a, const Expr& b) {
  auto ca = make_comparable(a);
  auto cb = make_comparable(b);
  // Either failure makes the answer false, so a tree that is too deep is not even equal to itself.
  return ca.ok() && cb.ok() && *ca == *cb;
}

}  // namespace zelvo::python
