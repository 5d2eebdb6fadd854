#include "excel-parser/ovba_decompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "excel-parser/tests/ovba_test_support.h"

namespace morvek::excel {
namespace {

using testing::ChunkWriter;
using testing::copy_token;
using testing::le16;
using testing::ovba_compress;
using testing::raw_chunk;

constexpr size_t kNoLimit = size_t{1} << 30;

std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (const unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A compressed container: the signature byte, then the chunks.
std::string container(std::string_view chunks) {
  std::string out(1, '\x01');
  out.append(chunks);
  return out;
}

std::string expect_ok(std::string_view compressed, size_t limit = kNoLimit) {
  auto out = decompress_ovba(compressed, limit);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : std::string();
}

std::string expect_error(std::string_view compressed, size_t limit = kNoLimit) {
  auto out = decompress_ovba(compressed, limit);
  EXPECT_FALSE(out.ok());
  return out.ok() ? std::string() : out.error();
}

// Bytes without a short period, so that a copy from the wrong place shows.
std::string pattern(size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 16));
  }
  return s;
}

// A chunk writer that has produced `n` bytes, and those bytes. Past the first
// 1000 bytes the text repeats with that period, written as copy tokens, so
// that a chunk of nearly 4096 bytes still fits its compressed size.
struct FilledChunk {
  ChunkWriter writer;
  std::string text;
};
FilledChunk filled_chunk(size_t n) {
  constexpr size_t kPeriod = 1000;
  const std::string period = pattern(kPeriod);
  FilledChunk out;
  while (out.text.size() < n) {
    const size_t at = out.text.size();
    const size_t left = n - at;
    if (at < kPeriod || left < 3) {
      out.writer.literal(period[at % kPeriod]);
      out.text.push_back(period[at % kPeriod]);
      continue;
    }
    // Offset fields at these distances: 10 bits up to 1024, then 11, then 12.
    const unsigned bits = at <= 1024 ? 10 : at <= 2048 ? 11 : 12;
    const size_t length = std::min((size_t{0xFFFF} >> bits) + 3, left);
    out.writer.copy(copy_token(bits, kPeriod, length));
    for (size_t i = 0; i < length; ++i) out.text.push_back(period[(at + i) % kPeriod]);
  }
  return out;
}

// The worked examples of the format document, byte for byte.
TEST(OvbaDecompress, NoCompressionExample) {
  const std::string compressed = bytes({0x01, 0x19, 0xB0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                                        0x67, 0x68, 0x00, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
                                        0x70, 0x00, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x2E});
  EXPECT_EQ(expect_ok(compressed), "abcdefghijklmnopqrstuv.");
}

TEST(OvbaDecompress, NormalCompressionExample) {
  const std::string compressed =
      bytes({0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64, 0x65, 0x82,
             0x66, 0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01, 0x38, 0x08, 0x61, 0x6B,
             0x6C, 0x00, 0x20, 0x6D, 0x6E, 0x6F, 0x70, 0x06, 0x71, 0x02, 0x70, 0x04, 0x00,
             0x72, 0x73, 0x74, 0x75, 0x76, 0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x2C});
  EXPECT_EQ(expect_ok(compressed), "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");
}

TEST(OvbaDecompress, EmptyContainerIsEmptyText) { EXPECT_EQ(expect_ok("\x01"), ""); }

TEST(OvbaDecompress, RawChunksAndMixedChunks) {
  const std::string first = pattern(4096);
  const std::string second = pattern(5000).substr(904);  // another 4096 bytes
  std::string compressed = container(raw_chunk(first) + raw_chunk(second));
  EXPECT_EQ(expect_ok(compressed), first + second);

  // A raw chunk, then a compressed one whose copies stay inside their own
  // chunk even though the text before it would match too.
  compressed = container(raw_chunk(first) +
                         ChunkWriter().literals("xyz").copy(copy_token(4, 3, 6)).finish());
  EXPECT_EQ(expect_ok(compressed), first + "xyzxyzxyz");
}

