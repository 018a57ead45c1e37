/*
 * Sets up the state that a parse and its nested parses share, and turns matches into tokens and
 * comments placed in the root text. `new_parser_context` decides whether the root text is copied,
 * put in a cached block or viewed, and creates the shared tables. `nested_parser_context` then
 * copies the context and changes only its offset and origins, so both levels fill the same tables.
 * Match offsets count from the text given to the grammar; adding `source_offset` makes them root
 * offsets.
 */
#include "template_grammar/parser_context.h"

#include <cstring>
#include <limits>

#include "common/utf8.h"

namespace zelvo::grammar {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool valid_range(std::string_view root, std::uint64_t start, std::uint64_t end) {
  // Every token of a parse passes here: the boundary checks are inlined.
  return start <= end && end <= root.size() &&
         utf8::is_boundary(root, static_cast<std::size_t>(start)) &&
         utf8::is_boundary(root, static_cast<std::size_t>(end));
}

std::string invalid_range_text(std::uint64_t start, std::uint64_t end) {
  return "Invalid UTF-8 token range in root template: " + std::to_string(start) + ".." +
         std::to_string(end);
}

Error invalid_range(std::uint64_t start, std::uint64_t end) {
  return parse_value_error(invalid_range_text(start, end));
}

// A slice of `root`, placed by its lines.
ast::Token make_token(std::string_view root, std::uint64_t start, std::uint64_t end) {
  return ast::Token(root.substr(start, end - start), start, end);
}

// `Range` is either a `MatchRange` or a vector of matches. Comments are appended in input order,
// and the first failure stops the walk, leaving the comments found so far in the list.
template <class Range>
ParseStatus collect_into(const ParserContext& context, const Range& siblings,
                         ArenaList<ast::Comment>& comments, std::vector<GrammarMatch>* rest) {
  for (GrammarMatch m : siblings) {
    if (m.rule() == Rule::template_comment) {
      auto comment = build_template_comment(context, m);
      if (!comment.ok()) return comment.take_failure();
      comments.push_back(std::move(comment).value());
    } else if (m.rule() == Rule::spacing) {
      // Spacing is opened for its comments only. Passing no `rest` drops its other inner matches,
      // so they never reach the caller as siblings.
      auto status = collect_into(context, m.inner(), comments, nullptr);
      if (!status.ok()) return status;
    } else if (rest != nullptr) {
      rest->push_back(m);
    }
  }
  return {};
}

}  // namespace

ast::LineCol RootSource::line_col(std::uint64_t offset) const {
  // An offset past the end is read as the end of the text: 10 in a text of 6 bytes gives the place
  // of offset 6.
  utf8::LineCol lc = index_.line_col(static_cast<std::size_t>(
      std::min<std::uint64_t>(offset, text_.size())));
  return {lc.line, lc.column};
}

namespace {

// The tables that a parse and its nested parses fill, in one allocation that
// the context points into (the tree keeps only the root).
struct SharedTables {
  NestedTemplateVariables nested_template_variables;
  SpanClaims span_claims;
};

// The `text` arguments go straight to a `RootSource` constructor, so their types choose how the
// text is held.
template <class... Text>
ParserContext context_over(std::shared_ptr<const TagRulesMap> user_rules, Text&&... text) {
  // The empty tables that never change are shared by every parse.
  static const auto kNoRules = std::make_shared<const TagRulesMap>();
  static const auto kNoSpans = std::make_shared<const std::vector<ast::ForeignSpan>>();
  ParserContext c;
  // A null rule map becomes the empty one, so the context's pointer is set either way.
  c.user_rules = user_rules ? std::move(user_rules) : kNoRules;
  c.root_source = std::make_shared<const RootSource>(std::forward<Text>(text)...);
  const auto tables = std::make_shared<SharedTables>();
  // Each of the two table pointers shares ownership of the whole `SharedTables`, so either one
  // keeps both tables alive.
  c.nested_template_variables =
      std::shared_ptr<NestedTemplateVariables>(tables, &tables->nested_template_variables);
  c.foreign_spans = kNoSpans;
  c.span_claims = std::shared_ptr<SpanClaims>(tables, &tables->span_claims);
  return c;
}

// A block of at least `size` bytes (from `blocks` when it keeps one, which
// may be up to twice that), in steps of 256 bytes, so that texts of about the
// same size take the blocks that the last ones gave back.
ArenaBlock text_block(std::size_t size, SharedBlockCache& blocks, bool& reused) {
  // Rounds up to a multiple of 256: 1 and 256 give 256, 257 gives 512.
  const std::size_t want = (size + 255) / 256 * 256;
  ArenaBlock block = blocks.take(want);
  reused = block.data != nullptr;
  // A new block is left uninitialised; the text and the index tables have to be written before
  // they are read.
  if (!reused) block = {std::unique_ptr<char[]>(new char[want]), want};
  return block;
}

// Where a block holds the line index's tables: after the text, aligned for a word.
std::size_t tables_at(std::size_t text_size) {
  // With 8-byte words, a text of 13 bytes puts the tables at 16, and one of 16 bytes also at 16.
  return (text_size + alignof(std::size_t) - 1) / alignof(std::size_t) * alignof(std::size_t);
}

}  // namespace

