#pragma once

// Files written into a folder the user chose (recovery copies, diagnostics
// archives): built where nobody sees them, given their name only once
// complete and flushed, never over an existing file, and flushed into their
// folder before the caller says they are saved. A process killed at any
// moment leaves nothing behind in the user's folder, where the file system
// allows a file without a name; elsewhere a named temporary file stands in.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "platform/temp_file.h"

namespace morvek::platform {

// The steps tests replace or watch. An empty member means the real one.
struct UserFileHooks {
  // Stands in for the open of a file without a name in `folder`, as a file
  // system that cannot keep one answers it, say.
  std::function<OpenAttempt(const std::filesystem::path& folder, NewFileAccess access)>
      open_unnamed;
  WriteFn write;  // one write attempt on the file
  SyncFn sync;    // flush of the file
  // Stands in for giving the finished file its name; calling `name` does it
  // for real.
  std::function<OsStatus(const std::filesystem::path& destination,
                         const std::function<OsStatus()>& name)>
      place;
  // Flush of the destination's folder once the file has its name (see
  // sync_directory).
  std::function<core::Status(const std::filesystem::path& folder)> sync_folder;
};

// A new file in the user's folder, on its way to its name. Destroying it
// before it has a name leaves nothing: an unnamed file simply ends, a named
// temporary file is deleted.
class UserFile {
 public:
  UserFile(UserFile&&) noexcept = default;
  UserFile& operator=(UserFile&&) noexcept = default;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile() = default;

  // Starts the file in `folder`, without a name (O_TMPFILE) where the file
  // system allows it, else as a temporary file named by the rule of
  // temp_file.h (".tmp" + 6 characters). Failure: the system's error text.
  static core::Result<UserFile> create(const std::filesystem::path& folder, NewFileAccess access,
                                       UserFileHooks hooks = {});

  // Writes every byte. Failure: the system's text, followed for a named
  // temporary file by " at path \"" + its path + "\"".
  core::Status write_all(std::string_view bytes);
  // Flushes the file to disk. Failure: the system's text.
  core::Status sync();
  // Gives the complete file the name `destination`, which must lie in the
  // folder the file was started in, never replacing anything: a name that is
  // taken gives the "already exists" error number (EEXIST here) and is left
  // alone.
  OsStatus place(const std::filesystem::path& destination);
  // Flushes the folder so the new name survives a power loss; a folder that
  // cannot be flushed at all counts as flushed (see sync_directory). When the
  // flush fails the name is removed again, so a failure leaves nothing, but
  // only while the name is still this file's: a file found there instead,
  // put there meanwhile by someone else, is left alone. The look and the
  // removal are two steps, though: a file moved onto the name between them
  // is removed in this file's place. No system call removes a name only
  // while it names a given file, so that window stays open; it lasts two
  // system calls, right after a failed flush, on a name made a moment
  // before and not yet given to anyone. Failure: the flush's text, followed,
  // when the name could not be removed, by "; the file left at \"" + its
  // path + "\" could not be removed: " + the system's text.
  core::Status sync_folder();

 private:
  UserFile(TemporaryFile file, std::filesystem::path folder, UserFileHooks hooks)
      : file_(std::move(file)), folder_(std::move(folder)), hooks_(std::move(hooks)) {}

  OsStatus name(const std::filesystem::path& destination);

  // An unnamed file has an empty path, which nothing deletes.
  TemporaryFile file_;
  std::filesystem::path folder_;
  UserFileHooks hooks_;
  std::filesystem::path placed_;
};

}  // namespace morvek::platform
