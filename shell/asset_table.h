#pragma once

// The embedded page as constant data: the shape of the table that the build
// generates from the page's build output (shell/embed/embed-page.mjs) and the
// perfect-hash lookup over it. Nothing here allocates: a lookup hashes the
// key twice and compares it with the one entry found.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvek::shell {

// One embedded file. `body` is a raw Brotli stream of `size` bytes once
// decoded. An entry with an empty key is an unused slot.
struct AssetEntry {
  std::string_view key;
  const unsigned char* body = nullptr;
  size_t stored_size = 0;
  size_t size = 0;
};

enum class HashKind { Script, Style };

// A policy source ready to be placed in a directive: "'sha256-<Base64>'".
struct HashSource {
  HashKind kind = HashKind::Script;
  std::string_view source;
};

// The hashes of one page's inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const HashSource> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const uint32_t> entry_seeds;
  // Hashes that every page's policy receives: one per script file.
  std::span<const HashSource> global_hashes;
  std::span<const PageHashes> pages;
  std::span<const uint32_t> page_seeds;
};

// The key hash shared with the generator: FNV-1a from the seed, then the
// MurmurHash3 finaliser.
constexpr uint32_t key_hash(uint32_t seed, std::string_view key) {
  uint32_t h = 0x811c9dc5u ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The entry stored under `key` in a slot table built by the generator, or
// null when no entry has that key.
template <class Entry>
const Entry* find_slot(std::span<const Entry> slots, std::span<const uint32_t> seeds,
                       std::string_view key) {
  if (slots.empty() || seeds.empty()) return nullptr;
  const uint32_t bucket = key_hash(0, key) % static_cast<uint32_t>(seeds.size());
  const uint32_t slot = key_hash(seeds[bucket], key) % static_cast<uint32_t>(slots.size());
  const Entry& entry = slots[slot];
  if (entry.key.empty() || entry.key != key) return nullptr;
  return &entry;
}

namespace generated {
// The page of this build, generated from the page's build output.
const AssetTable& page_assets();
}  // namespace generated

}  // namespace morvek::shell
