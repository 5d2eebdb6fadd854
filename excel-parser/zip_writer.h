#pragma once

// Builds a ZIP archive, in memory or straight into a sink: with a sink each
// entry is handed on as soon as it is added, so only the entry being added and
// the central directory are held. Every entry gets the same metadata: modified
// 1980-01-01 00:00:00 (the earliest time the format stores, so archives of the
// same content are byte-identical) and the Unix mode of a regular file 100644.
// ZIP64 records are written when counts or offsets need them, or on request.
//
// The writer can also be told to declare things that are not true (sizes,
// CRC-32, method, encryption, entry count, repeated names), so that tests can
// build the broken archives that a reader must refuse.
//
// Views passed in options are read during the call that takes them and never
// kept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::excel {

enum class ZipCompression { Stored, Deflate };

struct ZipEntryOptions {
  ZipCompression compression = ZipCompression::Deflate;
  int level = 6;  // deflate level, 0 to 9

  // Declared in the headers in place of the truth; the content itself is
  // still compressed and written as given.
  std::optional<uint16_t> method = {};         // the method field
  std::optional<uint64_t> declared_size = {};  // the uncompressed size
  std::optional<uint32_t> crc32 = {};
  bool encrypted_flag = false;  // sets the flag only; nothing is encrypted
  // Written as the entry's data instead of the compressed content, while size
  // and CRC-32 still describe the content (to plant broken deflate streams).
  std::optional<std::string_view> raw_data = {};
};

struct ZipWriterOptions {
  bool force_zip64 = false;       // ZIP64 extra fields on every entry and ZIP64 end records
  std::string_view comment = {};  // the archive comment
  // Written as the number of entries in place of the real count.
  std::optional<uint64_t> declared_entry_count = {};
};

// Takes the archive's bytes in order; a failure ends the archive with its text.
using ZipSink = std::function<core::Status(std::string_view bytes)>;

class ZipWriter {
 public:
  ZipWriter() = default;
  explicit ZipWriter(const ZipWriterOptions& options)
      : options_(options), comment_(options.comment) {
    options_.comment = {};
  }
  // Every byte goes to `sink` instead; finish() then answers an empty text.
  explicit ZipWriter(ZipSink sink, const ZipWriterOptions& options = {}) : ZipWriter(options) {
    sink_ = std::move(sink);
  }

  // Appends an entry. Names are written as given, repeats included. A name
  // the format cannot hold or a failure to compress is reported by finish().
  void add(std::string_view name, std::string_view content, const ZipEntryOptions& options = {});

  // The complete archive (empty with a sink), or the first failure met while
  // adding or handing bytes to the sink. Call once.
  core::Result<std::string> finish();

 private:
  // With a sink: hands what is held on and forgets it.
  void flush_to_sink();

  ZipSink sink_;
  uint64_t flushed_ = 0;  // bytes already handed to the sink
  ZipWriterOptions options_;
  std::string comment_;
  std::string out_;
  std::string directory_;  // central directory records, appended at finish()
  uint64_t entries_ = 0;
  std::optional<core::Error> error_;
  bool finished_ = false;
};

}  // namespace morvek::excel
