#include "excel-parser/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/utf8.h"
#include "excel-parser/zip_format.h"

namespace morvek::excel {
namespace {

using core::Error;
using core::make_error;
using core::Result;
using core::Status;
using zip::load16;
using zip::load32;
using zip::load64;

constexpr std::string_view kNotFound = "specified file not found in archive";

// Compressed input is handed to zlib straight from the archive bytes in
// slices of this size; nothing is copied.
constexpr size_t kInputChunk = 64 * 1024;

Error corrupt(std::string_view what) {
  return make_error("invalid Zip archive: " + std::string(what));
}

// What the end records declare about the central directory.
struct DirectoryBounds {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  // The central directory must end at or before this offset: the start of the
  // first end record that follows it.
  uint64_t limit = 0;
};

// Finds the end of central directory record. It sits at the very end of the
// archive, followed only by a comment of at most 65535 bytes, so only that
// window is searched. A record whose comment ends exactly at the end of the
// bytes is preferred; failing that, the last record whose comment fits is
// taken, so that bytes appended after an archive do not make it unreadable.
// Preferring the exact fit keeps a signature that happens to appear inside a
// comment from being mistaken for the record.
std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < zip::end::kSize) return std::nullopt;
  const size_t last = bytes.size() - zip::end::kSize;
  const size_t first = last > zip::end::kMaxComment ? last - zip::end::kMaxComment : 0;
  std::optional<size_t> loose;
  for (size_t p = last + 1; p-- > first;) {
    if (bytes[p] != 'P' || load32(bytes, p) != zip::kEndSignature) continue;
    const size_t comment = load16(bytes, p + zip::end::kCommentLength);
    const size_t room = bytes.size() - p - zip::end::kSize;
    if (comment == room) return p;
    if (comment < room && !loose) loose = p;
  }
  return loose;
}

// Reads the ZIP64 end record named by the locator at `locator`.
Result<DirectoryBounds> read_zip64_end(std::string_view bytes, size_t locator) {
  namespace loc = zip::zip64_locator;
  namespace z64 = zip::zip64_end;
  if (load32(bytes, locator + loc::kEndDisk) != 0 ||
      load32(bytes, locator + loc::kTotalDisks) > 1) {
    return corrupt("multi-disk archives are not supported");
  }
  const uint64_t at = load64(bytes, locator + loc::kEndOffset);
  if (at > locator || locator - at < z64::kSize) {
    return corrupt("zip64 end of central directory out of bounds");
  }
  const auto record = static_cast<size_t>(at);
  if (load32(bytes, record) != zip::kZip64EndSignature) {
    return corrupt("zip64 end of central directory not found");
  }
  const uint64_t record_size = load64(bytes, record + z64::kRecordSize);
  if (record_size < z64::kSize - z64::kLeadingBytes ||
      record_size > locator - record - z64::kLeadingBytes) {
    return corrupt("bad zip64 end of central directory");
  }
  if (load32(bytes, record + z64::kDisk) != 0 || load32(bytes, record + z64::kDirectoryDisk) != 0 ||
      load64(bytes, record + z64::kDiskEntries) != load64(bytes, record + z64::kTotalEntries)) {
    return corrupt("multi-disk archives are not supported");
  }
  DirectoryBounds bounds;
  bounds.entries = load64(bytes, record + z64::kTotalEntries);
  bounds.size = load64(bytes, record + z64::kDirectorySize);
  bounds.offset = load64(bytes, record + z64::kDirectoryOffset);
  bounds.limit = record;
  return bounds;
}

// Reads the end records only; the central directory itself is not touched.
Result<DirectoryBounds> read_directory_bounds(std::string_view bytes) {
  namespace end = zip::end;
  const std::optional<size_t> found = find_end_record(bytes);
  if (!found) return corrupt("end of central directory not found");
  const size_t at = *found;

  const uint16_t disk = load16(bytes, at + end::kDisk);
  const uint16_t directory_disk = load16(bytes, at + end::kDirectoryDisk);
  const uint16_t disk_entries = load16(bytes, at + end::kDiskEntries);
  const uint16_t total_entries = load16(bytes, at + end::kTotalEntries);
  const uint32_t directory_size = load32(bytes, at + end::kDirectorySize);
  const uint32_t directory_offset = load32(bytes, at + end::kDirectoryOffset);

  // A saturated field defers to the ZIP64 end record, when there is one. An
  // archive without a locator keeps the values as written: a writer that
  // stored exactly 65535 entries without ZIP64 still reads.
  const bool saturated = disk == zip::kSaturated16 || directory_disk == zip::kSaturated16 ||
                         disk_entries == zip::kSaturated16 || total_entries == zip::kSaturated16 ||
                         directory_size == zip::kSaturated32 ||
                         directory_offset == zip::kSaturated32;
  if (saturated && at >= zip::zip64_locator::kSize) {
    const size_t locator = at - zip::zip64_locator::kSize;
    if (load32(bytes, locator) == zip::kZip64LocatorSignature) {
      return read_zip64_end(bytes, locator);
    }
  }

  if (disk != 0 || directory_disk != 0 || disk_entries != total_entries) {
    return corrupt("multi-disk archives are not supported");
  }
  DirectoryBounds bounds;
  bounds.entries = total_entries;
  bounds.size = directory_size;
  bounds.offset = directory_offset;
  bounds.limit = at;
  return bounds;
}

