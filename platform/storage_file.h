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
#include <utility>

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
  // Flush of the temporary file, and of the target in flush_storage_file.
  SyncFn sync;
  // Move of the temporary file onto the target, replacing it.
  std::function<OsStatus(const std::filesystem::path& from, const std::filesystem::path& to)>
      replace;
  // Flush of the folder after the move (see sync_directory), and in
  // flush_storage_file.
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
// not written out twice on every save. It may fail, or even throw (a large
// history written out when memory is short): either way the undoing stops
// there, and the write answers so (see write_storage_file).
using PreviousContent = std::function<core::Result<FileContent>()>;

// A PreviousContent for a target that holds `content` (none: no file).
PreviousContent previous_content(FileContent content);
// The same for a target that does not exist.
PreviousContent no_previous_file();

// The text a failure's answer ends with when the failed write could not be
// undone, followed by why.
inline constexpr std::string_view kNotPutBackText =
    "; the previous content could not be put back: ";

// The target the event of a write that could not be undone carries.
inline constexpr std::string_view kStorageFileLogTarget = "gridkeep_lib::storage_format";

// The answer of write_storage_file: success, or the failure's text together
// with what the failure left at the target. Built like core::Status (tested
// for success, its text read or taken), so MORVEK_TRY hands its failure on;
// it does not turn into a Status by itself, so a caller cannot drop what the
// target holds without saying so.
class [[nodiscard]] StorageWriteStatus {
 public:
  StorageWriteStatus() = default;
  // A failure that left the target as it was before the call.
  StorageWriteStatus(core::Error error) : error_(std::move(error)) {}  // NOLINT: as Status
  // A failure whose new bytes stayed at the target: they were moved into
  // place, the write failed after that, and the previous content could not be
  // put back.
  static StorageWriteStatus new_content_stayed(core::Error error) {
    StorageWriteStatus status(std::move(error));
    status.new_content_stayed_ = true;
    return status;
  }

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const { return error_->message; }
  core::Error take_error() { return std::move(*error_); }

  // After a failure: whether the target holds the new bytes all the same.
  // A caller that keeps the file's content in memory must then take the new
  // content, so that what it shows is what a restart finds.
  bool new_content_stayed() const noexcept { return new_content_stayed_; }

 private:
  std::optional<core::Error> error_;
  bool new_content_stayed_ = false;
};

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
// After any failure no temporary file of the call remains. When the folder
// flush after the move fails, the move is done but a power loss could still
// undo it, so the write is failed and undone: `previous` is put back by the
// same replacement (or the target removed, when there was no file) and the
// folder flushed again; the answer is the folder flush's failure, and the
// target holds what it held before. When the undoing itself fails (the
// previous content cannot be had, or its replacement or the removal fails),
// the target keeps the new bytes: the answer is still the failure, its text
// followed by kNotPutBackText and the undoing's own failure, it says that the
// new content stayed, and the event is logged (ERROR "A failed write could
// not be undone", with the path, the write's error and the cause). A
// `previous` that throws counts as one that failed: "out of memory" for a
// failed allocation, else the exception's own text (a panic, which is no
// std::exception, still unwinds as panics do). A failed flush of the
// folder after the previous content is back in place changes nothing more:
// the name holds it, which is what a restart finds.
// From the move on, a failed allocation never escapes, since the caller
// must learn what the target holds: one inside the folder flush (its error
// text, say) is that flush's failure, its text "out of memory", and the
// write is undone as for any other; when memory is too short to make the
// answer's text (the prefix above, or the suffix of an undoing that
// failed), the text goes without it, and the answer still says whether the
// new content stayed.
// Safe from any thread; callers serialise writes to the same target.
StorageWriteStatus write_storage_file(const std::filesystem::path& target, std::string_view bytes,
                                      const PreviousContent& previous,
                                      const StorageFileHooks& hooks = {});

// Makes what `target` holds now survive a power loss: the file is flushed
// (a missing one has nothing to flush), then its folder, so that its name, or
// its absence, is on disk too. A replacement whose folder flush failed is
// thereby made to last once this succeeds. Through the hooks' `sync` and
// `sync_folder`. Failures: "Failed to flush " + the target + ": " + the
// system's text (the file could not be opened or flushed), or "Failed to
// flush " + the folder + ": " + the folder flush's text.
core::Status flush_storage_file(const std::filesystem::path& target,
                                const StorageFileHooks& hooks = {});

}  // namespace morvek::platform
