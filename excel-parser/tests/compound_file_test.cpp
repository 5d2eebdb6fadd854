/*
 * Builds compound files with build_cfb and checks CompoundFile against them. Every sample stream
 * must read back in versions 3 and 4 and through DIFAT chains. Paths and child names must resolve
 * case-insensitively and by binary search, and size limits, high size bits and truncation must
 * give their exact results. Fault tests copy one built file, overwrite a single field at an offset
 * CfbFile reports, and require open to fail with the common prefix plus a given phrase.
 */
#include "excel-parser/compound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "excel-parser/tests/compound_file_builder.h"

namespace morvek::excel {
namespace {

using testing::build_cfb;
using testing::cfb_storage;
using testing::cfb_stream;
using testing::CfbFile;
using testing::CfbNode;
using testing::CfbOptions;
using testing::get32;
using testing::put16;
using testing::put32;
using testing::put64;

// Reproducible bytes from a linear congruential step, keeping bits 16 to 23 of each state; the
// same length and seed always rebuild the same data, so expected content needs no storage.
std::string text(size_t n, unsigned seed) {
  std::string s;
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 16));
  }
  return s;
}

// Streams on both sides of the mini stream cutoff and of sector and mini
// sector boundaries, in nested storages: fourteen entries, so the directory
// of a version 3 file spans four sectors.
CfbNode sample_tree() {
  return cfb_storage(
      u"",
      {cfb_storage(u"VBA", {cfb_stream(u"dir", text(300, 1)), cfb_stream(u"Module1", text(5000, 2)),
                            cfb_stream(u"Empty", ""), cfb_stream(u"Tiny", "x"),
                            cfb_stream(u"Edge63", text(63, 3)), cfb_stream(u"Edge64", text(64, 4)),
                            cfb_stream(u"Edge4095", text(4095, 5)),
                            cfb_stream(u"Edge4096", text(4096, 6))}),
       cfb_stream(u"PROJECT", text(100, 7)),
       cfb_storage(u"Sub", {cfb_storage(u"Deep", {cfb_stream(u"x", text(10000, 8))})})});
}

struct StreamPath {
  std::string path;
  size_t size;
  unsigned seed;
};
// Expected size and seed of each stream in sample_tree; Tiny is checked separately because its
// content is not made by text().
const std::vector<StreamPath> kSampleStreams = {
    {"VBA/dir", 300, 1},       {"VBA/Module1", 5000, 2}, {"VBA/Empty", 0, 0},
    {"VBA/Edge63", 63, 3},     {"VBA/Edge64", 64, 4},    {"VBA/Edge4095", 4095, 5},
    {"VBA/Edge4096", 4096, 6}, {"PROJECT", 100, 7},      {"Sub/Deep/x", 10000, 8},
};

// The file, or nothing after recording the failure.
std::optional<CompoundFile> open_ok(const std::string& bytes) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
  // void.
  auto file = CompoundFile::open(bytes);
  EXPECT_TRUE(file.ok()) << file.error();
  if (!file.ok()) return std::nullopt;
  return std::move(*file);
}

void expect_sample_streams(const CompoundFile& file) {
  for (const auto& s : kSampleStreams) {
    SCOPED_TRACE(s.path);
    auto data = file.read_stream(s.path);
    ASSERT_TRUE(data.ok()) << data.error();
    // Empty streams read as an empty string; their seed is unused.
    EXPECT_EQ(*data, s.size == 0 ? std::string() : text(s.size, s.seed));
  }
  auto tiny = file.read_stream("VBA/Tiny");
  ASSERT_TRUE(tiny.ok()) << tiny.error();
  EXPECT_EQ(*tiny, "x");
}

