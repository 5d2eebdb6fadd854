/*
 * Walks a decompressed VBA dir stream record by record and gathers the code page and each module's
 * names, stream name and source offset into a VbaDir. DirParser::run moves a cursor over the
 * stream, reading a 2-byte identifier and a 4-byte size per record, and hands each bounded record
 * to take. take updates the parser's state: the declared module count, the module being built and
 * two flags for its required fields. The dir terminator ends the walk, and finish checks that the
 * collected modules are complete and match the declared count.
 */
#include "excel-parser/vba_dir.h"

#include <fmt/format.h>

namespace morvek::excel {
namespace {

using core::Error;
using core::make_error;
using core::Result;

// Record identifiers.
constexpr uint16_t kCodePage = 0x0003;
constexpr uint16_t kVersion = 0x0009;
constexpr uint16_t kModules = 0x000F;
constexpr uint16_t kDirTerminator = 0x0010;
constexpr uint16_t kModuleName = 0x0019;
constexpr uint16_t kModuleStreamName = 0x001A;
constexpr uint16_t kModuleTerminator = 0x002B;
constexpr uint16_t kModuleOffset = 0x0031;
constexpr uint16_t kModuleStreamNameUnicode = 0x0032;
constexpr uint16_t kModuleNameUnicode = 0x0047;

constexpr size_t kRecordHeader = 6;  // identifier and size
// PROJECTVERSION: identifier, a size field of 4, then a 4-byte major and a
// 2-byte minor version.
constexpr size_t kVersionRecord = 12;

// Little-endian reads with no bounds check: every caller has first made sure the bytes exist,
// either by the remaining-length tests in run or by expect_size on the body.
uint16_t load16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t load32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(load16(b, at)) | static_cast<uint32_t>(load16(b, at + 2)) << 16;
}

Error fault(std::string_view what) { return make_error("dir stream: " + std::string(what)); }

struct Record {
  uint16_t id;
  size_t offset;
  std::string_view body;
};

class DirParser {
 public:
  explicit DirParser(std::string_view dir) : dir_(dir) {}

  Result<VbaDir> run() {
    while (true) {
      // The cursor never passes the end, since each advance is checked first, so this subtraction
      // cannot wrap; fewer than six bytes left means the terminator was never reached.
      if (dir_.size() - at_ < kRecordHeader) return fault("ends before its terminator");
      const uint16_t id = load16(dir_, at_);
      // PROJECTVERSION is stepped over as a fixed 12 bytes before its size is read: going by its
      // size field of 4 would advance only 10 and leave the 2-byte minor version to be read as the
      // next identifier.
      if (id == kVersion) {
        if (dir_.size() - at_ < kVersionRecord) return fault("ends before its terminator");
        at_ += kVersionRecord;
        continue;
      }
      const uint32_t size = load32(dir_, at_ + 2);
      // Compared against the bytes left rather than by adding size to the cursor, so a size near
      // 0xFFFFFFFF cannot wrap the sum.
      if (size > dir_.size() - at_ - kRecordHeader) {
        return fault(fmt::format("record 0x{:04X} at offset {} runs past the end", id, at_));
      }
      const Record r{id, at_, dir_.substr(at_ + kRecordHeader, size)};
      at_ += kRecordHeader + size;
      if (r.id == kDirTerminator) return finish();
      MORVEK_TRY(take(r));
    }
  }

 private:
  core::Status take(const Record& r) {
    switch (r.id) {
      case kCodePage:
        MORVEK_TRY(expect_size(r, 2));
        out_.code_page = load16(r.body, 0);
        has_code_page_ = true;
        return core::ok_status();
      case kModules:
        MORVEK_TRY(expect_size(r, 2));
        // The optional tells an absent count from a declared count of zero, so a repeated record
        // is caught even when the first one declared zero.
        if (declared_modules_) return fault("lists its modules twice");
        declared_modules_ = load16(r.body, 0);
        return core::ok_status();
      case kModuleName:
        if (!declared_modules_) return outside_module(r);
        // A new module name while one is still open means the previous module never reached its
        // terminator.
        if (current_) return unterminated();
        current_.emplace();
        current_->name = std::string(r.body);
        return core::ok_status();
      case kModuleNameUnicode:
        if (!current_) return outside_module(r);
        current_->name_unicode = std::string(r.body);
        return core::ok_status();
      case kModuleStreamName:
        if (!current_) return outside_module(r);
        current_->stream_name = std::string(r.body);
        // Presence is tracked in a flag because the field is a plain string, which a record with
        // an empty body leaves empty too.
        has_stream_name_ = true;
        return core::ok_status();
      case kModuleStreamNameUnicode:
        if (!current_) return outside_module(r);
        current_->stream_name_unicode = std::string(r.body);
        return core::ok_status();
      case kModuleOffset:
        if (!current_) return outside_module(r);
        MORVEK_TRY(expect_size(r, 4));
        current_->source_offset = load32(r.body, 0);
        has_offset_ = true;
        return core::ok_status();
      case kModuleTerminator:
        if (!current_) return outside_module(r);
        if (!has_stream_name_) return module_fault("has no stream name");
        if (!has_offset_) return module_fault("has no source offset");
        // The flags are cleared with the module, so the next one must supply its own stream name
        // and offset.
        out_.modules.push_back(std::move(*current_));
        current_.reset();
        has_stream_name_ = false;
        has_offset_ = false;
        return core::ok_status();
      default:
        return core::ok_status();
    }
  }

  Result<VbaDir> finish() {
    if (current_) return unterminated();
    if (!has_code_page_) return fault("has no code page");
    if (!declared_modules_) return fault("has no module list");
    // For example, a module list declaring 3 with two terminated modules fails with "declares 3
    // modules but lists 2".
    if (*declared_modules_ != out_.modules.size()) {
      return fault(
          fmt::format("declares {} modules but lists {}", *declared_modules_, out_.modules.size()));
    }
    return std::move(out_);
  }

  static core::Status expect_size(const Record& r, size_t size) {
    if (r.body.size() == size) return core::ok_status();
    return fault(fmt::format("record 0x{:04X} at offset {} has size {} instead of {}", r.id,
                             r.offset, r.body.size(), size));
  }
  static Error outside_module(const Record& r) {
    return fault(
        fmt::format("record 0x{:04X} at offset {} stands outside a module", r.id, r.offset));
  }
  // Numbers the module being built from 1: with two modules finished, a fault names module 3.
  Error module_fault(std::string_view what) const {
    return fault(fmt::format("module {} {}", out_.modules.size() + 1, what));
  }
  Error unterminated() const { return module_fault("has no terminator"); }

  std::string_view dir_;
  size_t at_ = 0;
  VbaDir out_;
  bool has_code_page_ = false;
  std::optional<uint16_t> declared_modules_;
  std::optional<VbaDirModule> current_;
  bool has_stream_name_ = false;
  bool has_offset_ = false;
};

}  // namespace

Result<VbaDir> parse_vba_dir(std::string_view dir) { return DirParser(dir).run(); }

}  // namespace morvek::excel
