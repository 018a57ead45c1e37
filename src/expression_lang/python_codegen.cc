// Rendering of code nodes as Python source.
//
// Every string literal this writes is escaped so that the generated source
// always compiles and carries exactly the text it was given: backslash, double
// quote, carriage return and NUL are escaped in literals (triple-quoted, where a
// line feed stays a real line break). Quoted names should never need escaping,
// but they get the same escapes, line feeds included, so that no text can
// leave its string.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "expression_lang/language.h"

namespace zelvo::lang {

namespace {

// Which bytes need an escape: 1 in every string, 2 only where a line feed is
// escaped too.
constexpr std::array<std::uint8_t, 256> kEscapeClass = [] {
  std::array<std::uint8_t, 256> table{};
  table[static_cast<unsigned char>('\\')] = 1;
  table[static_cast<unsigned char>('"')] = 1;
  table[static_cast<unsigned char>('\r')] = 1;
  table[0] = 1;
  table[static_cast<unsigned char>('\n')] = 2;
  return table;
}();

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of every zero byte of `v` is set, and of no byte before the
// first zero byte (bytes after it may be flagged falsely by the borrow).
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return (v - kLowBits) & ~v & kHighBits; }

// The place of the first byte at or after `i` that needs an escape, or the size.
std::size_t next_escape(std::string_view text, std::size_t i, bool escape_line_feed) {
  const std::uint8_t mask = escape_line_feed ? 3 : 1;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: most text has long runs without an escape.
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      std::uint64_t hits = zero_bytes(w) | zero_bytes(w ^ (kLowBits * '\\')) |
                           zero_bytes(w ^ (kLowBits * '"')) | zero_bytes(w ^ (kLowBits * '\r'));
      if (escape_line_feed) hits |= zero_bytes(w ^ (kLowBits * '\n'));
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
    }
  }
  for (; i < text.size(); ++i) {
    if ((kEscapeClass[static_cast<unsigned char>(text[i])] & mask) != 0) return i;
  }
  return text.size();
}

// Appends `text` to `out` (a std::string or a PageBuffer), copying the runs
// between escapes in one piece.
template <class Out>
void append_escaped(Out& out, std::string_view text, bool escape_line_feed) {
  std::size_t run = 0;
  for (std::size_t i; (i = next_escape(text, run, escape_line_feed)) < text.size(); run = i + 1) {
    out.append(text.substr(run, i - run));
    switch (text[i]) {
      case '\\': out.append(std::string_view("\\\\")); break;
      case '"': out.append(std::string_view("\\\"")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      default: out.append(std::string_view("\\x00")); break;
    }
  }
  out.append(text.substr(run));
}

[[gnu::flatten]] void render_items(const CodeNodes& items, std::string& out, bool trailing_comma) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    render_python_code_node(items[i], out);
  }
  if (trailing_comma && !items.empty()) out += ',';
}

struct Renderer {
  std::string& out;
  void operator()(const CodeNode::Raw& n) { out += n.text; }
  void operator()(const CodeNode::Literal& n) {
    out += "\"\"\"";
    append_escaped(out, n.text, false);
    out += "\"\"\"";
  }
  void operator()(const CodeNode::Quoted& n) {
    out += '"';
    append_escaped(out, n.text, true);
    out += '"';
  }
  void operator()(const CodeNode::Int& n) { append_int(n.value); }
  void operator()(const CodeNode::IntPair& n) {
    out += '(';
    append_int(n.first);
    out += ", ";
    append_int(n.second);
    out += ",)";
  }
  void append_int(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  void operator()(const CodeNode::Bool& n) { out += n.value ? "True" : "False"; }
  void operator()(const CodeNode::Tuple& n) {
    out += '(';
    render_items(n.items, out, true);
    out += ')';
  }
  void operator()(const CodeNode::List& n) {
    out += '[';
    render_items(n.items, out, true);
    out += ']';
  }
  void operator()(const CodeNode::Call& n) {
    out += n.callee;
    out += '(';
    render_items(n.args, out, false);
    out += ')';
  }
};

}  // namespace

