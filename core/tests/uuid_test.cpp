/*
 * Tests the Uuid value type and its free functions: writing with to_string and uuid_text, reading
 * with parse_uuid, generation with new_uuid_v4, and equality, three-way ordering and hashing.
 * Parsing is checked both ways: every accepted spelling must give the same bytes, and every
 * refused input must give one exact error text. Generated ids are checked for their fixed version
 * and variant bits and for randomness in every other bit.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace morvek::core {
namespace {

// kSample and kSampleText are one id in bytes and in text, so the tests can compare against
// either.
const Uuid kSample{{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e,
                    0x5f, 0xe0, 0xc8}};
constexpr std::string_view kSampleText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, WritesHyphenatedLowerCase) {
  EXPECT_EQ(to_string(kSample), kSampleText);
  // The default Uuid is all zero bytes, and it prints as the nil id.
  EXPECT_EQ(to_string(Uuid{}), "00000000-0000-0000-0000-000000000000");
  Uuid all_ones;
  all_ones.bytes.fill(0xFF);
  EXPECT_EQ(to_string(all_ones), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Uuid, TextWithoutAllocationMatchesToString) {
  EXPECT_EQ(uuid_text(kSample).view(), kSampleText);
  EXPECT_EQ(uuid_text(Uuid{}).view(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, IdsDifferingInAnyOneBitAreUnequal) {
  for (size_t byte = 0; byte < 16; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Uuid other = kSample;
      // Flipping one bit at a time gives 128 neighbours, and each must differ from kSample under
      // both == and <=>.
      other.bytes[byte] = static_cast<uint8_t>(other.bytes[byte] ^ (1 << bit));
      ASSERT_NE(other, kSample) << byte << ":" << bit;
      ASSERT_TRUE((other <=> kSample) != 0) << byte << ":" << bit;
    }
  }
  EXPECT_EQ(Uuid(kSample), kSample);
}

TEST(Uuid, NewIdsAreVersion4WithRandomRemainingBits) {
  constexpr int kDraws = 1000;
  std::set<Uuid> seen;
  std::array<int, 128> ones{};
  for (int i = 0; i < kDraws; ++i) {
    const Uuid id = new_uuid_v4();
    const std::string text = to_string(id);
    // Index 14 is the first digit of the third group (8 digits, hyphen, 4 digits, hyphen). It
    // carries the version nibble.
    ASSERT_EQ(text[14], '4') << text;
    // Index 19 starts the fourth group. Variant bits 10 followed by two free bits give only 8, 9,
    // a or b.
    ASSERT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b') << text;
    auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(*parsed, id);
    seen.insert(id);
    for (size_t bit = 0; bit < 128; ++bit) {
      // Bits are counted from the most significant bit of byte 0. Bit 49, for example, is byte 6,
      // mask 0x40.
      if ((id.bytes[bit / 8] >> (7 - bit % 8)) & 1) ++ones[bit];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDraws));
  // Version nibble 0100 (bits 48-51) and variant 10 (bits 64-65) are fixed;
  // every other bit must have come out both ways.
  for (size_t bit = 0; bit < 128; ++bit) {
    if (bit >= 48 && bit < 52) {
      // Nibble 0100 sets only the second of bits 48 to 51.
      EXPECT_EQ(ones[bit], bit == 49 ? kDraws : 0) << bit;
    } else if (bit == 64 || bit == 65) {
      EXPECT_EQ(ones[bit], bit == 64 ? kDraws : 0) << bit;
    } else {
      // Over 1000 draws, a truly random bit that never flips is not a realistic outcome, so these
      // bounds catch a bit stuck at a constant.
      EXPECT_GT(ones[bit], 0) << bit;
      EXPECT_LT(ones[bit], kDraws) << bit;
    }
  }
}

// Hex digits may mix case, and the urn:uuid: prefix matches in any case.
TEST(Uuid, ParsesEveryAcceptedForm) {
  const std::string_view forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e55044-10B1-426f-9247-Bb680E5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view form : forms) {
    auto parsed = parse_uuid(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error();
    EXPECT_EQ(*parsed, kSample) << form;
  }
  // Any version reads, not only the ones this system makes.
  auto nil = parse_uuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil);
  EXPECT_EQ(*nil, Uuid{});
  auto max = parse_uuid("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  ASSERT_TRUE(max);
  EXPECT_EQ(to_string(*max), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

// Positions in the messages are 1-based. Printable ASCII is quoted in backticks, other characters
// are shown as U+XXXX, and a byte that is not valid UTF-8 is shown as its hex value. The `_` case
// has length 36, yet it reports the character rather than the length. The urn prefix is recognised
// only at the very start, so inside braces its `u` is a bad character.
TEST(Uuid, RefusesWithAReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string kChars =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
      "found ";
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a",
       "invalid length: expected length 32 for simple format, found 33"},
      {"67g55044-10b1-426f-9247-bb680e5fe0c8", kChars + "`g` at 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", kChars + "`z` at 36"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", kChars + "` ` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8\n", kChars + "U+000A at 37"},
      {"67e55044_10b1_426f_9247_bb680e5fe0c8", kChars + "`_` at 9"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cX", kChars + "`X` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9}", kChars + "U+00E9 at 37"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF", kChars + "byte 0xFF at 36"},
      {"urn:isbn:0451450523", kChars + "`u` at 1"},
      {"{urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8}", kChars + "`u` at 2"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8}", kChars + "`}` at 37"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid format: a UUID that opens with `{` must close with `}`"},
      {"{", "invalid format: a UUID that opens with `{` must close with `}`"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"-", "invalid group count: expected 5, found 2"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"urn:uuid:", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 1: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 5: expected 12, found 11"},
      {"67e55044-10b1--9247-bb680e5fe0c8", "invalid group length in group 3: expected 4, found 0"},
  };
  // PrintToString shows escapes such as the newline and the 0xFF byte legibly on failure.
  for (const Case& c : cases) {
    auto parsed = parse_uuid(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), "UUID parsing failed: " + c.reason)
        << ::testing::PrintToString(c.text);
  }
}

// Equal bytes must hash equally whatever spelling they came from, while a change in the last or
// the first digit must give a new key.
TEST(Uuid, OneIdInDifferentWritingsIsOneKey) {
  std::unordered_set<Uuid> keys;
  for (std::string_view form :
       {"67e5504410b1426f9247bb680e5fe0c8", "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    keys.insert(*parse_uuid(form));
  }
  EXPECT_EQ(keys.size(), 1u);
  keys.insert(*parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c9"));
  keys.insert(*parse_uuid("67e55045-10b1-426f-9247-bb680e5fe0c8"));
  EXPECT_EQ(keys.size(), 3u);
}

// Text is fixed-width lower-case hex of the bytes in order, so ordering by bytes must match
// ordering by text. The nil id is added so that a value sorting first is always present.
TEST(Uuid, OrdersLikeItsText) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(new_uuid_v4());
  ids.push_back(Uuid{});
  std::vector<std::string> texts;
  for (const Uuid& id : ids) texts.push_back(to_string(id));
  std::sort(ids.begin(), ids.end());
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(to_string(ids[i]), texts[i]);
}

}  // namespace
}  // namespace morvek::core
