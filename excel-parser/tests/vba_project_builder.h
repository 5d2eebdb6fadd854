#pragma once

// Builds VBA project parts for tests: the dir stream as a list of records
// (so that tests can drop, move or change them), module streams with stand-in
// compiled code before the compressed source, and the compound file around
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/tests/compound_file_builder.h"
#include "excel-parser/tests/ovba_test_support.h"

namespace morvek::excel::testing {

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (size_t i = 0; i < 4; ++i, v >>= 8) s[i] = static_cast<char>(v & 0xFF);
  return s;
}

inline std::string utf16le(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) out += le16(c);
  return out;
}

struct VbaModuleFixture {
  std::string name;                            // MODULENAME, in the project code page
  std::optional<std::u16string> unicode_name;  // MODULENAMEUNICODE
  std::u16string stream;                       // the stream's name in the compound file
  std::string source;                          // in the project code page
  size_t cache_size = 37;                 // stand-in compiled code before the compressed source
  std::optional<std::string> compressed;  // the compressed source, instead of compressing `source`
};

struct VbaProjectFixture {
  uint16_t code_page = 1252;
  std::vector<VbaModuleFixture> modules;
  int version = 3;
};

struct DirRecord {
  uint16_t id;
  std::string body;
};

// PROJECTVERSION (0x0009) is written with a size field of 4 and six bytes
// after it; every other record with its true size.
inline std::string serialize_dir(const std::vector<DirRecord>& records) {
  std::string out;
  for (const DirRecord& r : records) {
    out += le16(r.id);
    out += le32(r.id == 0x0009 ? 4 : static_cast<uint32_t>(r.body.size()));
    out += r.body;
  }
  return out;
}

inline std::string stream_name_bytes(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The records a VBA editor writes, with one registered and one control
// reference, in order.
inline std::vector<DirRecord> vba_dir_records(const VbaProjectFixture& p) {
  const std::string libid =
      "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\System32\\stdole2.tlb#OLE "
      "Automation";
  std::vector<DirRecord> r = {
      {0x0001, le32(3)},            // SYSKIND
      {0x004A, le32(2)},            // COMPATVERSION
      {0x0002, le32(0x0409)},       // LCID
      {0x0014, le32(0x0409)},       // LCIDINVOKE
      {0x0003, le16(p.code_page)},  // CODEPAGE
      {0x0004, "VBAProject"},       // NAME
      {0x0005, ""},                 // DOCSTRING
      {0x0040, ""},
      {0x0006, ""},  // HELPFILEPATH
      {0x003D, ""},
      {0x0007, le32(0)},  // HELPCONTEXT
      {0x0008, le32(0)},  // LIBFLAGS
      // VERSION: a major and a minor that would read as records of their own
      // if only four bytes were skipped.
      {0x0009, le32(0x00110019) + le16(0x0019)},
      {0x000C, ""},  // CONSTANTS
      {0x003C, ""},
      {0x0016, "stdole"},  // REFERENCENAME
      {0x003E, utf16le(u"stdole")},
      {0x000D, le32(static_cast<uint32_t>(libid.size())) + libid + le32(0) + le16(0)},
      {0x0016, "Office"},
      {0x003E, utf16le(u"Office")},
      {0x002F, le32(static_cast<uint32_t>(libid.size())) + libid + le32(0) + le16(0)},
      {0x0030, le32(static_cast<uint32_t>(libid.size())) + libid + le32(0) + le16(0) +
                   std::string(16, '\x42') + le32(0)},
      {0x000F, le16(static_cast<uint16_t>(p.modules.size()))},  // MODULES
      {0x0013, le16(0xFFFF)},                                   // COOKIE
  };
  uint32_t offset_seed = 0;
  for (const VbaModuleFixture& m : p.modules) {
    r.push_back({0x0019, m.name});
    if (m.unicode_name) r.push_back({0x0047, utf16le(*m.unicode_name)});
    r.push_back({0x001A, stream_name_bytes(m.stream)});
    r.push_back({0x0032, utf16le(m.stream)});
    r.push_back({0x001C, ""});
    r.push_back({0x0048, ""});
    r.push_back({0x0031, le32(static_cast<uint32_t>(m.cache_size))});
    r.push_back({0x001E, le32(0)});
    r.push_back({0x002C, le16(static_cast<uint16_t>(0xFFFF - offset_seed++))});
    r.push_back({0x0021, ""});
    r.push_back({0x002B, ""});
  }
  r.push_back({0x0010, ""});
  return r;
}

inline std::string module_stream(const VbaModuleFixture& m) {
  std::string out(m.cache_size, '\xCC');
  out += m.compressed ? *m.compressed : ovba_compress(m.source);
  return out;
}

inline CfbNode vba_project_tree(const VbaProjectFixture& p, const std::string& dir_stream) {
  std::vector<CfbNode> vba = {cfb_stream(u"dir", ovba_compress(dir_stream)),
                              cfb_stream(u"_VBA_PROJECT", std::string("\xCC\x61\xFF\xFF\x00", 5))};
  for (const VbaModuleFixture& m : p.modules) vba.push_back(cfb_stream(m.stream, module_stream(m)));
  return cfb_storage(u"",
                     {cfb_storage(u"VBA", std::move(vba)),
                      cfb_stream(u"PROJECT", "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n"),
                      cfb_stream(u"PROJECTwm", std::string("Module1\0M\0o\0\0\0\0", 16))});
}

inline std::string build_vba_project(const VbaProjectFixture& p) {
  const std::string dir = serialize_dir(vba_dir_records(p));
  return build_cfb(vba_project_tree(p, dir), CfbOptions{p.version, 0}).bytes;
}

}  // namespace morvek::excel::testing
