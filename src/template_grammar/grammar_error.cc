/*
 * Builds grammar errors that carry a place in the input, and turns them into readable text. The
 * construction functions set the variant and its rules or message, then pass the offsets to
 * place_at_position or place_at_span, which clamp them to the text and store line, column and a
 * copy of the affected source lines in the error. Rendering works from those stored values alone,
 * so it needs no access to the input. It combines the location, the quoted lines, a caret marker
 * and the wording from grammar_error_message.
 */
#include "template_grammar/grammar_error.h"

#include <algorithm>

#include "common/utf8.h"

namespace zelvo::grammar {
namespace {

ast::LineCol line_col_of(std::string_view text, std::size_t offset) {
  utf8::LineCol lc = utf8::line_col_at(text, offset);
  return {lc.line, lc.column};
}

// The line that holds `pos`: from just after the previous line feed (or the start
// of the text) up to and including its own line feed (or the end of the text). A
// position on a line feed lies on the line that the line feed closes.
std::string_view line_at(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  // The search starts at pos - 1 so that a line feed at pos itself counts as the end of this line,
  // not as the previous break; pos 0 is handled apart because the subtraction would wrap. For
  // "ab\ncd" and pos 2 the result is "ab\n".
  std::size_t prev_nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  std::size_t begin = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
  std::size_t nl = text.find('\n', pos);
  std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
  return text.substr(begin, end - begin);
}

// Offset where the next line starts, or the text size on the last line. For pos inside the text
// the result is greater than pos, which is what lets the line loop in place_at_span finish.
std::size_t line_end_after(std::string_view text, std::size_t pos) {
  std::size_t nl = text.find('\n', pos);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// Carriage returns and line feeds shown as visible symbols.
std::string visualize(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 4);
  for (char c : line) {
    if (c == '\r') {
      out += "\u240D";
    } else if (c == '\n') {
      out += "\u240A";
    } else {
      out += c;
    }
  }
  return out;
}

// The line without its carriage returns and line feeds.
std::string strip(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

bool is_break_char(char c) { return c == '\n' || c == '\r'; }

void place_at_position(GrammarError& error, std::string_view text, std::size_t position) {
  position = std::min(position, text.size());
  error.location = GrammarError::Location::Position;
  error.start = error.end = position;
  error.start_line_col = error.end_line_col = line_col_of(text, position);
  std::string_view line = line_at(text, position);
  // The bounds test comes first because a position at the end of the text has no character to
  // read. An error on a line break shows the break as a symbol, since the caret would otherwise
  // point at nothing visible.
  bool visual = position < text.size() && is_break_char(text[position]);
  error.line = visual ? visualize(line) : strip(line);
  error.continued_line.reset();
}

void place_at_span(GrammarError& error, std::string_view text, std::size_t start, std::size_t end) {
  start = std::min(start, text.size());
  // std::clamp needs its lower bound to be no greater than its upper one, so start is limited to
  // the text first. An end before start collapses to an empty span.
  end = std::clamp(end, start, text.size());
  error.location = GrammarError::Location::Span;
  error.start = start;
  error.end = end;
  error.start_line_col = line_col_of(text, start);

  // An end just after a line break is shown on the line that the break closes,
  // one column after the break.
  ast::LineCol end_lc = line_col_of(text, end);
  if (end_lc.column == 1) {
    std::size_t back = end;
    if (back > 0) {
      do {
        --back;
      } while (back > 0 && utf8::is_continuation(static_cast<unsigned char>(text[back])));
    }
    end_lc = line_col_of(text, back);
    end_lc.column += 1;
  }
  error.end_line_col = end_lc;

  // The lines of the span: the line of the start, then each following line while
  // the previous one ends at or before the span's end and before the end of text.
  std::vector<std::string_view> lines;
  std::size_t pos = start;
  while (pos <= end && pos < text.size()) {
    std::string_view line = line_at(text, pos);
    lines.push_back(line);
    pos = line_end_after(text, pos);
  }

  std::string_view span = text.substr(start, end - start);
  bool visual = !span.empty() && (is_break_char(span.front()) || is_break_char(span.back()));
  // A span that starts at the end of the text collects no lines, so the quoted line is then empty.
  std::string_view first = lines.empty() ? std::string_view() : lines.front();
  error.line = visual ? visualize(first) : strip(first);
  // Only the first and last lines are kept; render_grammar_error stands in "..." for those between
  // them.
  if (lines.size() >= 2) {
    error.continued_line = visual ? std::string(lines.back()) : visualize(lines.back());
  } else {
    error.continued_line.reset();
  }
}

// Joins rule names as "a", "a or b" or "a, b, or c". The list must not be empty, because the last
// name is read at n - 1; grammar_error_message checks this before each call.
std::string enumerate_rules(const std::vector<Rule>& rules) {
  std::string out;
  std::size_t n = rules.size();
  if (n == 1) return std::string(rule_name(rules[0]));
  if (n == 2) {
    out += rule_name(rules[0]);
    out += " or ";
    out += rule_name(rules[1]);
    return out;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (i > 0) out += ", ";
    out += rule_name(rules[i]);
  }
  out += ", or ";
  out += rule_name(rules[n - 1]);
  return out;
}

// Builds the padding and caret marker that go under the quoted line. The end column is exclusive:
// columns 3 to 7 give two characters of padding and "^--^", which covers columns 3 to 6. A bare
// position gets "^---" instead.
std::string underline(const GrammarError& error) {
  std::string out;
  std::uint64_t c1 = error.start_line_col.column;
  std::uint64_t c2 = error.end_line_col.column;
  // A span over several lines can end at a smaller column than it starts. Start 8 and end 3 become
  // 2 and 9, so that the marker runs from column 2, the last one before the exclusive end, through
  // column 8, where the span starts.
  if (error.is_span() && c1 > c2) {
    std::swap(c1, c2);
    c1 -= 1;
    c2 += 1;
  }
  // Keep tabs so that the caret lines up under tabbed text.
  std::uint64_t before = c1 > 0 ? c1 - 1 : 0;
  std::string_view line = error.line;
  for (std::size_t i = 0; i < line.size() && before > 0;) {
    out += line[i] == '\t' ? '\t' : ' ';
    // Columns count characters, not bytes, so a whole UTF-8 sequence takes one unit of padding.
    // The minimum of 1 keeps the loop moving whatever length is reported.
    i += std::max<std::size_t>(1, utf8::sequence_length(static_cast<unsigned char>(line[i])));
    --before;
  }
  if (!error.is_span()) {
    out += "^---";
    return out;
  }
  out += '^';
  // The columns are unsigned, so this test also keeps the dash count from wrapping. A span of one
  // column or none gets a single caret.
  if (c2 >= c1 + 2) {
    out.append(c2 - c1 - 2, '-');
    out += '^';
  }
  return out;
}

std::string right_aligned(std::uint64_t number, std::size_t width) {
  std::string s = std::to_string(number);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

GrammarError expected_rules_error(std::string_view text, std::size_t position,
                                  std::vector<Rule> positives, std::vector<Rule> negatives) {
  GrammarError error;
  error.variant = GrammarError::Variant::ExpectedRules;
  for (auto* list : {&positives, &negatives}) {
    // std::unique removes only adjacent duplicates, so the sort has to come first. It also makes
    // the order of names in the message independent of the order in which the rules were recorded.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  error.positives = std::move(positives);
  error.negatives = std::move(negatives);
  place_at_position(error, text, position);
  return error;
}

GrammarError grammar_error_at_position(std::string_view text, std::size_t position,
                                       std::string message) {
  GrammarError error;
  error.variant = GrammarError::Variant::Message;
  error.message = std::move(message);
  place_at_position(error, text, position);
  return error;
}

GrammarError grammar_error_from_span(std::string_view text, std::size_t start, std::size_t end,
                                     std::string message) {
  GrammarError error;
  error.variant = GrammarError::Variant::Message;
  error.message = std::move(message);
  place_at_span(error, text, start, end);
  return error;
}

// A Message error returns its text unchanged; the wording for ExpectedRules depends on which of
// the two lists have entries, with the unexpected rules named first.
std::string grammar_error_message(const GrammarError& error) {
  if (error.variant == GrammarError::Variant::Message) return error.message;
  bool has_neg = !error.negatives.empty();
  bool has_pos = !error.positives.empty();
  if (has_neg && has_pos) {
    return "unexpected " + enumerate_rules(error.negatives) + "; expected " +
           enumerate_rules(error.positives);
  }
  if (has_neg) return "unexpected " + enumerate_rules(error.negatives);
  if (has_pos) return "expected " + enumerate_rules(error.positives);
  return "unknown parsing error";
}

std::string render_grammar_error(const GrammarError& error) {
  std::uint64_t start_line = error.start_line_col.line;
  std::uint64_t end_line = error.end_line_col.line;
  std::uint64_t widest = error.is_span() ? std::max(start_line, end_line) : start_line;
  std::size_t width = std::to_string(widest).size();
  std::string s(width, ' ');
  std::string location = std::to_string(start_line) + ":" + std::to_string(error.start_line_col.column);
  std::string message = grammar_error_message(error);

  std::string out;
  out += s + "--> " + location + "\n";
  out += s + " |\n";
  if (!error.continued_line) {
    out += std::to_string(start_line) + " | " + error.line + "\n";
  } else {
    out += right_aligned(start_line, width) + " | " + error.line + "\n";
    if (end_line >= start_line + 2) out += s + " | ...\n";
    out += right_aligned(end_line, width) + " | " + *error.continued_line + "\n";
  }
  out += s + " | " + underline(error) + "\n";
  out += s + " |\n";
  out += s + " = " + message;
  return out;
}

}  // namespace zelvo::grammar
