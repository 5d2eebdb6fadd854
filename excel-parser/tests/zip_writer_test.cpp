/*
 * Checks ZipWriter against the ZIP layout and against ZipArchive reading its output back. Tests
 * compare exact bytes, read header fields at fixed offsets with le_field, and round-trip entries
 * through open_entry and drain. They also cover zip64 records, options that plant arbitrary header
 * values, length and level limits, a single finish, and a sink that takes the archive piece by
 * piece. hex renders bytes in the spaced form the expected literals use.
 */
#include "excel-parser/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "excel-parser/tests/zip_test_support.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {
namespace {

using testing::build_zip;
using testing::drain;
using testing::noise;
using testing::ZipFixtureEntry;

// Reads `width` bytes at `at` as a little-endian number, walking from the highest byte down. For
// example, 25 00 00 00 gives 37. The caller keeps at + width within `a`.
uint64_t le_field(const std::string& a, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(a[at + i]);
  return v;
}

// Two lowercase digits per byte with single spaces between them and none at the end, so a failure
// shows which byte differs.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[static_cast<uint8_t>(bytes[i]) >> 4];
    out += kDigits[static_cast<uint8_t>(bytes[i]) & 0xF];
  }
  return out;
}

TEST(ZipWriterTest, WritesTheExpectedBytesForOneStoredEntry) {
  const std::string archive =
      build_zip({{"a.txt", "hi", ZipEntryOptions{.compression = ZipCompression::Stored}}});
  // The local header is 30 bytes, plus 5 for the name and 2 for the data, so the directory starts
  // at 37 (0x25). Its one record is 46 + 5 = 51 (0x33) bytes.
  const std::string expected =
      // local header
      "50 4b 03 04 0a 00 00 00 00 00 00 00 21 00 ac 2a 93 d8 02 00 00 00 02 00 00 00 05 00 00 00 "
      "61 2e 74 78 74 68 69 "
      // central directory: made by Unix 1.0, mode 100644, local header at 0
      "50 4b 01 02 0a 03 0a 00 00 00 00 00 00 00 21 00 ac 2a 93 d8 02 00 00 00 02 00 00 00 05 00 "
      "00 00 00 00 00 00 00 00 00 00 a4 81 00 00 00 00 61 2e 74 78 74 "
      // end record: one entry, directory of 51 bytes at 37, no comment
      "50 4b 05 06 00 00 00 00 01 00 01 00 33 00 00 00 25 00 00 00 00 00";
  EXPECT_EQ(hex(archive), expected);
}

TEST(ZipWriterTest, WritesTheSameMetadataOnEveryEntry) {
  struct Case {
    std::string name;
    ZipCompression compression;
    uint16_t flags;
    uint16_t version;
  };
  // Only the valid UTF-8 name carries flag 0x0800; the ASCII name and the name with a bare 0xFF
  // byte get 0. The needed version is 20 for deflate and 10 for stored.
  const std::vector<Case> cases = {
      {"xl/workbook.xml", ZipCompression::Deflate, 0x0000, 20},
      {"logs/caf\xC3\xA9.log", ZipCompression::Deflate, 0x0800, 20},
      {"raw\xFF", ZipCompression::Stored, 0x0000, 10},
  };
  std::vector<ZipFixtureEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, "text", {.compression = c.compression}});
  const std::string archive = build_zip(entries);
  // Output is deterministic: the same entries build identical bytes.
  EXPECT_EQ(archive, build_zip(entries));  // same input, same bytes

  // With no comment, the end record is the last 22 bytes; its offset 16 holds where the central
  // directory starts.
  size_t record = le_field(archive, archive.size() - 22 + 16, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Offset 42 of a central record points at the entry's local header, so each field is checked
    // in both headers.
    const size_t local = le_field(archive, record + 42, 4);
    const uint16_t method = c.compression == ZipCompression::Stored ? 0 : 8;
    EXPECT_EQ(le_field(archive, record + 4, 2), 0x0300u | c.version);  // made by Unix
    for (size_t at : {record + 6, local + 4}) EXPECT_EQ(le_field(archive, at, 2), c.version);
    for (size_t at : {record + 8, local + 6}) EXPECT_EQ(le_field(archive, at, 2), c.flags);
    for (size_t at : {record + 10, local + 8}) EXPECT_EQ(le_field(archive, at, 2), method);
    for (size_t at : {record + 12, local + 10})
      EXPECT_EQ(le_field(archive, at, 2), 0u);  // 00:00:00
    for (size_t at : {record + 14, local + 12})
      EXPECT_EQ(le_field(archive, at, 2), 0x21u);  // 1980-01-01
    // The external attributes carry the Unix mode 0100644 in their high 16 bits.
    EXPECT_EQ(le_field(archive, record + 38, 4), 0100644u << 16);
    EXPECT_EQ(archive.substr(record + 46, c.name.size()), c.name);
    // Steps to the next central record. This assumes each record has no extra field or comment,
    // only its 46 fixed bytes and the name.
    record += 46 + c.name.size();
  }
}