// Fills in the 64-bit values that a central directory entry defers to its
// ZIP64 extra field. Only the saturated fields are present there, in this
// order: uncompressed size, compressed size, local header offset.
Status read_zip64_extra(std::string_view extra, ZipEntryInfo& info) {
  const bool need_size = info.declared_size == zip::kSaturated32;
  const bool need_compressed = info.compressed_size == zip::kSaturated32;
  const bool need_offset = info.local_header_offset == zip::kSaturated32;
  if (!need_size && !need_compressed && !need_offset) return core::ok_status();

  size_t at = 0;
  // Fields are walked until one does not fit; a malformed tail after the
  // ZIP64 field does not matter, and without it the entry is refused below.
  while (extra.size() - at >= 4) {
    const uint16_t id = load16(extra, at);
    const size_t length = load16(extra, at + 2);
    if (length > extra.size() - at - 4) break;
    if (id != zip::kZip64ExtraId) {
      at += 4 + length;
      continue;
    }
    const std::string_view data = extra.substr(at + 4, length);
    size_t pos = 0;
    for (auto [needed, field] : {std::pair{need_size, &info.declared_size},
                                 std::pair{need_compressed, &info.compressed_size},
                                 std::pair{need_offset, &info.local_header_offset}}) {
      if (!needed) continue;
      if (data.size() - pos < 8) return corrupt("bad zip64 extra field");
      *field = load64(data, pos);
      pos += 8;
    }
    return core::ok_status();
  }
  return corrupt("missing zip64 extra field");
}

// Size and CRC-32 of what a stream has handed out, checked when it ends.
class EntryCheck {
 public:
  EntryCheck(uint64_t declared_size, uint32_t declared_crc)
      : declared_size_(declared_size), declared_crc_(declared_crc) {}

  void add(const char* data, size_t size) {
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size);
    size_ += size;
  }

  Status finish() const {
    if (size_ != declared_size_) return corrupt("entry size does not match its declared size");
    if (crc_ != declared_crc_) return corrupt("CRC-32 mismatch");
    return core::ok_status();
  }

 private:
  uint64_t declared_size_;
  uint32_t declared_crc_;
  uint64_t size_ = 0;
  uLong crc_ = 0;
};

// The checks at the end of a stream report once; every later read repeats
// the outcome, so a caller that reads on after a failure sees it again.
class StoredSource final : public ByteSource {
 public:
  StoredSource(std::string_view data, EntryCheck check) : data_(data), check_(check) {}

  Result<size_t> read(std::span<char> out) override {
    if (error_) return *error_;
    if (out.empty()) return size_t{0};
    if (pos_ < data_.size()) {
      const size_t n = std::min(out.size(), data_.size() - pos_);
      std::memcpy(out.data(), data_.data() + pos_, n);
      check_.add(out.data(), n);
      pos_ += n;
      return n;
    }
    if (!checked_) {
      checked_ = true;
      if (auto status = check_.finish(); !status) {
        error_ = status.take_error();
        return *error_;
      }
    }
    return size_t{0};
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  EntryCheck check_;
  bool checked_ = false;
  std::optional<Error> error_;
};

// Inflates straight into the caller's buffer; the only memory held is
// zlib's own state and its 32 KiB window.
class InflateSource final : public ByteSource {
 public:
  static Result<std::unique_ptr<ByteSource>> create(std::string_view data, EntryCheck check) {
    std::unique_ptr<InflateSource> source(new InflateSource(data, check));
    const int rc = inflateInit2(&source->stream_, -MAX_WBITS);  // raw deflate, no header
    if (rc != Z_OK) {
      return make_error(rc == Z_MEM_ERROR ? "cannot inflate entry: out of memory"
                                          : "cannot inflate entry: zlib failed to start");
    }
    source->initialized_ = true;
    return std::unique_ptr<ByteSource>(std::move(source));
  }

  ~InflateSource() override {
    if (initialized_) inflateEnd(&stream_);
  }
  InflateSource(const InflateSource&) = delete;
  InflateSource& operator=(const InflateSource&) = delete;

