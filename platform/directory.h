#pragma once

// Folders read through open descriptors. Each step of a walk opens the next
// folder relative to the one it is in and never follows a symbolic link
// there, and removals name entries relative to their open folder, so a folder
// swapped for a link while the walk runs can never lead it outside the tree
// it started in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_access.h"
#include "platform/os_error.h"

namespace morvek::platform {

struct DirectoryOpen;

struct DirectoryEntry {
  std::string name;                 // the name's bytes as the file system holds them
  FileType type = FileType::other;  // a symbolic link is reported as one, never followed
  // Set when the entry's type could not be read (type is then `other`); the
  // listing goes on with the next entry.
  OsStatus error;
};

// One step of a listing: an entry, the end of the listing (no entry, no
// error), or the reason the listing cannot go on (no entry, an error).
struct DirectoryRead {
  std::optional<DirectoryEntry> entry;
  OsStatus error;
};

// An open folder; move-only, closed when destroyed.
class Directory {
 public:
  Directory() noexcept = default;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool is_open() const noexcept { return stream_ != nullptr; }

  // The next entry, "." and ".." left out, in the order the file system keeps
  // them.
  DirectoryRead next();

  // The size of the entry `name`, not following a link; none when it cannot
  // be had.
  std::optional<std::uint64_t> entry_size(std::string_view name) const;

  // Removes the entry `name` (anything but a folder); a symbolic link is
  // removed itself, never what it points to.
  OsStatus remove_file(std::string_view name) const;

  // Removes the folder `name` if it is empty.
  OsStatus remove_empty_directory(std::string_view name) const;

  struct Stream;  // the system's listing state

 private:
  friend DirectoryOpen open_directory(const std::filesystem::path& path);
  friend DirectoryOpen open_child_directory(const Directory& parent, std::string_view name);
  explicit Directory(Stream* stream) noexcept : stream_(stream) {}
  // Hands an open folder descriptor to a listing, which owns it from then on.
  static DirectoryOpen adopt(int descriptor);

  Stream* stream_ = nullptr;
};

struct DirectoryOpen {
  Directory directory;  // open on success
  OsStatus error;
};

// Opens the folder at `path` for listing; links on the way, the last one
// included, are followed as for any path.
DirectoryOpen open_directory(const std::filesystem::path& path);

// Opens the folder `name` directly inside `parent`. A symbolic link there is
// refused, even one to a folder (Linux answers ENOTDIR, some systems ELOOP),
// and so is anything else that is not a folder (ENOTDIR).
DirectoryOpen open_child_directory(const Directory& parent, std::string_view name);

}  // namespace morvek::platform
