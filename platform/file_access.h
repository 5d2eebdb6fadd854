#pragma once

// Opening and inspecting files whose names someone else may have changed
// behind the program's back: a symbolic link in the last place of a path is
// not followed, a FIFO or a device never makes an open wait, and what was
// opened is looked at on the open file itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace morvek::platform {

enum class FileType : std::uint8_t { regular, directory, symbolic_link, other };

struct FileInfo {
  FileType type = FileType::other;
  std::uint64_t size = 0;  // in bytes; 0 for what reports no size
};

// The outcome of open_for_reading_no_follow.
struct NoFollowOpen {
  FileHandle file;             // open when neither of the two below is set
  bool symbolic_link = false;  // the last component is a symbolic link; nothing was opened
  OsStatus error;              // why the open failed otherwise
};

// Opens `path` for reading. A symbolic link as the last component is refused
// (reported as symbolic_link, nothing opened); any other kind of file,
// directories included, is opened without waiting, so callers check the
// type with file_info before they read.
NoFollowOpen open_for_reading_no_follow(const std::filesystem::path& path);

// The type and size of an open file. Failure: the system's error text.
core::Result<FileInfo> file_info(const FileHandle& file);

// The type and size of what `path` names, following symbolic links.
// Failure: the system's error text.
core::Result<FileInfo> path_info(const std::filesystem::path& path);

// True when `path` names a folder, following symbolic links. Never fails:
// anything that cannot be looked at is not a folder.
bool names_directory(const std::filesystem::path& path);

// One read attempt: how many bytes arrived (0 at the end of the file), or why
// none did.
struct ReadAttempt {
  std::size_t read = 0;
  OsStatus error;
};

// One read attempt on an open file, as the system makes it: it may return
// fewer bytes than asked for, or be interrupted by a signal (EINTR), which the
// caller resumes.
ReadAttempt read_some(const FileHandle& file, std::span<char> buffer);

// Creates `path` as a new, empty file open for writing, readable and writable
// by the owner only (0600); an existing file (or link) is never opened or
// changed. Failure: the system's error text.
core::Result<FileHandle> create_new_file(const std::filesystem::path& path);

// Creates `path` as an empty file readable by the owner only (0600) when
// nothing exists there; an existing file is left exactly as it is. Failure:
// the system's error text.
core::Status create_private_file_if_missing(const std::filesystem::path& path);

// The absolute path with every symbolic link, "." and ".." resolved; the path
// must exist. Failure: the system's error text.
core::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace morvek::platform
