#pragma once

// The pieces of put and get below the locks: the row query, compression, and
// the verified read of one object file. Callers hold lock_object_store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "snapshot-store/database.h"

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

// The bytes as one zstd frame at level 3. Failure: "Compression failed: " +
// the compressor's text.
core::Result<std::string> compress_object(std::string_view bytes);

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
