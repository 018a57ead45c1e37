// Result and error records shared by every library of the project.
//
// Library interfaces never throw: an operation returns `Result<T>` (or
// `Result<T, E>` with its own error record) and the binding layer turns the
// error into a Python exception at the edge.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/position.h"

namespace zelvo {

// The family of failure, chosen by the library; the binding layer maps each to
// the matching Python exception type.
enum class ErrorKind : std::uint8_t {
  Value,           // ValueError
  Syntax,          // SyntaxError
  Type,            // TypeError
  Index,           // IndexError
  Overflow,        // OverflowError
  Runtime,         // RuntimeError
  NotImplemented,  // NotImplementedError
  Internal,        // a broken invariant: raised as the internal-fault exception
};

// A further place that explains a failure ("previous definition is here").
struct RelatedPlace {
  std::string message;
  std::string path;
  ByteRange range;
  LineCol line_col;

  friend bool operator==(const RelatedPlace&, const RelatedPlace&) = default;
};

struct Error;

// What a few errors carry beyond their range. Where a failure points into one
// of several named sources (the catalogs of a compile): the source's path. The
// line and column of the error's `range.start` and `range.end`, set together
// with the range. The identifier of the entity that the failure concerns (a
// message, or "-" and a term); further places that explain it; and the error of
// a collaborator that this one reports, kept whole (the template parser's
// failure behind a formatter's syntax error). Most errors carry none of this.
struct ErrorPlace {
  std::optional<std::string> path;
  std::optional<LineCol> line_col;
  std::optional<LineCol> end_line_col;
  std::optional<std::string> subject;
  std::vector<RelatedPlace> related;
  std::shared_ptr<const Error> cause;

  friend bool operator==(const ErrorPlace&, const ErrorPlace&);
};

// One error record for every library: the family (which Python exception it
// becomes), a human-readable message, a stable machine-readable code where the
// library defines one ("zelvo.format.syntax", "I18N_NUMBER_VALUE", ...), and the
// byte range of the input it concerns, where known. Ranges travel as numbers;
// nothing is ever parsed back out of the message.
struct Error {
  ErrorKind kind = ErrorKind::Value;
  std::string message;
  std::string code;                  // empty when the library defines none
  std::optional<ByteRange> range;    // in the coordinates of the library's input
  // Shared between copies and never changed once shared: `place_mut` copies it
  // first when another error holds it too.
  std::shared_ptr<ErrorPlace> place;

  const ErrorPlace* place_or_null() const { return place.get(); }
  // The collaborator's error this one reports, or null.
  const Error* cause() const { return place && place->cause ? place->cause.get() : nullptr; }
  ErrorPlace& place_mut() {
    if (!place) {
      place = std::make_shared<ErrorPlace>();
    } else if (place.use_count() > 1) {
      place = std::make_shared<ErrorPlace>(*place);
    }
    return *place;
  }

  Error&& with_code(std::string c) && { code = std::move(c); return std::move(*this); }
  Error&& at(ByteRange r) && { range = r; return std::move(*this); }

  static Error value(std::string m) { return {ErrorKind::Value, std::move(m)}; }
  static Error syntax(std::string m) { return {ErrorKind::Syntax, std::move(m)}; }
  static Error type(std::string m) { return {ErrorKind::Type, std::move(m)}; }
  static Error index(std::string m) { return {ErrorKind::Index, std::move(m)}; }
  static Error overflow(std::string m) { return {ErrorKind::Overflow, std::move(m)}; }
  static Error runtime(std::string m) { return {ErrorKind::Runtime, std::move(m)}; }
  static Error not_implemented(std::string m) { return {ErrorKind::NotImplemented, std::move(m)}; }
  static Error internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

  friend bool operator==(const Error& a, const Error& b) {
    if (a.kind != b.kind || a.message != b.message || a.code != b.code || a.range != b.range)
      return false;
    if (a.place == b.place) return true;
    const ErrorPlace none;
    return (a.place ? *a.place : none) == (b.place ? *b.place : none);
  }
};

inline bool operator==(const ErrorPlace& a, const ErrorPlace& b) {
  if (a.path != b.path || a.line_col != b.line_col || a.end_line_col != b.end_line_col ||
      a.subject != b.subject || a.related != b.related)
    return false;
  if (a.cause == b.cause) return true;
  return a.cause && b.cause && *a.cause == *b.cause;
}

// Wraps an error so that it converts into any Result with that error type:
// `return fail(Error::value("..."));`
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return *std::get_if<0>(&v_); }
  const T& value() const& { assert(ok()); return *std::get_if<0>(&v_); }
  T&& value() && { assert(ok()); return std::move(*std::get_if<0>(&v_)); }
  E& error() & { assert(!ok()); return *std::get_if<1>(&v_); }
  const E& error() const& { assert(!ok()); return *std::get_if<1>(&v_); }
  E&& error() && { assert(!ok()); return std::move(*std::get_if<1>(&v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Moves the error out as a Failure, for forwarding into a Result of another type.
  Failure<E> take_failure() { return {std::move(error())}; }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // User-provided, so that `return {}` does not zero the whole error record
  // before constructing the empty optional.
  Result() noexcept {}
  template <class F>
  Result(Failure<F> f) : err_(std::in_place, std::move(f.error)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(!ok()); return *err_; }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }
  Failure<E> take_failure() { return {std::move(*err_)}; }

 private:
  // Empty on success, so that a success costs no error record.
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace zelvo

// Early return on failure: `ZELVO_TRY(auto x, compute());` or `ZELVO_TRY_VOID(check());`
#define ZELVO_CONCAT_INNER(a, b) a##b
#define ZELVO_CONCAT(a, b) ZELVO_CONCAT_INNER(a, b)
#define ZELVO_TRY_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return tmp.take_failure();  \
  decl = std::move(tmp).value()
#define ZELVO_TRY(decl, expr) ZELVO_TRY_IMPL(ZELVO_CONCAT(zelvo_try_, __LINE__), decl, expr)
#define ZELVO_TRY_VOID(expr)                                         \
  do {                                                               \
    auto zelvo_try_status = (expr);                                  \
    if (!zelvo_try_status.ok()) return zelvo_try_status.take_failure(); \
  } while (0)
