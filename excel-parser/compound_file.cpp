/*
 * Parses a compound file held in memory into a list of the directory entries reachable from the
 * root, each with its sector chain, and then answers name look-ups and stream reads from that
 * list. CompoundFileLoader runs fixed steps in order: header, FAT through the DIFAT, directory,
 * mini stream and mini FAT, directory tree, then the name index, each step using tables the
 * previous ones built. While loading it records an owner for every sector and mini sector, so a
 * chain that comes back to one of its sectors, or two chains that share one, makes the open fail.
 * The finished CompoundFile keeps only the byte view, the chains of each entry and the sorted
 * child lists, and find, find_child and read_stream work from those alone.
 */
#include "excel-parser/compound_file.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "excel-parser/code_page.h"

namespace morvek::excel {

using core::Error;
using core::make_error;
using core::Result;

namespace {

// The first eight bytes of the file must equal these, compared with memcmp.
constexpr std::array<uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The header fields take 512 bytes, so shorter input is refused before any field is read.
constexpr size_t kHeaderFieldsSize = 512;

// Header fields, by offset.
namespace header {
constexpr size_t kMajorVersion = 26;
constexpr size_t kByteOrder = 28;
constexpr size_t kSectorShift = 30;
constexpr size_t kMiniSectorShift = 32;
constexpr size_t kFatSectorCount = 44;
constexpr size_t kFirstDirectorySector = 48;
constexpr size_t kMiniStreamCutoff = 56;
constexpr size_t kFirstMiniFatSector = 60;
constexpr size_t kFirstDifatSector = 68;
// The header itself holds the first 109 FAT sector ids, starting at offset 76; 76 + 109 * 4 = 512,
// the end of the header.
constexpr size_t kDifat = 76;
constexpr size_t kDifatEntries = 109;
}  // namespace header

// Directory entry fields, by offset.
namespace dirent {
// Each entry is 128 bytes, so a 512-byte sector holds 4 entries and a 4096-byte sector holds 32.
constexpr size_t kSize = 128;
constexpr size_t kName = 0;
// The name length counts bytes and includes the two-byte terminator.
constexpr size_t kNameLength = 64;
constexpr size_t kType = 66;
constexpr size_t kLeft = 68;
constexpr size_t kRight = 72;
constexpr size_t kChild = 76;
constexpr size_t kStartSector = 116;
constexpr size_t kStreamSize = 120;
}  // namespace dirent

// Chain links above this value are marks, not sectors.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Marks an absent left, right or child link in the directory tree.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// 1 << 6 = 64, matching kMiniSectorSize; read_header refuses files whose declared mini sector
// shift differs.
constexpr unsigned kMiniSectorShift = 6;
constexpr uint64_t kMiniSectorSize = 64;
// Streams shorter than this live in the mini stream.
constexpr uint64_t kMiniStreamCutoff = 4096;

// Who owns a sector (or mini sector). Every chain has its own owner, so a
// sector met twice is either a loop (same owner) or shared (another owner).
constexpr uint32_t kFree = 0;
constexpr uint32_t kOwnerDifat = 1;
constexpr uint32_t kOwnerFat = 2;
constexpr uint32_t kOwnerDirectory = 3;
constexpr uint32_t kOwnerMiniFat = 4;
constexpr uint32_t kOwnerMiniStream = 5;
// Stream chains own their sectors as kOwnerFirstStream + directory entry id, so every stream gets
// its own owner value.
constexpr uint32_t kOwnerFirstStream = 6;

// Every loader failure goes through here, so all of them share the same prefix.
Error corrupt(std::string_view what) {
  return make_error("invalid compound file: " + std::string(what));
}

// Little-endian: for bytes FE FF at `at`, the result is 0xFFFE. The caller must keep at + 1 inside
// b.
uint16_t load16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t load32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(load16(b, at)) | static_cast<uint32_t>(load16(b, at + 2)) << 16;
}
uint64_t load64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(load32(b, at)) | static_cast<uint64_t>(load32(b, at + 4)) << 32;
}

