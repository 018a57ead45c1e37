/*
 * Fits foreign spans, byte ranges of the root source that belong to a provider, into the parsed
 * template. mask_foreign_spans blanks them out of a text while keeping every position, and the
 * collect functions later turn the spans of a range back into source parts, or refuse a span whose
 * position cannot be supported. The searches rely on the context's spans being sorted and
 * disjoint. Collectors share the context's claims, so a span goes to whichever asks first:
 * attribute values must be collected before their tag, which then sees only what is left between
 * them.
 */
#include "template_parser/foreign.h"

#include <algorithm>
#include <type_traits>
#include <limits>

#include "common/ascii.h"
#include "common/utf8.h"
#include "template_grammar/parse_error.h"
#include "template_parser/predicates.h"

namespace zelvo::parser {
namespace {

using grammar::ParseResult;
using grammar::ParseStatus;
using grammar::ParserContext;
using grammar::root_range_error;

// Leads the refusals of a span's position; the failures in mask_foreign_spans go without it.
constexpr std::string_view kUnsupported = "FOREIGN_SPAN_UNSUPPORTED_POSITION: ";

// An unsigned sum that wraps comes out smaller than its operand. Clamping it keeps the end of a
// text from falling before its offset, which would hide overlapping spans.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The first span whose end lies after `start`.
std::span<const ast::ForeignSpan>::iterator first_ending_after(
    std::span<const ast::ForeignSpan> spans, std::uint64_t start) {
  // The binary search holds only for spans in order and without overlap. A span 5..9 is passed
  // over for a start of 9 but found for a start of 8.
  return std::partition_point(spans.begin(), spans.end(),
                              [&](const ast::ForeignSpan& s) { return s.end_byte <= start; });
}

std::string span_text(const ast::ForeignSpan& s) {
  return "provider " + s.provider + " span " + std::to_string(s.start_byte) + ".." +
         std::to_string(s.end_byte);
}

// Ends are exclusive, so 3..5 and 5..8 only touch and do not meet.
bool ranges_meet(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start,
                 std::uint64_t b_end) {
  return a_start < b_end && a_end > b_start;
}

bool ends_tag_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// The end of a tag name that starts at `start` of the root source, as the
// root source writes it: a foreign span masked out of the parsed text may
// continue the name there.
std::uint64_t root_name_end(std::string_view root, std::uint64_t start) {
  // A start past the root is cut to its size, so the scan reads nothing.
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start, root.size()));
  while (end < root.size() && !ends_tag_name(root[end])) ++end;
  return end;
}

// Refuses spans of text that would own (part of) a tag name: the name after
// the last "<" before a span, when no ">" closes that "<" first. The spans of
// one text come in order, so the search for that "<" goes on from where the
// previous span left it, and the text is read once.
class TagNameCheck {
 public:
  explicit TagNameCheck(std::string_view root) : root_(root) {}

  // In "<d{x}>" with a span at 2..5, the "<" is found at 0 and the name runs from 1 to 5; the span
  // starts before 5 and ends after 1, so it is refused.
  ParseStatus check(const ast::ForeignSpan& span) {
    const std::size_t s = static_cast<std::size_t>(std::min<std::uint64_t>(span.start_byte, root_.size()));
    // lt_ holds only for the text up to scanned_, so a span that starts before that point needs a
    // new backward search.
    if (!started_ || s < scanned_) {
      // The first span: the nearest "<" or ">" before it, looking back.
      lt_ = std::string_view::npos;
      for (std::size_t i = s; i > 0; --i) {
        char c = root_[i - 1];
        if (c == '>') break;
        if (c == '<') {
          lt_ = i - 1;
          break;
        }
      }
      started_ = true;
    } else {
      // The scan starts at the previous span's start, so a "<" or ">" inside that span counts as
      // well.
      for (std::size_t i = scanned_; i < s; ++i) {
        if (root_[i] == '>') lt_ = std::string_view::npos;
        if (root_[i] == '<') lt_ = i;
      }
    }
    scanned_ = s;
    if (lt_ == std::string_view::npos) return {};
    std::size_t i = lt_ + 1;
    // Skipping the slash covers the names of end tags too.
    if (i < root_.size() && root_[i] == '/') ++i;
    // A "<" without a letter after it, as in "< 3", opens no tag name.
    if (i >= root_.size() || !ascii::is_letter(root_[i])) return {};
    if (span.start_byte < root_name_end(root_, i) && span.end_byte > i) {
      return fail(root_range_error(root_, span.start_byte, span.end_byte,
                                   std::string(kUnsupported) + span_text(span) +
                                       " cannot own a tag name"));
    }
    return {};
  }

 private:
  std::string_view root_;
  bool started_ = false;
  std::size_t scanned_ = 0;                   // the root is read up to here
  std::size_t lt_ = std::string_view::npos;   // the last unclosed "<" before it
};

}  // namespace