  Result<size_t> read(std::span<char> out) override {
    if (error_) return *error_;
    if (out.empty()) return size_t{0};
    if (state_ == State::Done) return size_t{0};
    if (state_ == State::Ended) return finish();

    const auto room = static_cast<uInt>(std::min<size_t>(out.size(), 1u << 30));
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = room;
    for (;;) {
      if (stream_.avail_in == 0 && fed_ < data_.size()) {
        const size_t n = std::min(kInputChunk, data_.size() - fed_);
        // zlib never writes through next_in; the cast only drops const.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + fed_));
        stream_.avail_in = static_cast<uInt>(n);
        fed_ += n;
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = room - stream_.avail_out;
      if (rc == Z_STREAM_END) {
        trailing_ = stream_.avail_in != 0 || fed_ < data_.size();
        state_ = State::Ended;
        if (produced == 0) return finish();
        check_.add(out.data(), produced);
        return produced;
      }
      if (rc == Z_OK) {
        if (produced == 0) continue;  // input consumed, nothing out yet
        check_.add(out.data(), produced);
        return produced;
      }
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0 && fed_ == data_.size()) {
        return fail(corrupt("truncated deflate stream"));
      }
      if (rc == Z_MEM_ERROR) return fail(make_error("cannot inflate entry: out of memory"));
      // Z_DATA_ERROR, and anything else that means no progress is possible.
      std::string what = "corrupt deflate stream";
      if (stream_.msg != nullptr) what += std::string(" (") + stream_.msg + ")";
      return fail(corrupt(what));
    }
  }

 private:
  enum class State { Running, Ended, Done };

  InflateSource(std::string_view data, EntryCheck check) : data_(data), check_(check) {}

  Error fail(Error error) {
    error_ = error;
    return error;
  }

  // Runs once, after the last inflated byte has been handed out.
  Result<size_t> finish() {
    state_ = State::Done;
    if (trailing_) return fail(corrupt("deflate stream ends before the entry's compressed data"));
    if (auto status = check_.finish(); !status) return fail(status.take_error());
    return size_t{0};
  }

  std::string_view data_;
  size_t fed_ = 0;  // compressed bytes handed to zlib so far
  EntryCheck check_;
  z_stream stream_{};
  bool initialized_ = false;
  bool trailing_ = false;
  State state_ = State::Running;
  std::optional<Error> error_;
};

Result<std::unique_ptr<ByteSource>> open_entry_bytes(std::string_view bytes,
                                                     const ZipEntryInfo& info) {
  namespace local = zip::local;
  if (info.encrypted) return make_error("encrypted entries are not supported");
  if (info.method != zip::kMethodStored && info.method != zip::kMethodDeflate) {
    return make_error("unsupported compression method " + std::to_string(info.method));
  }

  // The central directory is authoritative for sizes, CRC and method; the
  // local header is read only for the lengths that place the data.
  const uint64_t at = info.local_header_offset;
  if (at > bytes.size() || bytes.size() - at < local::kSize) {
    return corrupt("local header out of bounds");
  }
  const auto header = static_cast<size_t>(at);
  if (load32(bytes, header) != zip::kLocalHeaderSignature) return corrupt("bad local header");
  const size_t data_start = header + local::kSize + load16(bytes, header + local::kNameLength) +
                            load16(bytes, header + local::kExtraLength);
  if (data_start > bytes.size() || bytes.size() - data_start < info.compressed_size) {
    return corrupt("entry data out of bounds");
  }
  const std::string_view data = bytes.substr(data_start, static_cast<size_t>(info.compressed_size));
  const EntryCheck check(info.declared_size, info.crc32);
  if (info.method == zip::kMethodStored) {
    return std::unique_ptr<ByteSource>(std::make_unique<StoredSource>(data, check));
  }
  return InflateSource::create(data, check);
}

}  // namespace