// Names compare as the format prescribes: code unit by code unit, after
// mapping each to upper case. Names that compare equal are the same name;
// the order itself only serves the look-ups.
int compare_names(std::u16string_view a, std::u16string_view b) {
  // Code units are compared first as stored and, only when they differ, after u_toupper. So "dir"
  // and "DIR" compare equal, and a shorter name that is a prefix of a longer one sorts first
  // ("VBA" before "VBAProject").
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const UChar32 upper_a = u_toupper(a[i]);
    const UChar32 upper_b = u_toupper(b[i]);
    if (upper_a != upper_b) return upper_a < upper_b ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Builds a CompoundFile step by step; the owner tables live only while it
// opens.
class CompoundFileLoader {
 public:
  // Only the view is stored; the bytes are not copied and must outlive the CompoundFile that
  // results.
  explicit CompoundFileLoader(std::string_view bytes) { file_.bytes_ = bytes; }

  // The order is required: the header sets the sector size and count, the FAT is needed to walk
  // the directory, the root entry locates the mini stream, and the mini FAT is needed before
  // stream chains in the tree can be walked.
  Result<CompoundFile> load() {
    MORVEK_TRY(read_header());
    MORVEK_TRY(read_fat());
    MORVEK_TRY(read_directory());
    MORVEK_TRY(read_mini_stream());
    MORVEK_TRY(read_tree());
    index_children();
    return std::move(file_);
  }

 private:
  std::string_view bytes() const { return file_.bytes_; }
  // 512 bytes for version 3 (shift 9), 4096 for version 4 (shift 12).
  size_t sector_size() const { return size_t{1} << file_.sector_shift_; }

  core::Status read_header() {
    if (bytes().size() < kHeaderFieldsSize) return corrupt("file is shorter than its header");
    if (std::memcmp(bytes().data(), kSignature.data(), kSignature.size()) != 0) {
      return corrupt("no compound file signature");
    }
    if (load16(bytes(), header::kByteOrder) != 0xFFFE) return corrupt("bad byte order mark");
    const uint16_t major = load16(bytes(), header::kMajorVersion);
    const uint16_t shift = load16(bytes(), header::kSectorShift);
    if (major != 3 && major != 4) return corrupt(fmt::format("unsupported version {}", major));
    if (shift != (major == 3 ? 9 : 12)) {
      return corrupt(fmt::format("sector shift {} does not suit version {}", shift, major));
    }
    if (load16(bytes(), header::kMiniSectorShift) != kMiniSectorShift) {
      return corrupt("mini sector size is not 64 bytes");
    }
    if (load32(bytes(), header::kMiniStreamCutoff) != kMiniStreamCutoff) {
      return corrupt("mini stream cutoff is not 4096 bytes");
    }
    file_.major_version_ = major;
    file_.sector_shift_ = shift;
    // The header fills the first sector; sector 0 follows it. A short last
    // sector is allowed, but only stream data may use it.
    if (bytes().size() < sector_size()) return corrupt("file is shorter than its header");
    // Rounds up the bytes after the header sector. With shift 9 and a 1512-byte file, (1000 + 511)
    // >> 9 = 2 sectors, the second one short.
    const uint64_t sectors = (bytes().size() - sector_size() + sector_size() - 1) >> shift;
    // The cap keeps every counted sector id a regular sector and the count within 32 bits.
    sector_count_ = static_cast<uint32_t>(std::min<uint64_t>(sectors, kMaxRegularSector + 1ull));
    sector_owner_.assign(sector_count_, kFree);
    return core::ok_status();
  }

  // The bytes of a sector that must be whole: a FAT, DIFAT, directory or
  // mini FAT sector.
  Result<std::string_view> whole_sector(uint32_t id, std::string_view what) const {
    if (id >= sector_count_) {
      return corrupt(fmt::format("{} sector {} lies outside the file", what, id));
    }
    const uint64_t at = (uint64_t{id} + 1) << file_.sector_shift_;
    // Because id < sector_count_, at lies below the file size and the subtraction cannot wrap;
    // only a short last sector fails here.
    if (bytes().size() - at < sector_size()) {
      return corrupt(fmt::format("{} sector {} is cut short", what, id));
    }
    return bytes().substr(static_cast<size_t>(at), sector_size());
  }

  core::Status claim(std::vector<uint32_t>& owners, uint32_t id, uint32_t owner,
                     std::string_view chain, std::string_view unit) {
    // A repeat visit by the same owner means a loop; a sector held by any other owner is shared
    // between chains.
    if (owners[id] == owner) {
      return corrupt(fmt::format("loop in the {} chain at {} {}", chain, unit, id));
    }
    if (owners[id] != kFree) {
      return corrupt(fmt::format("{} {} belongs to two chains", unit, id));
    }
    owners[id] = owner;
    return core::ok_status();
  }

  // Follows a chain through a FAT or the mini FAT, claiming each link.
  Result<std::vector<uint32_t>> walk(const std::vector<uint32_t>& table,
                                     std::vector<uint32_t>& owners, uint32_t start, uint32_t owner,
                                     std::string_view chain, std::string_view unit) {
    std::vector<uint32_t> links;
    // Every link is claimed as it is visited, so a cycle fails in claim on its first repeat and
    // the loop always ends.
    for (uint32_t at = start; at != kEndOfChain; at = table[at]) {
      if (at > kMaxRegularSector) {
        return corrupt(fmt::format("the {} chain breaks off without an end mark", chain));
      }
      // Both sizes are checked because the owner table and the FAT can differ in length, for
      // example mini_owner_ against mini_fat_.
      if (at >= owners.size() || at >= table.size()) {
        return corrupt(
            fmt::format("the {} chain points to {} {}, which does not exist", chain, unit, at));
      }
      MORVEK_TRY(claim(owners, at, owner, chain, unit));
      links.push_back(at);
    }
    return links;
  }

  core::Status read_fat() {
    const uint32_t fat_sectors = load32(bytes(), header::kFatSectorCount);
    // Every FAT sector is a distinct sector of the file, which bounds the
    // list before anything is allocated from it.
    if (fat_sectors > sector_count_) {
      return corrupt(fmt::format("{} FAT sectors do not fit in the file", fat_sectors));
    }
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < header::kDifatEntries && ids.size() < fat_sectors; ++i) {
      ids.push_back(load32(bytes(), header::kDifat + 4 * i));
    }
    uint32_t next = load32(bytes(), header::kFirstDifatSector);
    // The last four bytes of each DIFAT sector hold the next DIFAT sector, leaving 127 ids in a
    // 512-byte sector.
    const size_t per_difat_sector = sector_size() / 4 - 1;
    while (ids.size() < fat_sectors) {
      if (next > kMaxRegularSector) {
        return corrupt(fmt::format("the DIFAT ends before listing {} FAT sectors", fat_sectors));
      }
      auto sector = whole_sector(next, "DIFAT");
      if (!sector) return sector.take_error();
      // Claiming each DIFAT sector makes a DIFAT chain that loops fail instead of running forever.
      MORVEK_TRY(claim(sector_owner_, next, kOwnerDifat, "DIFAT", "sector"));
      for (size_t i = 0; i < per_difat_sector && ids.size() < fat_sectors; ++i) {
        ids.push_back(load32(*sector, 4 * i));
      }
      next = load32(*sector, 4 * per_difat_sector);
    }
    fat_.reserve(ids.size() * (sector_size() / 4));
    for (const uint32_t id : ids) {
      auto sector = whole_sector(id, "FAT");
      if (!sector) return sector.take_error();
      // Checked before claim so that a duplicate FAT id gets this message rather than the loop
      // message.
      if (sector_owner_[id] == kOwnerFat) {
        return corrupt(fmt::format("FAT sector {} is listed twice", id));
      }
      MORVEK_TRY(claim(sector_owner_, id, kOwnerFat, "FAT", "sector"));
      for (size_t i = 0; i < sector_size(); i += 4) fat_.push_back(load32(*sector, i));
    }
    return core::ok_status();
  }

  core::Status read_directory() {
    auto chain = walk(fat_, sector_owner_, load32(bytes(), header::kFirstDirectorySector),
                      kOwnerDirectory, "directory", "sector");
    if (!chain) return chain.take_error();
    // A first directory sector equal to the end mark gives an empty chain; entry 0 must exist for
    // raw_entry(0) in the next step.
    if (chain->empty()) return corrupt("the directory is empty");
    directory_.reserve(chain->size() * sector_size());
    for (const uint32_t id : *chain) {
      auto sector = whole_sector(id, "directory");
      if (!sector) return sector.take_error();
      directory_.append(*sector);
    }
    // Entry numbers double as chain owners (offset by the fixed owners), so
    // they must stay clear of wrapping around.
    entry_count_ = static_cast<uint32_t>(
        std::min<size_t>(directory_.size() / dirent::kSize, kNoStream - kOwnerFirstStream));
    return core::ok_status();
  }

  std::string_view raw_entry(uint32_t id) const {
    // Callers pass ids below entry_count_, so the 128-byte slice always lies inside directory_.
    return std::string_view(directory_).substr(size_t{id} * dirent::kSize, dirent::kSize);
  }

  uint64_t stream_size(std::string_view raw) const {
    const uint64_t size = load64(raw, dirent::kStreamSize);
    // Version 3 files hold only 32 bits of size; writers leave junk above.
    return file_.major_version_ == 3 ? size & 0xFFFFFFFFu : size;
  }

  core::Status read_mini_stream() {
    const std::string_view root = raw_entry(0);
    if (static_cast<uint8_t>(root[dirent::kType]) !=
        static_cast<uint8_t>(CompoundEntryType::Root)) {
      return corrupt("the first directory entry is not the root");
    }
    const uint64_t size = stream_size(root);
    if (size > 0) {
      auto chain = walk(fat_, sector_owner_, load32(root, dirent::kStartSector), kOwnerMiniStream,
                        "mini stream", "sector");
      if (!chain) return chain.take_error();
      // The mini stream must fit in its chain, e.g. 1000 bytes need at least two 512-byte sectors.
      if (size > uint64_t{chain->size()} << file_.sector_shift_) {
        return corrupt("the mini stream is larger than its chain");
      }
      file_.mini_stream_sectors_ = std::move(*chain);
    }
    // One slot per mini sector of the mini stream, rounded up: a 200-byte mini stream has 4. A
    // mini chain that points past these fails in walk.
    mini_owner_.assign(static_cast<size_t>((size + kMiniSectorSize - 1) / kMiniSectorSize), kFree);

    const uint32_t first = load32(bytes(), header::kFirstMiniFatSector);
    // Without a mini FAT, mini_fat_ stays empty, so any nonempty mini stream chain fails walk as
    // pointing to a mini sector that does not exist.
    if (first == kEndOfChain) return core::ok_status();
    auto chain = walk(fat_, sector_owner_, first, kOwnerMiniFat, "mini FAT", "sector");
    if (!chain) return chain.take_error();
    mini_fat_.reserve(chain->size() * (sector_size() / 4));
    for (const uint32_t id : *chain) {
      auto sector = whole_sector(id, "mini FAT");
      if (!sector) return sector.take_error();
      for (size_t i = 0; i < sector_size(); i += 4) mini_fat_.push_back(load32(*sector, i));
    }
    return core::ok_status();
  }

  Result<CompoundEntry> parse_entry(uint32_t id) const {
    const std::string_view raw = raw_entry(id);
    const auto type = static_cast<uint8_t>(raw[dirent::kType]);
    CompoundEntry entry;
    switch (type) {
      case static_cast<uint8_t>(CompoundEntryType::Storage):
      case static_cast<uint8_t>(CompoundEntryType::Stream):
      case static_cast<uint8_t>(CompoundEntryType::Root):
        entry.type = static_cast<CompoundEntryType>(type);
        break;
      default:
        return corrupt(fmt::format("directory entry {} has type {}", id, type));
    }
    const uint16_t name_bytes = load16(raw, dirent::kNameLength);
    // The length must be even and 2 to 64 bytes, which is at most 31 code units plus the
    // terminator.
    if (name_bytes < 2 || name_bytes > 64 || name_bytes % 2 != 0) {
      return corrupt(fmt::format("directory entry {} has a name length of {}", id, name_bytes));
    }
    // The last two bytes are the terminator and are skipped: a name_bytes of 10 gives four code
    // units.
    for (size_t i = 0; i + 2 < name_bytes; i += 2) {
      entry.name16.push_back(static_cast<char16_t>(load16(raw, dirent::kName + i)));
    }
    entry.name = utf8_from_utf16(entry.name16);
    // Only storages have no size; the root's size is the length of the mini stream.
    if (entry.type != CompoundEntryType::Storage) entry.size = stream_size(raw);
    return entry;
  }

  // Collects the entries reachable from the root, breadth first over the
  // storages and depth first through each storage's tree of children, with
  // explicit stacks. Each entry may be reached once; a second time is a loop.
  core::Status read_tree() {
    std::vector<bool> reached(entry_count_, false);
    auto root = parse_entry(0);
    if (!root) return root.take_error();
    reached[0] = true;
    file_.entries_.push_back(std::move(*root));
    // Maps each index in entries_ to its directory entry id, in the same order as entries_.
    std::vector<uint32_t> directory_index = {0};
    // The root is not a Stream, so this only adds its empty chain slot, which keeps chains_
    // aligned with entries_.
    MORVEK_TRY(read_chain(0, 0));

    // The bound is re-read on each pass, so storages appended later are also visited, which makes
    // the walk breadth first.
    for (size_t storage = 0; storage < file_.entries_.size(); ++storage) {
      if (file_.entries_[storage].type == CompoundEntryType::Stream) continue;
      std::vector<uint32_t> stack = {load32(raw_entry(directory_index[storage]), dirent::kChild)};
      while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (id == kNoStream) continue;
        if (id >= entry_count_) {
          return corrupt(fmt::format("directory entry {} does not exist", id));
        }
        // reached is shared by all storages, so an entry listed under two storages is also
        // reported as a loop.
        if (reached[id]) return corrupt(fmt::format("loop in the directory at entry {}", id));
        reached[id] = true;
        auto entry = parse_entry(id);
        if (!entry) return entry.take_error();
        if (entry->type == CompoundEntryType::Root) {
          return corrupt(fmt::format("directory entry {} is a second root", id));
        }
        const auto index = static_cast<uint32_t>(file_.entries_.size());
        file_.entries_[storage].children.push_back(index);
        file_.entries_.push_back(std::move(*entry));
        directory_index.push_back(id);
        MORVEK_TRY(read_chain(index, id));
        const std::string_view raw = raw_entry(id);
        stack.push_back(load32(raw, dirent::kRight));
        // Left is pushed last and so popped first: each entry comes before its left subtree, which
        // comes before its right subtree.
        stack.push_back(load32(raw, dirent::kLeft));
      }
    }
    return core::ok_status();
  }

  // Orders each storage's children by name once, so that looking up every
  // module of a project costs a binary search each, not a walk through all
  // the modules each.
  void index_children() {
    const std::vector<CompoundEntry>& entries = file_.entries_;
    file_.children_by_name_.resize(entries.size());
    for (size_t storage = 0; storage < entries.size(); ++storage) {
      std::vector<uint32_t>& sorted = file_.children_by_name_[storage];
      sorted = entries[storage].children;
      // A stable sort keeps equal names in their order in children, so lower_bound in find_child
      // finds the first one listed.
      std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
        return compare_names(entries[a].name16, entries[b].name16) < 0;
      });
    }
  }

  // Follows and records the chain of a stream entry.
  core::Status read_chain(uint32_t index, uint32_t id) {
    // One slot is pushed for every entry, storages and empty streams included, so chains_ and
    // in_mini_stream_ share their index with entries_.
    file_.chains_.emplace_back();
    file_.in_mini_stream_.push_back(false);
    const CompoundEntry& entry = file_.entries_[index];
    if (entry.type != CompoundEntryType::Stream || entry.size == 0) return core::ok_status();
    const uint32_t start = load32(raw_entry(id), dirent::kStartSector);
    // Using an owner per directory entry makes a chain that meets itself a loop and a chain that
    // meets another stream's chain a shared sector.
    const uint32_t owner = kOwnerFirstStream + id;
    // Streams under 4096 bytes are chained through the mini FAT in 64-byte units; sector and mini
    // sector numbers use separate owner tables.
    const bool mini = entry.size < kMiniStreamCutoff;
    auto chain = mini ? walk(mini_fat_, mini_owner_, start, owner, "mini FAT", "mini sector")
                      : walk(fat_, sector_owner_, start, owner, "FAT", "sector");
    if (!chain) return chain.take_error();
    const unsigned shift = mini ? kMiniSectorShift : file_.sector_shift_;
    // Example: a 100-byte mini stream needs a chain of at least two mini sectors (128 bytes).
    if (entry.size > uint64_t{chain->size()} << shift) {
      return corrupt(fmt::format("stream {} is larger than its chain", entry.name));
    }
    file_.chains_.back() = std::move(*chain);
    file_.in_mini_stream_.back() = mini;
    return core::ok_status();
  }

  CompoundFile file_;
  uint32_t sector_count_ = 0;
  // The owner of each sector of the file, kFree until a chain claims it.
  std::vector<uint32_t> sector_owner_;
  // The owner of each 64-byte mini sector inside the mini stream.
  std::vector<uint32_t> mini_owner_;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  // The directory sectors joined in chain order; entry n starts at n * 128.
  std::string directory_;
  uint32_t entry_count_ = 0;
};

