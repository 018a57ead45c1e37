/*
 * Turns syntax tree values into readable text in two styles. The write_debug overloads append to a
 * string the caller owns, with records in the form "Name { field: value }"; the repr overloads
 * build and return a new string in the form "Name(field=value)". Only the outermost layer of a
 * repr has its own form, since the field values inside it are handed to write_debug. Templates,
 * elements and nodes can contain one another, so they go through a work list instead of recursing
 * through bodies. Fields appear in the order of the chained calls, so reordering a chain changes
 * the output.
 */
#include "template_ast/debug_text.h"

#include <charconv>

#include "common/quoted.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace zelvo::ast {

namespace {

// The largest 64-bit value has 20 decimal digits, so 24 bytes are enough and the conversion can't
// run out of room; that is why ec is ignored. to_chars adds no terminator, hence the append by
// pointer range.
void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void append_hex_escape(std::string& out, char32_t c) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
  (void)ec;
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

// One character; `quote` is the delimiter that gets a backslash.
void append_escaped_char(std::string& out, char32_t c, char quote) {
  // Characters with a short escape are settled first and return at once, so they don't reach the
  // code point form below.
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  // Only the active delimiter gets a backslash: a single quote stays bare inside a double-quoted
  // string, and a double quote stays bare inside a character literal.
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (is_escaped_as_code_point(c)) {
    append_hex_escape(out, c);
  } else {
    utf8::append(out, c);
  }
}

// Writes "Name { a: .., b: .. }" one field at a time.
class RecordWriter {
 public:
  // The opening text is written on construction, straight into the caller's string, so a writer
  // must be created at the exact point where its record belongs.
  RecordWriter(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Returns the writer so that fields can be chained. The value is rendered by whichever
  // write_debug overload fits T, which is how records nest inside records.
  template <class T>
  RecordWriter& operator()(std::string_view field, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    write_debug(out_, value);
    return *this;
  }
  // Must be the last call of a chain; no destructor adds the closing brace. With no fields at all
  // the result is "Name {  }".
  void end() { out_ += " }"; }

 private:
  // Not owned: the target string has to outlive the writer.
  std::string& out_;
  bool first_ = true;
};

// Writes "Name(a=.., b=..)" for the repr texts, each value in debug text.
class ReprWriter {
 public:
  explicit ReprWriter(std::string_view name) {
    out_ += name;
    out_ += '(';
  }
  // Nested values use the brace form, so a Text comes out as "Text(token=Token { content: .. })"
  // and not as nested parentheses.
  template <class T>
  ReprWriter& operator()(std::string_view field, const T& value) {
    start_field(field);
    write_debug(out_, value);
    return *this;
  }
  // A field whose text the caller writes itself.
  std::string& raw(std::string_view field) {
    // Writes the separator and "field=" and then exposes the buffer itself. The caller must finish
    // this value before starting another field or calling end(), because later text is appended to
    // the same string.
    start_field(field);
    return out_;
  }
  // Moves the buffer out, so the writer is spent afterwards. The explicit move is needed because a
  // returned member would otherwise be copied.
  std::string end() {
    out_ += ')';
    return std::move(out_);
  }

 private:
  void start_field(std::string_view field) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += field;
    out_ += '=';
  }
  std::string out_;
  bool first_ = true;
};

// Shared by the debug form, which prints the bare name, and repr, which adds a prefix. A new
// enumerator needs a case here, or it prints as the fallback after the switch.
const char* kind_name(HtmlAttrKind k) {
  switch (k) {
    case HtmlAttrKind::Static: return "Static";
    case HtmlAttrKind::Expression: return "Expression";
    case HtmlAttrKind::Template: return "Template";
    case HtmlAttrKind::Meta: return "Meta";
  }
  return "Static";
}

// A self-closing node has no body to descend into, so it is written in one go without the work
// list.
void write_self_closing(std::string& out, const NodeSelfClosing& n) {
  RecordWriter(out, "SelfClosing")("start_tag", n.start_tag)("used_variables", n.used_variables())(
      "introduced_variables", n.introduced_variables())("comments", n.comments())("contains_fills",
                                                                              n.contains_fills)
      .end();
}

// The writer of nested templates. Each step writes the text up to the next
// nested template and leaves the rest on the work list, so the depth of the
// tree costs heap, not stack.
class TreeWriter {
 public:
  explicit TreeWriter(std::string& out) : out_(out) {}

