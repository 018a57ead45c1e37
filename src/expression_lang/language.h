// Expression languages: the host language a template's expressions are written
// in, and the back-end that parses them and generates the compiled template.
//
// The template machinery never looks at a language itself; it asks the
// back-end of the call's `HostLanguage` for its three operations. Back-ends are
// stateless, so one immutable instance per language serves every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/page_buffer.h"
#include "common/result.h"
#include "expression_lang/code_node.h"
#include "python_syntax/unicode_version.h"
#include "template_ast/ast.h"

namespace zelvo::lang {

enum class HostLanguage : std::uint8_t { Python = 0, Php = 1, JavaScript = 2, Go = 3, Rust = 4 };

// Maps a `lang` argument: absent is python; "python", "php", "javascript", "js",
// "go" and "rust" (exact case) select their language; anything else is a
// ValueError "Unknown language: '{}'. Supported: python, js, php, go, rust".
Result<HostLanguage> parse_host_language(std::optional<std::string_view> name);

// What an expression uses and binds.
struct ParsedExpressionInfo {
  std::vector<ast::Token> used;      // names read from the context
  std::vector<ast::Token> assigned;  // names bound by the expression (`:=`)
  std::vector<ast::Comment> comments;
};

struct LoopVariables {
  std::vector<ast::Token> variables;  // the names the loop binds
  std::vector<ast::Token> used;       // names the iterable reads
};

// A back-end that is not implemented fails every operation with a
// NotImplemented error of this code; the Python back-end's own refusals of a
// loop clause carry `kLoopClauseErrorCode`, and the sandbox's errors keep
// theirs. Callers put the message into their own errors.
inline constexpr std::string_view kNotImplementedCode = "zelvo.lang.not_implemented";
inline constexpr std::string_view kLoopClauseErrorCode = "zelvo.lang.loop_clause";

// Writes the source of a compiled template item by item: the items of the
// compiler's top-level list, in order, then the end. The source is the same as
// `generate_code` writes for the whole list, but no more than one item needs
// to exist as nodes at a time.
class CodeWriter {
 public:
  virtual ~CodeWriter() = default;
  // A buffer to write the source into (emptied first), given before the first
  // item: a caller compiling page after page lends the heap block of the last
  // source, which the next one reuses without faulting it in again.
  virtual void write_into(PageBuffer) {}
  // A hint of the source's final size in bytes, given before the first item.
  virtual void reserve(std::size_t) {}
  virtual void add(const CodeNode& item) = 0;
  // Writes `text` as the start, or the next piece, of one text literal,
  // which end_text ends: a long run of markup is written as it grows, not
  // held whole as one node first. No other item may come between. False
  // where the writer cannot, and nothing is written.
  virtual bool add_text_piece(std::string_view) { return false; }
  virtual void end_text() {}
  // The complete source, with `locals` (lists that deep items refer to by
  // name) assigned before the list; the writer is spent. A large source is
  // written into its own mapping as it goes (see PageBuffer), so it is never
  // copied whole while it grows.
  virtual PageBuffer finish(const std::vector<CodeLocal>& locals) = 0;
};

class ExpressionLanguage {
 public:
  virtual ~ExpressionLanguage() = default;

  // Checks one template expression and lists the names it uses and binds.
  // The tokens of the answers view the text asked about, which the caller
  // keeps alive as long as it keeps them.
  virtual Result<ParsedExpressionInfo> parse_expression(std::string_view expression) const = 0;
  // Reads the clause of a `<z-for each="...">`: the loop variables and the names used.
  virtual Result<LoopVariables> extract_for_loop_variables(std::string_view clause) const = 0;
  // Renders the compiler's nodes as the source of the compiled template.
  virtual Result<std::string> generate_code(CodeNodes nodes) const = 0;
  // The same with local lists built first, in order. Without any it is
  // generate_code; a back-end that has no locals fails as generate_code does,
  // or with a message of its own when generate_code succeeds.
  virtual Result<std::string> generate_code_with_locals(std::vector<CodeLocal> locals,
                                                            CodeNodes nodes) const {
    auto plain = generate_code(std::move(nodes));
    if (locals.empty() || !plain.ok()) return plain;
    return fail(Error::not_implemented("Code generation with local lists is not supported")
                    .with_code(std::string(kNotImplementedCode)));
  }
  // A writer of the same source, item by item; null for a language that has
  // no code generator (its generate_code fails).
  virtual std::unique_ptr<CodeWriter> code_writer() const { return nullptr; }
  // True for the Python back-ends.
  virtual bool is_python() const { return false; }
};

// The back-end of `language`; lives for the process. Python expressions are
// read by the character database `unicode` (that of the interpreter that will
// run the compiled template).
const ExpressionLanguage& language_backend(HostLanguage language,
                                           python::UnicodeVersion unicode = python::kNewestUnicode);

// The Python back-end (python_backend.cc): expressions and loop clauses through
// the sandbox, code through generate_python_code; names by the newest
// character database, or by `unicode` (an unknown version gets the newest).
const ExpressionLanguage& python_backend();
const ExpressionLanguage& python_backend(python::UnicodeVersion unicode);

// The Python rendering of the compiler's nodes (the body of the Python
// back-end's generate_code): "def generate_template():\n    body = [...]\n    return body\n".
std::string generate_python_code(const CodeNodes& nodes);
// The same with local lists assigned before `body`, one line each.
std::string generate_python_code(const std::vector<CodeLocal>& locals, const CodeNodes& nodes);
// One node as Python source.
void render_python_code_node(const CodeNode& node, std::string& out);
// The writer of that rendering.
std::unique_ptr<CodeWriter> python_code_writer();

}  // namespace zelvo::lang
