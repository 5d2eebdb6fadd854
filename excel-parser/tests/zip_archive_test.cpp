/*
 * Tests ZipArchive against archive bytes built in memory with build_zip or ZipWriter: opening
 * them, finding entries by exact name, and streaming entry content through ByteSource drained in
 * chunks of several sizes. Many tests plant a fault after building. get and put read and write
 * little-endian fields at fixed offsets, and the locator helpers find the end record, the ZIP64
 * locator and record, and each central record, assuming the archive has no comment. Fault tables
 * build an archive of a given Shape, patch it, and expect one exact error, either from open or
 * from open_entry. declared_entry_count is checked apart from open, since it reads only the end
 * records.
 */
#include "excel-parser/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "excel-parser/tests/zip_test_support.h"
#include "excel-parser/zip_writer.h"

namespace morvek::excel {
namespace {

using testing::build_zip;
using testing::drain;
using testing::Drained;
using testing::noise;
using testing::ZipFixtureEntry;

// The same text covers absent names and indices past the end.
const std::string kNotFound = "specified file not found in archive";

// Little-endian field access for planting faults in built archives. Offsets
// are written out here rather than shared with the reader, so that a wrong
// layout constant in the code cannot hide behind the same one in a test.
uint64_t get(const std::string& a, size_t at, size_t width) {
  uint64_t v = 0;
  // The loop runs from the highest byte down, so bytes 0x34 0x12 at width 2 give 0x1234.
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(a[at + i]);
  return v;
}
void put(std::string& a, size_t at, size_t width, uint64_t v) {
  // Low byte first; any bits of v above width*8 are dropped.
  for (size_t i = 0; i < width; ++i, v >>= 8) a[at + i] = static_cast<char>(v & 0xFF);
}

// Where the records of an archive without a comment start.
size_t end_record(const std::string& a) { return a.size() - 22; }
// The 20-byte ZIP64 locator sits right before the end record, and its field at +8 holds the ZIP64
// record's offset.
size_t zip64_locator(const std::string& a) { return end_record(a) - 20; }
size_t zip64_record(const std::string& a) { return get(a, zip64_locator(a) + 8, 8); }
size_t directory_start(const std::string& a) {
  const uint64_t offset = get(a, end_record(a) + 16, 4);
  // A saturated 32-bit offset means the real directory offset sits at +48 in the ZIP64 record.
  return offset == 0xFFFFFFFF ? get(a, zip64_record(a) + 48, 8) : offset;
}
size_t central_record(const std::string& a, size_t index) {
  size_t at = directory_start(a);
  for (size_t i = 0; i < index; ++i) {
    // Each central record is 46 fixed bytes plus the name, extra and comment lengths stored at
    // +28, +30 and +32.
    at += 46 + get(a, at + 28, 2) + get(a, at + 30, 2) + get(a, at + 32, 2);
  }
  return at;
}

uint32_t crc_of(std::string_view s) {
  // Starting from 0 gives the CRC-32 of the whole string, the value a ZIP entry declares.
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string raw_deflate(std::string_view content) {
  z_stream z{};
  // A window of -15 makes a raw deflate stream with no zlib header or trailer, which is the form
  // ZIP entry data takes. EXPECT is used because gtest's ASSERT macros need a void function.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound sizes the buffer so that one Z_FINISH call can finish the stream.
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Opens the archive and drains the named entry.
Drained read_entry(const std::string& archive, std::string_view name, size_t chunk = 64 * 1024) {
  auto zip = ZipArchive::open(archive);
  // Errors are prefixed with the step that failed, and no bytes come back in that case.
  if (!zip) return {{}, "open: " + zip.error()};
  auto source = zip->open_entry(name);
  if (!source) return {{}, "open_entry: " + source.error()};
  return drain(**source, chunk);
}

// How a table case writes its archive before planting a fault. (Tables hold
// this rather than ZipWriterOptions, whose string member trips a false
// uninitialised-use warning of GCC 12 in large initializer lists.)
struct Shape {
  bool zip64 = false;
  // When set, this is the entry count the writer declares, whatever the number of entries it
  // actually writes.
  std::optional<uint64_t> count = {};
};

std::string build_shaped(const std::vector<ZipFixtureEntry>& entries, const Shape& shape) {
  ZipWriterOptions options;
  options.force_zip64 = shape.zip64;
  options.declared_entry_count = shape.count;
  return build_zip(entries, options);
}

// Stored entries keep their bytes as they are, so the entry data is the content itself.
ZipEntryOptions stored() { return ZipEntryOptions{.compression = ZipCompression::Stored}; }

TEST(ZipArchiveTest, RoundTripsContentAtEveryReadSize) {
  // The noise deflates to more than one 64 KiB input slice.
  const std::vector<std::string> contents = {
      "", "hello, workbook", std::string(300 * 1024, 'r') + "tail", noise(150 * 1024)};
  for (bool zip64 : {false, true}) {
    for (auto compression : {ZipCompression::Stored, ZipCompression::Deflate}) {
      std::vector<ZipFixtureEntry> entries;
      for (size_t i = 0; i < contents.size(); ++i) {
        entries.push_back({"part" + std::to_string(i), contents[i], {.compression = compression}});
      }
      const std::string archive = build_zip(entries, {.force_zip64 = zip64});
      auto zip = ZipArchive::open(archive);
      ASSERT_TRUE(zip) << zip.error();
      ASSERT_EQ(zip->size(), contents.size());
      for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE("zip64 " + std::to_string(zip64) + ", entry " + std::to_string(i));
        const ZipEntryInfo& info = zip->entry(i);
        EXPECT_EQ(info.name, "part" + std::to_string(i));
        // Method 0 is stored and 8 is deflate, as the ZIP format numbers them.
        EXPECT_EQ(info.method, compression == ZipCompression::Stored ? 0 : 8);
        EXPECT_EQ(info.declared_size, contents[i].size());
        EXPECT_EQ(info.crc32, crc_of(contents[i]));
        EXPECT_FALSE(info.encrypted);
        if (compression == ZipCompression::Stored) {
          // Only stored entries have a compressed size equal to the content size.
          EXPECT_EQ(info.compressed_size, contents[i].size());
        }
        EXPECT_LT(info.local_header_offset, archive.size());
        for (size_t chunk : {size_t{3}, size_t{65536}, size_t{1} << 20}) {
          auto source = zip->open_entry(i);
          ASSERT_TRUE(source) << source.error();
          const Drained got = drain(**source, chunk);
          ASSERT_FALSE(got.error) << *got.error;
          EXPECT_TRUE(got.bytes == contents[i]) << "chunk " << chunk;
          std::array<char, 8> more{};
          // After a complete drain, a further read must keep returning 0 bytes, not an error or
          // more data.
          auto again = (*source)->read(more);
          ASSERT_TRUE(again);
          EXPECT_EQ(*again, 0u);
        }
      }
    }
  }
}

TEST(ZipArchiveTest, StreamsOutliveTheArchiveObject) {
  const std::string archive = build_zip({{"a.xml", std::string(5000, 'a')}});
  std::unique_ptr<ByteSource> source;
  {
    auto zip = ZipArchive::open(archive);
    ASSERT_TRUE(zip);
    auto opened = zip->open_entry("a.xml");
    ASSERT_TRUE(opened);
    source = std::move(*opened);
  }
  const Drained got = drain(*source);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.bytes, std::string(5000, 'a'));
}

TEST(ZipArchiveTest, AKeptEntryHandedToItsLastReaderReadsTheSameAndIsInflatedAgainAfter) {
  // Over two 1 MiB pieces, so that pieces are freed while later ones are read.
  const std::string content = noise(2 * 1024 * 1024 + 12345, 7);
  const std::string archive = build_zip({{"sheet.xml", content}, {"other.xml", "small"}});
  // The chunk sizes range from one byte to 3 MiB, which is larger than the whole entry.
  for (const size_t chunk : {size_t{1}, size_t{4093}, size_t{1} << 20, size_t{3} << 20}) {
    SCOPED_TRACE(chunk);
    auto zip = ZipArchive::open(archive);
    ASSERT_TRUE(zip);
    // The content is kept as the entry's expanded bytes, and kept_bytes counts them.
    zip->keep_expanded(*zip->find("sheet.xml"), content);
    ASSERT_EQ(zip->kept_bytes(), content.size());

    // A reader that opened the entry before shares it and still reads it whole.
    auto earlier = zip->open_entry("sheet.xml");
    ASSERT_TRUE(earlier);
    auto last = zip->open_entry_for_last_reading("sheet.xml");
    ASSERT_TRUE(last);
    // Handing the entry to its last reader releases the kept copy from the archive at once, even
    // though an earlier reader still holds it.
    EXPECT_EQ(zip->kept_bytes(), 0U);
    // The last reader drains first, and the earlier reader afterwards still gets every byte.
    EXPECT_EQ(drain(**last, chunk).bytes, content);
    EXPECT_EQ(drain(**earlier, chunk).bytes, content);

    // Handed over alone: the stream owns the pieces and frees them as it goes.
    zip->keep_expanded(*zip->find("sheet.xml"), content);
    auto alone = zip->open_entry_for_last_reading("sheet.xml");
    ASSERT_TRUE(alone);
    const Drained alone_read = drain(**alone, chunk);
    EXPECT_FALSE(alone_read.error);
    EXPECT_EQ(alone_read.bytes, content);

    // Later readings inflate the entry again, to the same bytes.
    for (const bool last_reading : {false, true}) {
      auto reopened = last_reading ? zip->open_entry_for_last_reading("sheet.xml")
                                   : zip->open_entry("sheet.xml");
      ASSERT_TRUE(reopened);
      const Drained got = drain(**reopened, chunk);
      EXPECT_FALSE(got.error);
      EXPECT_EQ(got.bytes, content);
    }
  }
  auto zip = ZipArchive::open(archive);
  ASSERT_TRUE(zip);
  auto missing = zip->open_entry_for_last_reading("absent.xml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);
}

TEST(ZipArchiveTest, FindsEntriesByExactBytesOnly) {
  // The names include case and separator variants, path-like forms, a bare directory, non-ASCII
  // and invalid bytes, an embedded NUL and the empty name. The NUL name uses the length
  // constructor because a plain literal would stop at the NUL.
  const std::vector<std::string> names = {"xl/workbook.xml",
                                          "XL/workbook.xml",
                                          "xl\\styles.xml",
                                          "../outside.xml",
                                          "/rooted.xml",
                                          "xl/",
                                          "caf\xC3\xA9.xml",
                                          "bad\xFF.xml",
                                          std::string("nul\0in", 6),
                                          ""};
  std::vector<ZipFixtureEntry> entries;
  for (size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], "content " + names[i]});
  const std::string archive = build_zip(entries);
  auto zip = ZipArchive::open(archive);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(zip->entry(i).name, names[i]);
    // find returns the entry's index in the directory.
    EXPECT_EQ(zip->find(names[i]), i) << names[i];
    auto source = zip->open_entry(names[i]);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(drain(**source).bytes, "content " + names[i]);
  }

