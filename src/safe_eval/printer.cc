// The sandbox's rewrite printed straight from the checked tree: the generator
// writes the tree and, through its hook, this printer writes each runtime
// call in place of the node it replaces. The tree is read for the last time:
// the pages of its long lists go back as they are written. The text is the one that printing
// the rewritten tree would give (the transformer's rules, written out), but
// no node of the rewrite is built, so a long expression costs its tree and
// its text only.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/page_block.h"
#include "common/unicode.h"
#include "safe_eval/fstring_fields.h"
#include "safe_eval/safe_eval.h"
#include "safe_eval/transformer.h"

namespace zelvo::sandbox {

namespace {

using namespace python;

class RewritePrinter final : public GeneratorHook {
 public:
  // `starts` lists the starts of the free names when `listed_free`, else
  // of the bound ones (sorted; names start at distinct offsets).
  RewritePrinter(std::vector<std::uint32_t> starts, bool listed_free, std::uint32_t offset)
      : starts_(std::move(starts)), listed_free_(listed_free), offset_(offset) {}

  bool write(const Expr& e, SourceWriter& out, bool& ok) override {
    out_ = &out;
    switch (e.kind) {
      case ExprKind::Name: {
        const Name& n = e.as<Name>();
        if (!is_free(n)) return false;
        head("variable", n.range);
        operand_string(key(n.id));
        break;
      }
      case ExprKind::Attribute: {
        const Attribute& n = e.as<Attribute>();
        head("attribute", n.range);
        ok = operand(*n.value);
        operand_string(key(n.attr.id));
        break;
      }
      case ExprKind::Subscript: {
        const Subscript& n = e.as<Subscript>();
        head("subscript", n.range);
        ok = operand(*n.value) && operand(*n.slice);
        break;
      }
      case ExprKind::Slice: {
        const Slice& n = e.as<Slice>();
        head("slice", n.range);
        ok = optional_operand(n.lower) && optional_operand(n.upper) && optional_operand(n.step);
        break;
      }
      case ExprKind::Call:
        ok = call(e.as<Call>());
        break;
      case ExprKind::Named: {
        const NamedExpr& n = e.as<NamedExpr>();
        head("assign", n.range);
        operand_string(key(n.target->as<Name>().id));
        ok = operand(*n.value);
        break;
      }
      case ExprKind::FString:
        ok = fstring(e.as<FString>());
        break;
      case ExprKind::TString:
        ok = tstring(e.as<TString>());
        break;
      default:
        return false;
    }
    out.close(')');
    return true;
  }

 private:
  // A name read is free unless an enclosing lambda or comprehension binds it.
  bool is_free(const Name& n) const {
    if (n.ctx != ExprContext::Load) return false;
    return std::binary_search(starts_.begin(), starts_.end(), n.range.start) == listed_free_;
  }

  // The NFKC form in which the runtime receives a name (the walk has
  // normalised every name already, so this cannot fail): the name itself
  // when it is ASCII, else a form that lives until the next call.
  std::string_view key(std::string_view id) {
    if (ascii::is_all_ascii(id)) return id;
    key_ = unicode::nfkc(id);
    return key_;
  }

  std::uint32_t to_source(std::uint32_t offset) const { return offset > offset_ ? offset - offset_ : 0; }

  // `fn(context, source, (start, end)` of a runtime call; the caller adds the
  // operands and the closing parenthesis.
  void head(std::string_view fn, TextRange range) {
    out_->text(fn);
    out_->open('(');
    out_->text("context, source, ");
    out_->open('(');
    number(to_source(range.start));
    out_->text(", ");
    number(to_source(range.end));
    out_->close(')');
  }

