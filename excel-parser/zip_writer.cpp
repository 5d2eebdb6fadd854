/*
 * Builds a ZIP archive in memory or through a sink. add() compresses one entry (raw deflate via
 * zlib, stored, or the caller's raw bytes), writes its local header and data into out_, and
 * appends the matching central directory record to directory_. flush_to_sink() hands out_ on after
 * each entry, and flushed_ counts the bytes already gone so that offsets stay absolute. finish()
 * appends the directory, the ZIP64 end record and locator when needed, and the end record. The
 * first failure is kept in error_, turns every later add() into a no-op, and is what finish()
 * returns.
 */
#include "excel-parser/zip_writer.h"

#include <zlib.h>

#include <algorithm>

#include "core/utf8.h"
#include "excel-parser/zip_format.h"

namespace morvek::excel {
namespace {

using core::make_error;
using core::Result;
using zip::append16;
using zip::append32;
using zip::append64;

constexpr uint16_t kDosTime = 0;       // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01: year 0 from 1980, month 1, day 1
// Octal Unix mode of a regular file with permissions 644; it goes in the high 16 bits of the
// external attributes.
constexpr uint32_t kRegularFileMode = 0100644;
// The high byte of "version made by" names the host system, and 3 is Unix.
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;

// zlib counts its buffers in 32-bit units; larger inputs go in slices.
constexpr size_t kSlice = size_t{1} << 30;

// Negative window bits make zlib emit raw deflate with no zlib header or trailer, which is what
// ZIP method 8 stores.
Result<std::string> deflate_raw(std::string_view content, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return make_error("cannot start deflate");
  }
  // Sized by deflateBound, so one pass usually suffices; the growth step below covers the rest.
  std::string out(deflateBound(&stream, content.size()), '\0');
  size_t fed = 0;
  size_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Refills only once zlib has consumed the previous slice, so no input is skipped or given
    // twice.
    if (stream.avail_in == 0 && fed < content.size()) {
      const size_t n = std::min(kSlice, content.size() - fed);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + fed));
      stream.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    // The +64 keeps growth going even when the buffer is tiny.
    if (written == out.size()) out.resize(out.size() * 2 + 64);
    const auto room = static_cast<uInt>(std::min(kSlice, out.size() - written));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    stream.avail_out = room;
    // Z_FINISH is requested only once the last slice has been handed over. Empty content finishes
    // on the first call.
    rc = deflate(&stream, fed == content.size() ? Z_FINISH : Z_NO_FLUSH);
    written += room - stream.avail_out;
    // Z_BUF_ERROR only means no progress was possible with the current buffers; the loop then
    // supplies more room or input.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&stream);
      return make_error("deflate failed");
    }
  }
  deflateEnd(&stream);
  out.resize(written);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Truncation is harmless because zip64 is chosen whenever a value reaches 0xFFFFFFFF. In ZIP64
// mode the field is saturated and the real value goes in the extra field.
uint32_t field32(uint64_t value, bool zip64) {
  return zip64 ? zip::kSaturated32 : static_cast<uint32_t>(value);
}

}  // namespace

