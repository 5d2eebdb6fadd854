/*
 * Flattens a CfbNode tree breadth first into numbered directory entries, links each storage's
 * children into a balanced sibling tree, and moves streams under 4096 bytes into the mini stream.
 * Sectors are then laid out contiguously in a fixed order: directory, mini FAT, mini stream, large
 * streams, FAT, DIFAT. The FAT and DIFAT counts grow until they cover themselves. Header, DIFAT,
 * FAT, mini FAT, data and directory are written into one zeroed buffer, and CfbFile keeps the
 * sector ids and offsets so that tests can overwrite single fields with put16, put32 and put64.
 */
#pragma once

// A small [MS-CFB] writer for tests: builds compound files of version 3 or 4
// from a tree of storages and streams, and reports where it put everything so
// that tests can plant faults. Written apart from the reader's code so that a
// shared mistake cannot hide.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::excel::testing {

// Chain terminator; also the start recorded for empty streams, storages and absent parts.
constexpr uint32_t kCfbEndOfChain = 0xFFFFFFFE;
// Marks unused FAT and mini FAT slots; in a directory entry it means no sibling or child.
constexpr uint32_t kCfbFree = 0xFFFFFFFF;
// FAT values for the sectors that hold the FAT itself and the DIFAT.
constexpr uint32_t kCfbFatSector = 0xFFFFFFFD;
constexpr uint32_t kCfbDifatSector = 0xFFFFFFFC;

// Children are read only for storages and for the root, which is expanded whatever its flag and
// always written as Root Entry.
struct CfbNode {
  std::u16string name;
  bool storage = false;
  std::string data;  // streams only
  std::vector<CfbNode> children;
};

inline CfbNode cfb_stream(std::u16string name, std::string data) {
  return CfbNode{std::move(name), false, std::move(data), {}};
}
inline CfbNode cfb_storage(std::u16string name, std::vector<CfbNode> children) {
  return CfbNode{std::move(name), true, {}, std::move(children)};
}

// Any version other than 4 gives a version 3 file with 512-byte sectors; 4 gives 4096-byte
// sectors.
struct CfbOptions {
  int version = 3;
  // At least this many FAT sectors, to push their list past the header into
  // DIFAT sectors.
  uint32_t min_fat_sectors = 0;
};

// Writes v little-endian over bytes that already exist, so b must reach at + 4; bits above 32 are
// dropped. put16 and put64 follow the same pattern.
inline void put32(std::string& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 4; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}
inline void put16(std::string& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 2; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}
inline void put64(std::string& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}
// Reads four little-endian bytes, shifting in from the highest byte down.
inline uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A built file and where its parts went. Paths name entries like "VBA/dir"
// (ASCII names only); the root is "".
struct CfbFile {
  // The header is padded to one sector, then sector n starts at (n + 1) * sector_size.
  std::string bytes;
  size_t sector_size = 512;
  // In DIFAT order: FAT sector k holds FAT entries from k * (sector_size / 4) onward.
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> difat_sectors;
  uint32_t directory_start = 0;
  uint32_t directory_sectors = 0;
  uint32_t mini_fat_start = kCfbEndOfChain;
  uint32_t mini_stream_start = kCfbEndOfChain;
  // Paths come from ascii(), so non-ASCII units show as '?'; two names can then share a path, and
  // the entry written later wins.
  std::map<std::string, uint32_t> entry;  // path -> directory entry index
  // A mini sector index for streams under 4096 bytes, a sector id for larger ones, and
  // end-of-chain for empty streams and storages; the root's start is the mini stream's first
  // sector.
  std::map<std::string, uint32_t> start;  // path -> first sector or mini sector