TEST(CompoundFile, ReadsEveryStreamOfVersionThreeAndFour) {
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    const CfbFile built = build_cfb(sample_tree(), CfbOptions{version, 0});
    const auto opened = open_ok(built.bytes);
    ASSERT_TRUE(opened);
    const CompoundFile& file = *opened;
    EXPECT_EQ(file.major_version(), version);
    // Fourteen built entries; the unused slots that fill out the last directory sector must not
    // count as entries.
    ASSERT_EQ(file.entries().size(), 14u);
    EXPECT_EQ(file.entries()[0].type, CompoundEntryType::Root);
    expect_sample_streams(file);

    const auto vba = file.find("VBA");
    ASSERT_TRUE(vba);
    EXPECT_EQ(file.entries()[*vba].type, CompoundEntryType::Storage);
    // dir, Module1, Empty, Tiny, Edge63, Edge64, Edge4095 and Edge4096.
    EXPECT_EQ(file.entries()[*vba].children.size(), 8u);
    const auto module = file.find("VBA/Module1");
    ASSERT_TRUE(module);
    EXPECT_EQ(file.entries()[*module].name, "Module1");
    EXPECT_EQ(file.entries()[*module].size, 5000u);
  }
}

TEST(CompoundFile, FollowsChainedDifatSectors) {
  for (const auto& [version, fat_sectors] :
       std::vector<std::pair<int, uint32_t>>{{3, 300}, {4, 115}}) {
    SCOPED_TRACE(version);
    // Version 3: 300 - 109 = 191 ids beyond the header need two DIFAT sectors of 127 ids; version
    // 4: the 6 beyond the header fit in one.
    const CfbFile built = build_cfb(sample_tree(), CfbOptions{version, fat_sectors});
    ASSERT_GE(built.difat_sectors.size(), version == 3 ? 2u : 1u);
    const auto file = open_ok(built.bytes);
    ASSERT_TRUE(file);
    expect_sample_streams(*file);
  }
}

TEST(CompoundFile, FindsNamesCaseInsensitively) {
  const CfbFile built = build_cfb(sample_tree());
  const auto opened = open_ok(built.bytes);
  ASSERT_TRUE(opened);
  const CompoundFile& file = *opened;
  EXPECT_EQ(file.find("vba/DIR"), file.find("VBA/dir"));
  // The empty path names the root, entry 0.
  EXPECT_EQ(file.find(""), 0u);
  EXPECT_EQ(file.find_child(*file.find("VBA"), u"MODULE1"), file.find("VBA/Module1"));
  EXPECT_FALSE(file.find("VBA/missing"));
  // A path that continues below a stream finds nothing, and paths start at the root, so Deep is
  // not reached without Sub.
  EXPECT_FALSE(file.find("VBA/dir/below"));
  EXPECT_FALSE(file.find("Deep/x"));

  auto missing = file.read_stream("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no stream nope");
  auto storage = file.read_stream("VBA");
  ASSERT_FALSE(storage.ok());
  EXPECT_NE(storage.error().find("is not a stream"), std::string::npos);
  // The limit is inclusive: 299 refuses the 300-byte stream and 300 accepts it.
  auto capped = file.read_stream("VBA/dir", 299);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "stream dir is larger than 299 bytes");
  EXPECT_TRUE(file.read_stream("VBA/dir", 300).ok());
}

// Version 3 files keep only 32 bits of a stream size; junk above them is
// ignored there, but counts in version 4.
TEST(CompoundFile, FindsEachOfManyChildrenInABinarySearch) {
  constexpr size_t kModules = 2'000;
  std::vector<CfbNode> streams;
  for (size_t k = 0; k < kModules; ++k) {
    const std::string name = "Module" + std::to_string(k);
    // Sizes of 0 to 4 bytes keep every stream empty or in the mini stream, and the storage ends up
    // with 2,002 children.
    streams.push_back(cfb_stream(std::u16string(name.begin(), name.end()), text(k % 5, 9)));
  }
  // One name twice, as names compare.
  streams.push_back(cfb_stream(u"Twin", "a"));
  // Equal under the sibling order, so the builder's sort may put either one first.
  streams.push_back(cfb_stream(u"TWIN", "b"));
  const auto opened = open_ok(build_cfb(cfb_storage(u"", {cfb_storage(u"VBA", streams)})).bytes);
  ASSERT_TRUE(opened);
  const CompoundFile& file = *opened;
  const uint32_t vba = *file.find("VBA");

  uint64_t comparisons = 0;
  for (size_t k = 0; k < kModules; ++k) {
    const std::string name = "MODULE" + std::to_string(k);
    // The counter adds up over all calls.
    const auto found = file.find_child(vba, std::u16string(name.begin(), name.end()), &comparisons);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(file.entries()[*found].name, "Module" + std::to_string(k));
  }
  EXPECT_FALSE(file.find_child(vba, u"Module2000", &comparisons));
  // About log2(2,002) + 2 each, where a walk through the children would make
  // a thousand each.
  EXPECT_GT(comparisons, 0u);
  // At most 13 comparisons for each of the 2,001 lookups; log2 of 2,002 is about 11.
  EXPECT_LE(comparisons, (kModules + 1) * 13);

  // Of the twins, the one listed first.
  const std::vector<uint32_t>& children = file.entries()[vba].children;
  const auto first_twin = std::find_if(children.begin(), children.end(), [&](uint32_t child) {
    // Length 4 plus either spelling picks the twins out of the children list.
    return file.entries()[child].name16.size() == 4 &&
           (file.entries()[child].name == "Twin" || file.entries()[child].name == "TWIN");
  });
  ASSERT_NE(first_twin, children.end());
  EXPECT_EQ(file.find_child(vba, u"twin"), *first_twin);
}

