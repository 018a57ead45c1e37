#include "safe_eval/transformer.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "common/ascii.h"
#include "common/stack_guard.h"
#include "common/unicode.h"
#include "python_syntax/builder.h"
#include "python_syntax/comparable.h"
#include "python_syntax/limits.h"
#include "python_syntax/visit.h"
#include "safe_eval/fstring_fields.h"
#include "safe_eval/safe_eval.h"

namespace zelvo::sandbox {

namespace {

using namespace python;

// The runtime functions, in the order of kRuntimeFunctions.
enum class Fn : std::uint8_t {
  Variable,
  Attribute,
  Subscript,
  Slice,
  Call,
  Assign,
  Format,
  Template,
  Interpolation,
};

// A name bound inside the expression, by a lambda or a comprehension `for`.
// `key` is the NFKC form, in which Python compares identifiers.
struct Binding {
  std::string_view key;
  bool comprehension = false;
};

constexpr char kAsyncComprehension[] =
    "Validation Error: Async comprehensions are not allowed for security reasons";
constexpr char kNamedTarget[] =
    "Validation Error: Named expression target must be a simple variable name";
constexpr char kTooDeep[] = "Validation Error: Expression is too deeply nested";
// Python's compiler refuses to bind `__debug__` (in any spelling whose NFKC
// form it is): as a parameter, a target or a keyword argument.
constexpr char kDebugBinding[] = "SyntaxError: cannot assign to __debug__";
constexpr std::string_view kDebugName = "__debug__";

class Transformer {
 public:
  Transformer(Arena& arena, std::uint32_t offset, bool rewrite, TransformOutcome& out)
      : arena_(arena), offset_(offset), rewrite_(rewrite), out_(out) {}

  void walk(Expr*& slot) {
    if (stopped_) return;
    if (++depth_ > kMaxWalkDepth || (depth_ > kUncheckedDepth && !stack_.has_room())) {
      stop(kTooDeep);
    } else {
      dispatch(slot);
    }
    --depth_;
  }

 private:
  // One function per kind keeps the frames on the recursive path small.
  void dispatch(Expr*& slot) {
    Expr& e = *slot;
    switch (e.kind) {
      case ExprKind::Named:
        return named(slot);
      case ExprKind::Lambda:
        return lambda(e.as<Lambda>());
      case ExprKind::If:
        walk(e.as<IfExp>().test);
        walk(e.as<IfExp>().body);
        walk(e.as<IfExp>().orelse);
        return;
      // Operators and displays hold nothing the sandbox looks at itself:
      // only their operands, visited in source order.
      case ExprKind::BoolOp:
      case ExprKind::BinOp:
      case ExprKind::UnaryOp:
      case ExprKind::Compare:
      case ExprKind::Dict:
      case ExprKind::Set:
      case ExprKind::List:
      case ExprKind::Tuple:
      case ExprKind::Starred:
        for_each_child_slot(e, [this](Expr*& child) { walk(child); });
        return;
      case ExprKind::ListComp: {
        auto& n = e.as<ListComp>();
        return comprehension(n.generators, &n.elt, nullptr);
      }
      case ExprKind::SetComp: {
        auto& n = e.as<SetComp>();
        return comprehension(n.generators, &n.elt, nullptr);
      }
      case ExprKind::Generator: {
        auto& n = e.as<GeneratorExp>();
        return comprehension(n.generators, &n.elt, nullptr);
      }
      case ExprKind::DictComp: {
        auto& n = e.as<DictComp>();
        return comprehension(n.generators, n.key ? &n.key : nullptr, &n.value);
      }
      case ExprKind::Await:
      case ExprKind::Yield:
      case ExprKind::YieldFrom:
      case ExprKind::IpyEscapeCommand:
        return unsupported(e);
      case ExprKind::Call:
        return call(slot);
      case ExprKind::FString:
        return fstring(slot);
      case ExprKind::TString:
        return tstring(slot);
      ZELVO_PYTHON_LITERAL_KINDS(ZELVO_PYTHON_EXPR_CASE)
        return;
      case ExprKind::Attribute:
        return attribute(slot);
      case ExprKind::Subscript:
        return subscript(slot);
      case ExprKind::Name:
        return name(slot);
      case ExprKind::Slice:
        return slice(slot);
    }
  }

  // ---- Errors ---------------------------------------------------------------

  void record(std::string message) {
    out_.error = std::move(message);
    out_.failed = true;
  }

