// Records read from and written to JSON through tables of their fields.
//
// A record type declares its fields once, in declaration order:
//
//   struct Profile { Length length = Length::Short; std::optional<Input> input; };
//   template <> struct json::Record<Profile> {
//     static constexpr json::Field<Profile> fields[] = {
//         json::field<&Profile::length>("length", json::Sort::Required),
//         json::field<&Profile::input>("input", json::Sort::Defaulted)};
//     static constexpr json::RecordSpec<Profile> spec{"Profile", json::Strictness::Strict, fields};
//   };
//
// and is then read in object form ({"length":"short"}) or array form
// (["short"]), with the record rules' messages: "duplicate field `{}`",
// "unknown field `{}`, expected {}" (strict records; lenient ones skip the
// member), "missing field `{}`", "invalid length {}, expected struct {} with
// {} elements", "invalid type: {}, expected struct {}". A field's default is
// the value its member initializer gives; a record is read into a fresh value.
//
// Enumerations declare their variant names in order (json::Enum<E>::names) and
// read from "name" or {"name":null}. Other kinds: std::string ("a string"),
// std::uint32_t ("u32"), std::int32_t ("i32"), std::uint64_t ("usize"), bool,
// std::optional<T> (null for none), std::vector<T> ("a sequence") and
// std::map<std::string, T> ("a map"; a repeated key keeps the later value).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "json/reader.h"
#include "json/writer.h"

namespace zelvo::json {

enum class Sort : std::uint8_t {
  Required,   // refused when left out
  Defaulted,  // takes its default when left out, also off the end of an array
  Optional,   // absent when left out of an object; must be given in an array
};

enum class Strictness : std::uint8_t { Strict, Lenient };

template <class R>
struct Field {
  std::string_view name;
  Sort sort;
  Status (*read)(Reader&, R&);
  void (*write)(std::string&, const R&);
};

template <class R>
struct RecordSpec {
  std::string_view name;
  Strictness strictness;
  std::span<const Field<R>> fields;
};

// Specialised per record type with `fields` and `spec`.
template <class R>
struct Record;

// Specialised per enumeration with `name` and `names` (variant names in
// order; the enumerators are 0, 1, ...).
template <class E>
struct Enum;

template <class T>
concept IsRecord = requires { Record<T>::spec; };
template <class T>
concept IsEnum = requires { Enum<T>::names; };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);
// "unknown field `{}`, expected {}" or "unknown field `{}`, there are no fields".
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view key, std::span<const std::string_view> names);

// Reads an enumeration value: its index among `names`.
Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names);

// A fault found at a record's level (unknown, duplicate or missing member,
// invalid length): told after the record's closing bracket, when it is next,
// has been consumed.
Error record_error(Reader& r, char closer, std::string_view description);

template <class T>
struct Codec;

template <class R>
Status read_record(Reader& r, R& out);
template <class R>
void write_record(std::string& out, const R& value);

// Reads one whole JSON text as a value of T: nothing but whitespace may follow.
template <class T>
Result<T> read_text(std::string_view text) {
  Reader r(text);
  T value{};
  ZELVO_TRY_VOID(Codec<T>::read(r, value));
  ZELVO_TRY_VOID(r.finish());
  return value;
}

template <class T>
std::string write_text(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// ---- kinds ----

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.peek_error(kEofValue));
    if (c != '"') return fail(r.invalid_type("a string"));
    r.eat();
    out.clear();
    return r.parse_string(out);
  }
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.peek_error(kEofValue));
    if (c == 't' || c == 'f') {
      r.eat();
      ZELVO_TRY_VOID(r.parse_ident(c == 't' ? "rue" : "alse"));
      out = c == 't';
      return {};
    }
    return fail(r.invalid_type("a boolean"));
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// Integers: the words of each kind's expectation, and its range.
template <class I>
struct IntegerKind;
template <>
struct IntegerKind<std::uint32_t> { static constexpr std::string_view name = "u32"; };
template <>
struct IntegerKind<std::int32_t> { static constexpr std::string_view name = "i32"; };
template <>
struct IntegerKind<std::uint64_t> { static constexpr std::string_view name = "usize"; };

template <class I>
  requires requires { IntegerKind<I>::name; }
struct Codec<I> {
  static Status read(Reader& r, I& out) {
    constexpr std::string_view kind = IntegerKind<I>::name;
    ZELVO_TRY(Number n, r.read_number(kind));
    switch (n.kind) {
      case Number::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return fail(r.invalid_value(describe_number(n), kind));
        out = static_cast<I>(n.u);
        return {};
      case Number::Negative:
        if (!std::is_signed_v<I> || n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return fail(r.invalid_value(describe_number(n), kind));
        out = static_cast<I>(n.i);
        return {};
      case Number::Float:
        break;
    }
    std::string d = "invalid type: " + describe_number(n) + ", expected ";
    d += kind;
    return fail(r.error(d));
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      append_i64(out, v);
    } else {
      append_u64(out, v);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Reader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      ZELVO_TRY_VOID(r.parse_ident("ull"));
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Reader& r, std::vector<T>& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.peek_error(kEofValue));
    if (c != '[') return fail(r.invalid_type("a sequence"));
    ZELVO_TRY_VOID(r.enter());
    out.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more.ok()) return r.leave(), more.take_failure();
      if (!*more) break;
      T item{};
      if (auto st = Codec<T>::read(r, item); !st.ok()) return r.leave(), st;
      out.push_back(std::move(item));
    }
    r.leave();
    return r.end_array();
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
};