bool foreign_spans_overlap(std::span<const ast::ForeignSpan> spans, std::uint64_t start,
                           std::uint64_t end) {
  if (spans.empty()) return false;
  auto it = first_ending_after(spans, start);
  // Later spans start further on, so if this one does not begin before `end`, none does.
  return it != spans.end() && it->start_byte < end;
}

// Returns true when the claim was already there, and takes it otherwise.
bool insert_span_claim(grammar::SpanClaims& claims, std::string_view provider,
                       std::uint64_t ordinal) {
  return !claims.emplace(std::string(provider), ordinal).second;
}

ParseResult<std::vector<ast::ForeignSourcePart>> collect_value_foreign_parts(
    const ParserContext& context, std::uint64_t start, std::uint64_t end) {
  std::vector<ast::ForeignSourcePart> parts;
  std::span<const ast::ForeignSpan> spans = *context.foreign_spans;
  if (spans.empty()) return parts;
  for (auto it = first_ending_after(spans, start); it != spans.end() && it->start_byte < end;
       ++it) {
    const ast::ForeignSpan& s = *it;
    // For a range 10..20, a span 18..24 is refused and reported at 18..20, the part inside the
    // range. This comes before the claim test, so a span already claimed is refused here as well.
    if (s.start_byte < start || s.end_byte > end) {
      return fail(root_range_error(context.root(), std::max(start, s.start_byte),
                                   std::min(end, s.end_byte),
                                   std::string(kUnsupported) + span_text(s) +
                                       " crosses a Zelvo source boundary"));
    }
    // Another part already holds this span, such as one from an attribute value inside the tag;
    // taking it again would give it twice.
    if (insert_span_claim(*context.span_claims, s.provider, s.ordinal)) continue;
    // The token is cut from the root source, since the parsed text may hold only blanks at this
    // place.
    ZELVO_TRY(ast::Token token,
              grammar::root_source_token(*context.root_source, s.start_byte, s.end_byte));
    parts.push_back({std::move(token), s.provider, s.ordinal, s.may_control_body});
  }
  return parts;
}

ParseResult<std::optional<std::string>> mask_foreign_spans(const ParserContext& context,
                                                           std::uint64_t offset,
                                                           std::string_view text) {
  std::span<const ast::ForeignSpan> spans = *context.foreign_spans;
  std::uint64_t end = saturating_add(offset, text.size());
  // An empty optional tells the caller that nothing was masked, which spares a copy of the text.
  if (!foreign_spans_overlap(spans, offset, end)) return std::optional<std::string>();
  std::string masked(text);
  for (auto it = first_ending_after(spans, offset); it != spans.end() && it->start_byte < end;
       ++it) {
    const ast::ForeignSpan& s = *it;
    if (s.start_byte < offset || s.end_byte > end) {
      return fail(grammar::parse_value_error(
          "Foreign span for provider " + s.provider + " crosses a nested template boundary: " +
          std::to_string(s.start_byte) + ".." + std::to_string(s.end_byte) + " versus " +
          std::to_string(offset) + ".." + std::to_string(end)));
    }
    // Span positions count from the root, so with an offset of 100 a span 103..106 blanks bytes 3
    // to 5 of the text.
    for (std::uint64_t i = s.start_byte - offset; i < s.end_byte - offset; ++i) {
      char& c = masked[static_cast<std::size_t>(i)];
      // One space per byte keeps the length, and line breaks stay, so offsets and line numbers
      // still match the root source.
      if (c != '\r' && c != '\n') c = ' ';
    }
  }
  // A span edge in the middle of a multi-byte character would leave stray bytes of it behind.
  if (!utf8::is_valid(masked)) {
    return fail(grammar::parse_value_error(
        "Internal error while masking foreign spans as UTF-8: invalid utf-8 sequence"));
  }
  return std::optional<std::string>(std::move(masked));
}

