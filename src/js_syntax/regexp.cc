#include "js_syntax/regexp.h"

#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"

namespace zelvo::js {
namespace {

// A group name is an identifier (escapes are let through unchecked).
bool is_group_name(std::string_view name) {
  bool first = true;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] == '\\') {
      i += 2;
      first = false;
      continue;
    }
    char32_t c = utf8::decode(name, i);
    bool ok = c == '$' || c == '_' || (first ? unicode::is_id_start(c) : (unicode::is_id_continue(c) || c == 0x200C || c == 0x200D));
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace

std::string check_regexp_pattern(std::string_view p, bool unicode, bool sets) {
  int depth = 0;
  bool can_repeat = false;  // the previous item is an atom that a quantifier may follow
  std::vector<std::string_view> names;
  bool has_named_refs = false;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n;) {
    char c = p[i];
    switch (c) {
      case '\\':
        if (i + 1 >= n) return "\\ at end of pattern";
        if (p[i + 1] == 'k') has_named_refs = true;
        if (unicode && p[i + 1] == 'c' && !(i + 2 < n && ((p[i + 2] | 0x20) >= 'a' && (p[i + 2] | 0x20) <= 'z')))
          return "Invalid unicode escape";
        i += 2;
        can_repeat = true;
        break;
      case '[': {
        ++i;
        int nested = 0;
        // The previous literal character of the class, for the order of `a-z` ranges.
        long prev = -1;
        bool in_range = false;
        while (true) {
          if (i >= n) return "Unterminated character class";
          if (p[i] == '\\') {
            i += 2;
            prev = -1;
            in_range = false;
            continue;
          }
          if (p[i] == '[' && sets) ++nested;
          if (p[i] == ']') {
            if (nested == 0) break;
            --nested;
          }
          if (p[i] == '-' && prev >= 0 && !in_range && i + 1 < n && p[i + 1] != ']') {
            in_range = true;
            ++i;
            continue;
          }
          std::size_t at = i;
          long c = static_cast<long>(utf8::decode(p, i));
          if (in_range) {
            if (c < prev && p[at] != '[') return "Range out of order in character class";
            in_range = false;
            prev = -1;
          } else {
            prev = c;
          }
        }
        ++i;
        can_repeat = true;
        break;
      }
      case '(': {
        ++i;
        bool lookaround = false;
        if (i < n && p[i] == '?') {
          if (i + 1 >= n) return "Invalid group";
          char k = p[i + 1];
          if (k == ':') {
            i += 2;
          } else if (k == '=' || k == '!') {
            i += 2;
            lookaround = true;
          } else if (k == '<' && i + 2 < n && (p[i + 2] == '=' || p[i + 2] == '!')) {
            i += 3;
            lookaround = true;
          } else if (k == '<') {
            std::size_t s = i + 2;
            std::size_t e = p.find('>', s);
            if (e == std::string_view::npos || e == s) return "Invalid capture group name";
            std::string_view name = p.substr(s, e - s);
            if (!is_group_name(name)) return "Invalid capture group name";
            for (std::string_view other : names)
              if (other == name) return "Duplicate capture group name";
            names.push_back(name);
            i = e + 1;
          } else {
            return "Invalid group";
          }
        }
        (void)lookaround;
        ++depth;
        can_repeat = false;
        break;
      }
      case ')':
        if (depth == 0) return "Unmatched ')'";
        --depth;
        ++i;
        can_repeat = true;
        break;
      case '|':
        ++i;
        can_repeat = false;
        break;
      case '^':
        ++i;
        can_repeat = false;
        break;
      case '$':
        ++i;
        can_repeat = false;
        break;
      case '*':
      case '+':
      case '?':
        if (!can_repeat) return "Nothing to repeat";
        ++i;
        if (i < n && p[i] == '?') ++i;
        can_repeat = false;
        break;
      case '{': {
        // A quantifier {n}, {n,} or {n,m}; elsewhere a literal brace outside the Unicode modes.
        std::size_t j = i + 1;
        std::size_t d1 = j;
        while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
        bool quant = j > d1;
        unsigned long long lo = 0, hi = 0;
        bool has_hi = false;
        if (quant) {
          for (std::size_t q = d1; q < j && lo < 1000000000ull; ++q) lo = lo * 10 + (p[q] - '0');
          if (j < n && p[j] == ',') {
            ++j;
            std::size_t d2 = j;
            while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
            if (j > d2) {
              has_hi = true;
              for (std::size_t q = d2; q < j && hi < 1000000000ull; ++q) hi = hi * 10 + (p[q] - '0');
            }
          }
          quant = j < n && p[j] == '}';
        }
        if (quant) {
          if (!can_repeat) return "Nothing to repeat";
          if (has_hi && hi < lo) return "numbers out of order in {} quantifier";
          i = j + 1;
          if (i < n && p[i] == '?') ++i;
          can_repeat = false;
        } else {
          if (unicode) return "Lone quantifier brackets";
          ++i;
          can_repeat = true;
        }
        break;
      }
      case '}':
      case ']':
        if (unicode) return "Lone quantifier brackets";
        ++i;
        can_repeat = true;
        break;
      default:
        ++i;
        can_repeat = true;
        break;
    }
  }
  if (depth != 0) return "Unterminated group";
  if (has_named_refs && (unicode || !names.empty())) {
    // \k<name> must name a group of the pattern.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (p[i] == '\\' && p[i + 1] == 'k') {
        if (i + 2 >= n) return "Invalid named reference";
        if (p[i + 2] != '<') return "Invalid named reference";
        std::size_t e = p.find('>', i + 3);
        if (e == std::string_view::npos) return "Invalid named reference";
        std::string_view name = p.substr(i + 3, e - i - 3);
        bool found = false;
        for (std::string_view other : names) found = found || other == name;
        if (!found) return "Invalid named capture referenced";
      } else if (p[i] == '\\') {
        ++i;
      }
    }
  }
  return {};
}

}  // namespace zelvo::js
