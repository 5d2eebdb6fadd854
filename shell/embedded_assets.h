#pragma once

// The embedded page, read in place: a file's bytes are decoded from its
// Brotli stream only when it is asked for, and the hash lists are handed out
// as they sit in the table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace morvek::shell {

class AssetSet {
 public:
  explicit AssetSet(const AssetTable& table) : table_(&table) {}

  // The entry stored under `key`, or null.
  const AssetEntry* find(std::string_view key) const;

  // The decoded bytes of the file under `key`. A missing key and a body that
  // does not decode to exactly its recorded size both give nothing: a damaged
  // file is treated as absent, never served in part.
  std::optional<std::string> read(std::string_view key) const;

  // The hashes a page's policy receives: the global list, then the page's
  // own (none for a page without inline scripts).
  std::vector<HashSource> hashes_for_page(std::string_view key) const;

  std::span<const AssetEntry> slots() const { return table_->entries; }

 private:
  const AssetTable* table_;
};

// Decodes one raw Brotli stream that must expand to exactly `size` bytes.
std::optional<std::string> decode_brotli(const unsigned char* data, size_t length, size_t size);

}  // namespace morvek::shell
