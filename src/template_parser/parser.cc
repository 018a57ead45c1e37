// The parse entries: the plain parse, the projected parse and the check of its
// options.
#include "template_parser/parser.h"

#include <algorithm>
#include <set>

#include "common/position.h"
#include "common/utf8.h"
#include "template_parser/builder.h"
#include "template_parser/expression_memo.h"
#include "template_parser/foreign.h"

namespace zelvo::parser {
namespace {

using grammar::ParserContext;
using grammar::ParseStatus;

// Stable order for the checks in validate_foreign_spans: sorting by start makes an overlap show up
// between neighbours, and the later keys settle ties, so which fault is reported first does not
// depend on the order in which the caller listed the spans.
bool span_order(const ast::ForeignSpan& a, const ast::ForeignSpan& b) {
  if (a.start_byte != b.start_byte) return a.start_byte < b.start_byte;
  if (a.end_byte != b.end_byte) return a.end_byte < b.end_byte;
  if (int c = a.provider.compare(b.provider); c != 0) return c < 0;
  return a.ordinal < b.ordinal;
}

Error value_error(std::string message) {
  return grammar::parse_value_error(std::move(message));
}

std::string range_text(std::uint64_t start, std::uint64_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

// Text that is not UTF-8 has no characters to place a message at: it is
// refused as a whole before anything is built from it.
ParseStatus check_utf8(std::string_view text, std::string_view what) {
  // A result equal to the size means that no invalid byte was found; otherwise it is the offset of
  // the first one, which the message quotes.
  const std::size_t bad = utf8::first_invalid(text);
  if (bad == text.size()) return {};
  return fail(value_error(std::string(what) + " is not valid UTF-8: byte " + std::to_string(bad) +
                          " does not start a well-formed character"));
}

// The context's pointer to a parse's memo, which the parse keeps on its stack
// (it holds the first answers of a page in itself) and which outlives the
// context.
std::shared_ptr<ExpressionMemo> stack_memo(ExpressionMemo& memo) {
  // The aliasing constructor on an empty owner gives a non-null pointer without a control block,
  // so no copy of it ever deletes the memo. In exchange nothing keeps the memo alive: the parse
  // entries declare it before the context, so that it is destroyed after it.
  return std::shared_ptr<ExpressionMemo>(std::shared_ptr<void>(), &memo);
}

// A root source that is given makes the parse a projected one even if it equals the text and the
// offset is 0.
bool is_default(const ast::ParseOptions& options) {
  return options.foreign_spans.empty() && options.source_offset == 0 && !options.root_source;
}

}  // namespace

// Either walks the tree for the exact figure and notes its rate, or estimates from the last noted
// rate. Example: a walked tree with 8192 bytes of records in use holds 15000, of which 12000 are
// blocks and text; the rest of 3000 gives a rate of 3000 * 1024 / 8192 = 375 per KiB. A similar
// tree with 10240 bytes in use is then counted as its own blocks and text plus 3750.
std::size_t ParseMemory::held_bytes(const ast::Template& tree) const {
  const ast::TreeStorage* s = tree.text_owner().get();
  // A tree without storage has no record counts to estimate from, so it is walked and leaves the
  // notes alone.
  if (s == nullptr) return ast::held_bytes(tree);
  const std::size_t in_use = s->records.bytes_in_use();
  const std::size_t plain = s->records.bytes_reserved() + s->text_bytes;
  // (The walk stores its rate before its size: a tree that sees the size
  // sees that rate or a later one.)
  const std::uint64_t walked = walked_in_use_.load(std::memory_order_acquire);
  // Within a factor of two, bounds included: after a walk at 1000 bytes, 500 to 2000 count as
  // alike. Zero means that no tree has been walked yet.
  const bool alike = walked != 0 && in_use <= 2 * walked && 2 * in_use >= walked;
  // The counter moves only for alike trees, since && stops before it otherwise. fetch_add returns
  // the old value, so a multiple of kWalkEvery falls through to the walk.
  if (alike && held_calls_.fetch_add(1, std::memory_order_relaxed) % kWalkEvery != 0) {
    return plain + static_cast<std::size_t>(in_use * rest_per_kib_.load(std::memory_order_relaxed) / 1024);
  }
  const std::size_t held = ast::held_bytes(tree);
  // The min keeps the unsigned subtraction from wrapping when the walk counts less than the blocks
  // and text.
  const std::size_t rest = held - std::min(held, plain);
  // The walk just made counts as call 0 of a new round, so the next 15 alike trees are estimated
  // and the one after them is walked.
  if (!alike) held_calls_.store(1, std::memory_order_relaxed);
  rest_per_kib_.store(static_cast<std::uint64_t>(rest) * 1024 / std::max<std::size_t>(in_use, 1),
                      std::memory_order_relaxed);
  // Must stay the last store: its release pairs with the acquire load above, which is what lets
  // the rate be read relaxed. At least 1 is stored because 0 stands for "none walked".
  walked_in_use_.store(std::max<std::size_t>(in_use, 1), std::memory_order_release);
  return held;
}

ParseResult<ast::Template> parse_template_ast(std::string_view input,
                                              const lang::ExpressionLanguage& language,
                                              std::shared_ptr<const TagRulesMap> user_rules,
                                              const ParseMemory* memory,
                                              std::shared_ptr<const void> input_owner) {
  // Comes before the context is built, so the grammar and the tree builder get well-formed text.
  ZELVO_TRY_VOID(check_utf8(input, "Template source"));
  ExpressionMemo memo(language);
  ParserContext context = grammar::new_parser_context(
      input, std::move(user_rules), memory != nullptr ? memory->tree_blocks() : nullptr,
      std::move(input_owner));
  context.language = &language;
  context.expression_memo = stack_memo(memo);
  return detail::build_tree(input, context, memory);
}

ParseResult<ValidatedSpans> validate_foreign_spans(const ast::ParseOptions& options,
                                                   std::string_view text) {
  const std::uint64_t offset = options.source_offset;
  // Compares by subtraction because offset + text.size() could itself wrap; once this passes, the
  // sum below is exact.
  if (offset > UINT64_MAX - text.size()) {
    return fail(value_error("Projected template source range overflows the offset range"));
  }
  const std::uint64_t end = offset + text.size();
  // Without a root source the text is its own root, so a non-zero offset cannot match and is
  // refused below.
  std::string_view root = options.root_source ? std::string_view(*options.root_source) : text;
  // Every position of the tree is a 32-bit offset into the root source.
  if (!fits_offsets(root.size())) {
    return fail(value_error("Root source is too large to parse (4 GiB or more)"));
  }
  // Has to come before the substr below, which throws std::out_of_range for an offset past the end
  // of the root.
  if (!grammar::is_char_boundary(root, offset) || !grammar::is_char_boundary(root, end)) {
    return fail(value_error("Projected template range " + range_text(offset, end) +
                            " is invalid for " + std::to_string(root.size()) + " root-source bytes"));
  }
  if (root.substr(offset, text.size()) != text) {
    return fail(value_error("Projected template input does not match root_source bytes " +
                            range_text(offset, end)));
  }
  ValidatedSpans out;
  out.spans = options.foreign_spans;
  // Sorts the copy in `out`; the caller's options keep their order.
  std::stable_sort(out.spans.begin(), out.spans.end(), span_order);
  // The set holds views of the provider strings in out.spans, so that vector must not be resized
  // or reordered while the set is in use.
  std::set<std::pair<std::string_view, std::uint64_t>> claims;
  for (const ast::ForeignSpan& s : out.spans) {
    const std::string& p = s.provider;
    if (p.empty()) return fail(value_error("Foreign span provider must be a non-empty string"));
    // Refuses empty and reversed ranges. The neighbour check at the end relies on every span
    // having at least one byte.
    if (s.start_byte >= s.end_byte) {
      return fail(value_error("Foreign span for provider " + p +
                              " must satisfy start_byte < end_byte, got " +
                              range_text(s.start_byte, s.end_byte)));
    }
    if (s.end_byte > root.size()) {
      return fail(value_error("Foreign span for provider " + p + " is out of bounds for " +
                              std::to_string(root.size()) + " source bytes: " +
                              range_text(s.start_byte, s.end_byte)));
    }
    if (!grammar::is_char_boundary(root, s.start_byte) ||
        !grammar::is_char_boundary(root, s.end_byte)) {
      return fail(value_error("Foreign span for provider " + p +
                              " must begin and end on UTF-8 boundaries: " +
                              range_text(s.start_byte, s.end_byte)));
    }
    // Ends are exclusive: with offset 10 and 20 bytes of text the projection is 10..30, so 28..30
    // passes and 8..12 is refused.
    if (s.start_byte < offset || s.end_byte > end) {
      return fail(value_error("Foreign span for provider " + p +
                              " falls outside projected template bytes " + range_text(offset, end) +
                              ": " + range_text(s.start_byte, s.end_byte)));
    }
    // Claims are recorded by provider and ordinal alone, so two spans sharing both could not be
    // told apart when the parse checks that each was claimed.
    if (!claims.emplace(p, s.ordinal).second) {
      return fail(value_error("Foreign span claim ID is duplicated for provider " + p +
                              ", ordinal " + std::to_string(s.ordinal)));
    }
  }
  // Checking neighbours is enough: the spans are sorted by start, and if each one starts at or
  // after the end of the one before, it also clears all earlier ones. 4..8 and 8..12 touch and
  // pass; 4..9 and 8..12 overlap.
  for (std::size_t i = 1; i < out.spans.size(); ++i) {
    const ast::ForeignSpan& a = out.spans[i - 1];
    const ast::ForeignSpan& b = out.spans[i];
    if (b.start_byte < a.end_byte) {
      return fail(value_error("Foreign spans overlap: provider " + a.provider + " owns " +
                              range_text(a.start_byte, a.end_byte) + ", provider " + b.provider +
                              " owns " + range_text(b.start_byte, b.end_byte)));
    }
  }
  // `root` is a view of the options or of the text; the result takes its own copy.
  out.root = std::string(root);
  return out;
}

ParseResult<ast::Template> parse_projected_template(std::string_view text,
                                                    std::optional<lang::HostLanguage> language,
                                                    std::shared_ptr<const TagRulesMap> user_rules,
                                                    const ast::ParseOptions& options) {
  // Passes neither a ParseMemory nor a text owner, so parses through this overload share no blocks
  // with one another.
  return parse_projected_template(
      text, lang::language_backend(language.value_or(lang::HostLanguage::Python)),
      std::move(user_rules), options);
}

ParseResult<ast::Template> parse_projected_template(std::string_view text,
                                                    const lang::ExpressionLanguage& backend,
                                                    std::shared_ptr<const TagRulesMap> user_rules,
                                                    const ast::ParseOptions& options,
                                                    const ParseMemory* memory,
                                                    std::shared_ptr<const void> text_owner) {
  // The text owner matters on this path alone; the projected parse works on the copy of the root
  // made by the validation.
  if (is_default(options)) {
    return parse_template_ast(text, backend, std::move(user_rules), memory, std::move(text_owner));
  }

  ZELVO_TRY_VOID(check_utf8(text, "Template source"));
  if (options.root_source) ZELVO_TRY_VOID(check_utf8(*options.root_source, "Root source"));
  ZELVO_TRY(ValidatedSpans validated, validate_foreign_spans(options, text));
  ExpressionMemo memo(backend);
  // The context is built over the whole root, not the slice, because positions and errors refer to
  // the root source.
  ParserContext context = grammar::new_parser_context(validated.root, std::move(user_rules));
  context.language = &backend;
  context.expression_memo = stack_memo(memo);
  context.source_offset = options.source_offset;
  ast::LineCol origin = context.root_source->line_col(options.source_offset);
  context.line_origin = origin.line - 1;
  context.column_origin = origin.column - 1;
  // Shared by the context and the loop after the build; validated.spans is moved from and must not
  // be read again.
  auto spans = std::make_shared<const std::vector<ast::ForeignSpan>>(std::move(validated.spans));
  context.foreign_spans = spans;

  ZELVO_TRY(ast::Template tree, detail::build_tree(text, context, memory));
  // Claims are made while the tree is built, so this can run only afterwards. A span without one
  // was met by no place that could carry it, and the whole parse fails. The list is sorted, so the
  // error names the earliest such span.
  for (const ast::ForeignSpan& s : *spans) {
    if (context.span_claims->count({s.provider, s.ordinal}) == 0) {
      return fail(grammar::root_range_error(
          context.root(), s.start_byte, s.end_byte,
          "FOREIGN_SPAN_UNSUPPORTED_POSITION: provider " + s.provider + " span " +
              range_text(s.start_byte, s.end_byte) + " has no supported Zelvo source owner"));
    }
  }
  return tree;
}

ParseResult<ast::Template> parse_template(std::string_view input, lang::HostLanguage language,
                                          std::shared_ptr<const TagRulesMap> user_rules,
                                          const ast::ParseOptions* options,
                                          python::UnicodeVersion unicode,
                                          const ParseMemory* memory,
                                          std::shared_ptr<const void> input_owner) {
  const lang::ExpressionLanguage& backend = lang::language_backend(language, unicode);
  // Options that hold nothing but defaults still end in the plain parse, by way of is_default.
  if (options != nullptr) {
    return parse_projected_template(input, backend, std::move(user_rules), *options, memory,
                                    std::move(input_owner));
  }
  return parse_template_ast(input, backend, std::move(user_rules), memory, std::move(input_owner));
}

}  // namespace zelvo::parser
