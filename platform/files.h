#pragma once

// File and folder helpers of the storage code: private folders, bounded reads
// of files that may come from outside, folder flushes and the two kinds of
// move (replacing and never replacing).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace morvek::platform {

// Creates `path` and every missing folder above it (like mkdir -p). Each
// folder it creates is readable by the owner only (0700), since data folders
// hold the content of other people's workbooks; folders that already exist
// keep their modes. An existing folder (or a link to one) is success. Failure:
// the system's error text for the first folder that could not be made, e.g.
// "File exists (os error 17)" when a file is in the way, so callers put their
// own context first ("Failed to create prefix directory: " + text).
core::Status create_private_directories(const std::filesystem::path& path);

// Creates exactly the one folder `path` (its parent must exist), readable by
// the owner only (0700). Anything already at `path`, a folder included,
// gives the "already exists" error number (EEXIST here), so callers can claim
// a fresh name by trying the next one.
OsStatus create_private_directory(const std::filesystem::path& path);

// Makes an existing folder readable by the owner only (0700) when its group
// or others have any access to it, checked and changed on one open of the
// folder. Gives the mode it had (permission bits) when it was changed; none
// when it was private already or nothing is there. Failure: the system's
// error text.
core::Result<std::optional<unsigned>> make_directory_private(const std::filesystem::path& path);

// A regular file opened for reading, and its size when it was opened.
struct RegularFile {
  FileHandle file;
  std::uint64_t size = 0;
};

// Opens a file for reading without ever waiting on it (a FIFO or a device
// named by an outside path would otherwise block the open) and checks, on
// that same open file, that it is a regular file. Failures: the system's
// error text, or "not a regular file".
core::Result<RegularFile> open_regular_file(const std::filesystem::path& path);
// open_regular_file, except that a file that does not exist is none rather
// than a failure.
core::Result<std::optional<RegularFile>> open_regular_file_if_exists(
    const std::filesystem::path& path);

// Reads the file from where it stands up to its end or up to max_bytes bytes,
// whichever comes first: never a byte more, whatever size the file has grown
// to meanwhile. The buffer is never made larger than the size the file had
// when it was opened. A read failure gives the system's error text.
core::Result<std::string> read_at_most(const RegularFile& file, std::uint64_t max_bytes);

// Reads the file to its end. The buffer is never made larger than the size
// the file had when it was opened (a file that has grown is appended to as it
// is read), and at most max_bytes + 1 bytes are read: more than max_bytes fails
// with "file is larger than the limit of " + max_bytes + " bytes". A read
// failure gives the system's error text.
core::Result<std::string> read_to_end(const RegularFile& file, std::uint64_t max_bytes);

// open_regular_file, the size check (the same text as read_to_end, before any
// buffer is made) and read_to_end, in one call.
core::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes);
// read_whole_file, except that a file that does not exist is no content
// rather than a failure.
core::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes);

// The two steps of a folder flush, each replaceable so tests can make it
// fail. An empty member means the real step.
struct FolderFlushHooks {
  // Opens the folder for reading, which a flush needs.
  std::function<OpenAttempt(const std::filesystem::path& folder)> open;
  SyncFn sync;  // the flush of the open folder
};

// Flushes a folder's entries to disk, so a file just moved into it keeps its
// new name after a power loss. A folder that cannot be flushed at all counts
// as flushed, as there is nothing more to offer: one on a file system without
// folder flushes (see cannot_flush_folders), and one the user may write into
// but not read (a drop folder), which cannot even be opened for the flush.
// Failure: the system's error text.
core::Status sync_directory(const std::filesystem::path& path, const FolderFlushHooks& hooks = {});

// True for the answers of a folder flush that mean "this file system does not
// flush folders" rather than "the flush failed".
bool cannot_flush_folders(int os_error);

// Moves `from` onto `to` in one step, replacing a file that exists there.
OsStatus replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` only if nothing exists at `to`; an existing `to` is
// never touched and gives the "already exists" error number (EEXIST here).
// File systems whose kernel cannot make such a move in one step get
// link_then_unlink instead.
OsStatus move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback of move_without_replace, reachable on its own so it can be
// tested where the one-step move works: a second name is made for the file
// (which fails when `to` exists), then the first name is removed. When the
// removal fails the second name is removed again and the removal's error is
// returned, so a failure never leaves the file under both names.
OsStatus link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvek::platform
