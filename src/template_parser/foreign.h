// Foreign spans in the tree. A projected parse may mark byte ranges of the root
// source as owned by an external template provider; while the tree is built
// each such span is taken over ("claimed") by one place: a part of an attribute
// value, a part between the attributes of a start tag, or a foreign element
// among the text of a body. Every other position is refused with a message that
// begins "FOREIGN_SPAN_UNSUPPORTED_POSITION: ".
//
// The context holds the spans sorted by start with no two overlapping, so both
// their starts and their ends increase along the list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_grammar/parser_context.h"

namespace zelvo::parser {

// True when a span overlaps the root-source range start..end.
bool foreign_spans_overlap(std::span<const ast::ForeignSpan> spans, std::uint64_t start,
                           std::uint64_t end);

// Adds (provider, ordinal) to the claims; true when it was already there.
bool insert_span_claim(grammar::SpanClaims& claims, std::string_view provider,
                       std::uint64_t ordinal);

// The spans inside start..end that no place has claimed yet, claimed now and
// returned as parts in span order. A span that crosses the range's boundary is
// refused.
grammar::ParseResult<std::vector<ast::ForeignSourcePart>> collect_value_foreign_parts(
    const grammar::ParserContext& context, std::uint64_t start, std::uint64_t end);

// `text` (at root offset `offset`) with every byte of every span inside it but
// CR and LF replaced by a space, so that offsets and lines stay; nothing when
// no span meets the text. A span that crosses the text's boundary is refused.
grammar::ParseResult<std::optional<std::string>> mask_foreign_spans(
    const grammar::ParserContext& context, std::uint64_t offset, std::string_view text);

// The foreign parts between the attributes of a start or self-closing tag
// (after its attributes are built), or the refusal of foreign content that the
// tag cannot carry.
grammar::ParseResult<std::vector<ast::ForeignSourcePart>> collect_tag_foreign_parts(
    const grammar::ParserContext& context, const ast::HtmlStartTag& tag, bool self_closing);

// Appends a piece of body text: as one text element, or split around the spans
// inside it, each of which becomes a foreign element. The records go to
// `records` when given (the arena of the tree being built), else to the heap.
grammar::ParseStatus push_text_with_foreign_parts(ast::ElementList& elements,
                                                  ast::Token text,
                                                  const grammar::ParserContext& context,
                                                  Arena* records = nullptr);

}  // namespace zelvo::parser