TEST(ZipWriterTest, DeflatesAtEveryLevel) {
  // 100000 repeated bytes compress well and the noise barely does. Level 0 is checked only for the
  // round trip, not for shrinking.
  const std::string content = std::string(100000, 'x') + noise(70000);
  for (int level : {0, 1, 6, 9}) {
    const std::string archive = build_zip({{"p", content, {.level = level}}});
    auto zip = ZipArchive::open(archive);
    ASSERT_TRUE(zip);
    auto source = zip->open_entry("p");
    ASSERT_TRUE(source);
    const auto got = drain(**source);
    EXPECT_FALSE(got.error);
    // Comparing with == keeps a mismatch from printing all 170000 bytes.
    EXPECT_TRUE(got.bytes == content) << "level " << level;
    if (level > 0) {
      EXPECT_LT(zip->entry(0).compressed_size, content.size());
    }
  }
}

TEST(ZipWriterTest, WritesZip64RecordsWhenForced) {
  const std::string archive =
      build_zip({{"a", "hello", {.compression = ZipCompression::Stored}}}, {.force_zip64 = true});
  // Local header: sizes deferred to a 16-byte extra field.
  EXPECT_EQ(le_field(archive, 4, 2), 45u);
  // With zip64 forced, the local header's 32-bit sizes hold 0xFFFFFFFF. The extra field of 20
  // bytes follows the one-byte name at 31: id 1, length 16, then both 8-byte sizes. The data
  // therefore starts at 30 + 1 + 20 = 51.
  EXPECT_EQ(le_field(archive, 18, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le_field(archive, 22, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le_field(archive, 28, 2), 20u);
  EXPECT_EQ(le_field(archive, 31, 2), 1u);
  EXPECT_EQ(le_field(archive, 33, 2), 16u);
  EXPECT_EQ(le_field(archive, 35, 8), 5u);
  EXPECT_EQ(le_field(archive, 43, 8), 5u);
  EXPECT_EQ(archive.substr(51, 5), "hello");

  // The tail is the zip64 end record (56 bytes), its locator (20), then the classic end record
  // (22), whose counts and offsets are all saturated.
  const size_t end = archive.size() - 22;
  const size_t locator = end - 20;
  const size_t record = locator - 56;
  EXPECT_EQ(le_field(archive, end + 8, 2), 0xFFFFu);
  EXPECT_EQ(le_field(archive, end + 10, 2), 0xFFFFu);
  EXPECT_EQ(le_field(archive, end + 12, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le_field(archive, end + 16, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le_field(archive, locator, 4), 0x07064b50u);
  EXPECT_EQ(le_field(archive, locator + 8, 8), record);
  EXPECT_EQ(le_field(archive, locator + 16, 4), 1u);
  EXPECT_EQ(le_field(archive, record, 4), 0x06064b50u);
  // The record's size field counts the 44 bytes after its signature and the size field itself: 56
  // - 12.
  EXPECT_EQ(le_field(archive, record + 4, 8), 44u);
  EXPECT_EQ(le_field(archive, record + 24, 8), 1u);
  EXPECT_EQ(le_field(archive, record + 32, 8), 1u);
  const size_t directory = le_field(archive, record + 48, 8);
  // 51 bytes of header and 5 of data put the directory at 56. It runs up to the zip64 record,
  // which gives its size.
  EXPECT_EQ(directory, 56u);
  EXPECT_EQ(le_field(archive, record + 40, 8), record - directory);

  // Central record: sizes and offset deferred to a 24-byte extra field.
  EXPECT_EQ(le_field(archive, directory, 4), 0x02014b50u);
  // The central record's extra field starts after the 46 fixed bytes and the name, at 47. Its
  // length is 28: a 4-byte header and three 8-byte values, the sizes 5 and 5 and the local header
  // offset 0.
  for (size_t at : {size_t{20}, size_t{24}, size_t{42}}) {
    EXPECT_EQ(le_field(archive, directory + at, 4), 0xFFFFFFFFu);
  }
  EXPECT_EQ(le_field(archive, directory + 30, 2), 28u);
  EXPECT_EQ(le_field(archive, directory + 47, 2), 1u);
  EXPECT_EQ(le_field(archive, directory + 49, 2), 24u);
  EXPECT_EQ(le_field(archive, directory + 51, 8), 5u);
  EXPECT_EQ(le_field(archive, directory + 59, 8), 5u);
  EXPECT_EQ(le_field(archive, directory + 67, 8), 0u);
}

TEST(ZipWriterTest, DeclaresWhatItIsTold) {
  const std::string archive = build_zip({{"lie",
                                          "real content",
                                          {.compression = ZipCompression::Stored,
                                           .method = 12,
                                           .declared_size = 10,
                                           .crc32 = 0xDEADBEEF,
                                           .encrypted_flag = true,
                                           .raw_data = "planted"}},
                                         {"lie", "again", {.compression = ZipCompression::Stored}}},
                                        {.comment = "remark", .declared_entry_count = 7});
  // The 6-byte comment "remark" follows the end record, so the record starts 28 bytes from the
  // end.
  const size_t end = archive.size() - 22 - 6;
  const size_t directory = le_field(archive, end + 16, 4);
  for (size_t at : {size_t{6}, directory + 8}) EXPECT_EQ(le_field(archive, at, 2), 1u);
  for (size_t at : {size_t{8}, directory + 10}) EXPECT_EQ(le_field(archive, at, 2), 12u);
  for (size_t at : {size_t{14}, directory + 16}) EXPECT_EQ(le_field(archive, at, 4), 0xDEADBEEFu);
  // The compressed size is 7, the length of the planted raw data, while the declared size 10 lands
  // in the uncompressed field. The flag 1 comes from encrypted_flag and the method 12 is written
  // as given.
  for (size_t at : {size_t{18}, directory + 20}) EXPECT_EQ(le_field(archive, at, 4), 7u);
  for (size_t at : {size_t{22}, directory + 24}) EXPECT_EQ(le_field(archive, at, 4), 10u);
  // The planted bytes replace "real content" after the 33-byte header. The second local header
  // therefore starts at 40, and the duplicate name is not rejected.
  EXPECT_EQ(archive.substr(33, 7), "planted");
  EXPECT_EQ(archive.substr(40 + 30, 3), "lie");  // the repeated name, written as given
  // Both entry counts hold the declared 7 although two entries were written.
  EXPECT_EQ(le_field(archive, end + 8, 2), 7u);
  EXPECT_EQ(le_field(archive, end + 10, 2), 7u);
  EXPECT_EQ(le_field(archive, end + 20, 2), 6u);
  EXPECT_EQ(archive.substr(archive.size() - 6), "remark");
}

TEST(ZipWriterTest, AcceptsNamesAndCommentsUpToTheFieldLimit) {
  const std::string name(65535, 'n');
  // 65535 is the largest value the 16-bit name and comment length fields hold.
  const std::string archive = build_zip({{name, "x"}}, {.comment = std::string(65535, 'c')});
  auto zip = ZipArchive::open(archive);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->find(name), 0u);
}

TEST(ZipWriterTest, ReportsWhatTheFormatCannotHold) {
  struct Case {
    std::string name;
    ZipEntryOptions options;
    std::string comment;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::string(65536, 'n'), {}, "", "entry name is longer than 65535 bytes"},
      {"a", {}, std::string(65536, 'c'), "archive comment is longer than 65535 bytes"},
      {"a", {.level = 10}, "", "invalid compression level 10"},
      {"a", {.level = -1}, "", "invalid compression level -1"},
  };
  for (const auto& c : cases) {
    ZipWriter writer(ZipWriterOptions{.comment = c.comment});
    // The add after the failing one is ignored, so finish reports the first error.
    writer.add(c.name, "content", c.options);
    writer.add("later", "ignored");
    auto archive = writer.finish();
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), c.error);
  }
}