  // Each miss differs from a stored name by case, a single character, a trailing space, a leading
  // slash or a separator. Some are a prefix of a stored name; "nul\0" has length 4 and is a prefix
  // of "nul\0in".
  const std::vector<std::string> misses = {"xl/Workbook.xml",
                                           "xl/workbook.xm",
                                           "xl/workbook.xml ",
                                           "/xl/workbook.xml",
                                           "xl/styles.xml",
                                           "outside.xml",
                                           "xl",
                                           "nul",
                                           std::string("nul\0", 4)};
  for (const auto& name : misses) {
    EXPECT_EQ(zip->find(name), std::nullopt) << name;
    auto source = zip->open_entry(name);
    ASSERT_FALSE(source) << name;
    EXPECT_EQ(source.error(), kNotFound);
  }
  // An index one past the last entry gives the same not-found text as an unknown name.
  auto past_end = zip->open_entry(names.size());
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error(), kNotFound);
}

TEST(ZipArchiveTest, DisplayNamesReplaceInvalidUtf8) {
  EXPECT_EQ(display_entry_name("xl/caf\xC3\xA9.xml"), "xl/caf\xC3\xA9.xml");
  // The literals are split because hex escapes are greedy: "\xFFb" would read b as a further hex
  // digit of the escape.
  EXPECT_EQ(display_entry_name("a\xFF"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ZipArchiveTest, RefusesDuplicateNamesAtOpen) {
  struct Case {
    std::vector<std::string> names;
    std::string error;
  };
  // Each case is reported under the first name that repeats, shown through display_entry_name, so
  // an invalid byte prints as a replacement sequence.
  const std::vector<Case> cases = {
      {{"a.xml", "a.xml"}, "invalid Zip archive: duplicate entry name a.xml"},
      {{"b", "a", "c", "a"}, "invalid Zip archive: duplicate entry name a"},
      {{"x/y", "x/y", "x/y"}, "invalid Zip archive: duplicate entry name x/y"},
      {{"\xFF", "\xFF"}, "invalid Zip archive: duplicate entry name \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::vector<ZipFixtureEntry> entries;
    for (const auto& name : c.names) entries.push_back({name, "x"});
    const std::string archive = build_zip(entries);
    auto zip = ZipArchive::open(archive);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error(), c.error);
    // The end record still declares every record, duplicates included; only open refuses the
    // archive.
    EXPECT_EQ(*ZipArchive::declared_entry_count(archive), c.names.size());
  }
}

TEST(ZipArchiveTest, RefusesToOpenEncryptedOrUnsupportedEntries) {
  struct Case {
    ZipEntryOptions options;
    std::string error;
  };
  // The encryption flag wins over the method: method 99 with the flag set reports encryption, not
  // an unsupported method.
  const std::vector<Case> cases = {
      {{.encrypted_flag = true}, "encrypted entries are not supported"},
      {{.compression = ZipCompression::Stored, .encrypted_flag = true},
       "encrypted entries are not supported"},
      {{.method = 99, .encrypted_flag = true}, "encrypted entries are not supported"},
      {{.method = 12}, "unsupported compression method 12"},
      {{.method = 9}, "unsupported compression method 9"},
      {{.method = 14}, "unsupported compression method 14"},
      {{.method = 65535}, "unsupported compression method 65535"},
  };
  for (const auto& c : cases) {
    const std::string archive = build_zip({{"ok.xml", "fine"}, {"bad.xml", "data", c.options}});
    auto zip = ZipArchive::open(archive);
    // Such entries still open with the archive and are listed; only open_entry refuses them, and
    // the other entry stays readable.
    ASSERT_TRUE(zip) << zip.error();
    const ZipEntryInfo& info = zip->entry(1);
    EXPECT_EQ(info.encrypted, c.options.encrypted_flag);
    if (c.options.method) {
      EXPECT_EQ(info.method, *c.options.method);
    }
    auto source = zip->open_entry("bad.xml");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), c.error);
    EXPECT_EQ(read_entry(archive, "ok.xml").bytes, "fine");
  }
}