Result<uint64_t> ZipArchive::declared_entry_count(std::string_view bytes) {
  auto bounds = read_directory_bounds(bytes);
  if (!bounds) return bounds.take_error();
  return bounds->entries;
}

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  namespace central = zip::central;
  auto found = read_directory_bounds(bytes);
  if (!found) return found.take_error();
  const DirectoryBounds bounds = *found;
  if (bounds.offset > bounds.limit || bounds.size > bounds.limit - bounds.offset) {
    return corrupt("central directory out of bounds");
  }
  // Every entry takes at least the fixed part of a record, so a count that
  // the directory's bytes cannot hold is refused before anything is reserved.
  if (bounds.entries > bounds.size / central::kSize ||
      bounds.entries > std::numeric_limits<uint32_t>::max()) {
    return corrupt("central directory too small for its entry count");
  }

  ZipArchive archive;
  archive.bytes_ = bytes;
  archive.entries_.reserve(static_cast<size_t>(bounds.entries));
  const std::string_view directory =
      bytes.substr(static_cast<size_t>(bounds.offset), static_cast<size_t>(bounds.size));
  size_t pos = 0;
  for (uint64_t i = 0; i < bounds.entries; ++i) {
    if (directory.size() - pos < central::kSize ||
        load32(directory, pos) != zip::kCentralHeaderSignature) {
      return corrupt("bad central directory entry");
    }
    const size_t name_length = load16(directory, pos + central::kNameLength);
    const size_t extra_length = load16(directory, pos + central::kExtraLength);
    const size_t comment_length = load16(directory, pos + central::kCommentLength);
    const size_t record_length = central::kSize + name_length + extra_length + comment_length;
    if (record_length > directory.size() - pos) return corrupt("bad central directory entry");

    ZipEntryInfo info;
    info.name = std::string(directory.substr(pos + central::kSize, name_length));
    info.compressed_size = load32(directory, pos + central::kCompressedSize);
    info.declared_size = load32(directory, pos + central::kUncompressedSize);
    info.method = load16(directory, pos + central::kMethod);
    info.encrypted = (load16(directory, pos + central::kFlags) & zip::kFlagEncrypted) != 0;
    info.crc32 = load32(directory, pos + central::kCrc);
    info.local_header_offset = load32(directory, pos + central::kLocalHeaderOffset);
    MORVEK_TRY(
        read_zip64_extra(directory.substr(pos + central::kSize + name_length, extra_length), info));
    archive.entries_.push_back(std::move(info));
    pos += record_length;
  }
  if (pos != directory.size()) {
    return corrupt("central directory size does not match its entries");
  }

  auto& order = archive.sorted_by_name_;
  order.resize(archive.entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  const auto& entries = archive.entries_;
  std::sort(order.begin(), order.end(),
            [&entries](uint32_t a, uint32_t b) { return entries[a].name < entries[b].name; });
  for (size_t i = 1; i < order.size(); ++i) {
    const std::string& name = entries[order[i]].name;
    if (name == entries[order[i - 1]].name) {
      return corrupt("duplicate entry name " + display_entry_name(name));
    }
  }
  return archive;
}

std::optional<size_t> ZipArchive::find(std::string_view name) const {
  const auto it = std::lower_bound(
      sorted_by_name_.begin(), sorted_by_name_.end(), name,
      [this](uint32_t index, std::string_view wanted) { return entries_[index].name < wanted; });
  if (it == sorted_by_name_.end() || entries_[*it].name != name) return std::nullopt;
  return *it;
}

Result<std::unique_ptr<ByteSource>> ZipArchive::open_entry(size_t index) const {
  if (index >= entries_.size()) return make_error(std::string(kNotFound));
  auto kept = kept_->open(index, false, inflater(index));
  if (!kept || *kept) return kept;
  return open_entry_from_package(index);
}

InflateEntry ZipArchive::inflater(size_t index) const {
  return [bytes = bytes_, info = entries_[index]] { return open_entry_bytes(bytes, info); };
}

Result<std::unique_ptr<ByteSource>> ZipArchive::open_entry_from_package(size_t index) const {
  if (index >= entries_.size()) return make_error(std::string(kNotFound));
  return open_entry_bytes(bytes_, entries_[index]);
}

Result<std::unique_ptr<ByteSource>> ZipArchive::open_entry(std::string_view name) const {
  const std::optional<size_t> index = find(name);
  if (!index) return make_error(std::string(kNotFound));
  return open_entry(*index);
}

Result<std::unique_ptr<ByteSource>> ZipArchive::open_entry_for_last_reading(
    std::string_view name) const {
  const std::optional<size_t> index = find(name);
  if (!index) return make_error(std::string(kNotFound));
  // A stream opened earlier may still share the content: then it is read
  // from the shared pieces, freed when the last reader ends.
  auto kept = kept_->open(*index, true, inflater(*index));
  if (!kept || *kept) return kept;
  return open_entry_from_package(*index);
}

void ZipArchive::keep_expanded(size_t index, std::string_view content) {
  if (index >= entries_.size()) return;
  std::vector<std::string> pieces;
  for (size_t at = 0; at < content.size(); at += kKeptPieceBytes) {
    pieces.emplace_back(content.substr(at, kKeptPieceBytes));
  }
  kept_->keep(index, std::move(pieces));
}

uint64_t ZipArchive::kept_bytes() const { return kept_ ? kept_->bytes() : 0; }

std::string display_entry_name(std::string_view stored_name) {
  return core::decode_utf8_lossy(stored_name);
}

}  // namespace morvek::excel