  // The three entry points differ only in the first step they queue. Steps hold plain pointers
  // into the tree, so the tree must stay alive and unchanged until the call returns.
  void template_value(const Template& t) { run({Step::TemplateStart, &t}); }
  void element(const TemplateElement& e) { run({Step::Element, &e}); }
  void node(const Node& n) { run({Step::Node, &n}); }

 private:
  struct Step {
    enum Kind : std::uint8_t {
      Literal,        // `text`
      TemplateStart,  // a Template: its name and elements, then TemplateEnd
      TemplateEnd,    // the fields of a Template after its elements
      Element,        // a TemplateElement
      Node,           // a Node (variant record)
      WithBodyEnd,    // the fields of a WithBody node after its body
    } kind;
    // The kind decides which type this pointer is cast back to in run(), so the two must be set
    // together. Literal steps leave it null.
    const void* value = nullptr;
    // Read only for Literal steps, and not copied; the steps pushed here point at string literals.
    const char* text = nullptr;
  };

  // Takes steps from the end of the list until none remain. Handlers write text and may push more
  // steps, which then run before anything that was already waiting.
  void run(Step first) {
    work_.push_back(first);
    while (!work_.empty()) {
      // Copied before the pop, because the handlers push onto the same vector and could overwrite
      // or move the slot.
      Step s = work_.back();
      work_.pop_back();
      switch (s.kind) {
        case Step::Literal: out_ += s.text; break;
        case Step::TemplateStart: start_template(*static_cast<const Template*>(s.value)); break;
        // Starts by closing the element list that start_template opened; by now the steps of all
        // the elements have run.
        case Step::TemplateEnd: {
          const auto& t = *static_cast<const Template*>(s.value);
          out_ += "], comments: ";
          write_debug(out_, t.comments());
          out_ += ", used_variables: ";
          write_debug(out_, t.used_variables);
          out_ += ", slots: ";
          write_debug(out_, t.slots());
          out_ += " }";
          break;
        }
        case Step::Element: write_element(*static_cast<const TemplateElement*>(s.value)); break;
        case Step::Node: write_node(*static_cast<const ast::Node*>(s.value)); break;
        case Step::WithBodyEnd: {
          const auto& n = *static_cast<const NodeWithBody*>(s.value);
          out_ += ", used_variables: ";
          write_debug(out_, n.used_variables());
          out_ += ", introduced_variables: ";
          write_debug(out_, n.introduced_variables());
          out_ += ", comments: ";
          write_debug(out_, n.comments());
          out_ += ", contains_fills: ";
          write_debug(out_, n.contains_fills);
          out_ += " }";
          break;
        }
      }
    }
  }

  // Last in, first out, so whatever must appear last is pushed first. For two elements the pushes
  // are TemplateEnd, element 1, ", ", element 0, and they are written in the opposite order. An
  // empty template leaves only TemplateEnd, giving "elements: []".
  void start_template(const Template& t) {
    out_ += "Template { elements: [";
    work_.push_back({Step::TemplateEnd, &t});
    // Counts down from size - 1 to 0 with an unsigned index: the test happens before the
    // decrement, so a size of 0 skips the body.
    for (std::size_t i = t.elements.size(); i-- > 0;) {
      work_.push_back({Step::Element, &t.elements[i]});
      // Pushed after element i and so written just before it. Element 0 gets no separator.
      if (i > 0) work_.push_back({Step::Literal, nullptr, ", "});
    }
  }

