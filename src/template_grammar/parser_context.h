// The parse context: the state that a template parse carries besides the
// grammar's matches, and the tokens that place every match in the root source.
//
// Every position of a parse is given in the root source (the complete template
// text), whether the text being parsed is the whole template, a template nested
// in an attribute value, or a slice of a larger file. A context records where the
// parsed text lies in the root: its byte offset, and the line and column origin
// of its first character. A context for a nested parse shares the root and the
// tables of its parent, so what a nested build records is visible to the outer
// one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/arena.h"
#include "common/utf8.h"
#include "template_ast/ast.h"
#include "template_grammar/match.h"
#include "template_grammar/parse_error.h"

namespace zelvo::lang {
class ExpressionLanguage;
}
namespace zelvo::parser {
class ExpressionMemo;
}

namespace zelvo::grammar {

// The caller's extra tag rules, by tag name (compared exactly).
using TagRulesMap = std::map<std::string, ast::TagRules, std::less<>>;

// For an attribute whose value is a nested template: the attribute's byte range
// in the root source, mapped to the variables that the nested template introduces.
using NestedTemplateVariables =
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<ast::Token>>;

// The foreign spans that nodes of the tree have taken over: (provider, ordinal).
using SpanClaims = std::set<std::pair<std::string, std::uint64_t>, std::less<>>;

// The complete root text and its line index. The text is a copy of its own:
// one of 1 to 32 KiB lies in a block taken from the caller's kept blocks when
// given, with its line index's tables after it, which it gives back when it
// goes, so that it costs the heap nothing (a request of 1 KiB or more makes
// glibc merge all the small chunks that the last tree freed: 4% of the parse
// of a 1 KB page); any other in a string.
// Or it is the caller's own text, viewed where it lies and kept alive by an
// owner that the caller hands over (see new_parser_context): a long text then
// costs the tree nothing but its line index.
class RootSource {
 public:
  explicit RootSource(std::string text) : own_(std::move(text)), text_(own_), index_(text_) {}
  RootSource(std::string_view text, std::shared_ptr<SharedBlockCache> blocks);
  // A view of `text`, which `owner` keeps where it is, unchanged, while it lives.
  RootSource(std::string_view text, std::shared_ptr<const void> owner)
      : viewed_(std::move(owner)), text_(text), index_(text_) {}
  RootSource(const RootSource&) = delete;
  RootSource& operator=(const RootSource&) = delete;
  ~RootSource();

  // The texts kept in a block (below, the heap serves a string from its
  // small chunks).
  static constexpr std::size_t kShortestInBlock = 1000, kLongestInBlock = 32 * 1024;
  // The texts viewed in place when their owner is given (a shorter one is
  // copied as above: the copy costs less than the owner's bookkeeping, and
  // the block route keeps a loop of small parses off the heap).
  static constexpr std::size_t kShortestViewed = kLongestInBlock + 1;

  std::string_view text() const { return text_; }
  // Whether the text is a copy of this source's own (not the caller's, viewed).
  bool owns_text() const { return viewed_ == nullptr; }
  // Whether the text and its line index lie in a block that the caller's
  // kept blocks held before (not one allocated for it).
  bool in_reused_block() const { return reused_; }
  const utf8::LineIndex& lines() const { return index_; }
  // 1-based line and character column of a byte offset (clamped to the text).
  ast::LineCol line_col(std::uint64_t offset) const;

 private:
  RootSource(std::string_view text, std::shared_ptr<SharedBlockCache> blocks,
             const utf8::LineIndex::Shape& lines);

  std::string own_;
  bool reused_ = false;  // (set as `block_` is taken)
  ArenaBlock block_;
  std::shared_ptr<SharedBlockCache> blocks_;
  std::shared_ptr<const void> viewed_;  // the owner of a viewed text
  std::string_view text_;
  utf8::LineIndex index_;
};

struct ParserContext {
  std::shared_ptr<const TagRulesMap> user_rules;
  // The back-end that parses every expression of the parse (stateless and
  // living for the process, so a plain pointer shares it with nested parses).
  const lang::ExpressionLanguage* language = nullptr;
  // The answers of `language` for the expressions met so far, kept by the
  // template parser for the whole parse (none: every expression is asked anew).
  std::shared_ptr<parser::ExpressionMemo> expression_memo;
  std::shared_ptr<const RootSource> root_source;
  std::shared_ptr<NestedTemplateVariables> nested_template_variables;
  std::shared_ptr<const std::vector<ast::ForeignSpan>> foreign_spans;
  std::shared_ptr<SpanClaims> span_claims;
  std::uint64_t line_origin = 0;    // lines of the root before the parsed text's first line
  std::uint64_t column_origin = 0;  // characters before the parsed text on that line
  std::uint64_t source_offset = 0;  // byte offset of the parsed text in the root
  // Places the tokens of the parse in the root's lines: they come in source
  // order, so the cursor mostly stays on its line or moves a little forward.
  mutable utf8::LineIndex::Cursor lines;
  // Set by the tree builder when it gives a record of the tree memory outside
  // the tree's arena (see ast::TreeStorage::self_contained); a nested parse
  // hands its note on to its parent's context.
  mutable bool records_outside_arena = false;