TEST(ZipArchiveTest, YieldsEveryExpandedByteWhateverTheDeclaredSize) {
  const std::string content(1 << 20, 'A');
  const std::string mismatch = "invalid Zip archive: entry size does not match its declared size";
  for (auto compression : {ZipCompression::Deflate, ZipCompression::Stored}) {
    // The declared size is zero, too small, or twice the real 1 MiB.
    for (uint64_t declared : {uint64_t{0}, uint64_t{10}, uint64_t{2} << 20}) {
      SCOPED_TRACE("declared " + std::to_string(declared));
      const std::string archive = build_zip(
          {{"bomb.xml", content, {.compression = compression, .declared_size = declared}}});
      auto zip = ZipArchive::open(archive);
      ASSERT_TRUE(zip);
      EXPECT_EQ(zip->entry(0).declared_size, declared);
      auto source = zip->open_entry(0);
      ASSERT_TRUE(source);
      const Drained got = drain(**source);
      EXPECT_EQ(got.bytes.size(), content.size());
      EXPECT_TRUE(got.bytes == content);
      // Every real byte arrives first, and the mismatch is reported only after the last one.
      EXPECT_EQ(got.error, mismatch);
      // The failure stays: reading on does not turn it into a clean end.
      std::array<char, 16> more{};
      auto again = (*source)->read(more);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), mismatch);
    }
  }
}

