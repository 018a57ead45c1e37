/*
 * Reads markup as a stream: each call of next() returns one event and moves pos_ past the bytes it
 * covers. Text runs up to the next "<", and the byte after a "<" chooses the reader for that
 * construct. open_ is the stack of elements still open, pushed by start tags and popped by end
 * tags. A script or style start tag also sets raw_text_element_, which makes the following call
 * treat the content as plain text. Names kept between calls are views into the input, so the input
 * must outlive the reader. Attributes are not parsed on the way; find_quoted_attribute searches a
 * tag's text on request.
 */
#include "html_markup/reader.h"

#include <string>
#include <unordered_set>

#include "common/ascii.h"
#include "html_markup/scan.h"

namespace zelvo::html {
namespace {

constexpr std::size_t npos = std::string_view::npos;

Error syntax_error(std::string_view what) {
  return Error::value("syntax error: " + std::string(what));
}

Error ill_formed(std::string what) { return Error::value("ill-formed document: " + what); }

std::string_view trim_trailing_space(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Ignores case, so `<SCRIPT>` switches to raw text too, although end tag names are compared
// exactly.
bool opens_raw_text(std::string_view name) {
  return ascii::iequals(name, "script") || ascii::iequals(name, "style");
}

}  // namespace

Reader::Reader(std::string_view input, ReaderOptions options)
    : input_(input), options_(options) {
  // The mark is stepped over, not cut off, so pos_ still counts from the start of the input.
  if (input_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a byte-order mark is not content
}

Result<Event> Reader::next() {
  const std::size_t n = input_.size();
  if (!raw_text_element_.empty()) {
    // The content of a script or style element, up to its own end tag; the end
    // tag itself is read as markup next.
    std::string_view element = raw_text_element_;
    // Cleared before the search, so the next call reads the end tag as markup and does not look
    // for raw text again.
    raw_text_element_ = {};
    std::size_t close = find_closing_tag(input_, pos_, element);
    // Without an end tag, the rest of the input is the element's text.
    if (close == npos) close = n;
    // An empty element such as `<script></script>` gives no empty Text event; control falls
    // through and this same call returns the end tag.
    if (close > pos_) {
      Event e{EventKind::Text, input_.substr(pos_, close - pos_), {}};
      pos_ = close;
      return e;
    }
  }
  // The default event stands for the end of input and is returned again on further calls. open_ is
  // not consulted, so elements still open do not change it.
  if (pos_ >= n) return Event{};
  if (input_[pos_] == '<') return read_markup();
  std::size_t lt = input_.find('<', pos_);
  if (lt == npos) lt = n;
  Event e{EventKind::Text, input_.substr(pos_, lt - pos_), {}};
  pos_ = lt;
  return e;
}

Result<Event> Reader::read_markup() {
  const std::size_t lt = pos_;
  // A "<" as the very last byte goes on to read_start_tag, which reports the missing ">".
  if (lt + 1 < input_.size()) {
    switch (input_[lt + 1]) {
      case '!': return read_bang();
      case '/': return read_end_tag();
      case '?': {
        // Starting after "<?" means its question mark cannot also close the instruction, so `<?>`
        // is unclosed.
        const std::size_t close = input_.find("?>", lt + 2);
        if (close == npos) {
          return fail(syntax_error(
              "processing instruction or xml declaration not closed: `?>` not found before end "
              "of input"));
        }
        pos_ = close + 2;
        return Event{EventKind::Instruction, input_.substr(lt + 2, close - lt - 2), {}};
      }
      default: break;
    }
  }
  return read_start_tag();
}

// "<!--" comment, "<![CDATA[" section or "<!DOCTYPE" declaration; the byte after
// "<!" decides which one is being read.
Result<Event> Reader::read_bang() {
  const std::size_t lt = pos_;
  const std::size_t n = input_.size();
  // If the input ends after "<!", the zero byte matches no kind and the last error below is
  // returned.
  const char kind = lt + 2 < n ? input_[lt + 2] : '\0';
  if (kind == '-') {
    // The "--" of "-->" may not overlap the opening "<!--".
    const std::size_t close = lt + 4 <= n ? input_.find("-->", lt + 4) : npos;
    // The terminator is checked before the full opening, so `<!-x` with no `-->` after it is
    // reported as an unclosed comment, not as an unknown symbol.
    if (close == npos) {
      return fail(syntax_error("comment not closed: `-->` not found before end of input"));
    }
    if (input_.substr(lt, 4) != "<!--") return fail(syntax_error("unknown or missed symbol in markup"));
    pos_ = close + 3;
    return Event{EventKind::Comment, input_.substr(lt + 4, close - lt - 4), {}};
  }
  if (kind == '[') {
    const std::size_t close = lt + 9 <= n ? input_.find("]]>", lt + 9) : npos;
    if (close == npos) {
      return fail(syntax_error("CDATA not closed: `]]>` not found before end of input"));
    }
    // Compared with exact case, unlike the DOCTYPE keyword below.
    if (input_.substr(lt, 9) != "<![CDATA[") {
      return fail(syntax_error("unknown or missed symbol in markup"));
    }
    pos_ = close + 3;
    return Event{EventKind::CData, input_.substr(lt + 9, close - lt - 9), {}};
  }
  if (kind == 'D' || kind == 'd') {
    // The declaration ends at the ">" that balances every "<" inside it (an
    // internal subset holds declarations of its own).
    std::size_t depth = 0;
    // In `<!DOCTYPE a [<!ENTITY b "c">]>` the inner "<" raises the depth to 1, its ">" brings it
    // back to 0, and the final ">" ends the loop.
    std::size_t i = lt + 2;
    for (; i < n; ++i) {
      if (input_[i] == '<') {
        ++depth;
      } else if (input_[i] == '>') {
        if (depth == 0) break;
        --depth;
      }
    }
    if (i == n) return fail(syntax_error("DOCTYPE not closed: `>` not found before end of input"));
    std::string_view body = input_.substr(lt + 2, i - lt - 2);
    if (!ascii::iequals(body.substr(0, 7), "DOCTYPE")) {
      return fail(syntax_error("unknown or missed symbol in markup"));
    }
    body.remove_prefix(7);
    while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
    if (body.empty()) {
      return fail(ill_formed("`<!DOCTYPE>` declaration does not contain a name of a document type"));
    }
    pos_ = i + 1;
    return Event{EventKind::Doctype, body, {}};
  }
  return fail(syntax_error("unknown or missed symbol in markup"));
}

Result<Event> Reader::read_end_tag() {
  const std::size_t lt = pos_;
  const std::size_t close = input_.find('>', lt + 2);
  if (close == npos) return fail(syntax_error("tag not closed: `>` not found before end of input"));
  // Only trailing space is dropped: `</div >` names `div`, but `</ div>` keeps its leading space
  // and will not match.
  std::string_view name = trim_trailing_space(input_.substr(lt + 2, close - lt - 2));
  if (open_.empty()) {
    return fail(ill_formed("close tag `</" + std::string(name) + ">` does not match any open tag"));
  }
  // The option governs the name comparison alone; an end tag with nothing open is refused whatever
  // its value.
  if (options_.check_end_names && open_.back() != name) {
    return fail(ill_formed("expected `</" + std::string(open_.back()) + ">`, but `</" +
                           std::string(name) + ">` was found"));
  }
  open_.pop_back();
  pos_ = close + 1;
  return Event{EventKind::EndTag, name, name};
}

// A start or empty-element tag: up to the first ">" outside quoted values.
Result<Event> Reader::read_start_tag() {
  const std::size_t lt = pos_;
  const std::size_t n = input_.size();
  std::size_t i = lt + 1;
  // Holds the quote character that opened the current value, or 0 outside one, so `<a b=">">` ends
  // at the second ">" and a `'` inside double quotes closes nothing.
  char quote = 0;
  for (; i < n; ++i) {
    const char c = input_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i == n) return fail(syntax_error("tag not closed: `>` not found before end of input"));
  std::string_view text = input_.substr(lt + 1, i - lt - 1);
  pos_ = i + 1;
  // The slash counts even directly after an unquoted value, so `<a b=c/>` is an empty tag whose
  // text is `a b=c`.
  const bool empty = !text.empty() && text.back() == '/';
  if (empty) text.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < text.size() && !is_space(text[name_end]) && text[name_end] != '/') ++name_end;
  std::string_view name = text.substr(0, name_end);
  // Returned before the push: an empty tag expects no end tag, and `<script/>` does not switch to
  // raw text.
  if (empty) return Event{EventKind::EmptyTag, text, name};
  open_.push_back(name);
  if (opens_raw_text(name)) raw_text_element_ = name;
  return Event{EventKind::StartTag, text, name};
}

// Expects the text of a tag event, with the element name first. `found` is written only when the
// result is true.
bool find_quoted_attribute(std::string_view tag_text, std::string_view name,
                           QuotedAttribute& found) {
  std::size_t i = 0;
  const std::size_t n = tag_text.size();
  while (i < n && !is_space(tag_text[i])) ++i;  // the tag name
  std::unordered_set<std::string_view> seen;  // names met so far
  for (;;) {
    while (i < n && is_space(tag_text[i])) ++i;
    if (i >= n) return false;
    // The name is empty only if "=" stands here, and that "=" is then consumed below, so each
    // round moves forward.
    const std::size_t name_start = i;
    while (i < n && !is_space(tag_text[i]) && tag_text[i] != '=') ++i;
    std::string_view attr = tag_text.substr(name_start, i - name_start);
    // Only the first attribute of a given name can match, even if it had no quoted value: in `a
    // x=1 x="2"` the search for x returns false.
    const bool repeat = !seen.insert(attr).second;
    std::size_t j = i;
    while (j < n && is_space(tag_text[j])) ++j;
    if (j >= n || tag_text[j] != '=') continue;  // no value: passed over
    j++;
    while (j < n && is_space(tag_text[j])) ++j;
    if (j < n && (tag_text[j] == '"' || tag_text[j] == '\'')) {
      const std::size_t close = tag_text.find(tag_text[j], j + 1);
      // With the quote left open there is no telling where the next attribute starts, so the
      // search ends.
      if (close == npos) return false;
      if (!repeat && attr == name) {
        found = {attr, tag_text.substr(j + 1, close - j - 1)};
        return true;
      }
      i = close + 1;
    } else {
      while (j < n && !is_space(tag_text[j])) ++j;  // an unquoted value: passed over
      i = j;
    }
  }
}

}  // namespace zelvo::html