// The shape of the lines is measured before anything is stored, because the block must be large
// enough for the index tables as well as the text.
RootSource::RootSource(std::string_view text, std::shared_ptr<SharedBlockCache> blocks)
    : RootSource(text, std::move(blocks), utf8::LineIndex::shape_of(text)) {}

// Each initialiser uses the ones before it, so the members must stay declared in this order. A
// non-empty `own_` rules out a block; `blocks_` is kept only when a block was obtained, and is
// moved from only after `text_block` has used it. `text_` points into whichever of the two holds
// the text, and `index_` is built over `text_`.
RootSource::RootSource(std::string_view text, std::shared_ptr<SharedBlockCache> blocks,
                       const utf8::LineIndex::Shape& lines)
    : own_(blocks == nullptr || text.size() < kShortestInBlock || text.size() > kLongestInBlock
               ? std::string(text)
               : std::string()),
      block_(own_.empty() && !text.empty()
                 ? text_block(tables_at(text.size()) + lines.bytes(text.size()), *blocks, reused_)
                 : ArenaBlock{}),
      blocks_(block_.data != nullptr ? std::move(blocks) : nullptr),
      text_(block_.data != nullptr
                ? std::string_view(static_cast<const char*>(std::memcpy(block_.data.get(), text.data(), text.size())),
                                   text.size())
                : std::string_view(own_)),
      index_(text_, lines, block_.data != nullptr ? block_.data.get() + tables_at(text.size()) : nullptr) {}

RootSource::~RootSource() {
  // `blocks_` is set only when a block is held. Giving the block back ends every view into its
  // text, since a later root may overwrite the bytes.
  if (blocks_ != nullptr) blocks_->give(std::move(block_));
}

ParserContext new_parser_context(std::string_view text,
                                 std::shared_ptr<const TagRulesMap> user_rules) {
  // The string copy makes the context independent of the caller's buffer.
  return context_over(std::move(user_rules), std::string(text));
}

ParserContext new_parser_context(std::string_view text, std::shared_ptr<const TagRulesMap> user_rules,
                                 std::shared_ptr<SharedBlockCache> text_blocks) {
  return context_over(std::move(user_rules), text, std::move(text_blocks));
}

ParserContext new_parser_context(std::string_view text, std::shared_ptr<const TagRulesMap> user_rules,
                                 std::shared_ptr<SharedBlockCache> text_blocks,
                                 std::shared_ptr<const void> text_owner) {
  // The text is viewed in place only with an owner to keep it alive and from `kShortestViewed`
  // bytes on. Otherwise it takes the copying path, and the owner is not kept.
  if (text_owner != nullptr && text.size() >= RootSource::kShortestViewed) {
    return context_over(std::move(user_rules), text, std::move(text_owner));
  }
  return context_over(std::move(user_rules), text, std::move(text_blocks));
}

ParserContext nested_parser_context(const ParserContext& parent, const ast::Token& value) {
  ParserContext c = parent;
  c.source_offset = value.start_index;
  const ast::LineCol lc = value.line_col(parent.root_source ? &parent.root_source->lines() : nullptr);
  // Lines and columns count from 1, while the origins are amounts to add. A value at 3:5 gives
  // origins 2 and 4, so a nested match at 1:1 lands on 3:5. The tests keep a zero from being
  // decremented.
  c.line_origin = lc.line > 0 ? lc.line - 1 : 0;
  c.column_origin = lc.column > 0 ? lc.column - 1 : 0;
  return c;
}

ParseResult<ast::Token> root_source_token(const RootSource& root, std::uint64_t start,
                                          std::uint64_t end) {
  if (!valid_range(root.text(), start, end)) return fail(invalid_range(start, end));
  return make_token(root.text(), start, end);
}

ParseResult<ast::Token> root_source_token(std::string_view root, std::uint64_t start,
                                          std::uint64_t end) {
  if (!valid_range(root, start, end)) return fail(invalid_range(start, end));
  return make_token(root, start, end);
}

ast::Token pair_local_token(GrammarMatch match) {
  // The offsets stay relative to the match's own input; no source offset is added and no root is
  // consulted.
  return make_token(match.input(), match.start(), match.end());
}

