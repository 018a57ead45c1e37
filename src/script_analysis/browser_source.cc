// Free names of one Alpine expression or statement sequence.
//
// The text is placed inside an async function and parsed as a module:
//
//   expression:  async function __zelvo_browser_expression__() { return (\n<input>\n); }
//   statement:   async function __zelvo_browser_expression__() {\n<input>\n}
//
// so that `await` (and in statements `return`) are allowed and declarations
// bind names for the rest of the text. Text that closes the wrapper early
// (`a); (b`, `} function f() {`) parses too, into a different tree: only the
// tree with the wrapper's own shape counts.
//
// Small texts of the common shapes take a quicker way to the same answer
// (browser_lean.cc).
#include <algorithm>
#include <string>

#include "script_analysis/analysis.h"
#include "script_analysis/browser_source.h"
#include "script_analysis/syntax.h"

namespace zelvo::script {

using namespace js;

namespace {

constexpr std::string_view kExpressionPrefix =
    "async function __zelvo_browser_expression__() { return (\n";
constexpr std::string_view kExpressionSuffix = "\n); }";
constexpr std::string_view kStatementPrefix = "async function __zelvo_browser_expression__() {\n";
constexpr std::string_view kStatementSuffix = "\n}";
static_assert(detail::kWrapperLength == kExpressionPrefix.size() + kExpressionSuffix.size());
static_assert(detail::kWrapperLength >= kStatementPrefix.size() + kStatementSuffix.size());

// One function declaration spanning the whole text, whose body is the
// wrapper's braces; for an expression, a body of one `return` whose argument
// is the wrapper's parentheses.
bool has_wrapper_shape(const Program& program, BrowserMode mode, std::size_t prefix,
                       std::size_t input, std::size_t total) {
  if (program.body.size != 1) return false;
  const auto* fn = program.body[0]->get<Function>();
  if (!fn || !fn->is(NodeKind::FunctionDeclaration) || fn->range != ByteRange{0, std::uint32_t(total)}) {
    return false;
  }
  const auto& body = fn->body->as<BlockStatement>();
  if (mode == BrowserMode::Statement) {
    // "{\n" ends the prefix.
    return body.range == ByteRange{std::uint32_t(prefix - 2), std::uint32_t(total)};
  }
  if (body.body.size != 1) return false;
  const auto* ret = body.body[0]->get<ReturnStatement>();
  if (!ret || !ret->argument || !ret->argument->is(NodeKind::Paren)) return false;
  // "(\n" ends the prefix and "\n)" starts the suffix.
  return ret->argument->range ==
         ByteRange{std::uint32_t(prefix - 2), std::uint32_t(prefix + input + 2)};
}

}  // namespace

std::optional<BrowserMode> browser_mode_named(std::string_view mode) {
  if (mode == "expression") return BrowserMode::Expression;
  if (mode == "statement") return BrowserMode::Statement;
  return std::nullopt;
}

namespace detail {

void sort_uses(std::vector<IdentifierUse>& uses) {
  const auto before = [](const IdentifierUse& a, const IdentifierUse& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    if (a.range.end != b.range.end) return a.range.end < b.range.end;
    return a.name < b.name;
  };
  // The walks find most names in the order of the text.
  if (!std::is_sorted(uses.begin(), uses.end(), before)) std::sort(uses.begin(), uses.end(), before);
}

BrowserSourceAnalysis analyze_browser_source_full(std::string_view input, BrowserMode mode) {
  const std::string_view prefix = mode == BrowserMode::Expression ? kExpressionPrefix : kStatementPrefix;
  const std::string_view suffix = mode == BrowserMode::Expression ? kExpressionSuffix : kStatementSuffix;
  std::string wrapped;
  wrapped.reserve(prefix.size() + input.size() + suffix.size());
  wrapped.append(prefix).append(input).append(suffix);

  BrowserSourceAnalysis out;
  const bool ran = run_with_room_for(wrapped.size(), [&] {
    auto module = analyse_module(wrapped);
    if (!module) return;
    if (!has_wrapper_shape(*module->parsed.program, mode, prefix.size(), input.size(), wrapped.size())) {
      return;
    }
    const std::size_t lo = prefix.size();
    const std::size_t hi = prefix.size() + input.size();
    const SemanticModel& model = module->model;
    for (const UnresolvedName& unresolved : model.unresolved()) {
      for (std::uint32_t r : unresolved.references) {
        const ByteRange range = model.references()[r].identifier->range;
        if (range.start < lo || range.start >= range.end || range.end > hi) continue;
        out.identifiers.push_back({std::string(unresolved.name),
                                   {std::uint32_t(range.start - lo), std::uint32_t(range.end - lo)}});
      }
    }
    out.analysed = true;
  });
  if (!ran || !out.analysed) return {};
  sort_uses(out.identifiers);
  return out;
}

}  // namespace detail

BrowserSourceAnalysis analyze_browser_source(std::string_view input, BrowserMode mode) {
  if (auto lean = detail::analyze_browser_source_lean(input, mode)) return std::move(*lean);
  return detail::analyze_browser_source_full(input, mode);
}

Result<BrowserSourceAnalysis> analyze_browser_source(std::string_view input, std::string_view mode) {
  const auto known = browser_mode_named(mode);
  if (!known) return fail(Error::value("unknown browser analysis mode: " + std::string(mode)));
  return analyze_browser_source(input, *known);
}

}  // namespace zelvo::script