  // A refusal that ends the walk: nothing recorded afterwards replaces it.
  void stop(std::string message) {
    record(std::move(message));
    stopped_ = true;
  }

  static std::string render(const Expr& e) {
    auto text = debug_string(e);
    return text.ok() ? std::move(text).value() : std::string(expr_kind_name(e.kind));
  }

  [[gnu::noinline]] void unsupported(const Expr& e) {
    record("Validation Error: Unsupported expression: " + render(e));
  }

  // ---- Names and scopes -----------------------------------------------------

  // The NFKC form of an identifier, in which Python compares and binds it and
  // in which the runtime functions receive it; nothing (and the walk ends)
  // when it cannot be normalised. Non-ASCII names are normalised once each.
  [[gnu::noinline]] std::optional<std::string_view> key_of(std::string_view id) {
    if (ascii::is_all_ascii(id)) return id;
    auto cached = normalized_.find(id);
    if (cached != normalized_.end()) return cached->second;
    auto key = unicode::try_nfkc(id);
    if (!key) {
      stop("Validation Error: Cannot normalize the name '" + std::string(id) + "'");
      return std::nullopt;
    }
    std::string_view stored = arena_.copy(*key);
    normalized_.emplace(id, stored);
    return stored;
  }

  // Bindings: an undo log in scope order and, per name, how many lambda and
  // comprehension bindings of it are in scope, so that a lookup costs the
  // same however many names are bound.
  void bind(std::string_view key, bool comprehension) {
    bound_.push_back({key, comprehension});
    Counts& c = counts_[key];
    ++(comprehension ? c.comprehension : c.lambda);
  }

  void unbind_to(std::size_t mark) {
    while (bound_.size() > mark) {
      const Binding& b = bound_.back();
      auto it = counts_.find(b.key);
      --(b.comprehension ? it->second.comprehension : it->second.lambda);
      if (it->second.comprehension == 0 && it->second.lambda == 0) counts_.erase(it);
      bound_.pop_back();
    }
  }

  bool bound_in_comprehension(std::string_view key) const {
    auto it = counts_.find(key);
    return it != counts_.end() && it->second.comprehension > 0;
  }

  bool bound_in_lambda(std::string_view key) const {
    auto it = counts_.find(key);
    return it != counts_.end() && it->second.lambda > 0;
  }

  // The reserved names of the rewrite and `__debug__` cannot be bound.
  // Returns false (after recording the refusal) for those.
  [[gnu::noinline]] bool bindable(std::string_view id, std::string_view key, const char* how) {
    if (key == kDebugName) {
      record(kDebugBinding);
      return false;
    }
    if (is_reserved_name(key)) {
      record("Validation Error: Cannot bind the reserved name '" + std::string(id) + "' " + how);
      return false;
    }
    return true;
  }

  [[gnu::noinline]] void name(Expr*& slot) {
    const Name& n = slot->as<Name>();
    auto key = key_of(n.id);
    if (!key) return;
    if (!counts_.empty() && counts_.count(*key)) {
      if (out_.starts_only) out_.bound_starts.push_back(n.range.start);
      return;
    }
    if (out_.starts_only) {
      ++out_.free_names;
    } else {
      out_.used.push_back({n.id, n.range});
    }
    if (rewrite_) slot = runtime_call(Fn::Variable, n.range, {string(*key)});
  }

  [[gnu::noinline]] void named(Expr*& slot) {
    NamedExpr& n = slot->as<NamedExpr>();
    walk(n.value);
    const Name* target = n.target->get<Name>();
    if (!target) return record(kNamedTarget);
    auto key = key_of(target->id);
    if (!key || !bindable(target->id, *key, "with an assignment expression")) return;
    if (bound_in_comprehension(*key)) {
      return record("SyntaxError: assignment expression cannot rebind comprehension iteration "
                    "variable '" + std::string(target->id) + "'");
    }
    if (bound_in_lambda(*key)) {
      return record("SyntaxError: assignment expression cannot rebind lambda parameter '" +
                    std::string(target->id) + "'");
    }
    out_.assigned.push_back({target->id, target->range});
    if (rewrite_) slot = runtime_call(Fn::Assign, n.range, {string(*key), n.value});
  }

  void bind_parameter(const Parameter& p) {
    auto key = key_of(p.name.id);
    if (!key) return;
    bindable(p.name.id, *key, "as a lambda parameter");
    bind(*key, false);
  }

  [[gnu::noinline]] void lambda(Lambda& n) {
    const std::size_t mark = bound_.size();
    lambda_parameters(n.parameters);
    walk(n.body);
    unbind_to(mark);
  }

