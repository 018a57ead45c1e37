// Records through field tables: object and array forms, defaults, strict and
// lenient members, enumerations and integer kinds, with the record rules'
// messages and their positions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.h"

namespace zelvo::json {

enum class Length { Short, Medium, Long };
template <>
struct Enum<Length> {
  // The names stand in the order of the enumerators: the default Length::Medium is written as
  // "medium", the second entry. Reordering one list without the other would change what is read
  // and written.
  static constexpr std::string_view names[] = {"short", "medium", "long"};
};

struct Input {
  Length mode = Length::Short;
  std::optional<std::int32_t> start;
  friend bool operator==(const Input&, const Input&) = default;
};
template <>
struct Record<Input> {
  // Required wins over the member initializer: an object without "mode" is a fault even though the
  // struct has a default for it. An absent "start" just stays empty.
  static constexpr Field<Input> fields[] = {field<&Input::mode>("mode", Sort::Required),
                                            field<&Input::start>("start", Sort::Defaulted)};
  static constexpr RecordSpec<Input> spec{"Input", Strictness::Strict, fields};
};

struct Profile {
  std::string name;
  Length length = Length::Medium;
  std::optional<Input> input;
  // A default other than zero lets the tests tell a member left alone from one that was zeroed.
  std::uint32_t count = 7;
};
template <>
struct Record<Profile> {
  // The order of this table is visible outside: it sets the element order of the array form, the
  // member order in written text and the list of names in the unknown field message.
  static constexpr Field<Profile> fields[] = {
      field<&Profile::name>("name", Sort::Required), field<&Profile::length>("length", Sort::Defaulted),
      field<&Profile::input>("input", Sort::Optional), field<&Profile::count>("count", Sort::Defaulted)};
  static constexpr RecordSpec<Profile> spec{"Profile", Strictness::Strict, fields};
};

struct Loose {
  std::uint32_t a = 0;
};
template <>
struct Record<Loose> {
  // This is the only Lenient record here, so undeclared members are skipped instead of being
  // reported.
  static constexpr Field<Loose> fields[] = {field<&Loose::a>("a", Sort::Required)};
  static constexpr RecordSpec<Loose> spec{"Loose", Strictness::Lenient, fields};
};

struct Nothing {};
template <>
struct Record<Nothing> {
  // C++ has no arrays of length zero, so a record without members needs an empty span in place of
  // the usual array.
  static constexpr std::span<const Field<Nothing>> fields{};
  static constexpr RecordSpec<Nothing> spec{"Nothing", Strictness::Strict, fields};
};

namespace {

template <class T>
std::string fault(std::string_view text) {
  auto r = read_text<T>(text);
  return r.ok() ? "ok" : r.error().message;
}

TEST(JsonRecord, ObjectAndArrayFormsReadTheSameRecord) {
  // The members come in another order than the table's, and the enumeration is spelled as an
  // object with one null member, the longer form of "long".
  auto a = read_text<Profile>(R"({"input":{"mode":{"long":null}},"name":"x"})");
  // The inner array is the Input record in array form with "start" left out. The outer one stops
  // before "count", which keeps its 7.
  auto b = read_text<Profile>(R"(["x", "medium", ["long"]])");
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  // The absent "start" is written as null instead of being dropped, and the enumeration takes its
  // short string form whichever form was read.
  EXPECT_EQ(write_text(*a), R"({"name":"x","length":"medium","input":{"mode":"long","start":null},"count":7})");
  EXPECT_EQ(write_text(*a), write_text(*b));
  // A null in the place of an Optional member leaves it empty, while the later element is still
  // read into "count".
  auto c = read_text<Profile>(R"(["y","long",null,3])");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_FALSE(c->input.has_value());
  EXPECT_EQ(c->count, 3u);
}

TEST(JsonRecord, RecordRuleMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Member name faults are raised at the closing quote, before the value is looked at: the cut-off
  // duplicate and the unknown field with a broken array give the same message as their well-formed
  // neighbours. In the array form, the invalid length is the index of the first missing element
  // that has no default. For ["x"] that is 2, because "length" at index 1 is Defaulted and "input"
  // at index 2 is Optional.
  const Case cases[] = {
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"x","name":)", "duplicate field `name` at line 1 column 18"},
      {R"({"size":1})", "unknown field `size`, expected one of `name`, `length`, `input`, `count` at line 1 column 7"},
      {R"({"size":[1,})", "unknown field `size`, expected one of `name`, `length`, `input`, `count` at line 1 column 7"},
      {"{\n  \"name\": \"x\",\n  \"bogus\": 1\n}", "unknown field `bogus`, expected one of `name`, `length`, `input`, `count` at line 3 column 9"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"x","input":{}})", "missing field `mode` at line 1 column 22"},
      {R"([])", "invalid length 0, expected struct Profile with 4 elements at line 1 column 2"},
      {R"(["x"])", "invalid length 2, expected struct Profile with 4 elements at line 1 column 5"},
      {R"(["x","long",null,1,2])", "trailing characters at line 1 column 20"},
      {R"({"name":"x","length":"Short"})", "unknown variant `Short`, expected one of `short`, `medium`, `long` at line 1 column 28"},
      {R"({"name":"x","length":{"long":1}})", "invalid type: integer `1`, expected unit at line 1 column 30"},
      {R"({"name":"x","length":3})", "expected value at line 1 column 22"},
      {R"({"name":"x","length":{}})", "expected value at line 1 column 23"},
      {R"({"name":"x","length":{"long":null,"short":null}})", "expected value at line 1 column 33"},
      {R"({"name":"x","length":{5:null}})", "invalid type: integer `5`, expected variant identifier at line 1 column 23"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"x","input":{"mode":"long","start":2147483648}})", "invalid value: integer `2147483648`, expected i32 at line 1 column 53"},
      {R"({"name":"x","input":{"mode":"long","start":-0}})", "invalid type: floating point `-0.0`, expected i32 at line 1 column 45"},
      {R"({"name":"x","input":{"mode":"long","start":1.5}})", "invalid type: floating point `1.5`, expected i32 at line 1 column 46"},
      {R"({"name":"x","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"x","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"x","count":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct Profile at line 1 column 3"},
      {R"({"name":"x","input":nul})", "expected ident at line 1 column 24"},
  };
  // The input text is streamed into the failure output, since the loop would otherwise not show
  // which case failed.
  for (const auto& c : cases) EXPECT_EQ(fault<Profile>(c.text), c.message) << c.text;
  // These are the extreme values that still fit, 2^32 - 1 for u32 and -2^31 for i32; the table
  // above has the first values beyond the upper limits.
  EXPECT_EQ(fault<Profile>(R"({"name":"x","count":4294967295,"input":{"mode":"short","start":-2147483648}})"), "ok");
}

TEST(JsonRecord, LenientRecordsSkipUndeclaredMembersOfAnyDepth) {
  // A thousand levels are well past the limit for reading nested records, so this passes only if
  // the skipped value is not counted against it.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  auto r = read_text<Loose>("{\"x\":" + deep + ",\"a\":4,\"y\":{\"z\":[1,{}]}}");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->a, 4u);
  // A skipped value must still be valid JSON: the bracket at byte 9 follows a comma and fails the
  // whole read.
  EXPECT_EQ(fault<Loose>(R"({"x":[1,],"a":1})"), "trailing comma at line 1 column 9");
  EXPECT_EQ(fault<Nothing>(R"({"symbol":1})"), "unknown field `symbol`, there are no fields at line 1 column 9");
  EXPECT_EQ(fault<Nothing>(R"([])"), "ok");
  // With no fields to fill, the first element is already one too many.
  EXPECT_EQ(fault<Nothing>(R"([1])"), "trailing characters at line 1 column 2");
}

}  // namespace
}  // namespace zelvo::json