TEST(ZipArchiveTest, ReportsCrcMismatchAfterTheLastByte) {
  for (auto compression : {ZipCompression::Deflate, ZipCompression::Stored}) {
    for (const std::string& content : {std::string(), std::string("x"), noise(100 * 1024)}) {
      const std::string archive = build_zip(
          {{"p", content, {.compression = compression, .crc32 = crc_of(content) ^ 0x80000000u}}});
      const Drained got = read_entry(archive, "p", 4096);
      EXPECT_TRUE(got.bytes == content);
      EXPECT_EQ(got.error, "invalid Zip archive: CRC-32 mismatch");
    }
  }
}

TEST(ZipArchiveTest, RefusesBrokenDeflateStreams) {
  const std::string small = "<sheetData><row r=\"1\"><c r=\"A1\"><v>42</v></c></row></sheetData>";
  const std::string big = noise(100 * 1024);
  const std::string small_z = raw_deflate(small);
  const std::string big_z = raw_deflate(big);
  // The stream must be longer than 65537 bytes so that the cuts at 65535 to 65537, around a 64 KiB
  // slice boundary, fall inside it.
  ASSERT_GT(big_z.size(), size_t{65537});
  const std::string truncated = "invalid Zip archive: truncated deflate stream";
  const std::string trailing =
      "invalid Zip archive: deflate stream ends before the entry's compressed data";

  struct Case {
    std::string content;
    std::string data;
    std::string error;
  };
  std::vector<Case> cases;
  // Every cut of a complete stream leaves one that needs more input.
  for (size_t cut = 0; cut < small_z.size(); ++cut) {
    cases.push_back({small, small_z.substr(0, cut), truncated});
  }
  for (size_t cut : {size_t{65535}, size_t{65536}, size_t{65537}, big_z.size() - 1}) {
    cases.push_back({big, big_z.substr(0, cut), truncated});
  }
  // The remaining cases cover data after a complete stream (a NUL byte, a second stream, junk), a
  // stream that is invalid from its first byte, and one with 64 bytes of 0xFF inserted after its
  // eighth byte.
  cases.push_back({small, small_z + '\0', trailing});
  cases.push_back({small, small_z + small_z, trailing});
  cases.push_back({big, big_z + "junk", trailing});
  cases.push_back({small, "\xFF\xFF\xFF\xFF", "invalid Zip archive: corrupt deflate stream"});
  cases.push_back({small, small_z.substr(0, 8) + std::string(64, '\xFF') + small_z.substr(8),
                   "invalid Zip archive: corrupt deflate stream"});

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const std::string archive = build_zip({{"s.xml", c.content, {.raw_data = c.data}}});
    const Drained got = read_entry(archive, "s.xml", 1000);
    ASSERT_TRUE(got.error);
    // Only the start of the message is compared, so a fuller detail may follow it.
    EXPECT_EQ(got.error->substr(0, c.error.size()), c.error) << *got.error;
    // Whatever was produced before the failure must be a true prefix of the content.
    EXPECT_TRUE(c.content.starts_with(got.bytes));
  }
}

