#pragma once

// Record layouts of the ZIP container, shared by the reader and the writer.
// All numbers are little-endian; the offsets below are from the start of each
// record, signature included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvek::excel::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr uint16_t kZip64ExtraId = 0x0001;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// A 16- or 32-bit field holding its largest value means "the real value is in
// the ZIP64 record or extra field".
inline constexpr uint16_t kSaturated16 = 0xFFFF;
inline constexpr uint32_t kSaturated32 = 0xFFFFFFFF;

// Local file header: fixed part, then name, then extra field.
namespace local {
inline constexpr size_t kSize = 30;
inline constexpr size_t kVersionNeeded = 4;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kMethod = 8;
inline constexpr size_t kTime = 10;
inline constexpr size_t kDate = 12;
inline constexpr size_t kCrc = 14;
inline constexpr size_t kCompressedSize = 18;
inline constexpr size_t kUncompressedSize = 22;
inline constexpr size_t kNameLength = 26;
inline constexpr size_t kExtraLength = 28;
}  // namespace local

// Central directory file header: fixed part, then name, extra field, comment.
namespace central {
inline constexpr size_t kSize = 46;
inline constexpr size_t kVersionMadeBy = 4;
inline constexpr size_t kVersionNeeded = 6;
inline constexpr size_t kFlags = 8;
inline constexpr size_t kMethod = 10;
inline constexpr size_t kTime = 12;
inline constexpr size_t kDate = 14;
inline constexpr size_t kCrc = 16;
inline constexpr size_t kCompressedSize = 20;
inline constexpr size_t kUncompressedSize = 24;
inline constexpr size_t kNameLength = 28;
inline constexpr size_t kExtraLength = 30;
inline constexpr size_t kCommentLength = 32;
inline constexpr size_t kDiskStart = 34;
inline constexpr size_t kInternalAttributes = 36;
inline constexpr size_t kExternalAttributes = 38;
inline constexpr size_t kLocalHeaderOffset = 42;
}  // namespace central

// End of central directory record, then the archive comment.
namespace end {
inline constexpr size_t kSize = 22;
inline constexpr size_t kDisk = 4;
inline constexpr size_t kDirectoryDisk = 6;
inline constexpr size_t kDiskEntries = 8;
inline constexpr size_t kTotalEntries = 10;
inline constexpr size_t kDirectorySize = 12;
inline constexpr size_t kDirectoryOffset = 16;
inline constexpr size_t kCommentLength = 20;
inline constexpr size_t kMaxComment = 0xFFFF;
}  // namespace end

// ZIP64 end of central directory locator; sits right before the end record.
namespace zip64_locator {
inline constexpr size_t kSize = 20;
inline constexpr size_t kEndDisk = 4;
inline constexpr size_t kEndOffset = 8;
inline constexpr size_t kTotalDisks = 16;
}  // namespace zip64_locator

// ZIP64 end of central directory record. Its size field counts the bytes
// after itself, i.e. the whole record minus 12.
namespace zip64_end {
inline constexpr size_t kSize = 56;
inline constexpr size_t kRecordSize = 4;
inline constexpr size_t kVersionMadeBy = 12;
inline constexpr size_t kVersionNeeded = 14;
inline constexpr size_t kDisk = 16;
inline constexpr size_t kDirectoryDisk = 20;
inline constexpr size_t kDiskEntries = 24;
inline constexpr size_t kTotalEntries = 32;
inline constexpr size_t kDirectorySize = 40;
inline constexpr size_t kDirectoryOffset = 48;
inline constexpr size_t kLeadingBytes = 12;
}  // namespace zip64_end

// Callers check bounds before loading.
inline uint16_t load16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

inline uint32_t load32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(load16(bytes, at)) | static_cast<uint32_t>(load16(bytes, at + 2))
                                                        << 16;
}

inline uint64_t load64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(load32(bytes, at)) | static_cast<uint64_t>(load32(bytes, at + 4))
                                                        << 32;
}

inline void append16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

inline void append32(std::string& out, uint32_t value) {
  append16(out, static_cast<uint16_t>(value & 0xFFFF));
  append16(out, static_cast<uint16_t>(value >> 16));
}

inline void append64(std::string& out, uint64_t value) {
  append32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
  append32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace morvek::excel::zip