  // Only a node can hold a nested template, so only that branch defers work; the others write
  // their payload and closing parenthesis immediately.
  void write_element(const TemplateElement& e) {
    if (const ast::Node* n = node_of(e)) {
      out_ += "Node(";
      // Queued beneath the node, so it waits until the node and its entire body have been written.
      work_.push_back({Step::Literal, nullptr, ")"});
      work_.push_back({Step::Node, n});
    } else if (const Expr* x = payload<Expr>(e)) {
      out_ += "Expr(";
      write_debug(out_, *x);
      out_ += ')';
    } else if (const Text* t = payload<Text>(e)) {
      out_ += "Text(";
      write_debug(out_, *t);
      out_ += ')';
    } else {
      out_ += "Foreign(";
      // Reached when the payload is none of the three types tested above, and dereferenced without
      // a test. A new kind of element needs its own branch before this one.
      write_debug(out_, *payload<ForeignSourcePart>(e));
      out_ += ')';
    }
  }

  void write_node(const ast::Node& n) {
    if (const NodeSelfClosing* s = ast::get_if<NodeSelfClosing>(&n)) {
      write_self_closing(out_, *s);
      return;
    }
    const NodeWithBody& w = ast::get<NodeWithBody>(n);
    out_ += "WithBody { start_tag: ";
    write_debug(out_, w.start_tag);
    out_ += ", end_tag: ";
    write_debug(out_, w.end_tag);
    out_ += ", body: ";
    // The end step goes in first so that it stays below everything the body pushes. The body's
    // steps, however deep, are used up before the remaining fields are written.
    work_.push_back({Step::WithBodyEnd, &w});
    work_.push_back({Step::TemplateStart, &w.body});
  }

  std::string& out_;
  std::vector<Step> work_;
};

}  // namespace

// ---- scalars -------------------------------------------------------------------

void write_debug(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // Covers 0x20 to 0x7e except the quote and the backslash. In UTF-8 such a byte is a complete
    // character, so it can be copied without decoding.
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      out += static_cast<char>(b);  // the common case: printable ASCII
      ++i;
      continue;
    }
    // This path has no increment of its own: decode must move i past the character it read, or the
    // loop would not advance. A tab followed by a quote is written as \t\" between the delimiters.
    append_escaped_char(out, utf8::decode(s, i), '"');
  }
  out += '"';
}

// Same escapes as for strings, but with the single quote as delimiter, so that is the quote that
// gets the backslash.
void write_debug(std::string& out, char32_t c) {
  out += '\'';
  append_escaped_char(out, c, '\'');
  out += '\'';
}

void write_debug(std::string& out, std::uint64_t v) { append_u64(out, v); }

