/*
 * Checks the typed JSON readers and writers by turning every read into one string: `outcome` runs
 * a read function over a fresh `Reader`. It yields either "= " followed by a rendering of the
 * value, or the exact fault text with its line and column. The `shown` overloads give that
 * rendering a fixed compact form: strings quoted without escaping, doubles through
 * `append_double`, vectors joined by commas with no spaces, and an empty optional as none. A read
 * counts only if it also reaches the end of the text, because `outcome` calls `finish` after a
 * successful read. Further tests convert a number already taken from the reader, read unit enums,
 * check for objects and write nullable strings and string lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_typed.h"

namespace morvek::core::json {
namespace {

// Built by appends: GCC 12 warns falsely (-Wrestrict) on a chain of +.
std::string shown(const std::string& text) {
  // No escaping is done here, so a decoded line feed stays a raw line feed in the expected
  // outcome, as the "a\nb" case shows.
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}
std::string shown(bool value) { return value ? "true" : "false"; }
std::string shown(double value) {
  std::string out;
  // Uses the library's own double formatting, so the expected texts show its rendering: 1e3 prints
  // as 1000 and the 20-digit integer is written out in full.
  append_double(out, value);
  return out;
}
std::string shown(int64_t value) { return std::to_string(value); }
std::string shown(uint64_t value) { return std::to_string(value); }
// Needed because a uint32_t would otherwise convert equally well to int64_t, uint64_t, double and
// bool, making the call ambiguous.
std::string shown(uint32_t value) { return std::to_string(value); }
template <class T>
std::string shown(const std::vector<T>& values) {
  std::string out = "[";
  for (const T& value : values) {
    // A size above 1 means something already follows the opening bracket, so commas go only
    // between elements and an empty vector renders as [].
    if (out.size() > 1) out += ',';
    out += shown(value);
  }
  out += ']';
  return out;
}
template <class T>
std::string shown(const std::optional<T>& value) {
  // An empty optional renders as the bare word none, which no quoted string or number can be
  // confused with.
  return value ? shown(*value) : "none";
}

// "= <value>" when the whole text reads as a value, else the fault's text.
template <class ReadFn>
std::string outcome(std::string_view text, ReadFn read) {
  Reader r(text);
  auto value = read(r);
  // A failed read is returned as it stands; finish is consulted only after a valid value, so
  // trailing text is judged only then.
  if (!value) return value.error();
  // The prefix tells a fault in trailing content apart from a fault inside the value.
  if (Status end = r.finish(); !end) return "not at the end: " + end.error();
  std::string out = "= ";
  out += shown(*value);
  return out;
}

// One input text and the exact string outcome must return for it.
struct Case {
  const char* text;
  const char* outcome;
};

template <class ReadFn>
void check(const char* name, ReadFn read, std::initializer_list<Case> cases) {
  // Each case gets its own Reader inside outcome, so a failing case leaves no state for the next;
  // the function name and text are streamed into the failure message.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.text, read), c.outcome) << name << " of " << c.text;
  }
}

TEST(JsonTyped, ReadsStringsAndBools) {
  check("read_string", read_string,
        {
            {R"( "a\nb" )", "= \"a\nb\""},
            {R"("")", "= \"\""},
            {"1", "invalid type: integer `1`, expected a string at line 1 column 1"},
            {"null", "invalid type: null, expected a string at line 1 column 1"},
        });
  // Columns count from 1 at the first character of the offending value, so a leading space, as in
  // " 2.5" below, moves a fault to column 2.
  check("read_bool", read_bool,
        {
            {"true", "= true"},
            {" false", "= false"},
            {"0", "invalid type: integer `0`, expected a boolean at line 1 column 1"},
            {R"("true")", "invalid type: string \"true\", expected a boolean at line 1 column 1"},
        });
}

TEST(JsonTyped, ReadsNumbersOfEachTypeWithTheStandardFaults) {
  // Any JSON number is accepted as f64, integers and exponents included, even one too large for 64
  // bits.
  check("read_f64", read_f64,
        {
            {"3", "= 3"},
            {"-2.5", "= -2.5"},
            {"1e3", "= 1000"},
            {"18446744073709551616", "= 18446744073709551616"},
            {R"("x")", "invalid type: string \"x\", expected f64 at line 1 column 1"},
        });
  // An integer out of range is an invalid value that keeps its digits, while anything written with
  // a fraction or exponent is an invalid type reported as floating point, even when 1e3 would fit.
  check("read_i64", read_i64,
        {
            {"5", "= 5"},
            {"-7", "= -7"},
            {"9223372036854775807", "= 9223372036854775807"},
            {"-9223372036854775808", "= -9223372036854775808"},
            {"9223372036854775808",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 1"},
            {" 2.5", "invalid type: floating point `2.5`, expected i64 at line 1 column 2"},
            {"1e3", "invalid type: floating point `1e3`, expected i64 at line 1 column 1"},
            {R"("5")", "invalid type: string \"5\", expected i64 at line 1 column 1"},
        });
  // A negative integer is still an integer, so u32 rejects it as an invalid value rather than an
  // invalid type.
  check("read_u32", read_u32,
        {
            {"0", "= 0"},
            {"4294967295", "= 4294967295"},
            {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
            {" -1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
            {"0.5", "invalid type: floating point `0.5`, expected u32 at line 1 column 1"},
            {"true", "invalid type: boolean `true`, expected u32 at line 1 column 1"},
        });
  // Unlike the i64 overflow case, an integer past 64 bits arrives as a float, so u64 reports a
  // type fault.
  check(
      "read_u64", read_u64,
      {
          {"18446744073709551615", "= 18446744073709551615"},
          // Too large for 64 bits is read as a float.
          {"18446744073709551616",
           "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 1"},
          {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 1"},
          {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 1"},
          {"null", "invalid type: null, expected u64 at line 1 column 1"},
      });
}

TEST(JsonTyped, MalformedNumbersAreFaultsOfTheText) {
  // These are syntax faults, not type faults: 01 fails at column 2 on the digit after the leading
  // zero, and a lone minus or empty text fails at the column one past the last character.
  check("read_u32", read_u32,
        {
            {"01", "invalid number at line 1 column 2"},
            {"-", "EOF while parsing a value at line 1 column 2"},
            {"", "EOF while parsing a value at line 1 column 1"},
        });
}

TEST(JsonTyped, ConvertsANumberAlreadyRead) {
  // Walks an array by hand to show unsigned_value working on a number already taken from the
  // Reader, with 255 as the bound and u8 as the name shown in faults.
  Reader r(R"([7, 300, -1, 2.5])");
  ASSERT_TRUE(r.begin_array());
  std::vector<std::string> results;
  for (;;) {
    auto more = r.next_element();
    ASSERT_TRUE(more);
    if (!*more) break;
    ASSERT_TRUE(r.peek());
    // The offset is taken before number() moves the reader, so faults point at the element's first
    // character: 300 starts at offset 4, column 5, and -1 at offset 9, column 10.
    const size_t at = r.offset();
    auto number = r.number();
    ASSERT_TRUE(number);
    // The bound gives value faults for 300 and -1, while 2.5 is a type fault because it is not an
    // integer.
    auto value = unsigned_value(r, *number, at, 255, "u8");
    results.push_back(value ? std::to_string(*value) : value.error());
  }
  EXPECT_EQ(results, (std::vector<std::string>{
                         "7",
                         "invalid value: integer `300`, expected u8 at line 1 column 5",
                         "invalid value: integer `-1`, expected u8 at line 1 column 10",
                         "invalid type: floating point `2.5`, expected u8 at line 1 column 14",
                     }));
}

TEST(JsonTyped, ReadsListsAndNullableValues) {
  // A bad element is reported at its own position (1 at column 7), a non-array as a type fault
  // naming the kind found, and an unclosed list as an end-of-text fault one column past the last
  // character.
  check("read_string_list", read_string_list,
        {
            {R"(["a", "b"])", R"(= ["a","b"])"},
            {"[]", "= []"},
            {R"(["a", 1])", "invalid type: integer `1`, expected a string at line 1 column 7"},
            {"{}", "invalid type: map, expected sequence at line 1 column 1"},
            {R"(["a")", "EOF while parsing a list at line 1 column 5"},
        });
  // read_list takes the element reader as an argument, so any typed reader yields a list reader.
  auto read_u32_list = [](Reader& r) { return read_list(r, read_u32); };
  check("read_list", read_u32_list,
        {
            {"[1, 2, 3]", "= [1,2,3]"},
            {"[1, -2]", "invalid value: integer `-2`, expected u32 at line 1 column 5"},
        });
  // read_nullable gives an empty optional for null and otherwise defers to the inner reader; the
  // truncated nul is a syntax fault at the end of the text.
  auto read_nullable_bool = [](Reader& r) { return read_nullable(r, read_bool); };
  check("read_nullable", read_nullable_bool,
        {
            {"null", "= none"},
            {" true", "= true"},
            {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
            {"nul", "EOF while parsing a value at line 1 column 4"},
        });
  // The inner reader can itself return a vector; its rendering comes from the optional and vector
  // templates together.
  auto read_nullable_strings = [](Reader& r) { return read_nullable(r, read_string_list); };
  check("read_nullable", read_nullable_strings,
        {
            {"null", "= none"},
            {R"(["x"])", R"(= ["x"])"},
        });
}

TEST(JsonTyped, ReadsUnitEnumsAndChecksForObjects) {
  // Variants map by their index in kNames, so Blue, the third name, casts to 2.
  enum class Colour { Red, Green, Blue };
  static constexpr std::string_view kNames[] = {"Red", "Green", "Blue"};
  // Casting to uint32_t lets the existing shown overload render the result, and take_error moves
  // the fault into the lambda's own result type.
  auto read_colour = [](Reader& r) -> Result<uint32_t> {
    auto colour = read_unit_enum<Colour>(r, "enum Colour", kNames);
    if (!colour) return colour.take_error();
    return static_cast<uint32_t>(*colour);
  };
  // A variant reads either as a bare string or as a one-key object whose value is null; an unknown
  // name lists every allowed name in order.
  check("read_unit_enum", read_colour,
        {
            {R"("Blue")", "= 2"},
            {R"({"Green":null})", "= 1"},
            {R"("Teal")",
             "unknown variant `Teal`, expected one of `Red`, `Green`, `Blue` at line 1 column 1"},
            {"3", "invalid type: integer `3`, expected enum Colour at line 1 column 1"},
        });

  // expect_object only checks that the next value is an object and consumes nothing, so skip then
  // passes over the whole object, nested array included, and finish succeeds.
  for (std::string_view text : {"{}", R"( {"a":[1]})"}) {
    Reader r(text);
    EXPECT_TRUE(expect_object(r, "struct Thing")) << text;
    // Nothing is consumed.
    EXPECT_TRUE(r.skip()) << text;
    EXPECT_TRUE(r.finish()) << text;
  }
  // After a refusal the reader still stands at the array, so skip can consume it; the fault's
  // column 2 points past the leading space.
  Reader r(" [1]");
  Status refused = expect_object(r, "struct Thing");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid type: sequence, expected struct Thing at line 1 column 2");
  EXPECT_TRUE(r.skip());
}

TEST(JsonTyped, WritesNullableStringsAndStringLists) {
  // Both helpers write into an already open array and the expected text shows the commas between
  // them; status is checked before text so a failed write cannot pass unnoticed.
  Writer w;
  w.begin_array();
  write_nullable_string(w, std::string("a\"b"));
  write_nullable_string(w, std::nullopt);
  write_string_list(w, std::vector<std::string>{"x", "y"});
  write_string_list(w, std::vector<std::string>{});
  w.end_array();
  ASSERT_TRUE(w.status());
  EXPECT_EQ(w.text(), R"(["a\"b",null,["x","y"],[]])");
}

}  // namespace
}  // namespace morvek::core::json