TEST(CompoundFile, HighSizeBitsCountOnlyInVersionFour) {
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    CfbFile built = build_cfb(sample_tree(), CfbOptions{version, 0});
    // Sets the upper 32 bits of Module1's 64-bit size to 1. Version 3 ignores them and reads 5000
    // bytes; version 4 sees 2^32 + 5000 bytes, more than the chain holds, so open fails.
    put32(built.bytes, built.entry_offset("VBA/Module1") + 124, 0x00000001);
    auto file = CompoundFile::open(built.bytes);
    if (version == 3) {
      ASSERT_TRUE(file.ok()) << file.error();
      auto data = file->read_stream("VBA/Module1");
      ASSERT_TRUE(data.ok()) << data.error();
      EXPECT_EQ(*data, text(5000, 2));
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error(), "invalid compound file: stream Module1 is larger than its chain");
    }
  }
}

// A stream whose last sector is the short tail of the file opens, but reading
// past the bytes present fails.
TEST(CompoundFile, ReadingPastTheEndOfATruncatedFileFails) {
  CfbFile built = build_cfb(sample_tree());
  const uint32_t start = built.start.at("VBA/Module1");
  // Module1's 5000 bytes fill ten sectors, start to start + 9. tail is the id of the sector that
  // the appended 100 bytes begin, since the built file holds exactly tail sectors after its
  // header; it is linked after the last one.
  const auto tail = static_cast<uint32_t>(built.bytes.size() / 512 - 1);
  built.bytes.append(100, 'z');
  put32(built.bytes, built.fat_entry_offset(start + 9), tail);
  put32(built.bytes, built.fat_entry_offset(tail), testing::kCfbEndOfChain);
  put64(built.bytes, built.entry_offset("VBA/Module1") + 120, 10 * 512 + 100);
  const auto file = open_ok(built.bytes);
  ASSERT_TRUE(file);
  auto data = file->read_stream("VBA/Module1");
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->substr(5120), std::string(100, 'z'));

  // One byte more than the file holds: open still succeeds, and the shortfall shows only on
  // reading.
  put64(built.bytes, built.entry_offset("VBA/Module1") + 120, 10 * 512 + 101);
  const auto cut = open_ok(built.bytes);
  ASSERT_TRUE(cut);
  auto past = cut->read_stream("VBA/Module1");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "invalid compound file: stream Module1 runs past the end of the file");
}

std::string fmt_loop(std::string_view chain, uint32_t at, std::string_view unit = "sector") {
  return "loop in the " + std::string(chain) + " chain at " + std::string(unit) + " " +
         std::to_string(at);
}

struct Fault {
  std::string name;
  // Overwrites fields in the copy it is given.
  std::function<void(CfbFile&)> plant;
  std::string error;  // what the open fails with, after "invalid compound file: "
};