TEST(ZipWriterTest, FinishesOnce) {
  ZipWriter writer;
  writer.add("a", "1");
  ASSERT_TRUE(writer.finish());
  auto again = writer.finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "archive already finished");
  // An add after finish does not reopen the writer.
  writer.add("b", "2");
  auto after_add = writer.finish();
  ASSERT_FALSE(after_add);
  EXPECT_EQ(after_add.error(), "archive already finished");
}

// Through a sink the archive is the same bytes, handed on entry by entry, so
// that a caller never holds more than the entry being added.
TEST(ZipWriterTest, ASinkReceivesTheSameArchiveOneEntryAtATime) {
  struct Case {
    const char* name;
    ZipWriterOptions options;
  };
  const Case cases[] = {
      {"plain", {}},
      {"zip64 records", {.force_zip64 = true}},
      {"with a comment", {.comment = "note"}},
  };
  const std::string big = noise(200000, 7);
  for (const Case& c : cases) {
    ZipWriter in_memory(c.options);
    std::vector<std::string> pieces;
    // This writer hands its bytes to the sink, which keeps each call as one piece.
    ZipWriter streamed(
        [&](std::string_view bytes) {
          pieces.emplace_back(bytes);
          return core::ok_status();
        },
        c.options);
    for (ZipWriter* writer : {&in_memory, &streamed}) {
      writer->add("system.txt", "text");
      writer->add("logs/big.log", big);
      writer->add("logs/small.log", "x", ZipEntryOptions{.compression = ZipCompression::Stored});
    }
    ASSERT_EQ(pieces.size(), 3u) << c.name;  // each entry as it is added
    auto whole = in_memory.finish();
    auto rest = streamed.finish();
    ASSERT_TRUE(whole && rest) << c.name;
    // A writer with a sink returns an empty string from finish, since every byte went to the sink.
    EXPECT_EQ(*rest, "") << c.name;
    ASSERT_EQ(pieces.size(), 4u) << c.name;  // then the directory and end records
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, *whole) << c.name;
  }
}

TEST(ZipWriterTest, ASinkFailureEndsTheArchiveWithItsText) {
  int calls = 0;
  // The sink fails on its second call, the one for entry "b".
  ZipWriter writer([&](std::string_view) -> core::Status {
    if (++calls == 2) return core::make_error("No space left on device (os error 28)");
    return core::ok_status();
  });
  writer.add("a", "1");
  writer.add("b", "2");
  writer.add("c", "3");
  auto archive = writer.finish();
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "No space left on device (os error 28)");
  // Neither the add of "c" nor finish calls the sink again, and finish returns the sink's text
  // unchanged.
  EXPECT_EQ(calls, 2);  // nothing more is handed on after a failure
}

}  // namespace
}  // namespace morvek::excel