TEST(ZipArchiveTest, EveryTruncationOrShiftFailsCleanly) {
  const std::vector<ZipFixtureEntry> entries = {
      {"a.xml", "<a/>", stored()}, {"b.xml", std::string(2000, 'b')}, {"c/", ""}};
  for (bool zip64 : {false, true}) {
    // The comment means the end record is not the last 22 bytes.
    const std::string archive = build_zip(entries, {.force_zip64 = zip64, .comment = "note"});
    ASSERT_TRUE(ZipArchive::open(archive));
    // Each prefix is cut before byte cut, and each suffix drops byte cut. Both must fail to open
    // with an invalid-archive error, never crash. At cut 0 the prefix is empty.
    for (size_t cut = 0; cut < archive.size(); ++cut) {
      const std::string prefix = archive.substr(0, cut);
      const std::string suffix = archive.substr(cut + 1);
      for (const std::string* bytes : {&prefix, &suffix}) {
        auto zip = ZipArchive::open(*bytes);
        ASSERT_FALSE(zip) << "cut " << cut;
        EXPECT_TRUE(zip.error().starts_with("invalid Zip archive: ")) << zip.error();
      }
      // A cut archive has no end record to count from either.
      EXPECT_FALSE(ZipArchive::declared_entry_count(prefix)) << "cut " << cut;
    }
  }
}

TEST(ZipArchiveTest, SurvivesEveryDamagedByte) {
  const std::vector<ZipFixtureEntry> entries = {
      {"a.xml", "<a/>", stored()}, {"b.xml", std::string(300, 'b')}, {"c.xml", noise(200)}};
  for (bool zip64 : {false, true}) {
    const std::string archive = build_zip(entries, {.force_zip64 = zip64});
    for (size_t at = 0; at < archive.size(); ++at) {
      // Each byte is flipped wholly, at its low bit, and at its high bit.
      for (int mask : {0xFF, 0x01, 0x80}) {
        std::string damaged = archive;
        damaged[at] = static_cast<char>(static_cast<uint8_t>(damaged[at]) ^ mask);
        auto zip = ZipArchive::open(damaged);
        // Many damaged archives rightly fail to open; only those that do open are checked further.
        if (!zip) continue;
        // What opens holds exactly the entries the end record declares.
        EXPECT_EQ(zip->size(), *ZipArchive::declared_entry_count(damaged));
        for (size_t i = 0; i < zip->size(); ++i) {
          // Each name leads back to its own index, so no two opened entries share a name.
          EXPECT_EQ(zip->find(zip->entry(i).name), i);
          // Reading only has to end without crashing; its result and errors are ignored.
          if (auto source = zip->open_entry(i)) drain(**source, 100);
        }
      }
    }
  }
}

TEST(ZipArchiveTest, FindsTheEndRecordBehindAComment) {
  std::string fake_inside = "see PK\x05\x06";
  fake_inside += std::string(16, '\0') + "\x01" + '\0' + "xyz";  // comment length 1 would fit
  const std::vector<std::string> comments = {"", "saved by a test",
                                             "PK\x05\x06" + std::string(30, 'z'), fake_inside,
                                             std::string(65535, 'c')};
  for (const auto& comment : comments) {
    const std::string archive =
        build_zip({{"a.xml", "alpha"}, {"b.xml", "beta"}}, {.comment = comment});
    EXPECT_EQ(*ZipArchive::declared_entry_count(archive), 2u);
    EXPECT_EQ(read_entry(archive, "b.xml").bytes, "beta") << comment.substr(0, 20);
  }
}

TEST(ZipArchiveTest, ToleratesBytesAfterTheArchiveWithinTheSearchWindow) {
  const std::string archive = build_zip({{"a.xml", "alpha"}});
  // 100 trailing bytes still fall within the search window.
  EXPECT_EQ(read_entry(archive + std::string(100, '\0'), "a.xml").bytes, "alpha");
  // The end record lies farther back than any comment could reach.
  auto far = ZipArchive::open(archive + std::string(65536, '\0'));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "invalid Zip archive: end of central directory not found");

  std::string overlong = build_zip({{"a.xml", "alpha"}}, {.comment = "abc"});
  // The comment length field is the 2 bytes just before the 3-byte comment; setting it to 4 claims
  // one byte more than remains.
  put(overlong, overlong.size() - 3 - 2, 2, 4);  // comment length one past the end
  auto refused = ZipArchive::open(overlong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid Zip archive: end of central directory not found");
}

