#pragma once

// The final path of a file or folder: what a path names once symbolic links,
// ".", ".." and repeated separators are resolved, asked of the open file
// itself rather than worked out from the text, so that the name and the file
// are one and the same even while other programs rename things.

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace morvek::platform {

// A file or folder held open without read or write access (opening it this
// way has no effect on the file: a FIFO or a device is not opened for I/O),
// and the absolute final path it had when it was resolved.
struct ResolvedPath {
  FileHandle handle;
  std::filesystem::path final_path;
  bool is_regular_file = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Opens `path` (relative paths from the working folder) and asks the open
// file for its final path; where the system cannot say, the path is resolved
// by name and accepted only when it names the same file. Failures: the
// system's error text ("No such file or directory (os error 2)", ...), or
// "the file was moved or replaced while its path was resolved".
core::Result<ResolvedPath> resolve_final_path(const std::filesystem::path& path);

// Opens the very file that was resolved (not whatever its path names now) for
// reading, without ever waiting on it, and checks on that descriptor that it
// is a regular file. Failures: the system's error text, or "not a regular
// file".
core::Result<RegularFile> open_resolved_for_reading(const ResolvedPath& resolved);

}  // namespace morvek::platform