  std::string_view root() const { return root_source->text(); }
  // Line and column of `offset` of the root (at most its size).
  ast::LineCol root_line_col(std::uint64_t offset) const {
    const utf8::LineIndex& index = root_source->lines();
    if (lines.index() != &index) lines = utf8::LineIndex::Cursor(index);
    const utf8::LineCol at = lines.line_col(static_cast<std::size_t>(offset));
    ast::LineCol out;
    out.line = at.line;
    out.column = at.column;
    return out;
  }
};

// The context of a parse whose text is also the root: the root is a copy of
// `text`, the tables are empty, and the origins and the offset are 0. Without
// user rules the context gets an empty map of its own.
ParserContext new_parser_context(std::string_view text,
                                 std::shared_ptr<const TagRulesMap> user_rules = nullptr);
// The same with the root's copy of `text` in a block of `text_blocks` when it
// is short (see RootSource).
ParserContext new_parser_context(std::string_view text, std::shared_ptr<const TagRulesMap> user_rules,
                                 std::shared_ptr<SharedBlockCache> text_blocks);
// The same where `text_owner`, when given, keeps `text` where it lies and
// unchanged for as long as it lives: a text of kShortestViewed bytes or more is
// viewed in place and the root holds the owner instead of a copy.
ParserContext new_parser_context(std::string_view text, std::shared_ptr<const TagRulesMap> user_rules,
                                 std::shared_ptr<SharedBlockCache> text_blocks,
                                 std::shared_ptr<const void> text_owner);

// The context of a template nested in an attribute value whose `Token` is
// `value`: it shares the root and every table of `parent` and is placed at the
// value's offset, line and column.
ParserContext nested_parser_context(const ParserContext& parent, const ast::Token& value);

// The Token of the bytes start..end of the root source; a value error
// "Invalid UTF-8 token range in root template: {}..{}" when the range is not
// text of the root.
ParseResult<ast::Token> root_source_token(const RootSource& root, std::uint64_t start,
                                          std::uint64_t end);
ParseResult<ast::Token> root_source_token(std::string_view root, std::uint64_t start,
                                          std::uint64_t end);

// The Token of a match in the coordinates of the text given to the grammar
// (placed by the lines of that text).
ast::Token pair_local_token(GrammarMatch match);

// The Token of a match of the parsed text, in root-source coordinates. A match
// that does not lie on text of the root is an internal fault.
ParseResult<ast::Token> token_for_pair(const ParserContext& context, GrammarMatch match);
// The same written into `out` (on failure `out` is left as it was).
ParseStatus set_token_for_pair(const ParserContext& context, GrammarMatch match, ast::Token& out);

namespace detail {
// set_token_for_pair for a context without a root text, and the fault of a
// match off the root's characters.
ParseStatus set_local_token_for_pair(const ParserContext& context, GrammarMatch match,
                                     ast::Token& out);
ParseStatus token_off_root(std::uint64_t start, std::uint64_t end);
}  // namespace detail

// Every token of a parse is made here, so the common case is inline, always:
// the call costs more than the checks.
[[gnu::always_inline]] inline ParseStatus set_token_for_pair(const ParserContext& context, GrammarMatch match,
                                      ast::Token& out) {
  std::string_view root = context.root();
  if (root.empty()) return detail::set_local_token_for_pair(context, match, out);
  // Offsets of a root below 4 GiB (the parse refuses larger ones) plus a match
  // inside it cannot overflow.
  const std::uint64_t start = context.source_offset + match.start();
  const std::uint64_t end = context.source_offset + match.end();
  if (start > end || end > root.size() || start < context.source_offset ||
      !utf8::is_boundary(root, static_cast<std::size_t>(start)) ||
      !utf8::is_boundary(root, static_cast<std::size_t>(end))) {
    return detail::token_off_root(start, end);
  }
  // A slice of the root, placed by the root's lines when its line is read.
  out.set_slice(root.data() + start, static_cast<std::uint32_t>(start),
                static_cast<std::uint32_t>(end));
  return {};
}

[[gnu::always_inline]] inline ParseResult<ast::Token> token_for_pair(const ParserContext& context,
                                                                     GrammarMatch match) {
  ast::Token t;
  ZELVO_TRY_VOID(set_token_for_pair(context, match, t));
  return t;
}

// A copy of `token` without `front` bytes at the start and `back` bytes at the
// end, its line and column moved over the dropped prefix. The token comes back
// unchanged when it is too short, a cut is not on a character boundary, or an
// index would overflow.
ast::Token comment_value_token(const ast::Token& token, std::size_t front, std::size_t back);

// The Comment of a `template_comment` match: the whole comment and the text
// between "{#" and "#}".
ParseResult<ast::Comment> build_template_comment(const ParserContext& context, GrammarMatch match);

// Walks sibling matches: appends a Comment for each template comment (also those
// inside `spacing` matches, whose other inner matches are dropped) to `comments`
// and returns the other matches in order.
ParseResult<std::vector<GrammarMatch>> collect_pair_comments(const ParserContext& context,
                                                             MatchRange siblings,
                                                             ArenaList<ast::Comment>& comments);
ParseResult<std::vector<GrammarMatch>> collect_pair_comments(
    const ParserContext& context, const std::vector<GrammarMatch>& siblings,
    ArenaList<ast::Comment>& comments);
// The same walk when the other matches are not wanted.
ParseStatus collect_comments(const ParserContext& context, MatchRange siblings,
                             ArenaList<ast::Comment>& comments);

// A message about a whole match of the parsed text, placed in the root source
// (a value error when that range is not text of the root).
Error match_error(const ParserContext& context, GrammarMatch match, std::string message);

// The messages for matches whose inner structure breaks what the grammar
// guarantees (placed over the whole match with `match_error`).
inline constexpr std::string_view kRawWithoutEndTag = "html_raw should contain html_raw_end_tag";
inline constexpr std::string_view kContainerWithoutBody = "HTML text container should contain a body";
inline constexpr std::string_view kContainerWithoutEndTag =
    "HTML text container should contain an end tag";

}  // namespace zelvo::grammar