TEST(ZipArchiveTest, RefusesBytesThatAreNoArchive) {
  // These bytes are empty, too short for an end record, a lone signature, 21 zero bytes, or a
  // local header signature followed by filler.
  for (const std::string& bytes :
       {std::string(), std::string("PK"), std::string("PK\x05\x06", 4), std::string(21, '\0'),
        std::string("PK\x03\x04") + std::string(100, 'x')}) {
    auto zip = ZipArchive::open(bytes);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error(), "invalid Zip archive: end of central directory not found");
    EXPECT_FALSE(ZipArchive::declared_entry_count(bytes));
  }
}

TEST(ZipArchiveTest, OpensArchivesWithoutEntries) {
  for (bool zip64 : {false, true}) {
    const std::string archive = build_zip({}, {.force_zip64 = zip64});
    // An empty archive is just the 22-byte end record, plus a 20-byte locator and a 56-byte ZIP64
    // record when ZIP64 is forced.
    EXPECT_EQ(archive.size(), zip64 ? 22u + 20u + 56u : 22u);
    EXPECT_EQ(*ZipArchive::declared_entry_count(archive), 0u);
    auto zip = ZipArchive::open(archive);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->size(), 0u);
    EXPECT_EQ(zip->find(""), std::nullopt);
    auto source = zip->open_entry(0);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), kNotFound);
  }
}

TEST(ZipArchiveTest, ReadsTheDeclaredCountWithoutTheDirectory) {
  // Five million declared entries over a directory of two: the count is
  // read from the ZIP64 end record alone, even with the directory destroyed.
  std::string archive =
      build_zip({{"a", "1"}, {"b", "2"}}, {.declared_entry_count = uint64_t{5'000'000}});
  EXPECT_EQ(*ZipArchive::declared_entry_count(archive), 5'000'000u);
  auto zip = ZipArchive::open(archive);
  ASSERT_FALSE(zip);
  // Open refuses because two records cannot fill a directory declared to hold five million.
  EXPECT_EQ(zip.error(), "invalid Zip archive: central directory too small for its entry count");

  const size_t directory = directory_start(archive);
  // This overwrites everything from the directory up to the ZIP64 record.
  for (size_t i = directory; i < zip64_record(archive); ++i) archive[i] = '\x55';
  EXPECT_EQ(*ZipArchive::declared_entry_count(archive), 5'000'000u);
}

TEST(ZipArchiveTest, ReadsCountsFromTheEndRecordOrItsZip64Form) {
  struct Case {
    std::string name;
    Shape shape;
    std::function<void(std::string&)> patch;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {"plain", {}, nullptr, 3},
      {"forced zip64", {.zip64 = true}, nullptr, 3},
      {"zip64 count above 32 bits", {.count = uint64_t{1} << 40}, nullptr, uint64_t{1} << 40},
      // A saturated count without a locator is taken as written.
      {"0xFFFF without locator",
       {},
       [](std::string& a) {
         // The fields at +8 and +10 are the entry counts on this disk and in total.
         put(a, end_record(a) + 8, 2, 0xFFFF);
         put(a, end_record(a) + 10, 2, 0xFFFF);
       },
       0xFFFF},
      // The ZIP64 record is followed only when a field in the end record
      // asks for it.
      {"unsaturated end record wins",
       {.zip64 = true},
       [](std::string& a) {
         put(a, end_record(a) + 8, 2, 3);
         put(a, end_record(a) + 10, 2, 3);
         // The end record's size at +12 and offset at +16 are copied from the ZIP64 record's +40
         // and +48, so the end record alone is complete.
         put(a, end_record(a) + 12, 4, get(a, zip64_record(a) + 40, 8));
         put(a, end_record(a) + 16, 4, get(a, zip64_record(a) + 48, 8));
         // The ZIP64 record's counts at +24 and +32 are set to 777 but are never consulted.
         put(a, zip64_record(a) + 24, 8, 777);
         put(a, zip64_record(a) + 32, 8, 777);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = build_shaped({{"a", "1"}, {"b", "2"}, {"c", "3"}}, c.shape);
    if (c.patch) c.patch(archive);
    auto count = ZipArchive::declared_entry_count(archive);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, c.count);
    auto zip = ZipArchive::open(archive);
    // Only a count of 3 matches the three entries written, so only that case opens.
    EXPECT_EQ(zip.ok(), c.count == 3);
  }
}

TEST(ZipArchiveTest, OpensArchivesPastTheSixteenBitEntryCount) {
  // 65535 already saturates the 16-bit field, so both counts must go through ZIP64, as the check
  // of the end record's total count shows.
  for (size_t count : {size_t{65535}, size_t{65536}}) {
    ZipWriter writer;
    for (size_t i = 0; i + 1 < count; ++i) writer.add(std::to_string(i) + ".xml", "", stored());
    writer.add("last", "end", stored());
    auto archive = writer.finish();
    ASSERT_TRUE(archive);
    EXPECT_EQ(get(*archive, end_record(*archive) + 10, 2), 0xFFFFu);
    EXPECT_EQ(*ZipArchive::declared_entry_count(*archive), count);
    auto zip = ZipArchive::open(*archive);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->size(), count);
    // This finds an entry near the end of the directory by name.
    EXPECT_EQ(zip->find(std::to_string(count - 2) + ".xml"), count - 2);
    auto source = zip->open_entry("last");
    ASSERT_TRUE(source);
    EXPECT_EQ(drain(**source).bytes, "end");
  }
}

