#pragma once

// Reader of [MS-CFB] compound files (the container of a VBA project) over
// bytes held in memory. Every number in the file is untrusted: sector indexes
// are checked against the sectors actually present, every chain is followed
// with loop detection, and nothing is allocated from a declared count or size.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::excel {

enum class CompoundEntryType : uint8_t { Storage = 1, Stream = 2, Root = 5 };

struct CompoundEntry {
  std::string name;       // for display: the UTF-16 name as UTF-8, U+FFFD for unpaired surrogates
  std::u16string name16;  // as stored, without its terminator; lookups compare this
  CompoundEntryType type = CompoundEntryType::Stream;
  uint64_t size = 0;               // streams only
  std::vector<uint32_t> children;  // storages and the root: indexes into entries()
};

class CompoundFile {
 public:
  // Reads the header, the FAT (through the DIFAT), the mini FAT, the
  // directory and the sector chain of every stream reachable from the root.
  // A sector that two chains claim, or one chain twice, fails the open: that
  // is how loops are found, and it also means that reading every stream once
  // never reads more bytes than the file holds. The bytes must outlive the
  // object. Failures begin "invalid compound file: ".
  static core::Result<CompoundFile> open(std::string_view bytes);

  // 3 (512-byte sectors) or 4 (4096-byte sectors).
  uint16_t major_version() const { return major_version_; }

  // The entries reachable from the root; entries()[0] is the root.
  const std::vector<CompoundEntry>& entries() const { return entries_; }

  // The child of a storage with this name, compared as the format does:
  // UTF-16 code units, case-insensitively. Of two children with one name,
  // the one listed first in `children`. A look-up costs a binary search of
  // the storage's children, not a walk through them all; when
  // `name_comparisons` is given, each comparison of two names adds one to
  // it, so a test can see that cost.
  std::optional<uint32_t> find_child(uint32_t storage, std::u16string_view name,
                                     uint64_t* name_comparisons = nullptr) const;
  // The entry at a path of '/'-separated UTF-8 names below the root, such as
  // "VBA/dir". The empty path names the root.
  std::optional<uint32_t> find(std::string_view path) const;

  // The whole content of a stream entry. Fails when the entry is not a stream
  // or is larger than max_size ("stream {name} is larger than {max} bytes").
  core::Result<std::string> read_stream(
      uint32_t entry, uint64_t max_size = std::numeric_limits<uint64_t>::max()) const;
  // The same by path; a missing path fails with "no stream {path}".
  core::Result<std::string> read_stream(
      std::string_view path, uint64_t max_size = std::numeric_limits<uint64_t>::max()) const;

 private:
  friend class CompoundFileLoader;

  std::string_view bytes_;
  uint16_t major_version_ = 3;
  unsigned sector_shift_ = 9;
  // Where the mini stream lives: the root entry's chain of sectors.
  std::vector<uint32_t> mini_stream_sectors_;
  std::vector<CompoundEntry> entries_;
  // Per entry (same index): the chain of a stream, in mini sectors when the
  // stream lives in the mini stream, in sectors otherwise.
  std::vector<std::vector<uint32_t>> chains_;
  std::vector<bool> in_mini_stream_;
  // Per entry (same index): its children ordered by name as look-ups
  // compare names, the first listed first among equal names.
  std::vector<std::vector<uint32_t>> children_by_name_;
};

}  // namespace morvek::excel
