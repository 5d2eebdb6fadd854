#pragma once

// Temporary files of the data folder: the one naming rule, and creation of a
// fresh, private file that is either moved into place or deleted.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"

namespace morvek::platform {

// ".tmp" + 6 characters from A-Z, a-z and 0-9, no suffix: for example
// ".tmpA8xQ2z".
inline constexpr std::string_view kTemporaryFilePrefix = ".tmp";
inline constexpr std::size_t kTemporaryFileRandomLength = 6;
// Fresh names tried before creation gives up on names that are all taken.
inline constexpr int kTemporaryFileAttempts = 64;

// A new name by the rule, drawn from the operating system's random source.
std::string temporary_file_name();

// True exactly for names the rule can produce, so leftovers of a crash can be
// told apart from data files (graphs.json, an object's 62-digit name, ...).
bool is_temporary_file_name(std::string_view name);

// A temporary file open for writing. Destroying it closes the file and deletes
// it, unless mark_moved() recorded that it now lives under another name.
class TemporaryFile {
 public:
  TemporaryFile(FileHandle file, std::filesystem::path path) noexcept;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  const FileHandle& file() const noexcept { return file_; }

  // Writes every byte (see write_all). The failure text names the file:
  // the system's text + " at path \"" + path + "\"", for a file with a path.
  core::Status write_all(std::string_view bytes, const WriteFn& write = {});
  // Flushes the file to disk; the failure text is the system's text.
  core::Status sync(const SyncFn& flush = {});

  // The file was moved to its final name: the temporary name is no longer
  // ours, so it must not be deleted (another writer may have taken it).
  void mark_moved() noexcept { moved_ = true; }
  // Closes the file and deletes it now, unless it was moved.
  void discard() noexcept;

 private:
  FileHandle file_;
  std::filesystem::path path_;
  bool moved_ = false;
};

// Who may read a new file: the owner only (0600), for files under the data
// folder, which hold other people's workbooks; or whoever the user's umask
// lets read an ordinary file they save (0666 less the umask), for a file the
// user asked for in a folder of their own choosing.
enum class NewFileAccess { owner_only, ordinary };

// Creates a new file named by the rule in `folder`, exclusively (an existing
// name is never reused: another name is drawn, at most kTemporaryFileAttempts
// names in all), write-only, not inherited by child programs, with the given
// access. Failure: the system's error text.
core::Result<TemporaryFile> create_temporary_file(const std::filesystem::path& folder,
                                                  NewFileAccess access = NewFileAccess::owner_only);
// The same with the names drawn from `next_name`, so tests can force clashes.
core::Result<TemporaryFile> create_temporary_file(const std::filesystem::path& folder,
                                                  const std::function<std::string()>& next_name,
                                                  NewFileAccess access = NewFileAccess::owner_only);

}  // namespace morvek::platform
