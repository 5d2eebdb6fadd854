#include "snapshot-store/object_hash.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace morvek::store {
namespace {

// Inputs of the BLAKE3 test vectors: byte i is i % 251. Lengths past one
// chunk (1024 bytes) and past many run the tree and the wide SIMD paths.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(ContentHash, MatchesTheBlake3Vectors) {
  const struct {
    std::string input;
    const char* hash;
  } cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {pattern(1024), "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {pattern(1025), "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {pattern(100000), "d93c23eedaf165a7e0be908ba86f1a7a520d568d2d13cde787c8580c5c72cc54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_hash(c.input), c.hash) << c.input.size() << " bytes";
  }
}

TEST(ParseObjectHash, AcceptsSixtyFourHexDigitsInEitherCase) {
  const std::string lower = content_hash("abc");
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = lower;
  mixed[1] = 'A';
  mixed[63] = 'F';
  std::string expected_mixed = lower;
  expected_mixed[1] = 'a';
  expected_mixed[63] = 'f';

  EXPECT_EQ(*parse_object_hash(lower), lower);
  EXPECT_EQ(*parse_object_hash(upper), lower);
  EXPECT_EQ(*parse_object_hash(mixed), expected_mixed);
  EXPECT_EQ(*parse_object_hash(std::string(64, '0')), std::string(64, '0'));
}

TEST(ParseObjectHash, RefusesEverythingElseWithTheInputUnchanged) {
  const std::string good = content_hash("abc");
  // Texts of the right length with one character changed, built in place.
  const auto changed = [&good](std::size_t at, char c) {
    std::string text = good;
    text[at] = c;
    return text;
  };
  const std::string cases[] = {
      "",
      good.substr(0, 63),
      good + "0",
      changed(63, 'g'),
      changed(0, 'G'),
      changed(32, ' '),
      changed(63, '\n'),
      changed(63, '\0'),
      changed(1, 'x'),
      // 64 characters but 65 bytes, and 63 characters that are 64 bytes.
      good.substr(0, 63) + "\xc3\xa9",
      good.substr(0, 62) + "\xc3\xa9",
  };
  for (const std::string& text : cases) {
    const auto parsed = parse_object_hash(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "Invalid hash format: " + text);
  }
}

}  // namespace
}  // namespace morvek::store