// The loader and its owner tables are dropped once load returns; only the CompoundFile is kept.
Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
  return CompoundFileLoader(bytes).load();
}

std::optional<uint32_t> CompoundFile::find_child(uint32_t storage, std::u16string_view name,
                                                 uint64_t* name_comparisons) const {
  // Streams have empty sorted lists, so looking for a child of a stream also gives no result.
  if (storage >= entries_.size()) return std::nullopt;
  const auto compare = [&](uint32_t child, std::u16string_view wanted) {
    if (name_comparisons != nullptr) ++*name_comparisons;
    return compare_names(entries_[child].name16, wanted);
  };
  // lower_bound finds the first child whose name does not sort before `name`; the check after it
  // decides whether that name is equal.
  const std::vector<uint32_t>& sorted = children_by_name_[storage];
  const auto at = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [&](uint32_t child, std::u16string_view wanted) { return compare(child, wanted) < 0; });
  if (at == sorted.end()) return std::nullopt;
  if (compare(*at, name) != 0) return std::nullopt;
  return *at;
}

std::optional<uint32_t> CompoundFile::find(std::string_view path) const {
  uint32_t at = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // For "VBA/dir" the first pass looks up "VBA" in the root and the second looks up "dir" in
    // that storage. The empty path skips the loop and returns 0.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    auto child = find_child(at, utf16_from_utf8(part));
    if (!child) return std::nullopt;
    at = *child;
  }
  return at;
}