void ZipWriter::add(std::string_view name, std::string_view content,
                    const ZipEntryOptions& options) {
  if (error_) return;
  if (finished_) {
    error_ = make_error("archive already finished");
    return;
  }
  if (name.size() > 0xFFFF) {
    error_ = make_error("entry name is longer than 65535 bytes");
    return;
  }
  const bool deflated = options.compression == ZipCompression::Deflate;
  if (deflated && (options.level < 0 || options.level > 9)) {
    error_ = make_error("invalid compression level " + std::to_string(options.level));
    return;
  }

  std::string compressed;
  if (options.raw_data) {
    compressed = *options.raw_data;
  } else if (deflated) {
    auto result = deflate_raw(content, options.level);
    if (!result) {
      error_ = result.take_error();
      return;
    }
    compressed = std::move(*result);
  } else {
    compressed = std::string(content);
  }

  const uint16_t method =
      options.method.value_or(deflated ? zip::kMethodDeflate : zip::kMethodStored);
  const uint64_t size = options.declared_size.value_or(content.size());
  // The CRC always covers the uncompressed content, even when raw_data replaces the stored bytes.
  const auto crc = options.crc32.value_or(static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size())));
  // The offset counts bytes already handed to a sink plus bytes still held, so it stays absolute.
  const uint64_t offset = flushed_ + out_.size();
  // The test is >= rather than >, because 0xFFFFFFFF itself means "see ZIP64" and so cannot be
  // stored as a real value.
  const bool zip64 = options_.force_zip64 || size >= zip::kSaturated32 ||
                     compressed.size() >= zip::kSaturated32 || offset >= zip::kSaturated32;
  uint16_t flags = options.encrypted_flag ? zip::kFlagEncrypted : 0;
  // ASCII names need no flag, and invalid UTF-8 is written without one.
  if (!is_ascii(name) && core::is_valid_utf8(name)) flags |= zip::kFlagUtf8Name;
  const uint16_t version =
      zip64 ? kVersionZip64 : (method == zip::kMethodDeflate ? kVersionDeflate : kVersionStored);
  const auto name_length = static_cast<uint16_t>(name.size());

  append32(out_, zip::kLocalHeaderSignature);
  append16(out_, version);
  append16(out_, flags);
  append16(out_, method);
  append16(out_, kDosTime);
  append16(out_, kDosDate);
  append32(out_, crc);
  append32(out_, field32(compressed.size(), zip64));
  append32(out_, field32(size, zip64));
  append16(out_, name_length);
  // 20 is the 4-byte extra header plus two 64-bit values: the uncompressed size, then the
  // compressed size.
  append16(out_, zip64 ? 20 : 0);
  out_ += name;
  if (zip64) {
    append16(out_, zip::kZip64ExtraId);
    append16(out_, 16);
    append64(out_, size);
    append64(out_, compressed.size());
  }
  out_ += compressed;

  append32(directory_, zip::kCentralHeaderSignature);
  append16(directory_, kMadeByUnix | version);
  append16(directory_, version);
  append16(directory_, flags);
  append16(directory_, method);
  append16(directory_, kDosTime);
  append16(directory_, kDosDate);
  append32(directory_, crc);
  append32(directory_, field32(compressed.size(), zip64));
  append32(directory_, field32(size, zip64));
  append16(directory_, name_length);
  // 28 is the local extra field's 20 bytes plus the 64-bit local header offset.
  append16(directory_, zip64 ? 28 : 0);
  append16(directory_, 0);  // comment
  append16(directory_, 0);  // disk
  append16(directory_, 0);  // internal attributes
  append32(directory_, kRegularFileMode << 16);
  append32(directory_, field32(offset, zip64));
  directory_ += name;
  if (zip64) {
    append16(directory_, zip::kZip64ExtraId);
    append16(directory_, 24);
    append64(directory_, size);
    append64(directory_, compressed.size());
    append64(directory_, offset);
  }
  ++entries_;
  // Flushing after each entry means that, with a sink, only directory_ grows across entries.
  flush_to_sink();
}

void ZipWriter::flush_to_sink() {
  // Without a sink, out_ keeps the whole archive until finish().
  if (!sink_ || out_.empty() || error_) return;
  if (auto taken = sink_(out_); !taken) {
    error_ = taken.take_error();
    return;
  }
  // flushed_ advances only after the sink accepts the bytes, so later offsets match what it
  // received.
  flushed_ += out_.size();
  out_.clear();
}

Result<std::string> ZipWriter::finish() {
  if (error_) return *error_;
  if (finished_) return make_error("archive already finished");
  if (comment_.size() > zip::end::kMaxComment) {
    return make_error("archive comment is longer than 65535 bytes");
  }
  finished_ = true;

  const uint64_t directory_offset = flushed_ + out_.size();
  const uint64_t directory_size = directory_.size();
  out_ += directory_;
  directory_.clear();
  const uint64_t count = options_.declared_entry_count.value_or(entries_);
  // The entry count is a 16-bit field in the end record, so it saturates at 0xFFFF.
  const bool zip64 = options_.force_zip64 || count >= zip::kSaturated16 ||
                     directory_size >= zip::kSaturated32 || directory_offset >= zip::kSaturated32;
  if (zip64) {
    // The locator written below must point at this record's absolute position.
    const uint64_t record = flushed_ + out_.size();
    append32(out_, zip::kZip64EndSignature);
    // The size field excludes the signature and the field itself: 56 - 12 = 44.
    append64(out_, zip::zip64_end::kSize - zip::zip64_end::kLeadingBytes);
    append16(out_, kMadeByUnix | kVersionZip64);
    append16(out_, kVersionZip64);
    append32(out_, 0);  // this disk
    append32(out_, 0);  // disk of the central directory
    append64(out_, count);
    append64(out_, count);
    append64(out_, directory_size);
    append64(out_, directory_offset);

    append32(out_, zip::kZip64LocatorSignature);
    append32(out_, 0);  // disk of the ZIP64 end record
    append64(out_, record);
    append32(out_, 1);  // total disks
  }
  const auto count16 = zip64 ? zip::kSaturated16 : static_cast<uint16_t>(count);
  append32(out_, zip::kEndSignature);
  append16(out_, 0);  // this disk
  append16(out_, 0);  // disk of the central directory
  append16(out_, count16);
  append16(out_, count16);
  append32(out_, field32(directory_size, zip64));
  append32(out_, field32(directory_offset, zip64));
  append16(out_, static_cast<uint16_t>(comment_.size()));
  out_ += comment_;
  flush_to_sink();
  if (error_) return *error_;
  // With a sink, the flush above has just emptied out_, so the answer is an empty string.
  return std::move(out_);
}

}  // namespace morvek::excel
