#pragma once

// Reader of ZIP containers over bytes held in memory. Every number in the
// container is untrusted: sizes and offsets are bounds-checked against the
// bytes actually present, and nothing is allocated from a declared size.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/byte_source.h"
#include "excel-parser/kept_entries.h"

namespace morvek::excel {

struct ZipEntryInfo {
  std::string name;              // as stored (bytes), compared exactly
  uint64_t compressed_size = 0;  // from the central directory
  uint64_t declared_size = 0;    // uncompressed size from the central directory
  uint16_t method = 0;           // 0 stored, 8 deflate
  bool encrypted = false;
  uint32_t crc32 = 0;
  uint64_t local_header_offset = 0;
};

class ZipArchive {
 public:
  // The number of entries that the end-of-central-directory record (or its
  // ZIP64 form) declares, read without parsing the central directory, so a
  // caller can refuse a package with millions of entries cheaply.
  static core::Result<uint64_t> declared_entry_count(std::string_view bytes);

  // Parses the central directory. Duplicate entry names are refused. The
  // bytes must outlive the archive and every stream opened from it.
  static core::Result<ZipArchive> open(std::string_view bytes);

  size_t size() const { return entries_.size(); }
  const ZipEntryInfo& entry(size_t index) const { return entries_[index]; }
  // Index of the entry with exactly this name.
  std::optional<size_t> find(std::string_view name) const;

  // Opens the expanded content of an entry. Fails for an encrypted entry
  // ("encrypted entries are not supported"), an unsupported method
  // ("unsupported compression method N") or a bad local header. The stream
  // yields every byte that actually inflates, even past the declared size;
  // at its end it checks the size and CRC-32 and fails on a mismatch.
  core::Result<std::unique_ptr<ByteSource>> open_entry(size_t index) const;
  // The same by name; a missing name fails with
  // "specified file not found in archive".
  core::Result<std::unique_ptr<ByteSource>> open_entry(std::string_view name) const;
  // The same for a reading that is the entry's last: a kept entry is handed
  // over to the stream, which frees it as it is read (a large worksheet is
  // then not held beside the cells made from it). A later open inflates the
  // entry again, to the same verified bytes, so no answer changes.
  core::Result<std::unique_ptr<ByteSource>> open_entry_for_last_reading(
      std::string_view name) const;

  // Keeps the complete, verified expanded content of an entry, in pieces of
  // kKeptPieceBytes, as the package check keeps it: from then on open_entry
  // hands the entry out from memory.
  void keep_expanded(size_t index, std::string_view content);
  // The bytes held by kept entries.
  uint64_t kept_bytes() const;

  // Opens the expanded content of an entry from the package's bytes, never
  // from what is kept: for the package check, which decides what is kept.
  core::Result<std::unique_ptr<ByteSource>> open_entry_from_package(size_t index) const;
  // Where a check that runs beside the readers hands over the content it
  // keeps, piece by piece (see KeptEntries). Handing content over changes
  // nothing the archive answers, only where the bytes come from.
  KeptEntries& kept_entries() const { return *kept_; }

  ZipArchive() = default;
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  // Copies would share the kept entries, and a last reading through one
  // would take them from the other.
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

 private:
  InflateEntry inflater(size_t index) const;

  std::string_view bytes_;
  std::vector<ZipEntryInfo> entries_;
  std::vector<uint32_t> sorted_by_name_;  // indexes into entries_, for find()
  std::shared_ptr<KeptEntries> kept_ = std::make_shared<KeptEntries>();
};

// Entry names for messages: the stored bytes decoded as UTF-8, invalid
// sequences replaced by U+FFFD.
std::string display_entry_name(std::string_view stored_name);

}  // namespace morvek::excel
