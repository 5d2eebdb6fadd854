#pragma once

// Whole-file locks: the lock of the object store, which every store
// operation takes anew and holds only while it works, waiting for it; and the
// locks taken once without waiting (the data folder, the IPC socket's claim).

#include <filesystem>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace morvek::platform {

// Opens `path` for reading and writing, creating it (0600) when missing and
// never truncating it; the descriptor is not inherited by child programs.
// Failure: the system's error text.
core::Result<FileHandle> open_lock_file(const std::filesystem::path& path);

// Locks the whole file exclusively, waiting as long as another open of it (in
// this process or another) holds the lock. The lock belongs to this open of
// the file, not to the process, so two opens in one process exclude each
// other too. A wait interrupted by a signal is resumed. Closing the file
// releases the lock; there is no unlock call.
OsStatus lock_file_exclusive(const FileHandle& file);

// The same without waiting: when another open holds the lock the answer is
// at once the "would block" error number (EWOULDBLOCK here). Works on an
// open folder too, where the file system can lock one.
OsStatus try_lock_file_exclusive(const FileHandle& file);

}  // namespace morvek::platform