  size_t sector_offset(uint32_t id) const { return (size_t{id} + 1) * sector_size; }
  // Relies on the directory sectors being contiguous. Example, version 3: index 5 is byte 640,
  // which is sector directory_start + 1 at offset 128.
  size_t entry_offset(uint32_t index) const {
    const size_t at = size_t{index} * 128;
    return sector_offset(directory_start + static_cast<uint32_t>(at / sector_size)) +
           at % sector_size;
  }
  size_t entry_offset(const std::string& path) const { return entry_offset(entry.at(path)); }
  // Example, version 3 with 128 entries a sector: sector 300 is entry 44 of fat_sectors[2], at
  // byte 176 of that sector.
  size_t fat_entry_offset(uint32_t sector) const {
    const size_t per = sector_size / 4;
    return sector_offset(fat_sectors.at(sector / per)) + (sector % per) * 4;
  }
  // Assumes the mini FAT sectors are contiguous from mini_fat_start, as build_cfb lays them out.
  size_t mini_fat_entry_offset(uint32_t mini) const {
    const size_t per = sector_size / 4;
    return sector_offset(mini_fat_start + static_cast<uint32_t>(mini / per)) + (mini % per) * 4;
  }
};

namespace cfb_detail {

// One directory entry; its index in the vector is its directory index. node points into the
// caller's tree, which must outlive the build.
struct Flat {
  const CfbNode* node;
  std::string path;
  uint32_t left = kCfbFree, right = kCfbFree, child = kCfbFree;
  uint32_t start = kCfbEndOfChain;
  uint64_t size = 0;
};

inline std::string ascii(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The format orders siblings by length, then by upper-cased code units.
inline bool sibling_less(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII a-z are folded, so Twin and TWIN compare equal and std::sort may leave them in
    // either order. By length alone, dir sorts before Tiny, which sorts before Edge63.
    const auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
  }
  return false;
}

// Links sorted siblings into a balanced binary tree; returns its root.
inline uint32_t link_tree(std::vector<Flat>& flat, const std::vector<uint32_t>& sorted, size_t lo,
                          size_t hi) {
  if (lo >= hi) return kCfbFree;
  // The middle element as subtree root keeps depth near log2 of the count. For 8 children, index 4
  // is the root, [0, 4) goes left and [5, 8) right; an empty range returns kCfbFree, meaning no
  // entry.
  const size_t mid = lo + (hi - lo) / 2;
  flat[sorted[mid]].left = link_tree(flat, sorted, lo, mid);
  flat[sorted[mid]].right = link_tree(flat, sorted, mid + 1, hi);
  return sorted[mid];
}

}  // namespace cfb_detail