  void number(std::uint32_t value) {
    char digits[16];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_->text(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }

  bool operand(const Expr& e) {
    out_->text(", ");
    return out_->argument(e);
  }
  bool optional_operand(const Expr* e) {
    if (e) return operand(*e);
    out_->text(", None");
    return true;
  }
  void operand_string(std::string_view value) {
    out_->text(", ");
    out_->string(value);
  }

  // call(context, source, R, func, arguments as written): keyword names in
  // their NFKC form.
  bool call(const Call& n) {
    head("call", n.range);
    if (!operand(*n.func)) return false;
    ReleaseBehind behind(n.arguments.data, n.arguments.size);
    for (const Argument& a : n.arguments) {
      behind.passed(&a);
      out_->text(", ");
      switch (a.kind()) {
        case Argument::Kind::Positional:
          break;
        case Argument::Kind::Keyword:
          out_->text(key(a.name()));
          out_->text("=");
          break;
        case Argument::Kind::DoubleStar:
          out_->text("**");
          break;
      }
      if (!out_->argument(*a.value)) return false;
    }
    return true;
  }

  // ---- f-strings and t-strings ----------------------------------------------

  void conversion(const FStringElement& el) {
    std::string_view letter = conversion_letter(el);
    if (letter.empty()) {
      out_->text("None");
    } else {
      out_->string(letter);
    }
  }

  // The format spec of a field: its text, or with nested fields the tuple
  // (template, values...) of an f-string or `template.format(values...)` of
  // a t-string.
  bool format_spec(const FormatSpec* spec, bool tstring) {
    if (!spec) {
      out_->string({});
      return true;
    }
    if (!has_interpolation(spec)) {
      std::string text;
      for (const FStringElement& el : spec->elements) text += el.value;
      out_->string(text);
      return true;
    }
    std::string tmpl;
    for (const FStringElement& el : spec->elements) {
      if (el.kind == FStringElement::Kind::Literal) append_doubling_braces(tmpl, el.value);
      else tmpl += "{}";
    }
    bool first = true;
    if (tstring) {
      out_->string(tmpl);
      out_->text(".format");
      out_->open('(');
    } else {
      out_->open('(');
      out_->string(tmpl);
      first = false;
    }
    for (const FStringElement& el : spec->elements) {
      if (el.kind == FStringElement::Kind::Literal) continue;
      if (!first) out_->text(", ");
      first = false;
      if (!nested_field(el)) return false;
    }
    out_->close(')');
    return true;
  }

  // A field nested in a format spec: its expression, or, with a conversion, a
  // spec or `=` of its own, the `format` call of an f-string of that field.
  bool nested_field(const FStringElement& el) {
    if (is_bare_field(el)) return out_->argument(*el.expression);
    std::string tmpl;
    append_field_template(tmpl, el);
    head("format", el.range);
    operand_string(tmpl);
    out_->text(", ");
    if (!field_tuple(el, false)) return false;
    out_->close(')');
    return true;
  }

  bool field_tuple(const FStringElement& el, bool tstring) {
    out_->open('(');
    if (!out_->argument(*el.expression)) return false;
    out_->text(", ");
    conversion(el);
    out_->text(", ");
    if (!format_spec(el.format_spec, tstring)) return false;
    out_->close(')');
    return true;
  }

  // format(context, source, R, template, (value, conversion, spec)...)
  bool fstring(const FString& n) {
    std::string tmpl;
    for (const StringPart& part : n.parts) {
      if (part.kind != StringPartKind::FString) {
        append_doubling_braces(tmpl, part.value);
        continue;
      }
      for (const FStringElement& el : part.elements) {
        if (el.kind == FStringElement::Kind::Literal) {
          append_doubling_braces(tmpl, el.value);
        } else {
          append_field_template(tmpl, el);
        }
      }
    }
    head("format", n.range);
    operand_string(tmpl);
    std::string().swap(tmpl);
    for (const StringPart& part : n.parts) {
      if (part.kind != StringPartKind::FString) continue;
      ReleaseBehind behind(part.elements.data, part.elements.size);
      for (const FStringElement& el : part.elements) {
        behind.passed(&el);
        if (el.kind == FStringElement::Kind::Literal) continue;
        out_->text(", ");
        if (!field_tuple(el, false)) return false;
      }
    }
    return true;
  }

  // template(context, source, R, parts...): each literal as a string, each
  // field as interpolation(context, source, Ri, value, "", conversion, spec).
  bool tstring(const TString& n) {
    head("template", n.range);
    for (const StringPart& part : n.parts) {
      if (part.kind != StringPartKind::TString) {
        operand_string(part.value);
        continue;
      }
      for (const FStringElement& el : part.elements) {
        if (el.kind == FStringElement::Kind::Literal) {
          operand_string(el.value);
          continue;
        }
        if (!el.debug_text.empty()) operand_string(el.debug_text);
        out_->text(", ");
        head("interpolation", el.range);
        if (!operand(*el.expression)) return false;
        operand_string({});
        out_->text(", ");
        conversion(el);
        out_->text(", ");
        if (!format_spec(el.format_spec, true)) return false;
        out_->close(')');
      }
    }
    return true;
  }

  const std::vector<std::uint32_t> starts_;
  const bool listed_free_;
  const std::uint32_t offset_;
  SourceWriter* out_ = nullptr;
  std::string key_;
};

}  // namespace

Result<ChunkedText> print_rewrite(const python::Expr& root, TransformOutcome& outcome,
                                  std::uint32_t offset, int max_bracket_depth,
                                  std::size_t chunk_size) {
  // Whether a name read is free: from the starts of the bound ones after a
  // walk that kept only those (every name read but the free ones), else from
  // the records of the free ones.
  std::vector<std::uint32_t> starts;
  std::size_t free_names = outcome.free_names;
  if (outcome.starts_only) {
    starts = std::move(outcome.bound_starts);
    starts.shrink_to_fit();
  } else {
    starts.reserve(outcome.used.size());
    for (const NameRecord& r : outcome.used) starts.push_back(r.range.start);
    free_names = outcome.used.size();
  }
  std::sort(starts.begin(), starts.end());
  GenerateOptions options;
  options.max_bracket_depth = max_bracket_depth;
  // A runtime call adds its name, `context, source`, a range of two offsets
  // and punctuation to the text of its operands: well under 80 bytes (the
  // pages of a capacity never written cost no memory).
  options.reserve = root.range.length() + 80 * (free_names + outcome.runtime_calls + 1);
  RewritePrinter printer(std::move(starts), !outcome.starts_only, offset);
  options.hook = &printer;
  options.consume_lists = true;
  return generate_source_chunks(root, options, chunk_size);
}

}  // namespace zelvo::sandbox
