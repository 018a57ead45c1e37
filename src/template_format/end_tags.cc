/*
 * Turns the comments of one end tag into association entries and into ranges that formatting must
 * leave alone. Token offsets are relative, so both functions add base to get offsets in the full
 * text. The on/off state lives within one call: the caller passes the starting state and does not
 * get the final one back.
 */
#include "template_format/end_tags.h"

#include <algorithm>

#include "common/sorting.h"
#include "template_format/suppression.h"

namespace zelvo::template_format {

FormatStatus associate_end_tag_comments(CommentAssociationMap& map, const ast::HtmlEndTag& tag,
                                        std::uint64_t base) {
  if (tag.comments().empty()) return {};  // most end tags hold none
  SourceRange owner{tag.token.start_index + base, tag.token.end_index + base};
  const ast::Token name = tag.name();
  // Every comment of the tag gets the whole tag as its owner and the tag's name as its anchor.
  SourceRange anchor{name.start_index + base, name.end_index + base};
  for (const ast::Comment& c : tag.comments()) {
    ZELVO_TRY_VOID(associate_comment(map, c, base, CommentPlacement::EndTag, owner, anchor));
  }
  return {};
}

FormatStatus apply_end_tag_directives(const ast::HtmlEndTag& tag, std::uint64_t base, bool enabled,
                                      std::vector<ProtectedRange>& out) {
  // Everything up to, not including, the closing ">".
  std::uint64_t close = tag.token.end_index > 0 ? tag.token.end_index - 1 : 0;
  // Taking the larger end turns a reversed pair into an empty range instead of an invalid one.
  auto protect = [&](std::uint64_t a, std::uint64_t b) {
    out.push_back({a + base, std::max(a, b) + base, kProtectedDisabled});
  };
  if (tag.comments().empty()) {  // most end tags hold none: no directive, the state stays
    if (!enabled) protect(tag.name().end_index, close);
    return {};
  }
  std::vector<const ast::Comment*> comments;
  comments.reserve(tag.comments().size());
  for (const ast::Comment& c : tag.comments()) comments.push_back(&c);
  // The walk below protects the gap between previous and the next comment, so it needs the
  // comments in source order.
  stable_sort_unless_sorted(comments.begin(), comments.end(), [](const ast::Comment* a, const ast::Comment* b) {
    return a->token.start_index < b->token.start_index;
  });
  bool state = enabled;
  std::uint64_t previous = tag.name().end_index;
  for (const ast::Comment* c : comments) {
    // The gap before a comment is judged by the state before its directive takes effect.
    if (!state) protect(previous, c->token.start_index);
    switch (directive_of(c->value.content)) {
      case Directive::Off:
      case Directive::On: {
        ZELVO_TRY(state, apply_directive(*c, base, state));
        break;
      }
      case Directive::Skip:
        // Ranges pushed before this failure stay in out.
        return fail(suppression_error("'fmt: skip' inside an end tag has no formatting target",
                                      c->token.start_index + base, c->token.end_index + base));
      case Directive::None:
        if (!state) protect(c->token.start_index, c->token.end_index);
        break;
    }
    previous = c->token.end_index;
  }
  if (!state) protect(previous, close);
  return {};
}

}  // namespace zelvo::template_format