// One fault planted in an archive that is otherwise sound.
struct Fault {
  std::string name;
  Shape shape;
  // The patch may be empty when the Shape alone plants the fault.
  std::function<void(std::string&)> patch;
  std::string error;
};

std::vector<ZipFixtureEntry> two_long_entries() {
  // Names long enough that the directory could hold one more record header.
  return {{std::string(60, 'a'), "first", stored()}, {std::string(60, 'b'), "second"}};
}

TEST(ZipArchiveTest, RefusesDirectoriesThatDoNotFit) {
  const std::vector<Fault> faults = {
      {"directory offset past the end",
       {},
       [](std::string& a) { put(a, end_record(a) + 16, 4, a.size()); },
       "invalid Zip archive: central directory out of bounds"},
      {"directory offset one later",
       {},
       [](std::string& a) { put(a, end_record(a) + 16, 4, directory_start(a) + 1); },
       "invalid Zip archive: central directory out of bounds"},
      {"directory size one more",
       {},
       [](std::string& a) { put(a, end_record(a) + 12, 4, get(a, end_record(a) + 12, 4) + 1); },
       "invalid Zip archive: central directory out of bounds"},
      {"directory size one less",
       {},
       [](std::string& a) { put(a, end_record(a) + 12, 4, get(a, end_record(a) + 12, 4) - 1); },
       "invalid Zip archive: bad central directory entry"},
      {"directory offset one earlier",
       {},
       [](std::string& a) {
         put(a, end_record(a) + 16, 4, directory_start(a) - 1);
         // The directory starts one byte early but ends in the same place, because its size grows
         // by one to match. The first record then does not start at a signature.
         put(a, end_record(a) + 12, 4, get(a, end_record(a) + 12, 4) + 1);
       },
       "invalid Zip archive: bad central directory entry"},
      {"zip64 directory offset huge",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_record(a) + 48, 8, ~uint64_t{0}); },
       "invalid Zip archive: central directory out of bounds"},
      {"zip64 directory size huge",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_record(a) + 40, 8, ~uint64_t{0} - 5); },
       "invalid Zip archive: central directory out of bounds"},
      {"one more entry declared",
       {.count = 3},
       nullptr,
       "invalid Zip archive: bad central directory entry"},
      {"one fewer entry declared",
       {.count = 1},
       nullptr,
       "invalid Zip archive: central directory size does not match its entries"},
      {"record name runs past the directory",
       {},
       [](std::string& a) { put(a, central_record(a, 1) + 28, 2, 0xFFFF); },
       "invalid Zip archive: bad central directory entry"},
      {"record signature wrong",
       {},
       [](std::string& a) { put(a, central_record(a, 1), 4, 0x04034b50); },
       "invalid Zip archive: bad central directory entry"},
      {"split archive",
       {},
       [](std::string& a) { put(a, end_record(a) + 4, 2, 1); },
       "invalid Zip archive: multi-disk archives are not supported"},
      {"counts on this disk and in total differ",
       {},
       [](std::string& a) { put(a, end_record(a) + 8, 2, 1); },
       "invalid Zip archive: multi-disk archives are not supported"},
      {"zip64 locator names another disk",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_locator(a) + 4, 4, 1); },
       "invalid Zip archive: multi-disk archives are not supported"},
      {"zip64 record past the locator",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_locator(a) + 8, 8, zip64_locator(a) - 55); },
       "invalid Zip archive: zip64 end of central directory out of bounds"},
      {"zip64 record offset huge",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_locator(a) + 8, 8, ~uint64_t{0}); },
       "invalid Zip archive: zip64 end of central directory out of bounds"},
      {"zip64 record not where the locator points",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_locator(a) + 8, 8, 0); },
       "invalid Zip archive: zip64 end of central directory not found"},
      {"zip64 record size overruns the locator",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_record(a) + 4, 8, 45); },
       "invalid Zip archive: bad zip64 end of central directory"},
      {"zip64 record too short",
       {.zip64 = true},
       [](std::string& a) { put(a, zip64_record(a) + 4, 8, 43); },
       "invalid Zip archive: bad zip64 end of central directory"},
      {"zip64 entry without its extra field",
       {.zip64 = true},
       [](std::string& a) {
         const size_t record = central_record(a, 0);
         put(a, record + 46 + get(a, record + 28, 2), 2, 0x5455);
       },
       "invalid Zip archive: missing zip64 extra field"},
      {"zip64 extra field too short",
       {.zip64 = true},
       [](std::string& a) {
         const size_t record = central_record(a, 0);
         put(a, record + 46 + get(a, record + 28, 2) + 2, 2, 16);
       },
       "invalid Zip archive: bad zip64 extra field"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    std::string archive = build_shaped(two_long_entries(), f.shape);
    // A Shape with a declared count is already broken before any patch, so only the other shapes
    // must open first.
    ASSERT_TRUE(ZipArchive::open(archive) || f.shape.count);
    if (f.patch) f.patch(archive);
    // Each fault must be caught at open with exactly its own message.
    auto zip = ZipArchive::open(archive);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error(), f.error);
  }
}