inline CfbFile build_cfb(const CfbNode& root, const CfbOptions& options = {}) {
  using cfb_detail::Flat;
  CfbFile out;
  const bool v4 = options.version == 4;
  const size_t ss = v4 ? 4096 : 512;
  const size_t per_fat = ss / 4;
  out.sector_size = ss;

  // Entries breadth first, the root at 0.
  std::vector<Flat> flat = {Flat{&root, ""}};
  for (size_t i = 0; i < flat.size(); ++i) {
    // The node pointer is copied before the pushes below, which can reallocate flat; flat[i] is
    // indexed afresh each time rather than held by reference.
    const CfbNode* node = flat[i].node;
    // Entry 0 is always expanded; any other non-storage has no children.
    if (!node->storage && i != 0) continue;
    std::vector<uint32_t> kids;
    for (const CfbNode& child : node->children) {
      // The child's index in flat, which becomes its directory entry number.
      kids.push_back(static_cast<uint32_t>(flat.size()));
      const std::string name = cfb_detail::ascii(child.name);
      flat.push_back(Flat{&child, flat[i].path.empty() ? name : flat[i].path + "/" + name});
    }
    std::sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) {
      return cfb_detail::sibling_less(flat[a].node->name, flat[b].node->name);
    });
    flat[i].child = cfb_detail::link_tree(flat, kids, 0, kids.size());
  }

  // Small streams go to the mini stream, 64 bytes a mini sector.
  std::string mini_stream;
  std::vector<uint32_t> mini_fat;
  std::vector<size_t> big;
  for (size_t i = 1; i < flat.size(); ++i) {
    const CfbNode* node = flat[i].node;
    if (node->storage) continue;
    flat[i].size = node->data.size();
    if (node->data.empty()) continue;
    // 4096 is the cutoff: Edge4095 stays in the mini stream, while Edge4096 gets its own sectors,
    // matching the cutoff written into the header.
    if (node->data.size() >= 4096) {
      big.push_back(i);
      continue;
    }
    const auto first = static_cast<uint32_t>(mini_fat.size());
    flat[i].start = first;
    // Rounded up to whole 64-byte mini sectors: 300 bytes take 5, chained first to first + 4, with
    // the last marked end-of-chain.
    const size_t count = (node->data.size() + 63) / 64;
    for (size_t k = 0; k < count; ++k) {
      mini_fat.push_back(k + 1 == count ? kCfbEndOfChain : first + static_cast<uint32_t>(k) + 1);
    }
    mini_stream += node->data;
    // Pads to a whole mini sector so that the next stream starts at mini sector mini_fat.size().
    mini_stream.resize(mini_fat.size() * 64, '\0');
  }

  const auto sectors_for = [&](size_t bytes) {
    return static_cast<uint32_t>((bytes + ss - 1) / ss);
  };
  // 128 bytes per entry: 14 entries need 1792 bytes, which is four 512-byte sectors or one
  // 4096-byte sector.
  const uint32_t dir_sectors = sectors_for(flat.size() * 128);
  const uint32_t mini_fat_sectors = sectors_for(mini_fat.size() * 4);
  const uint32_t mini_stream_sectors = sectors_for(mini_stream.size());
  uint32_t big_sectors = 0;
  for (const size_t i : big) big_sectors += sectors_for(flat[i].node->data.size());
  const uint32_t content = dir_sectors + mini_fat_sectors + mini_stream_sectors + big_sectors;
  // At least one FAT sector is always written.
  uint32_t fat_count = std::max<uint32_t>(1, options.min_fat_sectors);
  uint32_t difat_count = 0;
  // The FAT must also cover its own sectors and the DIFAT's.
  while (true) {
    // Adding FAT sectors can require DIFAT sectors and more FAT coverage, so both counts are
    // recomputed until neither changes; neither ever shrinks.
    const auto need =
        static_cast<uint32_t>((content + fat_count + difat_count + per_fat - 1) / per_fat);
    const uint32_t fat_now = std::max(fat_count, need);
    // The header lists 109 FAT sectors, and each DIFAT sector lists per_fat - 1 more, its last
    // slot linking onward. Example, version 3 with 300 FAT sectors: (300 - 109 + 126) / 127 = 2.
    const uint32_t difat_now =
        fat_now > 109 ? static_cast<uint32_t>((fat_now - 109 + per_fat - 2) / (per_fat - 1)) : 0;
    if (fat_now == fat_count && difat_now == difat_count) break;
    fat_count = fat_now;
    difat_count = difat_now;
  }

  const uint32_t total = content + fat_count + difat_count;
  std::vector<uint32_t> fat(size_t{fat_count} * per_fat, kCfbFree);
  uint32_t next = 0;
  // Allocates count contiguous sectors from next and chains them; a count of zero returns
  // end-of-chain. Calls run in layout order, so the directory always starts at sector 0.
  const auto chain = [&](uint32_t count) {
    const uint32_t first = next;
    for (uint32_t k = 0; k < count; ++k)
      fat[first + k] = k + 1 == count ? kCfbEndOfChain : first + k + 1;
    next += count;
    return count == 0 ? kCfbEndOfChain : first;
  };
  out.directory_start = chain(dir_sectors);
  out.directory_sectors = dir_sectors;
  out.mini_fat_start = chain(mini_fat_sectors);
  out.mini_stream_start = chain(mini_stream_sectors);
  // The root entry describes the mini stream itself.
  flat[0].start = out.mini_stream_start;
  flat[0].size = mini_stream.size();
  for (const size_t i : big) flat[i].start = chain(sectors_for(flat[i].node->data.size()));
  for (uint32_t k = 0; k < fat_count; ++k) {
    out.fat_sectors.push_back(next);
    fat[next++] = kCfbFatSector;
  }
  for (uint32_t k = 0; k < difat_count; ++k) {
    out.difat_sectors.push_back(next);
    fat[next++] = kCfbDifatSector;
  }
  // Each sector was allocated exactly once.
  EXPECT_EQ(next, total);

  std::string& b = out.bytes;
  // One extra sector holds the header, so a version 4 header is padded to 4096 bytes.
  b.assign(ss * (size_t{total} + 1), '\0');
  const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  b.replace(0, 8, signature);
  put16(b, 24, 0x3E);
  // Major version at 26, byte order mark at 28, sector shift at 30 (9 for 512, 12 for 4096), and
  // mini sector shift 6 (64 bytes) at 32.
  put16(b, 26, v4 ? 4 : 3);
  put16(b, 28, 0xFFFE);
  put16(b, 30, v4 ? 12 : 9);
  put16(b, 32, 6);
  // The directory sector count is written only for version 4 and stays zero for version 3.
  put32(b, 40, v4 ? dir_sectors : 0);
  put32(b, 44, fat_count);
  put32(b, 48, out.directory_start);
  // Mini stream cutoff, matching the split at 4096 above.
  put32(b, 56, 4096);
  put32(b, 60, out.mini_fat_start);
  put32(b, 64, mini_fat_sectors);
  put32(b, 68, difat_count ? out.difat_sectors[0] : kCfbEndOfChain);
  put32(b, 72, difat_count);
  // The header holds the first 109 FAT sector ids; unused slots read as free.
  for (size_t k = 0; k < 109; ++k) {
    put32(b, 76 + 4 * k, k < out.fat_sectors.size() ? out.fat_sectors[k] : kCfbFree);
  }
  size_t listed = std::min<size_t>(109, out.fat_sectors.size());
  // Each DIFAT sector carries per_fat - 1 more FAT ids, continuing from listed, then the next
  // DIFAT sector's id, or end-of-chain in the last one.
  for (uint32_t d = 0; d < difat_count; ++d) {
    const size_t at = out.sector_offset(out.difat_sectors[d]);
    for (size_t k = 0; k + 1 < per_fat; ++k) {
      put32(b, at + 4 * k, listed < out.fat_sectors.size() ? out.fat_sectors[listed++] : kCfbFree);
    }
    put32(b, at + ss - 4, d + 1 < difat_count ? out.difat_sectors[d + 1] : kCfbEndOfChain);
  }
  // FAT entry k lands in FAT sector k / per_fat.
  for (size_t k = 0; k < fat.size(); ++k) {
    put32(b, out.sector_offset(out.fat_sectors[k / per_fat]) + (k % per_fat) * 4, fat[k]);
  }
  for (size_t k = 0; k < mini_fat_sectors * per_fat; ++k) {
    put32(b, out.mini_fat_entry_offset(static_cast<uint32_t>(k)),
          k < mini_fat.size() ? mini_fat[k] : kCfbFree);
  }
  // Skipped when empty, because mini_stream_start is then end-of-chain and has no real offset.
  if (!mini_stream.empty())
    b.replace(out.sector_offset(out.mini_stream_start), mini_stream.size(), mini_stream);
  for (const size_t i : big) {
    const std::string& data = flat[i].node->data;
    b.replace(out.sector_offset(flat[i].start), data.size(), data);
  }

  // Directory: unused slots stay empty entries with no siblings.
  for (size_t i = 0; i < size_t{dir_sectors} * (ss / 128); ++i) {
    // Slots past the last entry keep zero bytes, so they read as type 0 (unused), but they still
    // get free sibling and child links.
    const size_t at = out.entry_offset(static_cast<uint32_t>(i));
    put32(b, at + 68, kCfbFree);
    put32(b, at + 72, kCfbFree);
    put32(b, at + 76, kCfbFree);
    if (i >= flat.size()) continue;
    const Flat& f = flat[i];
    const std::u16string name = i == 0 ? u"Root Entry" : f.node->name;
    // 31 units plus a terminator fill the 64-byte name field.
    EXPECT_LE(name.size(), 31u);
    for (size_t k = 0; k < name.size(); ++k) put16(b, at + 2 * k, name[k]);
    // Byte length including the zero terminator, which is already zero from assign: VBA gives 8.
    put16(b, at + 64, (name.size() + 1) * 2);
    // Type 5 is root, 1 is storage, 2 is stream.
    b[at + 66] = static_cast<char>(i == 0 ? 5 : f.node->storage ? 1 : 2);
    b[at + 67] = 1;  // black
    put32(b, at + 68, f.left);
    put32(b, at + 72, f.right);
    put32(b, at + 76, f.child);
    put32(b, at + 116, f.start);
    put64(b, at + 120, f.size);
    out.entry[f.path] = static_cast<uint32_t>(i);
    out.start[f.path] = f.start;
  }
  return out;
}

}  // namespace morvek::excel::testing