template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  static Status read(Reader& r, std::map<std::string, T, Less>& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.peek_error(kEofValue));
    if (c != '{') return fail(r.invalid_type("a map"));
    ZELVO_TRY_VOID(r.enter());
    out.clear();
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) return r.leave(), more.take_failure();
      if (!*more) break;
      if (auto st = r.expect_colon(); !st.ok()) return r.leave(), st;
      T item{};
      if (auto st = Codec<T>::read(r, item); !st.ok()) return r.leave(), st;
      out.insert_or_assign(key, std::move(item));
    }
    r.leave();
    return r.end_object();
  }
  static void write(std::string& out, const std::map<std::string, T, Less>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      Codec<T>::write(out, item);
    }
    out += '}';
  }
};

template <class E>
  requires IsEnum<E>
struct Codec<E> {
  static Status read(Reader& r, E& out) {
    ZELVO_TRY(std::size_t i, read_variant(r, Enum<E>::names));
    out = static_cast<E>(i);
    return {};
  }
  static void write(std::string& out, E v) { append_string(out, Enum<E>::names[static_cast<std::size_t>(v)]); }
};

template <class R>
  requires IsRecord<R>
struct Codec<R> {
  static Status read(Reader& r, R& out) { return read_record(r, out); }
  static void write(std::string& out, const R& v) { write_record(out, v); }
};

// ---- field tables ----

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using RecordType = R;
  using Type = T;
};

template <auto M, class C = Codec<typename MemberOf<M>::Type>>
constexpr Field<typename MemberOf<M>::RecordType> field(std::string_view name, Sort sort) {
  using R = typename MemberOf<M>::RecordType;
  return Field<R>{name, sort, [](Reader& r, R& rec) -> Status { return C::read(r, rec.*M); },
                  [](std::string& out, const R& rec) { C::write(out, rec.*M); }};
}

// ---- records ----

namespace detail {

template <class R>
std::span<const std::string_view> field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& f : Record<R>::spec.fields) v.push_back(f.name);
    return v;
  }();
  return names;
}

template <class R>
std::string length_text() {
  const std::size_t n = Record<R>::spec.fields.size();
  std::string s = "struct ";
  s += Record<R>::spec.name;
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

template <class R>
Status read_object(Reader& r, R& out) {
  const auto& spec = Record<R>::spec;
  std::uint64_t seen = 0;
  static_assert(true);
  bool first = true;
  std::string key;
  for (;;) {
    ZELVO_TRY(bool more, r.next_key(first, key));
    if (!more) break;
    std::size_t i = 0;
    while (i < spec.fields.size() && spec.fields[i].name != key) ++i;
    if (i == spec.fields.size()) {
      if (spec.strictness == Strictness::Strict)
        return fail(record_error(r, '}', unknown_field(key, field_names<R>())));
      ZELVO_TRY_VOID(r.expect_colon());
      ZELVO_TRY_VOID(r.skip_value());
      continue;
    }
    if (seen & (std::uint64_t{1} << i))
      return fail(record_error(r, '}', "duplicate field `" + key + "`"));
    seen |= std::uint64_t{1} << i;
    ZELVO_TRY_VOID(r.expect_colon());
    ZELVO_TRY_VOID(spec.fields[i].read(r, out));
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && spec.fields[i].sort == Sort::Required) {
      return fail(record_error(r, '}', "missing field `" + std::string(spec.fields[i].name) + "`"));
    }
  }
  return r.end_object();
}

template <class R>
Status read_array(Reader& r, R& out) {
  const auto& spec = Record<R>::spec;
  bool first = true;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    ZELVO_TRY(bool more, r.next_element(first));
    if (!more) {
      if (spec.fields[i].sort == Sort::Defaulted) continue;
      return fail(record_error(r, ']', "invalid length " + std::to_string(i) + ", expected " + length_text<R>()));
    }
    ZELVO_TRY_VOID(spec.fields[i].read(r, out));
  }
  return r.end_array();
}

}  // namespace detail

template <class R>
Status read_record(Reader& r, R& out) {
  static_assert(Record<R>::spec.fields.size() <= 64, "a record has at most 64 fields");
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(kEofValue));
  if (c != '{' && c != '[') {
    std::string expected = "struct ";
    expected += Record<R>::spec.name;
    return fail(r.invalid_type(expected));
  }
  ZELVO_TRY_VOID(r.enter());
  Status st = c == '{' ? detail::read_object(r, out) : detail::read_array(r, out);
  r.leave();
  return st;
}

template <class R>
void write_record(std::string& out, const R& value) {
  out += '{';
  bool first = true;
  for (const auto& f : Record<R>::spec.fields) {
    if (!first) out += ',';
    first = false;
    append_string(out, f.name);
    out += ':';
    f.write(out, value);
  }
  out += '}';
}

}  // namespace zelvo::json
