/*
 * Tests the JSON Writer, Reader, parsed Value trees and record helpers. Writer output is checked
 * against fixed texts in both compact and indented layouts, and with or without streaming to a
 * callback; these texts feed stored hashes. The Reader is checked for number kinds, messages that
 * carry a 1-based line and column, string scanning at every offset, a nesting cap, and describing
 * a value without consuming it. parse builds Values that keep member order and repeated keys.
 * read_record and read_unit_variant map objects, arrays and single-member objects onto numbered
 * fields or named variants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_value.h"
#include "core/json_writer.h"

namespace morvek::core::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects append_double output into a fresh string so that each case compares the whole text.
std::string double_text(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

// These texts feed content hashes of stored snapshots: a change here changes
// the name of every version ever stored.
TEST(JsonWriter, FloatTextIsFrozen) {
  // Negative zero keeps its sign and whole values drop the point. 1e20 and 1e21 use an exponent
  // with a sign and at least two digits, as 1e-07 does, while 123456789012345 does not.
  // 9007199254740993.0 has no exact double and is written as the stored 9007199254740992.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {5.0, "5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e20, "1e+20"},
      {123456789012345.0, "123456789012345"},
      {1e-7, "1e-07"},
      {123456789.125, "123456789.125"},
      {45292.5, "45292.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, EscapesExactlyTheRequiredCharacters) {
  std::string out;
  // The raw text covers each short escape, both ends of the control range (0x01 and 0x1f), and
  // DEL, '/' and multi-byte UTF-8, which must all pass unescaped. sizeof minus one drops the
  // terminator.
  const char raw[] = "q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xf0\x9f\x98\x80";
  append_string_literal(out, std::string_view(raw, sizeof(raw) - 1));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
}

// The escape scan tests eight bytes at a time: a character that needs an
// escape must be found at every offset inside a word and across words.
TEST(JsonWriter, EscapesAtEveryPositionOfALongText) {
  // Each special is placed at offsets 0 to 39 of a 40-byte text, five eight-byte blocks, so it
  // lands on every position within a block. The NUL is built with std::string(1, '\0') because a
  // "\0" literal would give an empty string.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f"};
  const std::string escaped[] = {"\\\"", "\\\\", "\\n", "\\u0000", "\\u001f"};
  for (size_t k = 0; k < std::size(specials); ++k) {
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text.replace(at, 1, specials[k]);
      text += "\xc3\xa9 ~\x7f";  // bytes at or above 0x20 pass unescaped
      // Built by appends: GCC 12 warns falsely (-Wrestrict) on a chain of +.
      std::string expected = "\"";
      expected.append(at, 'a');
      expected += escaped[k];
      // 39 - at restores the length of 40, since one 'a' was replaced by the special.
      expected.append(39 - at, 'a');
      expected += "\xc3\xa9 ~\x7f\"";
      std::string out;
      append_string_literal(out, text);
      ASSERT_EQ(out, expected) << k << " at " << at;
    }
  }
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  auto build = [](Writer& w) {
    w.begin_object();
    w.key("format_version");
    w.unsigned_integer(1);
    w.key("list");
    w.begin_array();
    w.string("a");
    w.integer(-3);
    w.end_array();
    w.key("empty_list");
    w.begin_array();
    w.end_array();
    w.key("empty_object");
    w.begin_object();
    w.end_object();
    w.key("nested");
    w.begin_object();
    w.key("flag");
    w.boolean(true);
    w.key("none");
    w.null();
    w.end_object();
    w.end_object();
  };
  // Compact writes no spaces. Indented uses two spaces per level and a space after each colon, and
  // still writes an empty array or object as [] or {} on one line.
  Writer compact(Layout::Compact);
  build(compact);
  EXPECT_EQ(compact.text(),
            R"({"format_version":1,"list":["a",-3],"empty_list":[],"empty_object":{},)"
            R"("nested":{"flag":true,"none":null}})");
  Writer indented(Layout::Indented);
  build(indented);
  EXPECT_EQ(indented.text(),
            "{\n"
            "  \"format_version\": 1,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    -3\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"flag\": true,\n"
            "    \"none\": null\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, APlainKeyIsWrittenAsAnyKey) {
  for (const Layout layout : {Layout::Compact, Layout::Indented}) {
    Writer checked(layout);
    Writer plain(layout);
    for (Writer* w : {&checked, &plain}) w->begin_object();
    // None of these names holds a quote, a backslash or a control byte, so plain_key is compared
    // with key only on text that needs no escape.
    for (const char* name : {"0,0", "1048575,16383", "DateTime", "", "a b/c:{}[]"}) {
      checked.key(name);
      plain.plain_key(name);
      for (Writer* w : {&checked, &plain}) w->integer(1);
    }
    for (Writer* w : {&checked, &plain}) w->end_object();
    EXPECT_EQ(plain.text(), checked.text());
  }
}

TEST(JsonWriter, StreamedTextJoinsIntoTheKeptText) {
  const auto build = [](Writer& w) {
    w.begin_object();
    for (int i = 0; i < 50; ++i) {
      w.key("k" + std::to_string(i));
      w.begin_array();
      w.string("v\"" + std::string(static_cast<size_t>(i), 'x'));
      w.floating(i / 4.0);
      w.null();
      w.end_array();
    }
    w.end_object();
  };
  for (const Layout layout : {Layout::Compact, Layout::Indented}) {
    Writer kept(layout);
    build(kept);
    ASSERT_TRUE(kept.status());
    // Piece sizes 0, 1, 100 and 1 MiB must each join to the same text as the kept writer. A
    // streamed writer keeps nothing in text(), and flush() passes on whatever is still held before
    // the check.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{100}, size_t{1} << 20}) {
      std::string joined;
      Writer streamed(layout);
      streamed.stream_to([&joined](std::string_view text) { joined.append(text); }, piece);
      build(streamed);
      streamed.flush();
      ASSERT_TRUE(streamed.status());
      EXPECT_TRUE(streamed.text().empty());
      EXPECT_EQ(joined, kept.text()) << piece;
    }
  }
}

TEST(JsonWriter, RefusesWhatCouldNotBeReadBack) {
  // Each writer reports failure through status(): NaN and infinity have no JSON number form, and
  // 0xff or a lone 0xc3 lead byte is not valid UTF-8. The key error still shows after the later
  // null and end_object calls.
  Writer nan;
  nan.floating(std::nan(""));
  EXPECT_FALSE(nan.status());
  Writer inf;
  inf.floating(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(inf.status());
  Writer bad_text;
  bad_text.string("\xff");
  EXPECT_FALSE(bad_text.status());
  Writer bad_key;
  bad_key.begin_object();
  bad_key.key("\xc3");
  bad_key.null();
  bad_key.end_object();
  EXPECT_FALSE(bad_key.status());
}

TEST(JsonReader, TellsNumberKindsApartAndKeepsTheirText) {
  // Integers that fit uint64 are Unsigned, negative ones that fit int64 are Signed, and anything
  // larger, or with a fraction or an exponent, is Float. 18446744073709551616 is 2^64 and
  // -9223372036854775809 is one below the int64 minimum. 1e-400 becomes 0 rather than failing, and
  // text keeps the source characters.
  struct Case {
    const char* text;
    Number::Kind kind;
    double value;
  } cases[] = {
      {"0", Number::Kind::Unsigned, 0},
      {"18446744073709551615", Number::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
      {"-1", Number::Kind::Signed, -1},
      {"-9223372036854775808", Number::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", Number::Kind::Float, -9223372036854775809.0},
      {"5.0", Number::Kind::Float, 5},
      {"1e3", Number::Kind::Float, 1000},
      {"-0.25E-2", Number::Kind::Float, -0.0025},
      {"1e-400", Number::Kind::Float, 0},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    auto n = r.number();
    ASSERT_TRUE(n) << c.text << ": " << n.error();
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(n->as_double(), c.value) << c.text;
    EXPECT_EQ(n->text, c.text);
    EXPECT_TRUE(r.finish());
  }
}

TEST(JsonReader, RefusesMalformedTextWithAPosition) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {std::string("\"\xc0\xaf\""), "invalid UTF-8 in string at line 1 column 4"},
      {std::string("\"\xed\xa0\x80\""), "invalid UTF-8 in string at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
  };
  // Columns are 1-based. "{} x" and "[1 2]" both point at column 4, the offending byte, and "1."
  // points at column 3, one past the end. "1e999" points at column 1, where the number began.
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.message) << c.text;
  }
}

// Strings are scanned several bytes at a time: whatever ends or spoils a
// run must be found at the same byte wherever it falls in a block, as a
// value and as a key alike.
TEST(JsonReader, FindsWhatEndsAStringAtEveryOffset) {
  constexpr size_t kLength = 20;
  const auto read_value = [](const std::string& text) -> Result<std::string> {
    Reader r(text);
    auto s = r.string();
    if (!s) return s.take_error();
    return std::string(*s);
  };
  const auto read_key = [](const std::string& text) -> Result<std::string> {
    const std::string object = "{" + text + ":1}";
    Reader r(object);
    MORVEK_TRY(r.begin_object());
    std::string_view key;
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    return std::string(key);
  };
  // Twenty offsets put the marked byte at every position of the scanned blocks. The plain case
  // checks that a closing quote is found at that same offset.
  for (size_t at = 0; at < kLength; ++at) {
    const std::string before(at, 'a');
    const std::string after(kLength - at - 1, 'b');
    // Columns are 1-based and count the opening quote; a key's also its brace.
    const auto column = [](size_t offset, bool key) {
      // At offset 0 a value's byte sits at column 2, after its quote; in a key the brace adds one,
      // giving column 3.
      return " at line 1 column " + std::to_string(offset + (key ? 3 : 2));
    };
    for (bool key : {false, true}) {
      const auto read = [&](const std::string& text) {
        return key ? read_key(text) : read_value(text);
      };
      SCOPED_TRACE(::testing::Message() << "offset " << at << (key ? " in a key" : " in a value"));

      auto plain = read("\"" + before + "\"");
      ASSERT_TRUE(plain) << plain.error();
      EXPECT_EQ(*plain, before);

      auto escaped = read("\"" + before + "\\\"" + after + "\"");
      ASSERT_TRUE(escaped) << escaped.error();
      EXPECT_EQ(*escaped, before + "\"" + after);

      auto accented = read("\"" + before + "\xc3\xa9" + after + "\"");
      ASSERT_TRUE(accented) << accented.error();
      EXPECT_EQ(*accented, before + "\xc3\xa9" + after);

      auto control = read("\"" + before + "\x01" + after + "\"");
      ASSERT_FALSE(control);
      EXPECT_EQ(
          control.error(),
          "control character (\\u0000-\\u001F) found while parsing a string" + column(at, key));

      // Bad UTF-8 is reported where the run that holds it ends.
      auto spoiled = read("\"" + before + "\xff" + after + "\"");
      ASSERT_FALSE(spoiled);
      // kLength plus 2 is the column of the closing quote in both forms, so the 0xff byte is
      // reported there wherever it sits.
      EXPECT_EQ(spoiled.error(), "invalid UTF-8 in string" + column(kLength, key));

      // 0x7f lies above the barred range 0x00 to 0x1f, so it passes through as text.
      auto high = read("\"" + before + "\x7f" + after + "\"");
      ASSERT_TRUE(high) << high.error();
      EXPECT_EQ(*high, before + "\x7f" + after);
    }
  }
}

TEST(JsonReader, DecodesEscapesAndKeepsPlainTextAsIs) {
  auto v = parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\ud83d\ude00", "plain é"])");
  ASSERT_TRUE(v) << v.error();
  const Array& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(*a[2].as_string(), "plain \xc3\xa9");
}

TEST(JsonReader, NestingIsCappedWithoutRecursion) {
  // 128 levels are accepted by both parse and skip. At 129 levels the refusal points at column
  // 129, the first bracket past the cap.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  Reader skipper(ok);
  EXPECT_TRUE(skipper.skip());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error(), StartsWith("recursion limit exceeded at line 1 column 129"));
  // A hostile document far deeper than any stack could recurse.
  const std::string hostile(1'000'000, '[');
  Reader r(hostile);
  EXPECT_FALSE(r.skip());
}

TEST(JsonReader, ALowerNestingCapCountsTheOuterValue) {
  const std::string three = "[[[]]]";
  // The cap counts every opening bracket, the outermost included. Three arrays fit a cap of 3, but
  // an object plus three arrays is refused at column 8, its fourth bracket.
  Reader fits(three, 3);
  EXPECT_TRUE(fits.skip());
  Reader refused("{\"a\":[[[]]]}", 3);
  Status s = refused.skip();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "recursion limit exceeded at line 1 column 8");
}

TEST(JsonReader, DescribesAValueTheWayAReaderThatRefusesItStops) {
  struct Case {
    const char* text;
    const char* description;
    const char* after;  // error_after once described
  } cases[] = {
      {"null,", "null", "at line 1 column 4"},
      {"false,", "boolean `false`", "at line 1 column 5"},
      {"-12,", "integer `-12`", "at line 1 column 3"},
      {"1e3,", "floating point `1e3`", "at line 1 column 3"},
      {"\"a\\nb\",", "string \"a\\nb\"", "at line 1 column 6"},
      // Containers are not entered: the reader stays before the bracket.
      {"[1],", "sequence", "at line 1 column 0"},
      {"\n {},", "map", "at line 2 column 1"},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    auto described = r.describe_value();
    ASSERT_TRUE(described) << c.text;
    EXPECT_EQ(*described, c.description) << c.text;
    EXPECT_EQ(r.error_after("x").message, std::string("x ") + c.after) << c.text;
  }
  Reader after_line_feed("1\n");
  ASSERT_TRUE(after_line_feed.number());
  EXPECT_TRUE(after_line_feed.finish());
  EXPECT_EQ(after_line_feed.error_after("x").message, "x at line 2 column 0");
}

TEST(JsonReader, SkipChecksWhatItSkips) {
  Reader good(R"({"a":[1,{"b":null,"c":"x"}],"d":true} )");
  EXPECT_TRUE(good.skip());
  EXPECT_TRUE(good.finish());
  // "nul" is not a literal, so skip must check inner values rather than only match brackets.
  Reader bad(R"({"a":[1,{"b":nul}]})");
  EXPECT_FALSE(bad.skip());
}

TEST(JsonReader, DescribesTheValueOfAWrongType) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"\"abc\"", "invalid type: string \"abc\", expected a map at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {" -2.5", "invalid type: floating point `-2.5`, expected a map at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected a map at line 1 column 1"},
      {"null", "invalid type: null, expected a map at line 1 column 1"},
      {"[1]", "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    // invalid_type describes the value at the current position and reports its first column, which
    // is 2 for " -2.5" after the space. It consumes nothing, as the following skip and finish
    // show.
    EXPECT_EQ(r.invalid_type("a map").message, c.message);
    // Describing consumes nothing.
    EXPECT_TRUE(r.skip());
    EXPECT_TRUE(r.finish());
  }
}

TEST(JsonValue, KeepsMemberOrderAndRepeatedKeys) {
  // Objects are ordered lists of pairs, so "b" appears twice, and find returns the first match, 1
  // rather than 3.
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "b");
  EXPECT_EQ(v->find("b")->as_number()->u, 1u);
}

TEST(JsonValue, RoundTripsThroughTheWriter) {
  // The compact output of to_json must equal the input exactly, so this text has no spaces and
  // only uses number forms the writer reproduces, such as 2.5.
  const std::string text = R"({"a":[1,-2,2.5,"x",true,null,{}],"b":{"c":[]}})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  auto back = to_json(*v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST(JsonRecord, ReadsObjectAndArrayFormsWithTheStandardErrors) {
  // The true flag makes note optional. It keeps its default when absent from the object or the
  // array, while a missing size or a one-element array is refused.
  static constexpr RecordField kFields[] = {{"name"}, {"size"}, {"note", true}};
  static constexpr RecordShape kShape{"struct Item", kFields};
  struct Item {
    std::string name;
    uint64_t size = 0;
    std::string note = "default";
  };
  auto read = [](std::string_view text) -> Result<Item> {
    Reader r(text);
    Item item;
    // The callback receives the field's index in kFields order and must read that field's value
    // from r itself. Unknown members such as "extra" are passed over by read_record.
    Status s = read_record(r, kShape, [&](size_t i) -> Status {
      if (i == 1) {
        auto n = r.number();
        if (!n) return n.take_error();
        item.size = n->u;
        return {};
      }
      auto t = r.string();
      if (!t) return t.take_error();
      (i == 0 ? item.name : item.note) = std::string(*t);
      return {};
    });
    if (!s) return s.take_error();
    MORVEK_TRY(r.finish());
    return item;
  };
  auto object_form = read(R"({"extra":[1,2],"size":3,"name":"x"})");
  ASSERT_TRUE(object_form) << object_form.error();
  EXPECT_EQ(object_form->name, "x");
  EXPECT_EQ(object_form->size, 3u);
  EXPECT_EQ(object_form->note, "default");

  auto array_form = read(R"(["y", 4])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->name, "y");

  struct Failure {
    const char* text;
    const char* message;
  } failures[] = {
      {R"({"name":"x"})", "missing field `size` at line 1 column 13"},
      {R"({"name":"x","name":"y","size":1})", "duplicate field `name` at line 1 column 20"},
      {R"(["y"])", "invalid length 1, expected struct Item with 3 elements at line 1 column 6"},
      {R"(["y",1,"n","extra"])",
       "invalid length 4, expected struct Item with 3 elements at line 1 column 20"},
      {"7", "invalid type: integer `7`, expected struct Item at line 1 column 1"},
  };
  // A missing field and a wrong array length are reported one column past the closing brace or
  // bracket, so the whole container is read first. A non-container is refused at its own first
  // column.
  for (const Failure& f : failures) {
    auto item = read(f.text);
    ASSERT_FALSE(item) << f.text;
    EXPECT_EQ(item.error(), f.message);
  }
}

// A record of many fields keeps their marks apart like one of a few.
TEST(JsonRecord, ManyFieldsAreMarkedOffOneByOne) {
  static constexpr size_t kCount = 20;
  static const std::array<std::string, kCount> names = [] {
    std::array<std::string, kCount> out;
    for (size_t i = 0; i < kCount; ++i) out[i] = "f" + std::to_string(i);
    return out;
  }();
  static const std::array<RecordField, kCount> fields = [] {
    std::array<RecordField, kCount> out;
    for (size_t i = 0; i < kCount; ++i) out[i] = RecordField{names[i], i == kCount - 1};
    return out;
  }();
  const RecordShape shape{"struct Wide", fields};
  const auto read = [&](const std::string& text) -> Result<std::vector<size_t>> {
    Reader r(text);
    std::vector<size_t> order;
    Status s = read_record(r, shape, [&](size_t i) -> Status {
      order.push_back(i);
      return r.null();
    });
    if (!s) return s.take_error();
    return order;
  };
  std::string all = "{";
  // i-- > 0 starts at f18 and ends at f0, so the optional last field f19 is left out and the
  // fields arrive in reverse. The callback order must follow the text, so 18 comes first.
  for (size_t i = kCount - 1; i-- > 0;) all += "\"" + names[i] + "\":null,";
  all.back() = '}';
  auto read_all = read(all);
  ASSERT_TRUE(read_all) << read_all.error();
  EXPECT_EQ(read_all->size(), kCount - 1);
  EXPECT_EQ(read_all->front(), kCount - 2);

  auto twice = read("{\"f17\":null,\"f3\":null,\"f17\":null}");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), StartsWith("duplicate field `f17`"));

  std::string without = "{";
  for (size_t i = 0; i + 1 < kCount; ++i) {
    // f16 is skipped and f19 is optional, so f16 is the only required field missing.
    if (i != 16) without += "\"" + names[i] + "\":null,";
  }
  without.back() = '}';
  auto missing = read(without);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("missing field `f16`"));
}

TEST(JsonRecord, CanRefuseUnknownFields) {
  static constexpr RecordField kFields[] = {{"a"}, {"b", true}};
  // With deny_unknown_fields, an unknown member fails the read. The message lists the known names
  // and points at column 12, where the value of c begins.
  static constexpr RecordShape kShape{"struct Strict", kFields, /*deny_unknown_fields=*/true};
  auto read = [](std::string_view text) -> Status {
    Reader r(text);
    // The callback just skips each known field's value, so only the shape's own checks are
    // exercised.
    return read_record(r, kShape, [&](size_t) { return r.skip(); });
  };
  EXPECT_TRUE(read(R"({"b":1,"a":[2]})"));
  Status refused = read(R"({"a":1,"c":{"deep":true}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown field `c`, expected `a` or `b` at line 1 column 12");
}