// At every distance where the offset field gains a bit, a copy from the very
// start of the chunk decodes, with the longest length the field allows (as far
// as the chunk has room), and one byte further back is refused where it can
// be encoded at all.
TEST(OvbaDecompress, CopyTokenAtEveryBitLengthBoundary) {
  struct Case {
    size_t distance;  // bytes of the chunk already produced
    unsigned bits;    // offset bits the format gives that distance
  };
  const std::vector<Case> cases = {
      {1, 4},     {15, 4},    {16, 4},    {17, 5},    {32, 5},    {33, 6},    {64, 6},
      {65, 7},    {128, 7},   {129, 8},   {256, 8},   {257, 9},   {512, 9},   {513, 10},
      {1024, 10}, {1025, 11}, {2048, 11}, {2049, 12}, {4000, 12}, {4093, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const size_t max_length = (size_t{0xFFFF} >> c.bits) + 3;
    const size_t length = std::min(max_length, 4096 - c.distance);
    FilledChunk good = filled_chunk(c.distance);
    std::string expected = good.text;
    for (size_t i = 0; i < length; ++i) expected.push_back(expected[i]);
    good.writer.copy(copy_token(c.bits, c.distance, length));
    EXPECT_EQ(expect_ok(container(good.writer.finish())), expected);

    if (c.distance < (size_t{1} << c.bits)) {
      FilledChunk bad = filled_chunk(c.distance);
      bad.writer.copy(copy_token(c.bits, c.distance + 1, 3));
      EXPECT_NE(expect_error(container(bad.writer.finish()))
                    .find("reaches before the start of its chunk"),
                std::string::npos);
    }
  }
}

TEST(OvbaDecompress, RoundTripsThroughTheTestCompressor) {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    text += "Sub Macro" + std::to_string(i % 37) + "()\r\n    Range(\"A" + std::to_string(i) +
            "\").Value = " + std::to_string(i * 13 % 101) + "\r\nEnd Sub\r\n";
  }
  ASSERT_GT(text.size(), 3 * 4096u);
  const std::string compressed = ovba_compress(text);
  EXPECT_LT(compressed.size(), text.size() / 2);
  EXPECT_EQ(expect_ok(compressed), text);
}

TEST(OvbaDecompress, FaultsAreRefused) {
  const std::string good = ChunkWriter().literals("abcd").copy(copy_token(4, 4, 4)).finish();
  FilledChunk full = filled_chunk(4090);
  full.writer.copy(copy_token(12, 1, 18));
  const std::string past_4096 = container(full.writer.finish());
  full = filled_chunk(4096);
  full.writer.literal('x');
  const std::string literal_past_4096 = container(full.writer.finish());
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty input", "", "no signature byte"},
      {"bad signature", std::string(1, '\x02').append(good), "signature byte is 0x02, not 0x01"},
      {"header cut short", container(good + "\x05"), "chunk header at offset 10 is cut short"},
      {"bad chunk signature", container(le16(0xA003) + std::string("\0abcd", 5)),
       "chunk at offset 1 has a bad signature"},
      {"copy token cut short", container(good.substr(0, good.size() - 1)), "is cut short"},
      {"copy token first in chunk", container(ChunkWriter().copy(copy_token(4, 1, 3)).finish()),
       "reaches before the start of its chunk"},
      {"raw chunk of another size", container(le16(0x3005) + "abcdef"), "does not hold 4096 bytes"},
      {"raw chunk cut short", container(raw_chunk(pattern(4096)).substr(0, 3000)),
       "raw chunk at offset 1 is cut short"},
      {"copy past 4096 bytes", past_4096, "chunk at offset 1 expands past 4096 bytes"},
      {"literal past 4096 bytes", literal_past_4096, "chunk at offset 1 expands past 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = expect_error(c.input);
    EXPECT_TRUE(error.starts_with("invalid compressed VBA data: ")) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A compressed chunk that claims more bytes than remain ends with the input;
// one that is cut between tokens yields what it holds.
TEST(OvbaDecompress, ChunkCutBetweenTokensEndsWithTheInput) {
  const std::string whole = ChunkWriter().literals("abcdefghij").finish();
  EXPECT_EQ(expect_ok(container(whole.substr(0, 2 + 1 + 8))), "abcdefgh");
  EXPECT_EQ(expect_ok(container(whole.substr(0, 2 + 1 + 8 + 1))), "abcdefgh");  // flag byte only
}

TEST(OvbaDecompress, OutputStopsAtTheLimit) {
  // Each chunk is six bytes that expand to 4096: a thousand-fold.
  const std::string chunk = ChunkWriter().literal('a').copy(copy_token(4, 1, 4095)).finish();
  ASSERT_EQ(chunk.size(), 6u);
  std::string compressed = "\x01";
  for (int i = 0; i < 256; ++i) compressed += chunk;
  EXPECT_EQ(expect_ok(compressed, 256 * 4096), std::string(256 * 4096, 'a'));
  EXPECT_EQ(expect_error(compressed, 256 * 4096 - 1), kOvbaOutputLimitText);
  EXPECT_EQ(expect_error(container(ChunkWriter().literals("abc").finish()), 2),
            kOvbaOutputLimitText);
}

}  // namespace
}  // namespace morvek::excel
