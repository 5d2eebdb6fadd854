#pragma once

// The pieces of put and get below the locks: the row query, compression, and
// the verified read of one object file. Callers hold lock_object_store, except
// for the preparation of an object (hashing and compressing it), which takes
// no lock and touches no file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "snapshot-store/database.h"
#include "snapshot-store/object_hash.h"

namespace morvek::store {

inline constexpr int kCompressionLevel = 3;

// The sizes a row of the table objects records for one object.
struct ObjectSizes {
  std::int64_t size = 0;             // uncompressed bytes
  std::int64_t compressed_size = 0;  // length of the object file
};

// The row's sizes, none when there is no row, or "Failed to read object
// metadata: " + the database's text.
core::Result<std::optional<ObjectSizes>> object_metadata(Database& database, std::string_view hash);

// A compressed object file's bytes, kept in the buffer the compressor wrote
// them into, which may be larger: the frame of a large object is never
// copied, and room the compressor never wrote is never touched.
class CompressedFrame {
 public:
  CompressedFrame() = default;
  CompressedFrame(std::unique_ptr<char[]> buffer, std::size_t size)
      : buffer_(std::move(buffer)), size_(size) {}
  std::string_view bytes() const { return {buffer_.get(), size_}; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
};

// The bytes as one zstd frame at level 3. Failure: "Compression failed: " +
// the compressor's text.
core::Result<CompressedFrame> compress_object(std::string_view bytes);

// An object made ready for put_prepared_object (object_store.h) away from
// the store's locks: the content hash and the length of its bytes, and those
// bytes as one zstd frame at level 3 that records its content size, or the
// compressor's "Compression failed: " text. A compression failure is only
// reported when the put finds no intact copy to keep, as with put_object.
struct PreparedObject {
  std::string hash;
  std::uint64_t size = 0;
  core::Result<CompressedFrame> compressed = CompressedFrame();
};

// Compresses an object's bytes as they are produced, hashing and counting
// them on the way, so that the whole uncompressed object is never held: only
// its compressed frame grows in memory. With `workers` above zero the
// compression runs on that many threads of the compressor's own while the
// caller goes on producing (the frame's blocks then differ from a one-call
// compression of the same bytes, its content does not). A failure of the
// compressor is kept and handed back in the PreparedObject; the bytes are
// still hashed and counted, so the put can find an intact copy first.
class ObjectStreamCompressor {
 public:
  explicit ObjectStreamCompressor(int workers = 0);
  ObjectStreamCompressor(const ObjectStreamCompressor&) = delete;
  ObjectStreamCompressor& operator=(const ObjectStreamCompressor&) = delete;
  ~ObjectStreamCompressor();

  void add(std::string_view bytes);
  // Ends the frame. The compressor is spent afterwards.
  PreparedObject finish();

 private:
  void run(std::string_view bytes, bool last);
  void grow_frame(std::size_t capacity);
  void fail(std::string_view compressor_text);

  struct Context;
  std::unique_ptr<Context> context_;
  ContentHasher hasher_;
  std::uint64_t size_ = 0;
  std::size_t produced_ = 0;
  std::optional<core::Error> error_;
};

// The object's bytes, proved to be what was stored under `hash`. Each check
// has its own text, in this order:
//   "Invalid object size in metadata", "Invalid compressed size in metadata"
//     (a negative size in the row; nothing is opened),
//   "Failed to open object " + hash + ": " + the system's text,
//   "Failed to inspect object: " + the system's text,
//   "Object compressed size mismatch: " + hash (not a regular file, a
//     symbolic link included, which is never followed; or a length other
//     than compressed_size),
//   "Decompression failed for " + hash + ": " + the decoder's or the
//     system's text,
//   "Object size mismatch: " + hash, "Object hash mismatch: " + hash.
// The file is opened without waiting, so a FIFO planted at the path cannot
// hang the caller, and decoded through a limit of size + 1 bytes: an object
// that decodes to more than its row says is caught without decoding it all,
// and memory grows with what the file really holds, never with what the row
// claims. The bytes are decoded straight into a buffer of the size the
// frame's header states, when that is within the limit and at most 256 times
// the file's length; otherwise the buffer grows as they come.
core::Result<std::string> read_verified_object(const std::filesystem::path& root,
                                               std::string_view hash, std::int64_t size,
                                               std::int64_t compressed_size);

}  // namespace morvek::store