namespace detail {

ParseStatus token_off_root(std::uint64_t start, std::uint64_t end) {
  // These offsets come from a grammar match, so a bad range is reported as a broken invariant,
  // whereas `root_source_token` gives a value error.
  return fail(parse_internal_error(
      "Grammar match ranges must remain valid in the original root source: " +
      invalid_range_text(start, end)));
}

ParseStatus set_local_token_for_pair(const ParserContext& context, GrammarMatch match,
                                     ast::Token& out) {
  // Without a root there are no lines to place it by: it carries the line and
  // column of the match moved by the origins.
  utf8::LineCol lc = utf8::line_col_at(match.input(), match.start());
  // The column origin applies only to the first line, as later lines start at column 1 in the root
  // too. With origins 2 and 4, a match at 1:3 becomes 3:7 and one at 2:3 becomes 4:3.
  out = ast::Token(match.text(), saturating_add(match.start(), context.source_offset),
                   saturating_add(match.end(), context.source_offset),
                   ast::LineCol(lc.line + context.line_origin,
                                lc.line == 1 ? lc.column + context.column_origin : lc.column));
  return {};
}

}  // namespace detail

ast::Token comment_value_token(const ast::Token& token, std::size_t front, std::size_t back) {
  std::string_view s = token.content;
  // `front` is tested first so that the subtraction cannot wrap. Here and in the next two checks,
  // a cut that cannot be made returns the token whole.
  if (s.size() < front || s.size() - front < back) return token;
  std::size_t cut_end = s.size() - back;
  if (!utf8::is_boundary(s, front) || !utf8::is_boundary(s, cut_end)) return token;
  // Neither cut exceeds the size, so this one test keeps both sums below from wrapping.
  if (token.start_index > std::numeric_limits<std::uint64_t>::max() - s.size()) return token;

  // With a start of 10, 9 bytes of content and cuts of 2 and 2, `cut_end` is 7 and the result
  // covers 12..17.
  ast::Token t(s.substr(front, cut_end - front), token.start_index + front,
               token.start_index + cut_end);
  // A slice of the text is placed by its lines; a token placed by hand moves
  // its own line and column over the dropped prefix.
  if (!token.has_own_line_col()) return t;
  ast::LineCol lc = token.line_col(nullptr);
  for (std::size_t i = 0; i < front; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      lc.line += 1;
      lc.column = 1;
    } else if (!utf8::is_continuation(c)) {
      // Only the first byte of a character advances the column, so columns count characters and
      // not bytes.
      lc.column += 1;
    }
  }
  t.set_line_col(lc);
  return t;
}

ParseResult<ast::Comment> build_template_comment(const ParserContext& context, GrammarMatch match) {
  auto token = token_for_pair(context, match);
  if (!token.ok()) return token.take_failure();
  // Both delimiters take 2 bytes each. Without this check a shorter token would come back from
  // `comment_value_token` uncut and become the comment's value.
  if (token->content.size() < 4) {
    return fail(match_error(context, match, "Invalid comment: too short (" + std::string(token->content) + ")"));
  }
  ast::Comment comment;
  // The value is cut before the token is moved away on the next line.
  comment.value = comment_value_token(*token, 2, 2);
  comment.token = std::move(token).value();
  return comment;
}

ParseResult<std::vector<GrammarMatch>> collect_pair_comments(const ParserContext& context,
                                                             MatchRange siblings,
                                                             ArenaList<ast::Comment>& comments) {
  std::vector<GrammarMatch> rest;
  auto status = collect_into(context, siblings, comments, &rest);
  if (!status.ok()) return status.take_failure();
  return rest;
}

ParseStatus collect_comments(const ParserContext& context, MatchRange siblings,
                             ArenaList<ast::Comment>& comments) {
  // With no `rest`, siblings that are neither comments nor spacing are skipped without an error.
  return collect_into(context, siblings, comments, nullptr);
}

ParseResult<std::vector<GrammarMatch>> collect_pair_comments(
    const ParserContext& context, const std::vector<GrammarMatch>& siblings,
    ArenaList<ast::Comment>& comments) {
  std::vector<GrammarMatch> rest;
  auto status = collect_into(context, siblings, comments, &rest);
  if (!status.ok()) return status.take_failure();
  return rest;
}

Error match_error(const ParserContext& context, GrammarMatch match,
                  std::string message) {
  // `context` must be the one the match was parsed under, since its `source_offset` moves the
  // match into the root.
  return input_range_error(context.root(), context.source_offset, match.start(), match.end(),
                           std::move(message));
}

}  // namespace zelvo::grammar
