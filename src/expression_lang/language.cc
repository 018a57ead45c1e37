/*
 * Resolves a language name in two steps: the name becomes a HostLanguage or a failed Result, and
 * that value then selects a shared back-end object. Python has a real implementation behind
 * python_backend. The other four languages share one class and differ only in the three messages
 * they hold, so choosing one of them succeeds and the refusal comes later, from the operation
 * called.
 */
#include "expression_lang/language.h"

namespace zelvo::lang {

// Only an absent name gets the default; "JS" matches no branch and is quoted back in the error.
Result<HostLanguage> parse_host_language(std::optional<std::string_view> name) {
  if (!name) return HostLanguage::Python;
  if (*name == "python") return HostLanguage::Python;
  if (*name == "php") return HostLanguage::Php;
  if (*name == "javascript" || *name == "js") return HostLanguage::JavaScript;
  if (*name == "go") return HostLanguage::Go;
  if (*name == "rust") return HostLanguage::Rust;
  return fail(Error::value("Unknown language: '" + std::string(*name) +
                           "'. Supported: python, js, php, go, rust"));
}

namespace {

// A back-end that is not implemented yet: every operation answers with its
// fixed message.
class UnimplementedLanguage final : public ExpressionLanguage {
 public:
  // Being constexpr, it lets the constants below be initialized before any dynamic initialization
  // runs.
  constexpr UnimplementedLanguage(const char* parse, const char* loop, const char* generate)
      : parse_(parse), loop_(loop), generate_(generate) {}

  Result<ParsedExpressionInfo> parse_expression(std::string_view) const override {
    return fail(not_implemented(parse_));
  }
  Result<LoopVariables> extract_for_loop_variables(std::string_view) const override {
    return fail(not_implemented(loop_));
  }
  // The inherited generate_code_with_locals calls this first and returns its failure, so locals do
  // not change the message.
  Result<std::string> generate_code(CodeNodes) const override {
    return fail(not_implemented(generate_));
  }

 private:
  static Error not_implemented(const char* message) {
    return Error::not_implemented(message).with_code(std::string(kNotImplementedCode));
  }

  // The text is not copied, so it must outlive the object, as string literals do.
  const char* parse_;
  const char* loop_;
  const char* generate_;
};

const UnimplementedLanguage kPhp{
    "PHP expression parsing is not yet implemented",
    "PHP foreach loop variable extraction is not yet implemented",
    "PHP code generation is not yet implemented"};
const UnimplementedLanguage kJavaScript{
    "JavaScript/TypeScript expression parsing is not yet implemented",
    "JavaScript for-loop variable extraction is not yet implemented",
    "JavaScript code generation is not yet implemented"};
const UnimplementedLanguage kGo{
    "Go expression parsing is not yet implemented. Expressions use Expr or CEL-Go syntax, not "
    "raw Go code.",
    "Go for-loop variable extraction is not yet implemented. Expressions use Expr or CEL-Go "
    "syntax, not raw Go code.",
    "Go code generation is not yet implemented"};
const UnimplementedLanguage kRust{
    "Rust expression parsing is not yet implemented. Expressions use CEL-Rust, fasteval, or "
    "evalexpr syntax, not raw Rust code.",
    "Rust for-loop variable extraction is not yet implemented. Expressions use CEL-Rust, "
    "fasteval, or evalexpr syntax, not raw Rust code.",
    "Rust code generation is not yet implemented"};

}  // namespace

// `unicode` affects Python only.
const ExpressionLanguage& language_backend(HostLanguage language, python::UnicodeVersion unicode) {
  switch (language) {
    case HostLanguage::Python: return python_backend(unicode);
    case HostLanguage::Php: return kPhp;
    case HostLanguage::JavaScript: return kJavaScript;
    case HostLanguage::Go: return kGo;
    // Rust leaves the switch for the final return, which also gives any value outside the
    // enumerators a valid reference.
    case HostLanguage::Rust: break;
  }
  return kRust;
}

}  // namespace zelvo::lang