  // Walks the defaults, then binds the parameters (kept out of lambda() so
  // that nested lambdas cost small frames).
  [[gnu::noinline]] void lambda_parameters(Parameters* p) {
    if (!p) return;
    for (Parameter& q : p->posonlyargs) {
      if (q.default_value) walk(q.default_value);
    }
    for (Parameter& q : p->args) {
      if (q.default_value) walk(q.default_value);
    }
    for (Parameter& q : p->kwonlyargs) {
      if (q.default_value) walk(q.default_value);
    }
    for (const Parameter& q : p->posonlyargs) bind_parameter(q);
    for (const Parameter& q : p->args) bind_parameter(q);
    if (p->vararg) bind_parameter(*p->vararg);
    for (const Parameter& q : p->kwonlyargs) bind_parameter(q);
    if (p->kwarg) bind_parameter(*p->kwarg);
  }

  // The names one `for` target binds: a name, or a tuple of targets. Anything
  // else ends the walk.
  bool target_names(const Expr& target, std::vector<Binding>& names, int depth) {
    if (depth > kMaxWalkDepth) {
      stop(kTooDeep);
      return false;
    }
    if (const Name* n = target.get<Name>()) {
      auto key = key_of(n->id);
      if (!key) return false;
      bindable(n->id, *key, "as a comprehension variable");
      names.push_back({*key, true});
      return true;
    }
    if (const Tuple* t = target.get<Tuple>()) {
      for (const Expr* elt : t->elts) {
        if (!target_names(*elt, names, depth + 1)) return false;
      }
      return true;
    }
    stop("Validation Error: Unsupported target type in comprehension: " + render(target));
    return false;
  }

  // ListComp, SetComp, GeneratorExp (`value` null) and DictComp (`element` the
  // key, null for none; `value` the value).
  [[gnu::noinline]] void comprehension(Seq<Comprehension> generators, Expr** element,
                                       Expr** value) {
    for (const Comprehension& g : generators) {
      if (g.is_async) return record(kAsyncComprehension);
    }
    // Every target of every clause binds in the whole comprehension, except in
    // the first iterable, which the enclosing scope evaluates.
    std::vector<Binding> names;
    for (const Comprehension& g : generators) {
      if (!target_names(*g.target, names, depth_)) return;
    }
    const std::size_t mark = bound_.size();
    for (std::uint32_t i = 0; i < generators.size; ++i) {
      Comprehension& g = generators[i];
      walk(g.iter);
      if (i == 0) {
        for (const Binding& b : names) bind(b.key, true);
      }
      for (Expr*& cond : g.ifs) walk(cond);
    }
    if (element) walk(*element);
    if (value) walk(*value);
    unbind_to(mark);
  }

  // ---- Access and calls -----------------------------------------------------

  [[gnu::noinline]] void attribute(Expr*& slot) {
    Attribute& n = slot->as<Attribute>();
    ++out_.runtime_calls;
    walk(n.value);
    auto key = key_of(n.attr.id);
    if (!key) return;
    if (rewrite_) slot = runtime_call(Fn::Attribute, n.range, {n.value, string(*key)});
  }

  [[gnu::noinline]] void subscript(Expr*& slot) {
    Subscript& n = slot->as<Subscript>();
    ++out_.runtime_calls;
    walk(n.value);
    walk(n.slice);
    if (rewrite_) slot = runtime_call(Fn::Subscript, n.range, {n.value, n.slice});
  }

  [[gnu::noinline]] void slice(Expr*& slot) {
    Slice& n = slot->as<Slice>();
    ++out_.runtime_calls;
    if (n.lower) walk(n.lower);
    if (n.upper) walk(n.upper);
    if (n.step) walk(n.step);
    if (rewrite_) {
      slot = runtime_call(Fn::Slice, n.range,
                          {n.lower ? n.lower : none(), n.upper ? n.upper : none(),
                           n.step ? n.step : none()});
    }
  }