void expect_faults(const CfbFile& base, const std::vector<Fault>& faults) {
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Each fault gets its own copy, so faults never combine.
    CfbFile file = base;
    fault.plant(file);
    auto opened = CompoundFile::open(file.bytes);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().starts_with("invalid compound file: ")) << opened.error();
    EXPECT_NE(opened.error().find(fault.error), std::string::npos) << opened.error();
  }
}

TEST(CompoundFile, RefusesBrokenHeadersChainsAndDirectories) {
  const CfbFile base = build_cfb(sample_tree());
  // The offsets below assume one FAT sector and a four-sector directory, so directory_start + 3 is
  // the directory's last sector.
  ASSERT_EQ(base.fat_sectors.size(), 1u);
  ASSERT_EQ(base.directory_sectors, 4u);
  // Sectors after the header; sectors + 3 lies past every one of them.
  const auto sectors = static_cast<uint32_t>(base.bytes.size() / 512 - 1);
  const auto fat = [](CfbFile& f, uint32_t sector, uint32_t value) {
    put32(f.bytes, f.fat_entry_offset(sector), value);
  };
  const auto module_start = base.start.at("VBA/Module1");
  // 5000 bytes take ten sectors, so start + 9 ends the chain.
  const auto module_last = module_start + 9;
  // A mini sector index: dir's 300 bytes take five mini sectors, dir_start to dir_start + 4.
  const auto dir_start = base.start.at("VBA/dir");
  // Offsets taken from base hold in each copy, since no fault is applied before the offset is
  // used.
  const auto entry = [&](const std::string& path) { return base.entry_offset(path); };

  // Each value just breaks one rule. A size of 5000 + 512 needs eleven sectors against Module1's
  // ten, and 300 + 192 needs eight mini sectors against dir's five. The directory chain loops back
  // to its first sector, the tree loop points dir's left sibling at VBA, its own parent, and name
  // lengths 66 and 7 are over 64 and odd.
  expect_faults(
      base,
      {
          {"not a compound file", [](CfbFile& f) { f.bytes[0] = 'X'; },
           "no compound file signature"},
          {"shorter than a header", [](CfbFile& f) { f.bytes.resize(100); },
           "file is shorter than its header"},
          {"byte order", [](CfbFile& f) { put16(f.bytes, 28, 0xFEFF); }, "bad byte order mark"},
          {"version 5", [](CfbFile& f) { put16(f.bytes, 26, 5); }, "unsupported version 5"},
          {"version 3 with 4096-byte sectors", [](CfbFile& f) { put16(f.bytes, 30, 12); },
           "sector shift 12 does not suit version 3"},
          {"mini sector size", [](CfbFile& f) { put16(f.bytes, 32, 7); },
           "mini sector size is not 64 bytes"},
          {"mini stream cutoff", [](CfbFile& f) { put32(f.bytes, 56, 8192); },
           "mini stream cutoff is not 4096 bytes"},
          {"more FAT sectors than the file holds",
           [](CfbFile& f) { put32(f.bytes, 44, 0x7FFFFFFF); },
           "2147483647 FAT sectors do not fit in the file"},
          {"FAT sector beyond the file", [](CfbFile& f) { put32(f.bytes, 76, 5000); },
           "FAT sector 5000 lies outside the file"},
          {"file cut inside its FAT sector",
           [&](CfbFile& f) { f.bytes.resize(f.sector_offset(f.fat_sectors[0]) + 100); },
           "is cut short"},
          {"loop in a FAT chain", [&](CfbFile& f) { fat(f, module_last, module_start); },
           fmt_loop("FAT", module_start)},
          {"chain into another stream",
           [&](CfbFile& f) { fat(f, module_last, base.start.at("Sub/Deep/x")); },
           "belongs to two chains"},
          {"chain into a FAT sector", [&](CfbFile& f) { fat(f, module_last, f.fat_sectors[0]); },
           "belongs to two chains"},
          {"stream start past the file",
           [&](CfbFile& f) { put32(f.bytes, entry("VBA/Module1") + 116, 100000); },
           "the FAT chain points to sector 100000, which does not exist"},
          {"FAT entry past the file", [&](CfbFile& f) { fat(f, module_start, sectors + 3); },
           "which does not exist"},
          {"free sector inside a chain",
           [&](CfbFile& f) { fat(f, module_start, testing::kCfbFree); },
           "the FAT chain breaks off without an end mark"},
          {"stream larger than its chain",
           [&](CfbFile& f) { put64(f.bytes, entry("VBA/Module1") + 120, 5000 + 512); },
           "stream Module1 is larger than its chain"},
          {"mini stream larger than its mini chain",
           [&](CfbFile& f) { put64(f.bytes, entry("VBA/dir") + 120, 300 + 3 * 64); },
           "stream dir is larger than its chain"},
          {"loop in the mini FAT",
           [&](CfbFile& f) { put32(f.bytes, f.mini_fat_entry_offset(dir_start + 4), dir_start); },
           fmt_loop("mini FAT", dir_start, "mini sector")},
          {"mini chain past the mini stream",
           [&](CfbFile& f) { put32(f.bytes, f.mini_fat_entry_offset(dir_start + 4), 9000); },
           "the mini FAT chain points to mini sector 9000, which does not exist"},
          {"root larger than the mini stream chain",
           [&](CfbFile& f) { put64(f.bytes, f.entry_offset(0u) + 120, 1u << 30); },
           "the mini stream is larger than its chain"},
          {"loop in the directory chain",
           [&](CfbFile& f) { fat(f, f.directory_start + 3, f.directory_start); },
           fmt_loop("directory", base.directory_start)},
          {"loop in the directory tree",
           [&](CfbFile& f) { put32(f.bytes, entry("VBA/dir") + 68, base.entry.at("VBA")); },
           "loop in the directory at entry"},
          {"sibling that does not exist",
           [&](CfbFile& f) { put32(f.bytes, entry("PROJECT") + 72, 5000); },
           "directory entry 5000 does not exist"},
          {"root that is not a root", [&](CfbFile& f) { f.bytes[f.entry_offset(0u) + 66] = 1; },
           "the first directory entry is not the root"},
          {"unused entry in the tree", [&](CfbFile& f) { f.bytes[entry("PROJECT") + 66] = 0; },
           "has type 0"},
          {"second root in the tree", [&](CfbFile& f) { f.bytes[entry("PROJECT") + 66] = 5; },
           "is a second root"},
          {"name length over 64", [&](CfbFile& f) { put16(f.bytes, entry("PROJECT") + 64, 66); },
           "has a name length of 66"},
          {"odd name length", [&](CfbFile& f) { put16(f.bytes, entry("PROJECT") + 64, 7); },
           "has a name length of 7"},
      });
}

