// A streaming markup reader: HTML text as a sequence of events (start tags,
// empty-element tags, end tags, text, comments, CDATA sections, processing
// instructions and doctypes), read the way an XML reader reads it, but lenient
// where ordinary HTML needs it: a "&" that begins no reference stays text,
// comments may hold "--", several roots are fine, elements may stay open at the
// end, and the content of `script` and `style` elements is raw text up to their
// own end tag.
//
//   Reader reader(html, {.check_end_names = true});
//   for (;;) {
//     ZELVO_TRY(Event e, reader.next());
//     if (e.kind == EventKind::End) break;
//     ...
//   }
//
// Errors carry the reader's texts ("syntax error: ...", "ill-formed document: ...").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvo::html {

enum class EventKind {
  StartTag,         // "<" text ">"
  EmptyTag,         // "<" text "/>"
  EndTag,           // "</" name ">"
  Text,             // bytes between markup, references included, written as they are
  Comment,          // "<!--" content "-->"
  CData,            // "<![CDATA[" content "]]>"
  Instruction,      // "<?" content "?>": an XML declaration or processing instruction
  Doctype,          // "<!DOCTYPE " content ">"
  EndOfInput,
};

struct Event {
  EventKind kind = EventKind::EndOfInput;
  // StartTag and EmptyTag: the bytes between "<" and ">" (without an empty
  // tag's final "/"). EndTag: the name, trailing white space removed. Others:
  // the content between the delimiters (a doctype's after the keyword and the
  // white space that follows it).
  std::string_view text;
  // StartTag and EmptyTag: the tag name (up to the first white space or "/").
  std::string_view name;
};

struct ReaderOptions {
  // An end tag must name the innermost open start tag.
  bool check_end_names = false;
};

class Reader {
 public:
  Reader(std::string_view input, ReaderOptions options);

  Result<Event> next();

 private:
  Result<Event> read_markup();
  Result<Event> read_bang();
  Result<Event> read_end_tag();
  Result<Event> read_start_tag();

  std::string_view input_;
  ReaderOptions options_;
  std::size_t pos_ = 0;
  // Open start tags, by name as written.
  std::vector<std::string_view> open_;
  // After a `script` or `style` start tag: the element whose content comes next,
  // read as raw text.
  std::string_view raw_text_element_;
};

// One attribute of a start tag, as an XML reader accepts it: a name, "=" and a
// quoted value (white space allowed around "=").
struct QuotedAttribute {
  std::string_view name;
  std::string_view value;  // as written, no references decoded
};

// The first attribute named `name` (byte for byte) among the attributes of a
// tag's text that an XML reader accepts: attributes without a value or with an
// unquoted value, and later repeats of a name, are passed over; an unclosed
// quote ends the search. False when there is none.
bool find_quoted_attribute(std::string_view tag_text, std::string_view name,
                           QuotedAttribute& found);

}  // namespace zelvo::html