  [[gnu::noinline]] void call(Expr*& slot) {
    Call& n = slot->as<Call>();
    ++out_.runtime_calls;
    walk(n.func);
    for (Argument& a : n.arguments) {
      if (a.kind() == Argument::Kind::Positional) walk(a.value);
    }
    for (Argument& a : n.arguments) {
      if (a.kind() != Argument::Kind::Positional) walk(a.value);
    }
    // Keyword names reach the runtime's `call` in their NFKC form.
    for (Argument& a : n.arguments) {
      if (a.kind() != Argument::Kind::Keyword) continue;
      auto key = key_of(a.name());
      if (!key) return;
      if (*key == kDebugName) record(kDebugBinding);
      if (rewrite_) a.keyword->id = *key;
    }
    if (!rewrite_) return;
    // call(context, source, R, func, arguments as written)
    Call* c = runtime_call_shell(Fn::Call, n.range, 1 + n.arguments.size);
    Argument* args = c->arguments.data;
    args[3] = NodeBuilder::positional(n.func);
    for (std::uint32_t i = 0; i < n.arguments.size; ++i) args[4 + i] = n.arguments[i];
    slot = c;
  }

  // ---- f-strings and t-strings ----------------------------------------------

  // The conversion of a field as a literal: "s", "r", "a", or None.
  Expr* conversion(const FStringElement& el) {
    std::string_view letter = conversion_letter(el);
    if (letter.empty()) return none();
    return string(letter);
  }

  // The format spec of a field. Without nested fields it is the string of its
  // text; with them a template whose literal braces are doubled and one value
  // per nested field: for an f-string the tuple (template, values...), for a
  // t-string `template.format(values...)`. A nested field's expression is
  // walked after the field's own. Returns null without `rewrite_`.
  Expr* format_spec(const FormatSpec* spec, bool tstring) {
    if (!spec) return rewrite_ ? string({}) : nullptr;
    if (!has_interpolation(spec)) {
      if (!rewrite_) return nullptr;
      if (spec->elements.size == 1) return string(spec->elements[0].value);
      std::string text;
      for (const FStringElement& el : spec->elements) text += el.value;
      return string(text);
    }
    std::string tmpl;
    std::vector<Expr*> values;
    for (FStringElement& el : spec->elements) {
      if (el.kind == FStringElement::Kind::Literal) {
        if (rewrite_) append_doubling_braces(tmpl, el.value);
        continue;
      }
      Expr* v = nested_field(el);
      if (rewrite_) {
        tmpl += "{}";
        values.push_back(v);
      }
    }
    if (!rewrite_) return nullptr;
    if (tstring) {
      Call* c = arena_.make<Call>();
      c->func = build_.attribute(string(tmpl), "format", spec->range);
      c->arguments = positionals(values);
      c->range = spec->range;
      return c;
    }
    values.insert(values.begin(), string(tmpl));
    return build_.tuple(values, spec->range);
  }

  // A field nested in a format spec: its expression, or, when the field has a
  // conversion, a spec or `=` of its own, the runtime `format` call that
  // formats it as an f-string of that one field would.
  Expr* nested_field(FStringElement& el) {
    walk(el.expression);
    if (is_bare_field(el)) return el.expression;
    Expr* field = field_tuple(el, false);
    if (!rewrite_) return nullptr;
    std::string tmpl;
    append_field_template(tmpl, el);
    return runtime_call(Fn::Format, el.range, {string(tmpl), field});
  }

  // (expression, conversion, spec) of an f-string field whose expression has
  // been walked; walks the nested fields of the format spec.
  Expr* field_tuple(FStringElement& el, bool tstring) {
    Expr* spec = format_spec(el.format_spec, tstring);
    if (!rewrite_) return nullptr;
    return build_.tuple({el.expression, conversion(el), spec}, el.range);
  }

  // format(context, source, R, template, (value, conversion, spec)...): the
  // template is the text of the whole f-string with literal braces doubled
  // and "{}" for each field.
  [[gnu::noinline]] void fstring(Expr*& slot) {
    FString& n = slot->as<FString>();
    ++out_.runtime_calls;
    std::string tmpl;
    std::vector<Expr*> fields;
    for (StringPart& part : n.parts) {
      if (part.kind != StringPartKind::FString) {
        if (rewrite_) append_doubling_braces(tmpl, part.value);
        continue;
      }
      for (FStringElement& el : part.elements) {
        if (el.kind == FStringElement::Kind::Literal) {
          if (rewrite_) append_doubling_braces(tmpl, el.value);
          continue;
        }
        walk(el.expression);
        Expr* field = field_tuple(el, false);
        if (rewrite_) {
          append_field_template(tmpl, el);
          fields.push_back(field);
        }
      }
    }
    if (!rewrite_) return;
    fields.insert(fields.begin(), string(tmpl));
    slot = runtime_call(Fn::Format, n.range, fields);
  }

