// js_syntax_dump: a test and benchmark tool of the build, not part of the
// library. It reads a file of JavaScript modules and writes, per module, one
// JSON line: whether it was accepted (parsed and analysed), and if so the
// unresolved references by name, every symbol with its declaration and its
// references, the ranges of parenthesised expressions and the static names of
// property keys; else the error.
//
//   js_syntax_dump FILE
//   js_syntax_dump --bench parse|analyze ROUNDS FILE
//
// FILE holds records "<byte length>\n<bytes>\n". A reference is [start, end,
// flags] with flags 1 read, 2 write, 3 both. With --bench the tool parses (and
// analyses) every record ROUNDS times and prints
// {"bytes": N, "seconds": S, "failed": F}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/tool_io.h"
#include "js_syntax/parser.h"
#include "js_syntax/semantic.h"
#include "js_syntax/static_key.h"
#include "js_syntax/visit.h"

namespace zelvo::js {
namespace {

void json_string(std::string& out, std::string_view s) { test_support::append_json_string(out, s); }

void range(std::string& out, ByteRange r) {
  out += '[' + std::to_string(r.start) + ',' + std::to_string(r.end) + ']';
}

class Collector : public Walker {
 public:
  std::vector<ByteRange> parens;
  std::string keys;

  void visit(Node& n) override {
    switch (n.kind) {
      case NodeKind::Paren:
        parens.push_back(n.range);
        break;
      case NodeKind::Property: {
        auto& p = n.as<Property>();
        key(*p.key, p.computed);
        break;
      }
      case NodeKind::MethodDefinition: {
        auto& m = n.as<MethodDefinition>();
        key(*m.key, m.computed);
        break;
      }
      case NodeKind::PropertyDefinition: {
        auto& p = n.as<PropertyDefinition>();
        key(*p.key, p.computed);
        break;
      }
      default:
        break;
    }
    walk_children(n);
  }

 private:
  void key(const Node& k, bool computed) {
    if (!keys.empty()) keys += ',';
    keys += '[';
    keys += std::to_string(k.range.start) + ',' + std::to_string(k.range.end) + ',';
    auto name = static_key_name(k, computed);
    if (name) json_string(keys, *name);
    else keys += "null";
    keys += ']';
  }
};

std::string dump(std::string_view text) {
  std::string out;
  auto parsed = parse_module(text);
  if (!parsed.ok()) {
    out = "{\"ok\":false,\"stage\":\"parse\",\"error\":";
    json_string(out, parsed.error().message);
    out += ",\"range\":";
    range(out, parsed.error().range);
    return out + "}";
  }
  auto model = analyze(*parsed->program);
  if (!model.ok()) {
    out = "{\"ok\":false,\"stage\":\"semantic\",\"error\":";
    json_string(out, model.error().message);
    out += ",\"range\":";
    range(out, model.error().range);
    return out + "}";
  }
  const SemanticModel& m = *model;
  auto ref = [&](std::uint32_t r) {
    const Reference& x = m.references()[r];
    out += '[' + std::to_string(x.identifier->range.start) + ',' + std::to_string(x.identifier->range.end) + ',' +
           std::to_string(x.flags) + ']';
  };
  out = "{\"ok\":true,\"unresolved\":{";
  bool first = true;
  for (const UnresolvedName& u : m.unresolved()) {
    if (!first) out += ',';
    first = false;
    json_string(out, u.name);
    out += ":[";
    for (std::size_t i = 0; i < u.references.size(); ++i) {
      if (i) out += ',';
      ref(u.references[i]);
    }
    out += ']';
  }
  out += "},\"symbols\":[";
  for (std::uint32_t s = 0; s < m.symbols().size(); ++s) {
    const Symbol& sym = m.symbols()[s];
    if (s) out += ',';
    out += '[';
    json_string(out, sym.name);
    out += ',';
    if (sym.declaration) range(out, sym.declaration->range);
    else range(out, m.scopes()[sym.scope].node->range);
    out += sym.declaration ? ",false,[" : ",true,[";
    auto refs = m.references_of(s);
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (i) out += ',';
      ref(refs[i]);
    }
    out += "]]";
  }
  out += "],\"parens\":[";
  Collector c;
  c.visit(*parsed->program);
  for (std::size_t i = 0; i < c.parens.size(); ++i) {
    if (i) out += ',';
    range(out, c.parens[i]);
  }
  out += "],\"keys\":[" + c.keys + "]}";
  return out;
}

std::vector<std::string> read_records(const char* path) {
  std::vector<std::string> records;
  if (!test_support::read_record_file(path, records)) {
    std::fprintf(stderr, "js_syntax_dump: cannot read the records of %s\n", path);
    std::exit(2);
  }
  return records;
}

}  // namespace
}  // namespace zelvo::js

int main(int argc, char** argv) {
  using namespace zelvo::js;
  if (argc == 5 && std::string(argv[1]) == "--bench") {
    bool analyse = std::string(argv[2]) == "analyze";
    int rounds = std::stoi(argv[3]);
    std::vector<std::string> records = read_records(argv[4]);
    std::size_t bytes = 0, failed = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const std::string& rec : records) {
        bytes += rec.size();
        auto parsed = parse_module(rec);
        if (!parsed.ok()) {
          ++failed;
          continue;
        }
        if (analyse && !analyze(*parsed->program).ok()) ++failed;
      }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"bytes\": %zu, \"seconds\": %.6f, \"failed\": %zu}\n", bytes, secs, failed);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: js_syntax_dump FILE | --bench parse|analyze ROUNDS FILE\n");
    return 2;
  }
  std::string out;
  for (const std::string& rec : read_records(argv[1])) {
    out += dump(rec);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