Result<std::string> CompoundFile::read_stream(uint32_t entry, uint64_t max_size) const {
  if (entry >= entries_.size() || entries_[entry].type != CompoundEntryType::Stream) {
    return make_error(fmt::format("entry {} is not a stream", entry));
  }
  const CompoundEntry& e = entries_[entry];
  if (e.size > max_size) {
    return make_error(fmt::format("stream {} is larger than {} bytes", e.name, max_size));
  }
  // The size was checked against the chain when the file was opened, and
  // every link of the chain is a sector of the file, so this is bounded by
  // the file's own size.
  const auto size = static_cast<size_t>(e.size);
  std::string out;
  out.reserve(size);
  const bool mini = in_mini_stream_[entry];
  const size_t unit = mini ? kMiniSectorSize : size_t{1} << sector_shift_;
  for (const uint32_t link : chains_[entry]) {
    // A chain may be longer than the stream needs; reading stops once size bytes are collected.
    if (out.size() == size) break;
    // Only the last link can be partial: a 700-byte stream with 512-byte sectors reads 512 bytes,
    // then 188.
    const size_t n = std::min(unit, size - out.size());
    uint64_t at = 0;
    if (mini) {
      // A mini sector number is mapped to its byte offset in the mini stream, then to the sector
      // holding it. With shift 9, link 10 is offset 640: the second mini stream sector, 128 bytes
      // in.
      const uint64_t offset = uint64_t{link} << kMiniSectorShift;
      const uint64_t sector = offset >> sector_shift_;
      if (sector >= mini_stream_sectors_.size())
        return corrupt("mini sector outside the mini stream");
      at = ((uint64_t{mini_stream_sectors_[sector]} + 1) << sector_shift_) +
           (offset & ((uint64_t{1} << sector_shift_) - 1));
    } else {
      at = (uint64_t{link} + 1) << sector_shift_;
    }
    // The last sector of the file may be short, so every read is checked against the bytes
    // actually present.
    if (at > bytes_.size() || bytes_.size() - at < n) {
      return corrupt(fmt::format("stream {} runs past the end of the file", e.name));
    }
    out.append(bytes_.substr(static_cast<size_t>(at), n));
  }
  return out;
}

// Lookup and reading fail separately: a path that resolves to a storage passes find and then fails
// in read_stream as not a stream.
Result<std::string> CompoundFile::read_stream(std::string_view path, uint64_t max_size) const {
  auto entry = find(path);
  if (!entry) return make_error("no stream " + std::string(path));
  return read_stream(*entry, max_size);
}

}  // namespace morvek::excel