void write_debug(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_debug(std::string& out, const LineCol& v) {
  out += '(';
  append_u64(out, v.line);
  out += ", ";
  append_u64(out, v.column);
  out += ')';
}

void write_debug(std::string& out, HtmlAttrKind v) { out += kind_name(v); }

// ---- records ---------------------------------------------------------------------

void write_debug(std::string& out, const Token& v) {
  // The content passes through write_debug like the other fields, whereas repr(Token) copies it
  // verbatim.
  RecordWriter(out, "Token")("content", v.content)("start_index", v.start_index)(
      "end_index", v.end_index)("line_col", v.line_col(nullptr))
      .end();
}

// The writer is a temporary that lives until the end of the full expression, long enough for the
// chain to reach end().
void write_debug(std::string& out, const Comment& v) {
  RecordWriter(out, "Comment")("token", v.token)("value", v.value).end();
}

void write_debug(std::string& out, const Expr& v) {
  RecordWriter(out, "Expr")("token", v.token)("value", v.value)("used_variables",
                                                                 v.used_variables)(
      "comments", v.comments)
      .end();
}

void write_debug(std::string& out, const Text& v) {
  RecordWriter(out, "Text")("token", v.token).end();
}

void write_debug(std::string& out, const ForeignSourcePart& v) {
  RecordWriter(out, "ForeignSourcePart")("token", v.token)("provider", v.provider)(
      "ordinal", v.ordinal)("may_control_body", v.may_control_body)
      .end();
}

void write_debug(std::string& out, const FillDataField& v) {
  RecordWriter(out, "FillDataField")("source", v.source)("target", v.target).end();
}

void write_debug(std::string& out, const FillDataPattern& v) {
  RecordWriter(out, "FillDataPattern")("token", v.token)("whole", v.whole)("fields", v.fields)(
      "rest", v.rest)
      .end();
}

// Mixes stored fields with accessor results under plain field names. repr(HtmlAttr) lists the same
// ten fields in the same order, so a change here usually belongs there too.
void write_debug(std::string& out, const HtmlAttr& v) {
  RecordWriter(out, "HtmlAttr")("token", v.token)("key", v.key())("value", v.value)(
      "inner_value", v.inner_value())("quote_char", v.quote_char)("kind", v.kind)(
      "comments", v.comments())("used_variables", v.used_variables)(
      "fill_data_pattern", v.fill_data_pattern())("foreign_parts", v.foreign_parts())
      .end();
}

void write_debug(std::string& out, const HtmlStartTag& v) {
  RecordWriter(out, "HtmlStartTag")("token", v.token)("name", v.name())("attrs", v.attrs)(
      "is_self_closing", v.is_self_closing)("comments", v.comments())("foreign_parts",
                                                                     v.foreign_parts())
      .end();
}

void write_debug(std::string& out, const HtmlEndTag& v) {
  RecordWriter(out, "HtmlEndTag")("token", v.token)("name", v.name())("comments", v.comments())
      .end();
}

void write_debug(std::string& out, const StaticNamedSlot& v) {
  RecordWriter(out, "StaticNamedSlot")("token", v.token)("required", v.required).end();
}

void write_debug(std::string& out, const ForeignSpan& v) {
  RecordWriter(out, "ForeignSpan")("start_byte", v.start_byte)("end_byte", v.end_byte)(
      "provider", v.provider)("ordinal", v.ordinal)("may_control_body", v.may_control_body)
      .end();
}

// Each of these calls starts a TreeWriter with its own empty work list, so they can also be used
// for a value in the middle of another record.
void write_debug(std::string& out, const Template& v) { TreeWriter(out).template_value(v); }
void write_debug(std::string& out, const TemplateElement& v) { TreeWriter(out).element(v); }
void write_debug(std::string& out, const Node& v) { TreeWriter(out).node(v); }

// ---- repr texts --------------------------------------------------------------------

std::string repr(const Token& v) {
  // A named writer is needed because raw() returns the string and not the writer, which breaks the
  // chain.
  ReprWriter w("Token");
  // Content is placed between single quotes without escaping, so line breaks and quotes in it
  // appear as they are.
  w.raw("content").append("'").append(v.content).append("'");
  w("start_index", v.start_index)("end_index", v.end_index)("line_col", v.line_col(nullptr));
  return w.end();
}

std::string repr(const Comment& v) {
  return ReprWriter("Comment")("token", v.token)("value", v.value).end();
}

std::string repr(const Expr& v) {
  return ReprWriter("Expr")("token", v.token)("value", v.value)("used_variables",
                                                                v.used_variables)(
             "comments", v.comments)
      .end();
}

std::string repr(const Text& v) { return ReprWriter("Text")("token", v.token).end(); }

std::string repr(const ForeignSourcePart& v) {
  return ReprWriter("ForeignSourcePart")("token", v.token)("provider", v.provider)(
             "ordinal", v.ordinal)("may_control_body", v.may_control_body)
      .end();
}

std::string repr(HtmlAttrKind v) { return std::string("HtmlAttrKind::") + kind_name(v); }

std::string repr(const FillDataField& v) {
  return ReprWriter("FillDataField")("source", v.source)("target", v.target).end();
}

std::string repr(const FillDataPattern& v) {
  return ReprWriter("FillDataPattern")("token", v.token)("whole", v.whole)("fields", v.fields)(
             "rest", v.rest)
      .end();
}

std::string repr(const HtmlAttr& v) {
  return ReprWriter("HtmlAttr")("token", v.token)("key", v.key())("value", v.value)(
             "inner_value", v.inner_value())("quote_char", v.quote_char)("kind", v.kind)(
             "comments", v.comments())("used_variables", v.used_variables)(
             "fill_data_pattern", v.fill_data_pattern())("foreign_parts", v.foreign_parts())
      .end();
}

std::string repr(const HtmlStartTag& v) {
  return ReprWriter("HtmlStartTag")("token", v.token)("name", v.name())("attrs", v.attrs)(
             "is_self_closing", v.is_self_closing)("comments", v.comments())("foreign_parts",
                                                                            v.foreign_parts())
      .end();
}

std::string repr(const HtmlEndTag& v) {
  return ReprWriter("HtmlEndTag")("token", v.token)("name", v.name())("comments", v.comments())
      .end();
}

std::string repr(const StaticNamedSlot& v) {
  return ReprWriter("StaticNamedSlot")("token", v.token)("required", v.required).end();
}

// Writes the element list by hand into the writer's buffer, then resumes the normal chain. Unlike
// the debug form, this text leaves out the template's comments.
std::string repr(const Template& v) {
  ReprWriter w("Template");
  std::string& elements = w.raw("elements");
  elements += '[';
  for (std::size_t i = 0; i < v.elements.size(); ++i) {
    if (i) elements += ", ";
    // Each element runs through its own TreeWriter, so deep nesting still uses the heap work list.
    write_debug(elements, v.elements[i]);
  }
  elements += ']';
  return w("used_variables", v.used_variables)("slots", v.slots()).end();
}

std::string repr(const TemplateElement& v) {
  // Indexed by the element's alternative number, so the order must match the order of the
  // alternatives in TemplateElement, and a new alternative needs an entry.
  static constexpr const char* kNames[] = {"Node", "Expr", "Text", "Foreign"};
  std::string out = "TemplateElement::";
  out += kNames[v.index()];
  out += '(';
  v.visit([&](const auto& payload) {
    // Nodes go directly to TreeWriter; the other payloads use their write_debug overload. A text
    // element therefore reads "TemplateElement::Text(Text { token: .. })".
    if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, Node>) {
      TreeWriter(out).node(payload);
    } else {
      write_debug(out, payload);
    }
  });
  out += ')';
  return out;
}