  // template(context, source, R, parts...): each literal as a string, each field
  // as interpolation(context, source, Ri, value, "", conversion, spec).
  [[gnu::noinline]] void tstring(Expr*& slot) {
    TString& n = slot->as<TString>();
    ++out_.runtime_calls;
    std::vector<Expr*> args;
    for (StringPart& part : n.parts) {
      if (part.kind != StringPartKind::TString) {
        if (rewrite_) args.push_back(string(part.value));
        continue;
      }
      for (FStringElement& el : part.elements) {
        if (el.kind == FStringElement::Kind::Literal) {
          if (rewrite_) args.push_back(string(el.value));
          continue;
        }
        walk(el.expression);
        Expr* spec = format_spec(el.format_spec, true);
        if (!rewrite_) continue;
        if (!el.debug_text.empty()) args.push_back(string(el.debug_text));
        args.push_back(runtime_call(Fn::Interpolation, el.range,
                                    {el.expression, string({}), conversion(el), spec}));
      }
    }
    if (rewrite_) slot = runtime_call(Fn::Template, n.range, args);
  }

  // ---- Building nodes -------------------------------------------------------

  Seq<Argument> positionals(const std::vector<Expr*>& values) {
    Seq<Argument> out;
    out.data = arena_.make_array<Argument>(values.size());
    out.size = static_cast<std::uint32_t>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out.data[i] = NodeBuilder::positional(values[i]);
    return out;
  }

  StringLiteral* string(std::string_view value) { return build_.string(value); }

  // One None node serves every place that needs one.
  NoneLiteral* none() {
    if (!none_) none_ = build_.none();
    return none_;
  }

  Name* shared_name(Name*& cell, std::string_view id) {
    if (!cell) cell = build_.name(id);
    return cell;
  }

  std::uint32_t to_source(std::uint32_t offset) const { return offset > offset_ ? offset - offset_ : 0; }

  // A runtime call with room for `extra` arguments after context, source and
  // the range tuple. New nodes carry the range of what they replace, in the
  // parsed text like every other node of the tree.
  Call* runtime_call_shell(Fn fn, TextRange range, std::size_t extra) {
    Call* c = arena_.make<Call>();
    c->func = shared_name(functions_[static_cast<std::size_t>(fn)],
                          kRuntimeFunctions[static_cast<std::size_t>(fn)]);
    c->range = range;
    const std::size_t count = 3 + extra;
    Argument* args = arena_.make_array<Argument>(count);
    args[0] = NodeBuilder::positional(shared_name(context_, kContextName));
    args[1] = NodeBuilder::positional(shared_name(source_, kSourceName));
    Tuple* where = build_.tuple(
        {build_.integer(to_source(range.start)), build_.integer(to_source(range.end))}, range);
    args[2] = NodeBuilder::positional(where);
    c->arguments.data = args;
    c->arguments.size = static_cast<std::uint32_t>(count);
    return c;
  }

  Call* runtime_call(Fn fn, TextRange range, std::initializer_list<Expr*> operands) {
    return runtime_call(fn, range, operands.begin(), operands.size());
  }
  Call* runtime_call(Fn fn, TextRange range, const std::vector<Expr*>& operands) {
    return runtime_call(fn, range, operands.data(), operands.size());
  }
  Call* runtime_call(Fn fn, TextRange range, Expr* const* operands, std::size_t count) {
    Call* c = runtime_call_shell(fn, range, count);
    for (std::size_t i = 0; i < count; ++i) {
      c->arguments.data[3 + i] = NodeBuilder::positional(operands[i]);
    }
    return c;
  }

  Arena& arena_;
  NodeBuilder build_{arena_};
  const std::uint32_t offset_;
  const bool rewrite_;
  TransformOutcome& out_;
  struct Counts {
    std::uint32_t lambda = 0;
    std::uint32_t comprehension = 0;
  };
  std::vector<Binding> bound_;  // innermost last
  std::unordered_map<std::string_view, Counts> counts_;
  std::unordered_map<std::string_view, std::string_view> normalized_;  // as written -> NFKC
  int depth_ = 0;
  StackGuard stack_;
  bool stopped_ = false;
  Name* context_ = nullptr;
  Name* source_ = nullptr;
  NoneLiteral* none_ = nullptr;
  std::array<Name*, kRuntimeFunctions.size()> functions_{};
};

}  // namespace

void transform_expression(python::Expr*& root, Arena& arena, std::uint32_t offset, bool rewrite,
                          TransformOutcome& out) {
  Transformer t(arena, offset, rewrite, out);
  t.walk(root);
}

}  // namespace zelvo::sandbox
