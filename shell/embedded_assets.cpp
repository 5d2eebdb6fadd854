/*
 * Serves the embedded files straight from a generated AssetTable. Keys are looked up through
 * find_slot with the table's seeds. Nothing is cached: every read decodes the entry's Brotli body
 * again. A page's hash list is built anew on each call from the global list plus the page's own.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

namespace morvek::shell {

const AssetEntry* AssetSet::find(std::string_view key) const {
  return find_slot(table_->entries, table_->entry_seeds, key);
}

std::optional<std::string> AssetSet::read(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->body, entry->stored_size, entry->size);
}

std::vector<HashSource> AssetSet::hashes_for_page(std::string_view key) const {
  // The global hashes are copied first and the page's own are appended after them, into a new
  // vector on every call.
  std::vector<HashSource> hashes(table_->global_hashes.begin(), table_->global_hashes.end());
  if (const PageHashes* page = find_slot(table_->pages, table_->page_seeds, key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

std::optional<std::string> decode_brotli(const unsigned char* data, size_t length, size_t size) {
  // One byte more than expected, so a stream that runs longer is caught
  // instead of being cut to fit.
  std::string out(size + 1, '\0');
  // `decoded` is both input and output: the buffer's capacity goes in, the bytes written come out.
  // Example: size 100 gives a 101-byte buffer; a result of 101 means the stream ran over, and
  // anything below 100 means it was short.
  size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(length, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace morvek::shell
