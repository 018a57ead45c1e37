/*
 * Builds errors that point into a source text and writes them as one JSON object. Callers make an
 * error, then attach its place, message identifier and related places in separate steps; these
 * share the ErrorPlace held by the Error, while the byte range sits on the Error itself. Line and
 * column are computed when a place is attached, so the writer needs no source text.
 */
#include "locale_format/i18n_error.h"

#include <optional>

#include "common/utf8.h"
#include "json/writer.h"

namespace zelvo::i18n {

Error json_read_error(std::string_view code, std::string_view prefix, const Error& read_error) {
  std::string message(prefix);
  // Only the message is carried over; the code and any place of the read error are left behind.
  message += read_error.message;
  return i18n_error(code, std::move(message));
}

LineCol source_line_col(std::string_view source, std::size_t offset) {
  // Clamping keeps both loops inside the text.
  if (offset > source.size()) offset = source.size();
  LineCol lc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  std::uint32_t chars = 0;
  // Continuation bytes are not counted, so a two-byte character moves the column by one. An offset
  // inside a character counts that character as passed.
  for (std::size_t i = line_start; i < offset; ++i) {
    if (!utf8::is_continuation(static_cast<unsigned char>(source[i]))) ++chars;
  }
  lc.column = chars + 1;
  return lc;
}

void locate_error(Error& e, std::string_view path, std::string_view source, std::uint32_t start,
                  std::uint32_t end) {
  // The range is stored as given, even where the line and column are clamped to the end of the
  // source.
  e.range = ByteRange{start, end};
  ErrorPlace& p = e.place_mut();
  p.path = std::string(path);
  p.line_col = source_line_col(source, start);
}

void set_message_id(Error& e, std::string message_id) { e.place_mut().subject = std::move(message_id); }

void add_related(Error& e, std::string message, std::string_view path, std::string_view source,
                 std::uint32_t start, std::uint32_t end) {
  e.place_mut().related.push_back(
      RelatedPlace{std::move(message), std::string(path), ByteRange{start, end}, source_line_col(source, start)});
}

namespace {

void member(std::string& out, std::string_view key) {
  // The last byte tells whether a comma is due, so `out` must not be empty. A string value that
  // ends in "{" does no harm, as its closing quote comes last.
  if (out.back() != '{') out += ',';
  json::append_string(out, key);
  out += ':';
}

void optional_count(std::string& out, std::string_view key, std::optional<std::uint64_t> n) {
  member(out, key);
  if (n) {
    json::append_u64(out, *n);
  } else {
    out += "null";
  }
}

void optional_text(std::string& out, std::string_view key, const std::optional<std::string>& s) {
  member(out, key);
  if (s) {
    json::append_string(out, *s);
  } else {
    out += "null";
  }
}

}  // namespace

std::string write_i18n_error_json(const Error& e) {
  const ErrorPlace* p = e.place_or_null();
  std::string out = "{";
  member(out, "code");
  json::append_string(out, e.code);
  member(out, "message");
  json::append_string(out, e.message);
  // Without a path the positions have nothing to refer to, so all are written as null even if a
  // range is set. The message identifier does not depend on it.
  const bool located = p && p->path;
  optional_text(out, "path", located ? p->path : std::nullopt);
  optional_count(out, "start", located && e.range ? std::optional<std::uint64_t>(e.range->start) : std::nullopt);
  optional_count(out, "end", located && e.range ? std::optional<std::uint64_t>(e.range->end) : std::nullopt);
  optional_count(out, "line", located && p->line_col ? std::optional<std::uint64_t>(p->line_col->line) : std::nullopt);
  optional_count(out, "column",
                 located && p->line_col ? std::optional<std::uint64_t>(p->line_col->column) : std::nullopt);
  optional_text(out, "message_id", p ? p->subject : std::nullopt);
  member(out, "related");
  out += '[';
  if (p) {
    // Array elements need their own comma flag, because member() only separates the members of an
    // object.
    bool first = true;
    for (const RelatedPlace& r : p->related) {
      if (!first) out += ',';
      first = false;
      out += '{';
      member(out, "message");
      json::append_string(out, r.message);
      member(out, "path");
      json::append_string(out, r.path);
      optional_count(out, "start", r.range.start);
      optional_count(out, "end", r.range.end);
      optional_count(out, "line", r.line_col.line);
      optional_count(out, "column", r.line_col.column);
      out += '}';
    }
  }
  out += "]}";
  return out;
}

}  // namespace zelvo::i18n
