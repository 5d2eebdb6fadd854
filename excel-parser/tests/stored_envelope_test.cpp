/*
 * Tests the three light readers of a stored payload against literal JSON texts.
 * read_recovery_envelope must pick out only capture_format and recovery_source: a missing format
 * reads as 0, a missing or null source as absent, and all other members are skipped. On bad input
 * it returns the reader's message with its position. has_known_capture_format answers only whether
 * the format is one the program knows, and it counts a payload it cannot judge as known, so that
 * the full reading reports the fault. decode_hex_digest takes exactly 64 hex digits, in either
 * case, into 32 bytes.
 */
#include "excel-parser/stored_envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace morvek::excel {
namespace {

using ::testing::StartsWith;

// 64 characters, which is the length of a digest in hex; the envelope reader keeps it as text and
// does not decode it.
const std::string kContentHash(64, 'c');
// The cell's string holds a closing brace, a quotation mark and an opening brace. Any skipping of
// sheets must track strings, because counting braces alone would end the member too early.
const std::string kSheetsMember =
    R"("sheets":{"S":{"name":"S","cells":{"0,0":{"String":"}\"{"}},"formulas":{},)"
    R"("number_formats":{},"merged_cells":[]}},"metadata":{"sheet_names":["S"],"cell_count":1,)"
    R"("vba_modules":[]})";

TEST(ReadRecoveryEnvelope, ReadsBothMembersAndSkipsTheRest) {
  struct Case {
    std::string text;
    RecoveryEnvelope expected;
  };
  // In order: a format with a source, where the other members are skipped; no envelope members at
  // all, giving the defaults 0 and absent; a null source with the format given after it; and a
  // source whose unknown size member is skipped.
  const Case cases[] = {
      {"{\"capture_format\":1," + kSheetsMember + ",\"recovery_source\":{\"content_hash\":\"" +
           kContentHash + "\",\"extension\":\"xlsm\"}}",
       {1, RecoverySource{kContentHash, "xlsm"}}},
      {"{" + kSheetsMember + "}", {0, std::nullopt}},
      {"{\"recovery_source\":null,\"capture_format\":7}", {7, std::nullopt}},
      // Unknown members of the source are skipped too; white space may follow.
      {"{\"recovery_source\":{\"extension\":\"xlsx\",\"size\":3,\"content_hash\":\"x\"}} \n",
       {0, RecoverySource{"x", "xlsx"}}},
  };
  for (const Case& c : cases) {
    auto envelope = read_recovery_envelope(c.text);
    ASSERT_TRUE(envelope) << c.text << ": " << envelope.error();
    EXPECT_EQ(*envelope, c.expected) << c.text;
  }
}

TEST(ReadRecoveryEnvelope, RefusesWithTheReadersText) {
  struct Case {
    std::string text;
    const char* error_start;
  };
  // Each message opens with the reader's own words, and every case must also carry a line and
  // column. The format must be a non-negative integer with no fraction, and a source needs both of
  // its members.
  const Case cases[] = {
      {R"({"capture_format":1,"capture_format":1})", "duplicate field `capture_format`"},
      {R"({"capture_format":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"capture_format":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"capture_format":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"recovery_source":{"content_hash":"x"}})", "missing field `extension`"},
      {R"({"recovery_source":"x"})", "invalid type: string \"x\", expected struct RecoverySource"},
      {R"({"capture_format":1} x)", "trailing characters"},
      {R"({"capture_format":1,"sheets":{"S":[1,}})", "expected value"},
  };
  for (const Case& c : cases) {
    auto envelope = read_recovery_envelope(c.text);
    ASSERT_FALSE(envelope) << c.text;
    EXPECT_THAT(envelope.error(), StartsWith(c.error_start));
    EXPECT_THAT(envelope.error(), ::testing::HasSubstr(" at line 1 column "));
  }
}

TEST(HasKnownCaptureFormat, LooksAtCaptureFormatAlone) {
  struct Case {
    std::string text;
    bool known;
  };
  // Formats 0 and 1, or no format at all, are known; 2 is unknown wherever it stands. One more
  // than the largest u64 is unknown, and so are -0, 1e0, true and an object, because none of them
  // is a plain unsigned integer. A repeated format is known only when both copies are known.
  const Case cases[] = {
      {"{\"capture_format\":1," + kSheetsMember + "}", true},
      {"{\"capture_format\":0," + kSheetsMember + "}", true},
      {"{" + kSheetsMember + "}", true},
      {"{" + kSheetsMember + ",\"capture_format\":2}", false},
      {"{\"capture_format\":2," + kSheetsMember + ",\"recovery_source\":[]}", false},
      {"{\"capture_format\":18446744073709551616}", false},
      {"{\"capture_format\":1,\"capture_format\":2}", false},
      {"{\"capture_format\":1,\"capture_format\":1}", true},
      {"{\"capture_format\":-0}", false},
      {"{\"capture_format\":1e0}", false},
      {"{\"capture_format\":true}", false},
      {"{\"capture_format\":{\"v\":1}}", false},
      // Seen before the text stops being JSON.
      {"{\"capture_format\":5,", false},
      // Never reached, or no object at all: the full reading reports the fault.
      {"{\"sheets\":{,\"capture_format\":5}", true},
      {"[2]", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_known_capture_format(c.text), c.known) << c.text;
}

// The mixed-case 00ff10Ab plus 56 further digits makes 64 digits, which give 32 bytes. The last
// pair, ee, gives 0xee at index 31. Lengths of 62 and 66, a non-hex g, and a leading space are all
// refused.
TEST(DecodeHexDigest, ExactlySixtyFourHexDigitsInEitherCase) {
  const auto digest = decode_hex_digest("00ff10Ab" + std::string(56, 'e'));
  ASSERT_TRUE(digest);
  EXPECT_EQ((*digest)[0], 0x00);
  EXPECT_EQ((*digest)[1], 0xff);
  EXPECT_EQ((*digest)[2], 0x10);
  EXPECT_EQ((*digest)[3], 0xab);
  EXPECT_EQ((*digest)[31], 0xee);
  EXPECT_FALSE(decode_hex_digest(std::string(62, 'e')));
  EXPECT_FALSE(decode_hex_digest(std::string(66, 'e')));
  EXPECT_FALSE(decode_hex_digest(std::string(63, 'e') + "g"));
  EXPECT_FALSE(decode_hex_digest(" " + std::string(63, 'e')));
  EXPECT_FALSE(decode_hex_digest(""));
}

}  // namespace
}  // namespace morvek::excel
