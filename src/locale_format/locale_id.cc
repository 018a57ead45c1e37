/*
 * Parses locale identifiers into a normal form and writes them back, so that spellings differing
 * in case, separator or extension order give the same text. parse_locale cuts the input into
 * subtags and passes one cursor to the language, Unicode and transform parsers in turn. Each
 * consumes what it recognises and leaves the cursor on the first subtag it does not, which the
 * caller must then accept as a new singleton or reject. Lists are kept sorted on insertion, and
 * the writers rely on that order.
 */
#include "locale_format/locale_id.h"

#include <algorithm>

namespace zelvo::i18n {
namespace {

constexpr std::string_view kInvalidLanguage = "The given language subtag is invalid";
constexpr std::string_view kInvalidSubtag = "Invalid subtag";
constexpr std::string_view kInvalidExtension = "Invalid extension";
constexpr std::string_view kDuplicatedExtension = "Duplicated extension";

Error locale_error(std::string_view text) { return Error::value(std::string(text)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// True for an empty text, so callers must check the length as well.
bool all_of(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool is_language(std::string_view s) {
  // Four letters are left out because that is the shape of a script.
  return s.size() >= 2 && s.size() <= 8 && s.size() != 4 && all_of(s, is_alpha);
}
bool is_script(std::string_view s) { return s.size() == 4 && all_of(s, is_alpha); }
bool is_region(std::string_view s) {
  return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_digit));
}
bool is_variant(std::string_view s) {
  if (!all_of(s, is_alnum)) return false;
  // A four-character variant must begin with a digit, as in "1996", which keeps it apart from a
  // script.
  return (s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && is_digit(s[0]));
}
// Attribute and keyword-value subtags: 3 to 8 letters or digits.
bool is_value(std::string_view s) { return s.size() >= 3 && s.size() <= 8 && all_of(s, is_alnum); }
// The second character separates the two kinds of key: a letter here, as in "nu", and a digit for
// a transform key, as in "m0".
bool is_ukey(std::string_view s) { return s.size() == 2 && is_alnum(s[0]) && is_alpha(s[1]); }
bool is_tkey(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && is_digit(s[1]); }

// The subtags of a text, split at "-" and "_" (empty subtags kept).
class Subtags {
 public:
  explicit Subtags(std::string_view text) {
    std::size_t start = 0;
    // The loop runs one step past the end to store the last subtag. Empty text therefore gives one
    // empty subtag, which fails as a language, and "en-" ends in an empty one, which fails too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '-' || text[i] == '_') {
        parts_.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  bool done() const { return i_ >= parts_.size(); }
  // Must not be called once done() is true. The views point into the text given to the
  // constructor, which has to outlive this object.
  std::string_view peek() const { return parts_[i_]; }
  void next() { ++i_; }

 private:
  std::vector<std::string_view> parts_;
  std::size_t i_ = 0;
};

struct LanguagePart {
  std::string language, script, region;
  std::vector<std::string> variants;
};

enum class Mode { Locale, Partial };

// Language, script, region and variants. In Locale mode a subtag of one
// character ends it (an extension follows) and any other unexpected subtag
// fails; in Partial mode (the language of a -t- extension) it just ends.
Result<LanguagePart> parse_language_part(Subtags& it, Mode mode) {
  LanguagePart p;
  if (it.done() || !is_language(it.peek())) return fail(locale_error(kInvalidLanguage));
  p.language = lower(it.peek());
  it.next();
  // The stage only moves forward, so a script after a region is refused, while either may be left
  // out. "zh-hant-tw" passes through all stages and becomes "zh-Hant-TW".
  enum { Script, Region, Variant } at = Script;
  while (!it.done()) {
    const std::string_view s = it.peek();
    if (s.size() == 1) break;
    if (at == Script && is_script(s)) {
      p.script = lower(s);
      // The script is all lowercase letters at this point, so subtracting 32 gives the capital.
      p.script[0] = static_cast<char>(p.script[0] - 32);
      at = Region;
    } else if (at != Variant && is_region(s)) {
      p.region = upper(s);
      at = Variant;
    } else if (is_variant(s)) {
      std::string v = lower(s);
      auto pos = std::lower_bound(p.variants.begin(), p.variants.end(), v);
      // A repeated variant is an error, unlike a repeated attribute or keyword, which is dropped.
      if (pos != p.variants.end() && *pos == v) return fail(locale_error(kInvalidSubtag));
      p.variants.insert(pos, std::move(v));
      at = Variant;
    } else if (mode == Mode::Partial) {
      break;
    } else {
      return fail(locale_error(kInvalidSubtag));
    }
    it.next();
  }
  return p;
}

std::string language_text(const LanguagePart& p) {
  std::string s = p.language;
  if (!p.script.empty()) s += "-" + p.script;
  if (!p.region.empty()) s += "-" + p.region;
  for (const auto& v : p.variants) s += "-" + v;
  return s;
}

Status parse_unicode(Subtags& it, LocaleId& id) {
  // Attributes come before the first key. They have at least three characters and a key has two,
  // so the length alone ends this loop.
  while (!it.done() && is_value(it.peek())) {
    std::string a = lower(it.peek());
    auto pos = std::lower_bound(id.attributes.begin(), id.attributes.end(), a);
    if (pos == id.attributes.end() || *pos != a) id.attributes.insert(pos, std::move(a));
    it.next();
  }
  std::string key;
  std::string value;
  bool in_keyword = false;
  auto finish_keyword = [&] {
    if (!in_keyword) return;
    auto pos = std::lower_bound(id.keywords.begin(), id.keywords.end(), key,
                                [](const auto& kv, const std::string& k) { return kv.first < k; });
    // The first of two equal keys wins and the later value is dropped. Both strings are copied
    // because they are reused for the next keyword.
    if (pos == id.keywords.end() || pos->first != key) id.keywords.insert(pos, {key, value});
    in_keyword = false;
  };
  while (!it.done()) {
    const std::string_view s = it.peek();
    // Any two-character subtag closes the open keyword, and must itself be a valid key.
    if (s.size() == 2) {
      finish_keyword();
      if (!is_ukey(s)) return fail(locale_error(kInvalidExtension));
      key = lower(s);
      value.clear();
      in_keyword = true;
    } else if (in_keyword && is_value(s)) {
      const std::string v = lower(s);
      // "true" is the implied value and is left out, so "kn-true" and "kn" are stored alike, with
      // an empty value.
      if (v != "true") {
        if (!value.empty()) value += '-';
        value += v;
      }
    } else {
      break;
    }
    it.next();
  }
  finish_keyword();
  // A bare "u" with nothing usable behind it is refused.
  if (id.attributes.empty() && id.keywords.empty()) return fail(locale_error(kInvalidExtension));
  id.has_unicode = true;
  return {};
}

Result<std::string> parse_transform(Subtags& it) {
  std::string text = "t";
  bool has_lang = false;
  // The language is optional. A transform key cannot be mistaken for one, since it contains a
  // digit.
  if (!it.done() && is_language(it.peek())) {
    ZELVO_TRY(LanguagePart lang, parse_language_part(it, Mode::Partial));
    text += "-" + language_text(lang);
    has_lang = true;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  std::string key, value;
  bool in_field = false, has_value = false;
  auto finish_field = [&] {
    auto pos = std::lower_bound(fields.begin(), fields.end(), key,
                                [](const auto& kv, const std::string& k) { return kv.first < k; });
    if (pos == fields.end() || pos->first != key) fields.insert(pos, {key, value});
    in_field = has_value = false;
    value.clear();
  };
  while (!it.done()) {
    const std::string_view s = it.peek();
    if (in_field) {
      if (is_value(s)) {
        // Tracked apart from the text because "true" counts as a value but adds nothing: "m0-true"
        // is accepted and written as "m0", while "m0" alone fails.
        has_value = true;
        const std::string v = lower(s);
        if (v != "true") {
          if (!value.empty()) value += '-';
          value += v;
        }
      } else {
        if (!has_value) return fail(locale_error(kInvalidExtension));
        finish_field();
        // The cursor stays where it is, so the same subtag is looked at again as a possible next
        // key.
        continue;
      }
    } else if (is_tkey(s)) {
      key = lower(s);
      in_field = true;
    } else {
      break;
    }
    it.next();
  }
  if (in_field) {
    if (!has_value) return fail(locale_error(kInvalidExtension));
    finish_field();
  }
  // Either a language or at least one field must follow the "t".
  if (!has_lang && fields.empty()) return fail(locale_error(kInvalidExtension));
  for (const auto& [k, v] : fields) {
    text += "-" + k;
    if (!v.empty()) text += "-" + v;
  }
  return text;
}

}  // namespace

const std::string* LocaleId::keyword(std::string_view key) const {
  for (const auto& kv : keywords) {
    // The pointer leads into this object and lasts only while the keywords are unchanged. An empty
    // string means the key is present without a value, nullptr that it is absent. Keys are stored
    // in lowercase and compared exactly.
    if (kv.first == key) return &kv.second;
  }
  return nullptr;
}

std::string LocaleId::to_string_without_keyword(std::string_view skip) const {
  std::string s = language;
  if (!script.empty()) s += "-" + script;
  if (!region.empty()) s += "-" + region;
  for (const auto& v : variants) s += "-" + v;
  std::string unicode;
  for (const auto& a : attributes) unicode += "-" + a;
  for (const auto& [k, v] : keywords) {
    if (k == skip) continue;
    unicode += "-" + k;
    if (!v.empty()) unicode += "-" + v;
  }
  // If the skipped keyword was the only content, no "-u" is written at all.
  bool unicode_written = !has_unicode || unicode.empty();
  for (const auto& ext : other_extensions) {
    // The Unicode part is stored apart from the other extensions and is slotted in before the
    // first one that sorts after "u", so "t" goes before it and "x" after it.
    if (!unicode_written && (ext[0] > 'u' || ext[0] == 'x')) {
      s += "-u" + unicode;
      unicode_written = true;
    }
    s += "-" + ext;
  }
  if (!unicode_written) s += "-u" + unicode;
  return s;
}

std::string LocaleId::to_string() const { return to_string_without_keyword({}); }

Result<LocaleId> parse_locale(std::string_view text) {
  Subtags it(text);
  ZELVO_TRY(LanguagePart lang, parse_language_part(it, Mode::Locale));
  LocaleId id;
  id.language = std::move(lang.language);
  id.script = std::move(lang.script);
  id.region = std::move(lang.region);
  id.variants = std::move(lang.variants);
  std::string seen;  // singletons met so far
  while (!it.done()) {
    const std::string_view s = it.peek();
    if (s.size() != 1 || !is_alnum(s[0])) return fail(locale_error(kInvalidExtension));
    // Lowercased first, so "U" and "u" count as the same singleton.
    const char singleton = lower(s)[0];
    if (seen.find(singleton) != std::string::npos) return fail(locale_error(kDuplicatedExtension));
    seen += singleton;
    it.next();
    std::string ext;
    if (singleton == 'u') {
      ZELVO_TRY_VOID(parse_unicode(it, id));
      // The Unicode parser has written straight into `id`, so there is no text to add to the other
      // extensions.
      continue;
    }
    if (singleton == 't') {
      ZELVO_TRY(ext, parse_transform(it));
    } else if (singleton == 'x') {
      ext = "x";
      // Private use takes all the remaining subtags, even single characters that would otherwise
      // begin an extension. In "en-x-u-nu" the "u" is plain private text.
      while (!it.done()) {
        const std::string_view p = it.peek();
        if (p.empty() || p.size() > 8 || !all_of(p, is_alnum)) return fail(locale_error(kInvalidExtension));
        ext += "-" + lower(p);
        it.next();
      }
      if (ext.size() == 1) return fail(locale_error(kInvalidExtension));
    } else {
      ext = std::string(1, singleton);
      // Stops at a one-character subtag, the next singleton. A malformed subtag also stops it and
      // is then refused at the top of the outer loop.
      while (!it.done() && it.peek().size() >= 2 && it.peek().size() <= 8 && all_of(it.peek(), is_alnum)) {
        ext += "-" + lower(it.peek());
        it.next();
      }
      if (ext.size() == 1) return fail(locale_error(kInvalidExtension));
    }
    auto order = [](const std::string& a, const std::string& b) {
      // Private use sorts last.
      return (a[0] == 'x') != (b[0] == 'x') ? b[0] == 'x' : a < b;
    };
    // std::move is only a cast here, so the search still reads the full text before insert takes
    // it over. Singletons are distinct, so the first character settles the order.
    id.other_extensions.insert(std::upper_bound(id.other_extensions.begin(), id.other_extensions.end(), ext, order),
                               std::move(ext));
  }
  return id;
}

}  // namespace zelvo::i18n