TEST(CompoundFile, RefusesBrokenDifat) {
  // 240 FAT sectors: the 131 beyond the header's 109 need two DIFAT sectors of 127 ids each.
  const CfbFile base = build_cfb(sample_tree(), CfbOptions{3, 240});
  ASSERT_EQ(base.difat_sectors.size(), 2u);
  const uint32_t difat = base.difat_sectors[0];
  // The last four bytes of the first DIFAT sector, which link to the next one.
  const size_t next_difat = base.sector_offset(difat) + 508;
  // Offset 80 is the header's second FAT slot, here given the first slot's id. Ending after one
  // DIFAT sector lists only 109 + 127 = 236 FAT sectors, and offset 68 holds the first DIFAT
  // sector's id.
  expect_faults(
      base,
      {
          {"FAT sector listed twice", [](CfbFile& f) { put32(f.bytes, 80, f.fat_sectors[0]); },
           "FAT sector " + std::to_string(base.fat_sectors[0]) + " is listed twice"},
          {"DIFAT that ends early",
           [&](CfbFile& f) { put32(f.bytes, next_difat, testing::kCfbEndOfChain); },
           "the DIFAT ends before listing 240 FAT sectors"},
          {"loop in the DIFAT chain", [&](CfbFile& f) { put32(f.bytes, next_difat, difat); },
           fmt_loop("DIFAT", difat)},
          {"DIFAT sector beyond the file", [](CfbFile& f) { put32(f.bytes, 68, 70000); },
           "DIFAT sector 70000 lies outside the file"},
      });
}

}  // namespace
}  // namespace morvek::excel
