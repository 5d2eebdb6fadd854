/*
 * Tests the reading of VBA project parts. Each test builds a compound file from fixtures with the
 * test builder, then checks that VbaProjectReader::open and read_vba_modules list and decode the
 * modules, and that parse_vba_dir reads a dir stream on its own. The three sources stand for a
 * stream handed over in chunks, one that never ends and one that fails, so the read limit can be
 * tested. Broken projects come from editing the fixture, the dir record list or the storage tree
 * before building. Errors are matched by exact text, by prefix or by substring.
 */
#include "excel-parser/vba_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "excel-parser/code_page.h"
#include "excel-parser/ovba_decompress.h"
#include "excel-parser/tests/vba_project_builder.h"
#include "excel-parser/vba_dir.h"

namespace morvek::excel {
namespace {

using testing::build_cfb;
using testing::build_vba_project;
using testing::cfb_storage;
using testing::cfb_stream;
using testing::ChunkWriter;
using testing::copy_token;
using testing::DirRecord;
using testing::le16;
using testing::le32;
using testing::serialize_dir;
using testing::vba_dir_records;
using testing::vba_project_tree;
using testing::VbaModuleFixture;
using testing::VbaProjectFixture;

// Yields its bytes a few at a time, as a package stream does.
class ChunkedSource : public ByteSource {
 public:
  // The default chunk of 1000 bytes means a whole project takes several reads, so the reader has
  // to gather the part across calls rather than expect it in one.
  explicit ChunkedSource(std::string bytes, size_t chunk = 1000)
      : bytes_(std::move(bytes)), chunk_(chunk) {}
  core::Result<size_t> read(std::span<char> out) override {
    // at_ never passes bytes_.size(), so the subtraction cannot wrap. Once everything has been
    // handed out, n is 0 and the read returns 0.
    const size_t n = std::min({out.size(), chunk_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

// A stream that never ends, whatever size its entry declared.
class EndlessSource : public ByteSource {
 public:
  // Fills the whole buffer on every call and never returns 0. Only the reader's own byte count can
  // stop it, and produced lets the test see how far past the limit it went.
  core::Result<size_t> read(std::span<char> out) override {
    std::fill(out.begin(), out.end(), 'x');
    produced += out.size();
    return out.size();
  }
  size_t produced = 0;
};

// Fails on the first read, so the reader's error has to wrap the source's message.
class FailingSource : public ByteSource {
 public:
  core::Result<size_t> read(std::span<char>) override { return core::make_error("disk on fire"); }
};

// The UTF-8 forms of the euro sign and of U+FFFD, written as bytes so the expected strings do not
// depend on how this file is encoded.
const std::string kEuro = "\xE2\x82\xAC";
const std::string kReplacement = "\xEF\xBF\xBD";

// Each byte of the name becomes one code unit of the stream name. An ASCII name therefore gives
// the same stream name in both forms.
VbaModuleFixture module(std::string name, std::string source) {
  VbaModuleFixture m;
  m.stream = std::u16string(name.begin(), name.end());
  m.name = std::move(name);
  m.source = std::move(source);
  return m;
}

std::string attribute_line(std::string_view name) {
  return "Attribute VB_Name = \"" + std::string(name) + "\"\r\n";
}

// The reader, or nothing after recording the failure.
std::optional<VbaProjectReader> open_ok(const std::string& bytes, const VbaLimits& limits = {}) {
  // EXPECT rather than ASSERT, because a helper that returns a value cannot stop the test. Callers
  // follow it with ASSERT_TRUE on the optional.
  auto reader = VbaProjectReader::open(bytes, limits);
  EXPECT_TRUE(reader.ok()) << reader.error();
  if (!reader.ok()) return std::nullopt;
  return std::move(*reader);
}

std::string open_error(const std::string& bytes, const VbaLimits& limits = {}) {
  // On an unexpected success the failure is already recorded, and the empty string returned keeps
  // later prefix comparisons from passing by chance.
  auto reader = VbaProjectReader::open(bytes, limits);
  EXPECT_FALSE(reader.ok());
  return reader.ok() ? std::string() : reader.error();
}

// Two modules in a code page 1252 project: one whose source holds the byte
// 0x80 (the euro sign), one with a Cyrillic name that only its Unicode name
// record holds (the code page name reads "?????"), in a stream of that name.
VbaProjectFixture two_module_project() {
  VbaProjectFixture p;
  p.modules.push_back(module(
      "Module1",
      attribute_line("Module1") + "Sub Price()\r\n    MsgBox \"Total: 5 \x80\"\r\nEnd Sub\r\n"));
  VbaModuleFixture report;
  report.name = "?????";
  report.unicode_name = u"Отчёт";
  report.stream = u"Отчёт";
  report.source = "Attribute VB_Name = \"?????\"\r\nPublic Total As Long\r\n";
  // 1234 bytes of compiled code, against the default 37, so the two modules' source offsets differ
  // and each stream's own offset has to be used.
  report.cache_size = 1234;
  p.modules.push_back(report);
  return p;
}

TEST(VbaProject, ReadsATwoModuleProjectEndToEnd) {
  // Builds the same project as compound file versions 3 and 4, which CfbOptions receives from the
  // fixture.
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    VbaProjectFixture p = two_module_project();
    p.version = version;
    ChunkedSource source(build_vba_project(p));
    auto modules = read_vba_modules(source);
    ASSERT_TRUE(modules.ok()) << modules.error();
    const std::vector<VbaModule> expected = {
        {"Module1", attribute_line("Module1") + "Sub Price()\r\n    MsgBox \"Total: 5 " + kEuro +
                        "\"\r\nEnd Sub\r\n"},
        {"Отчёт", "Attribute VB_Name = \"?????\"\r\nPublic Total As Long\r\n"},
    };
    EXPECT_EQ(*modules, expected);
  }
}

TEST(VbaProject, ListsModulesInByteOrderOfTheirNames) {
  VbaProjectFixture p;
  // Input order is scrambled on purpose. The expected list is in byte order: uppercase before
  // lowercase, and "Module10" before "Module2" because '1' is below '2'.
  for (const char* name : {"modFormat", "Module2", "ThisWorkbook", "Module10", "Sheet1"}) {
    p.modules.push_back(module(name, attribute_line(name)));
  }
  auto reader = open_ok(build_vba_project(p));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->code_page(), 1252);
  EXPECT_EQ(reader->module_names(), (std::vector<std::string>{"Module10", "Module2", "Sheet1",
                                                              "ThisWorkbook", "modFormat"}));
  auto source = reader->module_source("Module10");
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(*source, attribute_line("Module10"));
  auto missing = reader->module_source("Module3");
  ASSERT_FALSE(missing.ok());
  // A name not in the project is an error, not an empty source.
  EXPECT_EQ(missing.error(), "no VBA module named Module3");
}

TEST(VbaProject, ProjectWithoutModulesHasNone) {
  ChunkedSource source(build_vba_project(VbaProjectFixture{}));
  auto modules = read_vba_modules(source);
  ASSERT_TRUE(modules.ok()) << modules.error();
  EXPECT_TRUE(modules->empty());
}

// Names and source in the project's code page, end to end. Bytes that do not
// decode become U+FFFD, also where ICU on its own would put U+001A (a Shift-JIS
// lead byte at the end of the text).
TEST(VbaProject, DecodesNamesAndSourceByTheProjectCodePage) {
  struct Case {
    uint16_t code_page;
    std::string name_bytes;
    std::string name;
    std::string source_bytes;
    std::string source;
  };
  const std::vector<Case> cases = {
      {1252, "Caf\xE9", "Café", "' 5 \x80 caf\xE9", "' 5 " + kEuro + " café"},
      // The system default, as the programs that write it have it.
      {0, "Caf\xE9", "Café", "' 5 \x80 caf\xE9", "' 5 " + kEuro + " café"},
      {1251, "\xCE\xF2\xF7\xE5\xF2", "Отчет", "' \xCF\xF0\xE8\xE2\xE5\xF2", "' Привет"},
      {932, "\x93\xFA\x96\x7B", "日本", "' \x93\xFA\x96\x7B\x8C\xEA \xFF \x82",
       "' 日本語 " + kReplacement + " " + kReplacement},
      {65001, "Gr\xC3\xBC\xC3\x9F", "Grüß", "' \xC3\xA9 \xFF", "' é " + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    VbaProjectFixture p;
    p.code_page = c.code_page;
    VbaModuleFixture m = module("Module1", c.source_bytes);
    m.name = c.name_bytes;
    p.modules.push_back(m);
    ChunkedSource source(build_vba_project(p));
    auto modules = read_vba_modules(source);
    ASSERT_TRUE(modules.ok()) << modules.error();
    ASSERT_EQ(modules->size(), 1u);
    EXPECT_EQ((*modules)[0].name, c.name);
    EXPECT_EQ((*modules)[0].code, c.source);
  }
}

TEST(VbaProject, LeadingByteOrderMarkOutranksTheCodePage) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // All cases decode with code page 1251. Only "no mark" reads its bytes by that page; the others
  // must follow their byte-order mark instead.
  const std::vector<Case> cases = {
      {"UTF-8",
       "\xEF\xBB\xBF"
       "\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC",
       "При " + kEuro},
      {"UTF-16LE", std::string("\xFF\xFE").append(testing::utf16le(u"При €")), "При " + kEuro},
      {"UTF-16BE", std::string("\xFE\xFF\x04\x1F\x00!", 6), "П!"},
      {"odd UTF-16 tail", std::string("\xFF\xFEH\x00i", 5), "H" + kReplacement},
      {"lone surrogate",
       std::string("\xFF\xFE")
           .append(testing::utf16le(u"a") + le16(0xD800) + testing::utf16le(u"b")),
       "a" + kReplacement + "b"},
      {"no mark", "\xCF\xF0\xE8", "При"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = decode_module_text(c.bytes, 1251);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, c.text);
  }

  // The same rule end to end: a module whose source begins with the UTF-8 mark in a code page 1251
  // project is read as UTF-8.
  VbaProjectFixture p;
  p.code_page = 1251;
  p.modules.push_back(module("Module1", "\xEF\xBB\xBF' \xE2\x82\xAC"));
  auto reader = open_ok(build_vba_project(p));
  ASSERT_TRUE(reader);
  auto source = reader->module_source("Module1");
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(*source, "' " + kEuro);
}

TEST(VbaProject, UnsupportedCodePageIsRefused) {
  VbaProjectFixture p;
  p.code_page = 12345;
  EXPECT_EQ(open_error(build_vba_project(p)), "invalid VBA project: unsupported code page 12345");
}

TEST(VbaProject, DefaultLimits) {
  // 16 MiB for the project part and 64 MiB for decompressed source.
  EXPECT_EQ(VbaLimits{}.max_project_bytes, 16'777'216u);
  EXPECT_EQ(VbaLimits{}.max_source_bytes, 67'108'864u);
}

// The limit is on the bytes the stream actually yields: a part of exactly the
// limit is read, one byte more is not, and a stream that never ends is cut
// off soon after the limit.
TEST(VbaProject, ReadLimitCountsTheBytesActuallyRead) {
  const std::string bytes = build_vba_project(two_module_project());
  {
    ChunkedSource source(bytes);
    // Exactly the part's size passes, so the limit is inclusive. The source limit of 1 MiB is far
    // above what this project holds.
    EXPECT_TRUE(read_vba_modules(source, VbaLimits{bytes.size(), 1 << 20}).ok());
  }
  {
    ChunkedSource source(bytes);
    auto modules = read_vba_modules(source, VbaLimits{bytes.size() - 1, 1 << 20});
    ASSERT_FALSE(modules.ok());
    EXPECT_EQ(modules.error(),
              "VBA project part exceeds " + std::to_string(bytes.size() - 1) + " bytes");
  }
  // open applies the same read limit and gives the same message as read_vba_modules.
  EXPECT_EQ(open_error(bytes, VbaLimits{bytes.size() - 1, 1 << 20}),
            "VBA project part exceeds " + std::to_string(bytes.size() - 1) + " bytes");

  EndlessSource endless;
  auto modules = read_vba_modules(endless, VbaLimits{100'000, 1 << 20});
  ASSERT_FALSE(modules.ok());
  EXPECT_EQ(modules.error(), "VBA project part exceeds 100000 bytes");
  // The test allows up to 64 KiB past the limit to have been pulled from the endless source before
  // it was stopped.
  EXPECT_LE(endless.produced, 100'000u + 64 * 1024);

  FailingSource failing;
  auto failed = read_vba_modules(failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot read the VBA project part: disk on fire");
}

// The source limit covers the decompressed source of all modules together,
// and holds against a stream that expands a thousand-fold.
TEST(VbaProject, SourceLimitCoversAllModulesTogether) {
  const std::string bytes = build_vba_project(two_module_project());
  const VbaProjectFixture p = two_module_project();
  // The combined size of both sources. A limit of total passes and total - 1 fails, so no single
  // module's size is what counts.
  const uint64_t total = p.modules[0].source.size() + p.modules[1].source.size();
  {
    ChunkedSource source(bytes);
    EXPECT_TRUE(read_vba_modules(source, VbaLimits{1 << 20, total}).ok());
  }
  {
    ChunkedSource source(bytes);
    auto modules = read_vba_modules(source, VbaLimits{1 << 20, total - 1});
    ASSERT_FALSE(modules.ok());
    EXPECT_EQ(modules.error(), "VBA source exceeds " + std::to_string(total - 1) + " bytes");
  }

  // 256 chunks of six bytes, each expanding to 4096.
  VbaProjectFixture bomb;
  VbaModuleFixture m = module("Module1", "");
  m.compressed = "\x01";
  const std::string chunk = ChunkWriter().literal('a').copy(copy_token(4, 1, 4095)).finish();
  for (int i = 0; i < 256; ++i) *m.compressed += chunk;
  // A ratio check on the built input: 1537 compressed bytes (the signature plus 256 chunks of six)
  // times 600 is 922200, below the 1048576 bytes they expand to.
  ASSERT_LT(m.compressed->size() * 600, 256u * 4096);
  bomb.modules.push_back(m);
  const std::string bomb_bytes = build_vba_project(bomb);
  // The cap is one byte short of the expanded size, 1048575, so the bomb opens fine and fails only
  // when its source is asked for.
  auto capped = open_ok(bomb_bytes, VbaLimits{1 << 20, 256 * 4096 - 1});
  ASSERT_TRUE(capped);
  auto refused = capped->module_source("Module1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "VBA source exceeds 1048575 bytes");

  // Under the default 64 MiB source limit the same stream decodes in full, so the failure above
  // comes from the limit and not from the data.
  auto reader = open_ok(bomb_bytes);
  ASSERT_TRUE(reader);
  auto source = reader->module_source("Module1");
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(*source, std::string(256 * 4096, 'a'));
}

// Every call is charged, so asking for the same module again counts again.
TEST(VbaProject, RepeatedReadsAreChargedAgain) {
  VbaProjectFixture p;
  p.modules.push_back(module("Module1", std::string(100, 'x')));
  // Each read is 100 bytes: the first reaches 100 and the second 200, both within 250. The third
  // would reach 300 and is refused, so the charge lasts as long as the reader.
  auto reader = open_ok(build_vba_project(p), VbaLimits{1 << 20, 250});
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->module_source("Module1").ok());
  EXPECT_TRUE(reader->module_source("Module1").ok());
  auto third = reader->module_source("Module1");
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "VBA source exceeds 250 bytes");
}

TEST(VbaProject, RefusesBrokenProjects) {
  struct Case {
    std::string name;
    std::function<std::string()> bytes;
    std::string error;
  };
  // Builds the project from a fixture changed by the caller. It is wrapped in a lambda so that
  // each case builds its bytes only when it runs.
  const auto with = [](std::function<void(VbaProjectFixture&)> change) {
    return [change] {
      VbaProjectFixture p = two_module_project();
      change(p);
      return build_vba_project(p);
    };
  };
  // In the tree, root.children[0] is the VBA storage. Inside it, children[0] is dir, children[1]
  // is _VBA_PROJECT and the module streams follow in fixture order.
  const auto tree = [](std::function<void(testing::CfbNode&)> change) {
    return [change] {
      const VbaProjectFixture p = two_module_project();
      testing::CfbNode root = vba_project_tree(p, serialize_dir(vba_dir_records(p)));
      change(root);
      return build_cfb(root).bytes;
    };
  };
  // Cases are matched by prefix, because some messages end in text from deeper parsers. The last
  // case checks only that the failure comes from the dir stream.
  const std::vector<Case> cases = {
      {"not a compound file", [] { return std::string(600, 'x'); },
       "invalid compound file: no compound file signature"},
      {"no VBA storage", tree([](testing::CfbNode& root) { root.children[0].name = u"VBB"; }),
       "invalid VBA project: no VBA storage"},
      {"VBA is a stream",
       tree([](testing::CfbNode& root) { root.children[0] = cfb_stream(u"VBA", "x"); }),
       "invalid VBA project: no VBA storage"},
      {"no dir stream",
       tree([](testing::CfbNode& root) { root.children[0].children[0].name = u"dirt"; }),
       "invalid VBA project: no dir stream"},
      {"dir stream not compressed",
       tree([](testing::CfbNode& root) { root.children[0].children[0].data = "plain text"; }),
       "invalid VBA project: dir stream: invalid compressed VBA data: signature byte is 0x70, not "
       "0x01"},
      {"module stream missing",
       tree([](testing::CfbNode& root) { root.children[0].children.pop_back(); }),
       "invalid VBA project: the stream of module Отчёт is missing"},
      {"module offset past its stream",
       tree([](testing::CfbNode& root) { root.children[0].children[2].data.resize(30); }),
       "invalid VBA project: the source of module Module1 starts past the end of its stream"},
      {"two modules with one name",
       with([](VbaProjectFixture& p) { p.modules[1].unicode_name = u"Module1"; }),
       "invalid VBA project: two modules are named Module1"},
      {"dir stream that is not a dir", tree([](testing::CfbNode& root) {
         // Compressed correctly, but the decompressed bytes are not valid records, so the failure
         // has to come from the record parser rather than decompression.
         root.children[0].children[0].data = testing::ovba_compress("not records");
       }),
       "invalid VBA project: dir stream: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = open_error(c.bytes());
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

TEST(VbaProject, ModulesSharingAStreamAreRefused) {
  VbaProjectFixture p = two_module_project();
  // With equal offsets, Module1's stream is long enough for both modules. Sharing the stream is
  // then the only fault, not an offset past its end.
  p.modules[1].cache_size = p.modules[0].cache_size;
  std::vector<DirRecord> records = vba_dir_records(p);
  // Point the second module's stream names at the first module's stream.
  int seen = 0;
  for (DirRecord& r : records) {
    // 0x001A comes before 0x0032 in each module's records, so once the second 0x001A has been
    // seen, the next 0x0032 belongs to the same module.
    if (r.id == 0x001A && ++seen == 2) r.body = "Module1";
    if (r.id == 0x0032 && seen == 2) r.body = testing::utf16le(u"Module1");
  }
  const std::string bytes = build_cfb(vba_project_tree(p, serialize_dir(records))).bytes;
  EXPECT_EQ(open_error(bytes), "invalid VBA project: modules Module1 and Отчёт share a stream");
}

// The Unicode form of a stream name comes first (the second module's code
// page form reads "?????"); the code page form serves when the Unicode one is
// missing or names no stream.
TEST(VbaProject, FindsModuleStreamsByEitherName) {
  const std::vector<std::pair<std::string, std::function<void(std::vector<DirRecord>&)>>> cases = {
      {"no Unicode stream name",
       [](std::vector<DirRecord>& r) {
         r.erase(
             std::find_if(r.begin(), r.end(), [](const DirRecord& d) { return d.id == 0x0032; }));
       }},
      {"Unicode stream name of no stream",
       [](std::vector<DirRecord>& r) {
         std::find_if(r.begin(), r.end(), [](const DirRecord& d) { return d.id == 0x0032; })->body =
             testing::utf16le(u"Nowhere");
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    const VbaProjectFixture p = two_module_project();
    std::vector<DirRecord> records = vba_dir_records(p);
    change(records);
    auto reader = open_ok(build_cfb(vba_project_tree(p, serialize_dir(records))).bytes);
    ASSERT_TRUE(reader);
    auto first = reader->module_source("Module1");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->starts_with(attribute_line("Module1")));
    EXPECT_TRUE(reader->module_source("Отчёт").ok());
  }
}

TEST(VbaProject, CorruptModuleSourceFailsThatModule) {
  VbaProjectFixture p = two_module_project();
  // Starts with the signature byte, but what follows is not a valid chunk. Module1 must still
  // read, because a broken source fails only its own module.
  p.modules[1].compressed = std::string("\x01\x05\x20xyz", 6);
  auto reader = open_ok(build_vba_project(p));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->module_source("Module1").ok());
  auto broken = reader->module_source("Отчёт");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(),
            "invalid VBA project: source of module Отчёт: invalid compressed VBA data: chunk at "
            "offset 1 has a bad signature");
  ChunkedSource source(build_vba_project(p));
  // read_vba_modules reads every module, so one corrupt source fails the whole call.
  EXPECT_FALSE(read_vba_modules(source).ok());
}

// The dir stream parser on its own, from the records an editor writes.
TEST(VbaDir, ReadsCodePageAndModules) {
  const VbaProjectFixture p = two_module_project();
  // Appended bytes after the terminator record must not cause an error.
  auto dir = parse_vba_dir(serialize_dir(vba_dir_records(p)) + "trailing bytes are ignored");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir->code_page, 1252);
  ASSERT_EQ(dir->modules.size(), 2u);
  EXPECT_EQ(dir->modules[0].name, "Module1");
  EXPECT_FALSE(dir->modules[0].name_unicode);
  EXPECT_EQ(dir->modules[0].stream_name, "Module1");
  EXPECT_EQ(dir->modules[0].stream_name_unicode, testing::utf16le(u"Module1"));
  // The source offset is the module's cache_size, 37 and 1234, taken from record 0x0031.
  EXPECT_EQ(dir->modules[0].source_offset, 37u);
  EXPECT_EQ(dir->modules[1].name, "?????");
  EXPECT_EQ(dir->modules[1].name_unicode, testing::utf16le(u"Отчёт"));
  EXPECT_EQ(dir->modules[1].source_offset, 1234u);
}

// PROJECTVERSION's size field says 4, yet six more bytes follow it; reading
// it by its size field would take the version numbers for records.
TEST(VbaDir, VersionRecordCarriesSixBytesPastItsSize) {
  const VbaProjectFixture p = two_module_project();
  std::string dir = serialize_dir(vba_dir_records(p));
  const size_t at = dir.find(le16(0x0009) + le32(4));
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(parse_vba_dir(dir).ok());
  // Written the way its size field claims, the same record breaks the stream.
  dir.erase(at + 6 + 4, 2);
  EXPECT_FALSE(parse_vba_dir(dir).ok());
}

TEST(VbaDir, RefusesBrokenRecords) {
  struct Case {
    std::string name;
    std::function<void(std::vector<DirRecord>&)> change;
    std::string error;
  };
  // Removes the nth record with this id. A missing record fails the test, so a case cannot pass by
  // changing nothing.
  const auto drop = [](uint16_t id, int nth = 1) {
    return [id, nth](std::vector<DirRecord>& r) {
      int seen = 0;
      for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->id == id && ++seen == nth) {
          r.erase(it);
          return;
        }
      }
      ADD_FAILURE() << "no record to drop";
    };
  };
  // Replaces the body of every record with this id, which for module records means all modules.
  const auto set = [](uint16_t id, std::string body) {
    return [id, body](std::vector<DirRecord>& r) {
      for (DirRecord& record : r) {
        if (record.id == id) record.body = body;
      }
    };
  };
  const std::vector<Case> cases = {
      {"no terminator", drop(0x0010), "dir stream: ends before its terminator"},
      {"no code page", drop(0x0003), "dir stream: has no code page"},
      {"code page of four bytes", set(0x0003, le32(1252)),
       "dir stream: record 0x0003 at offset 40 has size 4 instead of 2"},
      {"no module list", drop(0x000F), "dir stream: record 0x0019 at offset"},
      {"module list twice",
       [](std::vector<DirRecord>& r) {
         // Inserted just before the final terminator record, after the modules.
         r.insert(r.end() - 1, DirRecord{0x000F, le16(2)});
       },
       "dir stream: lists its modules twice"},
      {"module without a stream name", drop(0x001A), "dir stream: module 1 has no stream name"},
      {"module without an offset", drop(0x0031, 2), "dir stream: module 2 has no source offset"},
      {"offset of two bytes", set(0x0031, le16(7)), "has size 2 instead of 4"},
      {"module without a terminator", drop(0x002B), "dir stream: module 1 has no terminator"},
      {"last module without a terminator", drop(0x002B, 2),
       "dir stream: module 2 has no terminator"},
      {"module count too high", set(0x000F, le16(3)), "dir stream: declares 3 modules but lists 2"},
      {"module record outside a module",
       [](std::vector<DirRecord>& r) {
         r.insert(r.end() - 1, DirRecord{0x0031, le32(0)});
       },
       "stands outside a module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DirRecord> records = vba_dir_records(two_module_project());
    c.change(records);
    auto dir = parse_vba_dir(serialize_dir(records));
    ASSERT_FALSE(dir.ok());
    EXPECT_NE(dir.error().find(c.error), std::string::npos) << dir.error();
  }

  // Cut anywhere, the stream fails cleanly.
  const std::string whole = serialize_dir(vba_dir_records(two_module_project()));
  // Every proper prefix fails, down to the empty one, because the terminator record ends the whole
  // stream.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    auto dir = parse_vba_dir(std::string_view(whole).substr(0, cut));
    ASSERT_FALSE(dir.ok()) << cut;
  }
  // The code page record starts at 40, so its body begins at 46. A cut at 47 leaves one of the
  // body's two bytes.
  auto past = parse_vba_dir(std::string_view(whole).substr(0, 47));
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().find("runs past the end"), std::string::npos) << past.error();
}

TEST(VbaDir, UnknownRecordsAreSteppedOver) {
  std::vector<DirRecord> records = vba_dir_records(two_module_project());
  // An id that is not a known record, placed among the header records, must be skipped by its size
  // without disturbing what follows.
  records.insert(records.begin() + 3, DirRecord{0x7777, std::string(10, '\x19')});
  auto dir = parse_vba_dir(serialize_dir(records));
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir->modules.size(), 2u);
}

}  // namespace
}  // namespace morvek::excel