TEST(ZipArchiveTest, RefusesEntriesWhoseDataLiesOutside) {
  const std::vector<Fault> faults = {
      {"local header offset past the end",
       {},
       [](std::string& a) { put(a, central_record(a, 1) + 42, 4, a.size()); },
       "invalid Zip archive: local header out of bounds"},
      {"local header cut by the end",
       {},
       [](std::string& a) { put(a, central_record(a, 1) + 42, 4, a.size() - 29); },
       "invalid Zip archive: local header out of bounds"},
      {"zip64 local header offset huge",
       {.zip64 = true},
       [](std::string& a) {
         // In the ZIP64 extra field, after the 4-byte id and size, the uncompressed and compressed
         // sizes come first (8 bytes each), and the local header offset follows at +16.
         const size_t record = central_record(a, 1);
         put(a, record + 46 + get(a, record + 28, 2) + 4 + 16, 8, uint64_t{1} << 63);
       },
       "invalid Zip archive: local header out of bounds"},
      {"local header offset at the directory",
       {},
       [](std::string& a) { put(a, central_record(a, 1) + 42, 4, directory_start(a)); },
       "invalid Zip archive: bad local header"},
      {"local name length runs past the end",
       {},
       [](std::string& a) { put(a, get(a, central_record(a, 1) + 42, 4) + 26, 2, 0xFFFF); },
       "invalid Zip archive: entry data out of bounds"},
      {"compressed size runs past the end",
       {},
       [](std::string& a) { put(a, central_record(a, 1) + 20, 4, 0xFFFFFFF0); },
       "invalid Zip archive: entry data out of bounds"},
      {"zip64 compressed size huge",
       {.zip64 = true},
       [](std::string& a) {
         const size_t record = central_record(a, 1);
         put(a, record + 46 + get(a, record + 28, 2) + 4 + 8, 8, ~uint64_t{0});
       },
       "invalid Zip archive: entry data out of bounds"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    std::string archive = build_shaped(two_long_entries(), f.shape);
    // Every fault here has a patch, so the patch is called without a check.
    f.patch(archive);
    auto zip = ZipArchive::open(archive);
    // Data faults do not stop the archive from opening; they show up only when the entry itself is
    // opened.
    ASSERT_TRUE(zip) << zip.error();
    auto source = zip->open_entry(1);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), f.error);
    // The fault stays with its entry.
    auto first = zip->open_entry(0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(drain(**first).bytes, "first");
  }
}

TEST(ZipArchiveTest, TakesSizesFromTheDirectoryNotTheLocalHeader) {
  // Writers that stream set sizes and CRC only in the directory (and in a
  // data descriptor after the data); the local fields are then zero.
  std::string archive = build_zip({{"s.xml", std::string(3000, 's')}, {"t.xml", "t", stored()}});
  // Both local headers are patched: the first at offset 0, the second where its central record
  // points.
  for (size_t header : {size_t{0}, size_t(get(archive, central_record(archive, 1) + 42, 4))}) {
    put(archive, header + 6, 2, 0x0008);  // data descriptor flag
    // The local CRC at +14 and the sizes at +18 and +22 are zeroed, leaving the directory as the
    // only source for them.
    put(archive, header + 14, 4, 0);
    put(archive, header + 18, 4, 0);
    put(archive, header + 22, 4, 0);
  }
  EXPECT_EQ(read_entry(archive, "s.xml").bytes, std::string(3000, 's'));
  EXPECT_EQ(read_entry(archive, "t.xml").bytes, "t");
}

}  // namespace
}  // namespace morvek::excel
