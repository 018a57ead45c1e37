/*
 * Checks the structure of a regular expression body from left to right and returns a message for
 * the first fault it meets, or an empty string. check_regexp_pattern dispatches on the current
 * byte and carries two things from item to item: a stack of open groups and whether a quantifier
 * may come next. In the Unicode modes unicode_escape_end measures each escape. Named references
 * wait for a second scan, because `\k<a>` may stand before the group it names.
 */
#include "js_syntax/regexp.h"

#include <unordered_set>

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


int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape at p[i] ("\\..."), in the Unicode modes, where identity escapes are
// limited to syntax characters; returns the index after it, or 0 when it is invalid.
std::size_t unicode_escape_end(std::string_view p, std::size_t i, bool in_class) {
  // The caller has made sure that p[i + 1] exists. A valid end is at least i + 2, so 0 cannot be
  // mistaken for one.
  const std::size_t n = p.size();
  char c = p[i + 1];
  std::size_t j = i + 2;
  switch (c) {
    case 'u': {
      if (j < n && p[j] == '{') {
        std::size_t k = j + 1;
        unsigned long v = 0;
        while (k < n && hex_digit(p[k]) >= 0) {
          v = v * 16 + static_cast<unsigned long>(hex_digit(p[k]));
          // Testing inside the loop keeps v from overflowing however many digits follow; leading
          // zeros are accepted.
          if (v > 0x10FFFF) return 0;
          ++k;
        }
        if (k == j + 1 || k >= n || p[k] != '}') return 0;
        return k + 1;
      }
      for (int d = 0; d < 4; ++d, ++j)
        if (j >= n || hex_digit(p[j]) < 0) return 0;
      return j;
    }
    case 'x':
      for (int d = 0; d < 2; ++d, ++j)
        if (j >= n || hex_digit(p[j]) < 0) return 0;
      return j;
    case 'p':
    case 'P': {
      if (j >= n || p[j] != '{') return 0;
      std::size_t e = p.find('}', j);
      return e == std::string_view::npos || e == j + 1 ? 0 : e + 1;
    }
    case 'c':
    case 'k':
      return j;  // checked elsewhere
    default:
      break;
  }
  if (std::string_view("bBdDfnrsStvwW0123456789").find(c) != std::string_view::npos) return j;
  if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) return j;
  if (c == '-' && in_class) return j;
  return 0;
}

}  // namespace

std::string check_regexp_pattern(std::string_view p, bool unicode, bool sets) {
  // The open groups: 'g' a group, 'a' a lookahead, 'b' a lookbehind.
  std::string groups;
  bool can_repeat = false;  // the previous item is an atom that a quantifier may follow
  std::unordered_set<std::string_view> names;
  bool has_named_refs = false;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n;) {
    char c = p[i];
    switch (c) {
      case '\\':
        if (i + 1 >= n) return "\\ at end of pattern";
        if (p[i + 1] == 'k') has_named_refs = true;
        if (unicode) {
          if (p[i + 1] == 'c' && !(i + 2 < n && ((p[i + 2] | 0x20) >= 'a' && (p[i + 2] | 0x20) <= 'z')))
            return "Invalid unicode escape";
          // The whole escape: the braces of `\u{1F600}` and `\p{L}` are its own.
          const std::size_t end = unicode_escape_end(p, i, false);
          if (end == 0) return "Invalid escape";
          i = end;
        } else {
          i += 2;
        }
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
            if (i + 1 >= n) return "Unterminated character class";
            if (unicode) {
              const std::size_t end = unicode_escape_end(p, i, true);
              if (end == 0) return "Invalid escape";
              i = end;
            } else {
              i += 2;
            }
            prev = -1;
            in_range = false;
            continue;
          }
          if (p[i] == '[' && sets) ++nested;
          if (p[i] == ']') {
            if (nested == 0) break;
            --nested;
          }
          // A hyphen makes a range only between two members: first or last in the class, or right
          // after a finished range, it is a literal. In `[a-c-e]` the second one finds prev at -1.
          if (p[i] == '-' && prev >= 0 && !in_range && i + 1 < n && p[i + 1] != ']') {
            in_range = true;
            ++i;
            continue;
          }
          std::size_t at = i;
          // Decoding whole code points makes the comparison right for characters of several bytes;
          // `[z-a]` fails below as 97 < 122.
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
        char kind = 'g';
        if (i < n && p[i] == '?') {
          if (i + 1 >= n) return "Invalid group";
          char k = p[i + 1];
          if (k == ':') {
            i += 2;
          } else if (k == '=' || k == '!') {
            i += 2;
            kind = 'a';
          } else if (k == '<' && i + 2 < n && (p[i + 2] == '=' || p[i + 2] == '!')) {
            // Tested before the named form, otherwise the `=` of `(?<=` would be taken for the
            // start of a group name.
            i += 3;
            kind = 'b';
          } else if (k == '<') {
            std::size_t s = i + 2;
            std::size_t e = p.find('>', s);
            if (e == std::string_view::npos || e == s) return "Invalid capture group name";
            std::string_view name = p.substr(s, e - s);
            if (!is_group_name(name)) return "Invalid capture group name";
            if (!names.insert(name).second) return "Duplicate capture group name";
            i = e + 1;
          } else {
            return "Invalid group";
          }
        }
        groups += kind;
        can_repeat = false;
        break;
      }
      case ')': {
        if (groups.empty()) return "Unmatched ')'";
        const char kind = groups.back();
        groups.pop_back();
        ++i;
        // A lookbehind is never quantified, a lookahead only outside the
        // Unicode modes.
        can_repeat = kind == 'g' || (kind == 'a' && !unicode);
        break;
      }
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
          // Stopping once the value reaches 1000000000 limits it to ten digits, which cannot
          // overflow.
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
          // Without the closing brace, as in `a{2` or `a{2,x}`, this is no quantifier and j is
          // dropped.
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
        // One byte at a time is enough here: the bytes of a multi-byte UTF-8 character are all
        // above 0x7F and match none of the cases.
        ++i;
        can_repeat = true;
        break;
    }
  }
  if (!groups.empty()) return "Unterminated group";
  // With no named group and no Unicode mode, `\k` is a plain escape for `k` and needs no check.
  if (has_named_refs && (unicode || !names.empty())) {
    // \k<name> must name a group of the pattern.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (p[i] == '\\' && p[i + 1] == 'k') {
        if (i + 2 >= n) return "Invalid named reference";
        if (p[i + 2] != '<') return "Invalid named reference";
        std::size_t e = p.find('>', i + 3);
        if (e == std::string_view::npos) return "Invalid named reference";
        // For `\k<ab>` at i = 0, e is 5 and the name is the 2 bytes from 3. An empty name is never
        // in the set, so it fails as well.
        std::string_view name = p.substr(i + 3, e - i - 3);
        if (!names.count(name)) return "Invalid named capture referenced";
      } else if (p[i] == '\\') {
        // Steps over the escaped character, so that in `\\k` the second backslash does not begin a
        // reference.
        ++i;
      }
    }
  }
  return {};
}

}  // namespace zelvo::js
