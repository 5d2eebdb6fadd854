/*
 * Checks the JSON form of a retention limit both ways, and its range rule. Writing puts "keep"
 * first, then the one number its variant needs. Reading accepts an object in any key order or a
 * compact array of tag and number, and refuses with the reader's own message and position. Range
 * checks are left to validate_retention, tested on their own, as is the text used in logs.
 */
#include "app/storage/retention_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::app {
namespace {

// A failed read is returned before finish runs. A failing finish replaces an otherwise good result
// through MORVEK_TRY, so each row is judged on the whole text, not just its first value.
core::Result<Retention> read(std::string_view text) {
  core::json::Reader reader(text);
  auto retention = read_retention(reader);
  if (!retention) return retention;
  MORVEK_TRY(reader.finish());
  return retention;
}

// The writer is built with no layout argument, so the expected strings below are its default
// compact form, with no spaces.
std::string written(const Retention& retention) {
  core::json::Writer writer;
  write_retention(writer, retention);
  return writer.take();
}

TEST(Retention, WritesKeepFirst) {
  EXPECT_EQ(written(Retention::all()), R"({"keep":"all"})");
  EXPECT_EQ(written(Retention::days(30)), R"({"keep":"days","days":30})");
  EXPECT_EQ(written(Retention::versions(20)), R"({"keep":"versions","versions":20})");
  core::json::Writer indented(core::json::Layout::Indented);
  // 4000000000 is above the signed 32-bit maximum but below the u32 maximum of 4294967295, so it
  // is written as a plain number. The indented layout puts each key on its own line, two spaces
  // in.
  write_retention(indented, Retention::days(4000000000u));
  EXPECT_EQ(indented.take(), "{\n  \"keep\": \"days\",\n  \"days\": 4000000000\n}");
}

// Under an "all" tag a days key is not read, even when it holds a string. Unknown keys and nested
// values are skipped, and a repeated key the tag does not need is not a duplicate.
TEST(Retention, ReadsEveryAcceptedForm) {
  struct Case {
    const char* text;
    Retention expected;
  } cases[] = {
      {R"({"keep":"all"})", Retention::all()},
      {R"({"keep":"all","days":5})", Retention::all()},
      {R"({"keep":"all","days":"not read"})", Retention::all()},
      {R"({"keep":"days","days":30})", Retention::days(30)},
      {R"({"days":3,"keep":"days"})", Retention::days(3)},
      // Ranges are validate_retention's business.
      {R"({"keep":"days","days":0})", Retention::days(0)},
      {R"({"keep":"versions","versions":4294967295,"days":-1})", Retention::versions(4294967295u)},
      {R"({"keep":"versions","note":{"a":[1,2]},"versions":20})", Retention::versions(20)},
      // The other number's key is another key like any other, even repeated.
      {R"({"keep":"days","days":7,"versions":1,"versions":2})", Retention::days(7)},
      {R"(["all"])", Retention::all()},
      {R"(["days",30])", Retention::days(30)},
      {R"(["versions",1000000])", Retention::versions(1'000'000)},
  };
  // The value comparison needs a value, so the first row that fails to read ends the test.
  for (const Case& c : cases) {
    auto retention = read(c.text);
    ASSERT_TRUE(retention) << c.text << ": " << retention.error();
    EXPECT_EQ(*retention, c.expected) << c.text;
  }
}

// Tags are case sensitive. 4294967296 is one past the u32 maximum. Each message ends with the line
// and column where the reader stopped.
TEST(Retention, RefusesWithTheReadersFaults) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"keep":"Days","days":3})",
       "unknown variant `Days`, expected one of `all`, `days`, `versions` at line 1 column 9"},
      {R"({"keep":"weeks"})",
       "unknown variant `weeks`, expected one of `all`, `days`, `versions` at line 1 column 9"},
      {R"({"days":3})", "missing field `keep` at line 1 column 11"},
      {R"({"keep":"days"})", "missing field `days` at line 1 column 16"},
      {R"({"keep":"versions","days":3})", "missing field `versions` at line 1 column 29"},
      {R"({"keep":"days","days":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {R"({"keep":"days","days":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"keep":"days","days":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
      {R"({"days":"30","keep":"days"})",
       "invalid type: string \"30\", expected u32 at line 1 column 9"},
      {R"({"keep":"days","days":null})", "invalid type: null, expected u32 at line 1 column 23"},
      {R"({"keep":"days","keep":"days","days":1})", "duplicate field `keep` at line 1 column 23"},
      {R"({"keep":"days","days":1,"days":2})", "duplicate field `days` at line 1 column 32"},
      {R"({"keep":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"("all")",
       "invalid type: string \"all\", expected internally tagged enum Retention at line 1 column "
       "1"},
      {"null", "invalid type: null, expected internally tagged enum Retention at line 1 column 1"},
      {"[]", "invalid length 0, expected internally tagged enum Retention at line 1 column 3"},
      {R"(["days"])",
       "invalid length 0, expected struct variant Retention::Days with 1 element at line 1 "
       "column 9"},
      {R"(["all",1])",
       "invalid length 2, expected internally tagged enum Retention with 1 element at line 1 "
       "column 10"},
      {R"({"keep":"days","days":1)", "EOF while parsing an object at line 1 column 24"},
      {R"({"keep":"all","x":[)", "EOF while parsing a list at line 1 column 20"},
  };
  for (const Case& c : cases) {
    auto retention = read(c.text);
    ASSERT_FALSE(retention) << c.text;
    EXPECT_EQ(retention.error(), c.message) << c.text;
  }
}

TEST(Retention, ValidatesTheRanges) {
  struct Case {
    Retention retention;
    const char* message;  // null: valid
  } cases[] = {
      {Retention::all(), nullptr},
      {Retention::days(1), nullptr},
      {Retention::days(36500), nullptr},
      {Retention::versions(1), nullptr},
      {Retention::versions(1'000'000), nullptr},
      {Retention::days(0), "Choose between 1 and 36500 days. Nothing was changed."},
      {Retention::days(36501), "Choose between 1 and 36500 days. Nothing was changed."},
      {Retention::versions(0), "Choose between 1 and 1000000 snapshots. Nothing was changed."},
      {Retention::versions(1'000'001),
       "Choose between 1 and 1000000 snapshots. Nothing was changed."},
  };
  // A null message means the value must be accepted; otherwise it must be refused with exactly
  // that text. Bounds are inclusive: 1 and 36500 days pass and 36501 fails, likewise 1 and 1000000
  // snapshots.
  for (const Case& c : cases) {
    core::Status status = validate_retention(c.retention);
    if (c.message == nullptr) {
      EXPECT_TRUE(status) << retention_log_text(c.retention);
    } else {
      ASSERT_FALSE(status) << retention_log_text(c.retention);
      EXPECT_EQ(status.error(), c.message);
    }
  }
}

// The log text spells the variant and its field in a struct-like form; All has no field.
TEST(Retention, LogText) {
  EXPECT_EQ(retention_log_text(Retention::all()), "All");
  EXPECT_EQ(retention_log_text(Retention::days(30)), "Days { days: 30 }");
  EXPECT_EQ(retention_log_text(Retention::versions(20)), "Versions { versions: 20 }");
}

}  // namespace
}  // namespace morvek::app