ParseResult<std::vector<ast::ForeignSourcePart>> collect_tag_foreign_parts(
    const ParserContext& context, const ast::HtmlStartTag& tag, bool self_closing) {
  std::vector<ast::ForeignSourcePart> none;
  if (context.foreign_spans->empty()) return none;
  // Spans in attribute values are claimed by now, so these parts are the ones outside them. A part
  // that still meets an attribute is refused below.
  ZELVO_TRY(std::vector<ast::ForeignSourcePart> parts,
            collect_value_foreign_parts(context, tag.token.start_index, tag.token.end_index));

  // Foreign text inside a static value gives no part here, yet it puts the tag under the same
  // restrictions, so it is looked for separately.
  const ast::ForeignSourcePart* first_static_part = nullptr;
  for (const ast::HtmlAttr& a : tag.attrs) {
    if (a.kind == ast::HtmlAttrKind::Static && !a.foreign_parts().empty()) {
      first_static_part = &a.foreign_parts().front();
      break;
    }
  }
  if (parts.empty() && first_static_part == nullptr) return none;

  const std::string_view root = context.root();
  for (const ast::ForeignSourcePart& p : parts) {
    std::uint64_t ps = p.token.start_index, pe = p.token.end_index;
    // The name as the root source writes it: a part right after the parsed
    // name continues it.
    bool owns = ranges_meet(ps, pe, tag.name().start_index,
                            std::max<std::uint64_t>(tag.name().end_index,
                                                    root_name_end(context.root(), tag.name().end_index)));
    if (!owns) {
      // The attributes stand in source order: only the first that ends after
      // the part's start can meet it.
      auto a = std::partition_point(tag.attrs.begin(), tag.attrs.end(), [&](const ast::HtmlAttr& x) {
        return x.token.end_index <= ps;
      });
      owns = a != tag.attrs.end() && ranges_meet(ps, pe, a->token.start_index, a->token.end_index);
    }
    if (owns) {
      return fail(root_range_error(root, ps, pe,
                                   std::string(kUnsupported) +
                                       "foreign source cannot own a tag name, attribute name, or "
                                       "partial attribute"));
    }
  }

  const ast::Token& place = parts.empty() ? first_static_part->token : parts.front().token;
  auto refuse = [&](std::string_view what) {
    return fail(root_range_error(root, place.start_index, place.end_index,
                                 std::string(kUnsupported) + std::string(what)));
  };

  // A z-prefixed tag may have foreign text inside its static values, but none between its
  // attributes.
  if (starts_with_z_prefix(tag.name_text())) {
    if (!parts.empty()) {
      return refuse("foreign source cannot create or remove component inputs between attributes");
    }
    return none;
  }
  for (const ast::HtmlAttr& a : tag.attrs) {
    std::string_view key = a.key_text();
    // These names are refused even on a static attribute; only the "data-zev-" prefix is compared
    // without regard to case.
    bool extension = key.starts_with("@z-") || key.starts_with(":z-") ||
                     key.starts_with("$z-") ||
                     (key.size() >= 9 && ascii::iequals(key.substr(0, 9), "data-zev-"));
    if (a.kind != ast::HtmlAttrKind::Static || extension) {
      return refuse(
          "a foreign raw start tag cannot also use Zelvo dynamic or extension-owned attributes");
    }
  }
  if (self_closing && !is_void_element(tag.name_text())) {
    return refuse(
        "foreign source on a non-void self-closing tag would bypass Zelvo's expansion semantics");
  }
  // May be empty even though the checks ran, when the tag's only foreign text lies in static
  // values.
  return parts;
}

namespace {

// An element holding `value`: a text in place, anything else in `records`
// when given, else on the heap.
template <class T>
ast::TemplateElement element_of(Arena* records, T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, ast::Text>) {
    return ast::TemplateElement{std::forward<T>(value)};  // a text lies in its element
  } else if (records != nullptr) {
    return ast::TemplateElement{Box<V>::in(*records, std::forward<T>(value))};
  } else {
    return ast::TemplateElement{Box<V>(std::forward<T>(value))};
  }
}

}  // namespace

ParseStatus push_text_with_foreign_parts(ast::ElementList& elements, ast::Token text,
                                         const ParserContext& context, Arena* records) {
  if (context.foreign_spans->empty()) {
    elements.push_back(element_of(records, ast::Text{std::move(text)}));
    return {};
  }
  ZELVO_TRY(std::vector<ast::ForeignSourcePart> parts,
            collect_value_foreign_parts(context, text.start_index, text.end_index));
  // With no part to place, the token goes in whole.
  if (parts.empty()) {
    elements.push_back(element_of(records, ast::Text{std::move(text)}));
    return {};
  }
  TagNameCheck names(context.root());
  std::uint64_t cursor = text.start_index;
  for (ast::ForeignSourcePart& part : parts) {
    ast::ForeignSpan span{part.token.start_index, part.token.end_index, part.provider,
                          part.ordinal, part.may_control_body};
    ZELVO_TRY_VOID(names.check(span));
    // Skipped when a part starts at the cursor, so two adjacent parts get no empty text between
    // them.
    if (cursor < span.start_byte) {
      ZELVO_TRY(ast::Token piece,
                grammar::root_source_token(*context.root_source, cursor, span.start_byte));
      elements.push_back(element_of(records, ast::Text{std::move(piece)}));
    }
    cursor = span.end_byte;
    elements.push_back(element_of(records, std::move(part)));
  }
  // The text after the last part, if the part does not reach the end.
  if (cursor < text.end_index) {
    ZELVO_TRY(ast::Token rest,
              grammar::root_source_token(*context.root_source, cursor, text.end_index));
    elements.push_back(element_of(records, ast::Text{std::move(rest)}));
  }
  return {};
}

}  // namespace zelvo::parser