// Both branches leave out contains_fills, which the debug form does print.
std::string repr(const Node& v) {
  if (const NodeSelfClosing* s = ast::get_if<NodeSelfClosing>(&v)) {
    return ReprWriter("Node::SelfClosing")("start_tag", s->start_tag)("used_variables",
                                                                      s->used_variables())(
               "introduced_variables", s->introduced_variables())("comments", s->comments())
        .end();
  }
  const NodeWithBody& n = ast::get<NodeWithBody>(v);
  // The body is passed to write_debug for Template, so only this outer node uses the parenthesised
  // form, and nested nodes cost no extra stack per level.
  return ReprWriter("Node::WithBody")("start_tag", n.start_tag)("end_tag", n.end_tag)(
             "body", n.body)("used_variables", n.used_variables())("introduced_variables",
                                                                 n.introduced_variables())(
             "comments", n.comments())
      .end();
}

std::string repr(const TagRules& v) {
  return ReprWriter("TagRules")("allowed_attrs", v.allowed_attrs)("required_attrs",
                                                                  v.required_attrs)(
             "allowed_slots", v.allowed_slots)("required_slots", v.required_slots)(
             "slot_data_fields", v.slot_data_fields)
      .end();
}

// Keeps the same five fields in the same order as the debug form of ForeignSpan.
std::string repr(const ForeignSpan& v) {
  return ReprWriter("ForeignSpan")("start_byte", v.start_byte)("end_byte", v.end_byte)(
             "provider", v.provider)("ordinal", v.ordinal)("may_control_body",
                                                           v.may_control_body)
      .end();
}

// The foreign_spans value goes through write_debug, so spans in it take the brace form and not the
// one from repr(ForeignSpan).
std::string repr(const ParseOptions& v) {
  return ReprWriter("ParseOptions")("foreign_spans", v.foreign_spans)("source_offset",
                                                                      v.source_offset)(
             "root_source", v.root_source)
      .end();
}

// Lines and columns are printed as four separate fields, where a Token shows a single line_col
// value.
std::string repr(const ParseDiagnostic& v) {
  return ReprWriter("ParseDiagnostic")("code", v.code)("start_index", v.start_index)(
             "end_index", v.end_index)("start_line", v.start_line)("start_column",
                                                                    v.start_column)(
             "end_line", v.end_line)("end_column", v.end_column)
      .end();
}

}  // namespace zelvo::ast
