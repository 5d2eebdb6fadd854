#pragma once

// Atomic replacement of one whole file of the data folder: a reader, or a
// crash at any moment, sees either the old content or the new, never a mix or
// a truncated file.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "platform/temp_file.h"

namespace morvek::platform {

// Pauses between attempts to move a temporary file into place while the
// target is briefly held by someone else (a backup or search indexer, say):
// 5 x 2^i ms before retry i, 315 ms in all, so at most 7 attempts.
inline constexpr std::array<std::chrono::milliseconds, 6> kReplaceRetryDelays{
    std::chrono::milliseconds(5),  std::chrono::milliseconds(10), std::chrono::milliseconds(20),
    std::chrono::milliseconds(40), std::chrono::milliseconds(80), std::chrono::milliseconds(160)};

// True for the move failures that mean "held by someone else for a moment":
// worth the retries above. Every other failure is final at once.
bool is_transient_replace_error(int os_error);

// The operating-system steps of a replacement, each replaceable so tests can
// make it fail or record it. An empty member means the real operation.
struct StorageFileHooks {
  WriteFn write;  // one write attempt on the temporary file
  SyncFn sync;    // flush of the temporary file
  // Move of the temporary file onto the target, replacing it.
  std::function<OsStatus(const std::filesystem::path& from, const std::filesystem::path& to)>
      replace;
  // Flush of the folder after the move (see sync_directory).
  std::function<core::Status(const std::filesystem::path& folder)> sync_folder;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Moves the temporary file onto `target` in one step, with the retry rule
// above (the same temporary file is moved again after each pause). On success
// the temporary file is marked moved. Failure: "failed to persist temporary
// file: " + the system's text of the last attempt; the temporary file is left
// to its owner, whose destruction deletes it, so the target keeps its old
// content. Shared by every writer that publishes a file by replacement.
core::Status persist_temporary_file(TemporaryFile& temporary, const std::filesystem::path& target,
                                    const StorageFileHooks& hooks = {});

// What a file held: its bytes, or none when there was no file.
using FileContent = std::optional<std::string>;

// Gives what the target of a replacement holds before the replacement. It is
// asked for only when the replacement must be undone, so a large history is
// not written out twice on every save.
using PreviousContent = std::function<core::Result<FileContent>()>;

// A PreviousContent for a target that holds `content` (none: no file).
PreviousContent previous_content(FileContent content);
// The same for a target that does not exist.
PreviousContent no_previous_file();

// Replaces `target` (which need not exist) with exactly `bytes`: a temporary
// file beside it is written, flushed, moved onto it, and the folder flushed.
// The new file is readable by the owner only (0600). Failures:
//   "Storage file has no parent directory" (the path has no folder part or no
//     file name; nothing is created),
//   "Failed to create temporary storage file: " + the system's text,
//   "Failed to write storage file: " + the write's text (which names the
//     temporary file), the flush's text, or the folder flush's text,
//   "Failed to replace " + target + ": failed to persist temporary file: " +
//     the system's text.
// After any failure no temporary file of the call remains, and the target
// holds what it held before. When the folder flush after the move fails, the
// move is done but a power loss could still undo it, so the write is failed
// and undone: `previous` is put back by the same replacement (or the target
// removed, when there was no file) and the folder flushed again. The answer
// stays the first failure, whatever the undoing meets.
// Safe from any thread; callers serialise writes to the same target.
core::Status write_storage_file(const std::filesystem::path& target, std::string_view bytes,
                                const PreviousContent& previous,
                                const StorageFileHooks& hooks = {});

}  // namespace morvek::platform