void render_python_code_node(const CodeNode& node, std::string& out) {
  std::visit(Renderer{out}, node.value);
}

namespace {

// "def generate_template():\n", the local lists, "    body = [...]\n    return
// body\n"; the list's items are written as they come, the locals (which deep
// items name) once all items are known. Items are rendered into a small
// string that is moved into the page buffer whenever it has grown past
// kSpill bytes, so the source is written once into its final place.
class PythonCodeWriter final : public CodeWriter {
 public:
  // The source starts as if there were no locals; finish moves the items
  // behind the locals when there are some.
  PythonCodeWriter() {
    out_.reserve(kSpill + kSpill / 4);
    out_ = kOpen;
  }

  void write_into(PageBuffer buffer) override {
    pages_ = std::move(buffer);
    pages_.clear();
  }
  void reserve(std::size_t bytes) override { pages_.reserve(bytes); }
  // (Out of line: a page writes a few pieces at most. Through the same
  // escaping call as a long literal: a second call of append_escaped here
  // had the compiler inline less of the renderer, 5% of a compile.)
  [[gnu::cold, gnu::noinline]] bool add_text_piece(std::string_view text) override {
    spill();
    if (!open_text_) {
      pages_.append(any_ ? std::string_view(", \"\"\"") : kQuotes);
      any_ = true;
      open_text_ = true;
    }
    write_escaped(text);
    return true;
  }
  [[gnu::cold, gnu::noinline]] void end_text() override {
    if (!open_text_) return;
    open_text_ = false;
    spill();
    pages_.append(kQuotes);
  }
  void add(const CodeNode& item) override {
    if (any_) out_ += ", ";
    any_ = true;
    // A long text (the markup of a whole page of plain elements is one) is
    // written straight into its place, not rendered beside its node first.
    const auto* literal = std::get_if<CodeNode::Literal>(&item.value);
    if (literal != nullptr && literal->text.size() >= kSpill) {
      out_ += "\"\"\"";
      spill();
      write_escaped(literal->text);
      out_ += "\"\"\"";
      return;
    }
    render_python_code_node(item, out_);
    if (out_.size() >= kSpill) spill();
  }
  PageBuffer finish(const std::vector<CodeLocal>& locals) override {
    if (any_) out_ += ',';
    out_ += "]\n    return body\n";
    spill();
    if (locals.empty()) return std::move(pages_);
    // Deep templates only: the locals go between the header and the list.
    std::string head(kHeader);
    for (const CodeLocal& local : locals) {
      head += "    ";
      head += local.name;
      head += " = [";
      render_items(local.items, head, true);
      head += "]\n";
    }
    PageBuffer out;
    out.reserve(head.size() + pages_.size() - kHeader.size());
    out.append(head);
    out.append(pages_.view().substr(kHeader.size()));
    return out;
  }

 private:
  // The escaped text of a literal, straight into the page buffer (the one
  // place that does, for long texts only).
  [[gnu::noinline]] void write_escaped(std::string_view text) { append_escaped(pages_, text, false); }
  void spill() {
    pages_.append(out_);
    out_.clear();
  }

  static constexpr std::size_t kSpill = std::size_t{32} << 10;
  static constexpr std::string_view kQuotes = "\"\"\"";
  static constexpr std::string_view kHeader = "def generate_template():\n";
  static constexpr std::string_view kOpen = "def generate_template():\n    body = [";
  std::string out_;
  PageBuffer pages_;
  bool any_ = false;
  bool open_text_ = false;  // add_text_piece began a literal that end_text ends
};

}  // namespace

std::unique_ptr<CodeWriter> python_code_writer() { return std::make_unique<PythonCodeWriter>(); }

std::string generate_python_code(const CodeNodes& nodes) { return generate_python_code({}, nodes); }

std::string generate_python_code(const std::vector<CodeLocal>& locals, const CodeNodes& nodes) {
  PythonCodeWriter writer;
  for (const CodeNode& item : nodes) writer.add(item);
  return writer.finish(locals).to_string();
}

}  // namespace zelvo::lang