TEST(JsonRecord, ReadsUnitVariantsByNameOrAsASingleMember) {
  static constexpr std::string_view kNames[] = {"Red", "Green", "Blue"};
  auto read = [](std::string_view text) -> Result<size_t> {
    Reader r(text);
    // A variant is accepted as a plain string or as an object with exactly one member whose value
    // is null. The index follows kNames order, and names match case-sensitively, as "red" shows.
    auto index = read_unit_variant(r, "enum Colour", kNames);
    if (!index) return index;
    MORVEK_TRY(r.finish());
    return index;
  };
  struct Accepted {
    const char* text;
    size_t index;
  } accepted[] = {{R"("Red")", 0}, {R"( "Blue" )", 2}, {R"({"Green":null})", 1}};
  for (const Accepted& a : accepted) {
    auto index = read(a.text);
    ASSERT_TRUE(index) << a.text << ": " << index.error();
    EXPECT_EQ(*index, a.index) << a.text;
  }
  struct Refused {
    const char* text;
    const char* message;
  } refused[] = {
      {R"("red")",
       "unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 1"},
      {R"({"Teal":null})",
       "unknown variant `Teal`, expected one of `Red`, `Green`, `Blue` at line 1 column 9"},
      {R"({"Red":1})", "invalid type: integer `1`, expected null at line 1 column 8"},
      {R"({})", "invalid length 0, expected enum Colour with a single member at line 1 column 3"},
      {R"({"Red":null,"Blue":null})",
       "invalid length 2, expected enum Colour with a single member at line 1 column 20"},
      {"3", "invalid type: integer `3`, expected enum Colour at line 1 column 1"},
  };
  // Errors inside the object point at a member's value: column 9 for Teal, 8 for the 1, 20 for the
  // second null. An empty object points past its closing brace.
  for (const Refused& r : refused) {
    auto index = read(r.text);
    ASSERT_FALSE(index) << r.text;
    EXPECT_EQ(index.error(), r.message) << r.text;
  }
}

}  // namespace
}  // namespace morvek::core::json
