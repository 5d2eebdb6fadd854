#include "platform/storage_file.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "platform/files.h"

namespace morvek::platform {

core::Status persist_temporary_file(TemporaryFile& temporary, const std::filesystem::path& target,
                                    const StorageFileHooks& hooks) {
  for (std::size_t retry = 0;; ++retry) {
    const OsStatus moved = hooks.replace ? hooks.replace(temporary.path(), target)
                                         : replace_file(temporary.path(), target);
    if (moved.ok()) {
      temporary.mark_moved();
      return core::ok_status();
    }
    if (!is_transient_replace_error(moved.code()) || retry == kReplaceRetryDelays.size()) {
      return core::make_error("failed to persist temporary file: " + moved.text());
    }
    if (hooks.sleep) {
      hooks.sleep(kReplaceRetryDelays[retry]);
    } else {
      std::this_thread::sleep_for(kReplaceRetryDelays[retry]);
    }
  }
}

namespace {

core::Status flush_folder(const std::filesystem::path& folder, const StorageFileHooks& hooks) {
  return hooks.sync_folder ? hooks.sync_folder(folder) : sync_directory(folder);
}

// The text of a failure when memory is short: it fits inside the string
// itself, so making it allocates nothing.
core::Error out_of_memory() { return core::make_error("out of memory"); }

// The folder flush after a move, whose answer the caller must have whatever
// happens: a failed allocation inside it (as its error text is made, say)
// is one more way for it to fail.
core::Status flush_folder_after_move(const std::filesystem::path& folder,
                                     const StorageFileHooks& hooks) {
  try {
    return flush_folder(folder, hooks);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

// Every step of a replacement up to the move: after a failure no temporary
// file remains and the target is as it was.
core::Status move_into_place(const std::filesystem::path& target,
                             const std::filesystem::path& folder, std::string_view bytes,
                             const StorageFileHooks& hooks) {
  core::Result<TemporaryFile> created = create_temporary_file(folder);
  if (!created) return created.take_error().prefixed("Failed to create temporary storage file: ");
  // From here every early return destroys `temporary`, which deletes it.
  TemporaryFile temporary = std::move(created).value();

  if (core::Status written = temporary.write_all(bytes, hooks.write); !written) {
    return written.take_error().prefixed("Failed to write storage file: ");
  }
  if (core::Status synced = temporary.sync(hooks.sync); !synced) {
    return synced.take_error().prefixed("Failed to write storage file: ");
  }

  // The file stays open during the move and is closed after it.
  if (core::Status persisted = persist_temporary_file(temporary, target, hooks); !persisted) {
    return persisted.take_error().prefixed("Failed to replace " + target.string() + ": ");
  }
  temporary.discard();  // only closes it: the name is the target's now
  return core::ok_status();
}

// What `previous` gives; an exception thrown inside it (a large history
// written out when memory is short) becomes its failure, so that it cannot
// leave the write with the new bytes in place and nobody told.
core::Result<FileContent> previous_or_failure(const PreviousContent& previous) {
  if (!previous) return core::make_error("the previous content is not known");
  try {
    return previous();
  } catch (const std::bad_alloc&) {
    return core::make_error("out of memory");
  } catch (const std::exception& thrown) {
    return core::make_error(thrown.what());
  }
}

// Puts back what the target held before a move whose folder flush failed.
// Failure: why it could not be put back; the target then still holds the new
// bytes (every step before the move back, or the removal, leaves it so).
core::Status undo_replacement(const std::filesystem::path& target,
                              const std::filesystem::path& folder, const PreviousContent& previous,
                              const StorageFileHooks& hooks) {
  core::Result<FileContent> content = previous_or_failure(previous);
  if (!content) return content.take_error();
  if (content->has_value()) {
    MORVEK_TRY(move_into_place(target, folder, **content, hooks));
  } else {
    std::error_code removal;
    std::filesystem::remove(target, removal);
    if (removal) {
      return core::make_error("Failed to remove " + target.string() + ": " +
                              os_error_text(removal.value()));
    }
  }
  // The name holds the previous content again, which is what a restart
  // finds; only its survival of a power loss is in question now, as it was
  // before the write. So nothing here may turn the undoing into a failure.
  try {
    static_cast<void>(flush_folder(folder, hooks));
  } catch (const std::bad_alloc&) {
  }
  return core::ok_status();
}

}  // namespace

PreviousContent previous_content(FileContent content) {
  return [content = std::move(content)]() -> core::Result<FileContent> { return content; };
}

PreviousContent no_previous_file() { return previous_content(std::nullopt); }

StorageWriteStatus write_storage_file(const std::filesystem::path& target, std::string_view bytes,
                                      const PreviousContent& previous,
                                      const StorageFileHooks& hooks) {
  // A bare file name has no folder part to put the temporary file in, and a
  // path ending in "/", "." or ".." names no file that could be replaced.
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path name = target.filename();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return core::make_error("Storage file has no parent directory");
  }
  MORVEK_TRY(move_into_place(target, folder, bytes, hooks));

  // Makes the new name itself survive a power loss. Its failure fails the
  // write, and a write answered as failed must leave no trace: the caller
  // keeps what it had (the history in memory, the settings it read), so the
  // file is brought back to that before the caller answers.
  core::Status folder_synced = flush_folder_after_move(folder, hooks);
  if (folder_synced) return {};
  core::Error failure = folder_synced.take_error();
  try {
    failure.message.insert(0, "Failed to write storage file: ");
  } catch (const std::bad_alloc&) {
    // The text goes without its prefix (an insertion that fails leaves the
    // string as it was); what matters is that the target is dealt with.
  }
  core::Status undone = core::ok_status();
  try {
    undone = undo_replacement(target, folder, previous, hooks);
  } catch (const std::bad_alloc&) {
    undone = out_of_memory();
  }
  // Moved, not copied: a copy could need memory that is not there.
  if (undone) return StorageWriteStatus(std::move(failure));
  // The new bytes stay: the caller must hold them as what the file holds.
  try {
    const std::string path = target.string();
    core::log::error(kStorageFileLogTarget, "A failed write could not be undone",
                     {core::log::field("path", path), core::log::field("error", failure.message),
                      core::log::field("cause", undone.error())});
  } catch (const std::bad_alloc&) {
    // A line lost to a shortage of memory; the answer below still says it.
  }
  try {
    std::string told;
    told.reserve(failure.message.size() + kNotPutBackText.size() + undone.error().size());
    told += failure.message;
    told += kNotPutBackText;
    told += undone.error();
    failure.message = std::move(told);
  } catch (const std::bad_alloc&) {
    // The answer goes without why; it still says the new bytes stayed.
  }
  return StorageWriteStatus::new_content_stayed(std::move(failure));
}

core::Status flush_storage_file(const std::filesystem::path& target,
                                const StorageFileHooks& hooks) {
  core::Result<std::optional<RegularFile>> opened = open_regular_file_if_exists(target);
  if (!opened) return opened.take_error().prefixed("Failed to flush " + target.string() + ": ");
  if (opened->has_value()) {
    const FileHandle& file = (*opened)->file;
    const OsStatus synced = hooks.sync ? hooks.sync(file) : sync_file(file);
    if (!synced) {
      return core::make_error("Failed to flush " + target.string() + ": " + synced.text());
    }
  }
  const std::filesystem::path folder = target.parent_path();
  if (core::Status flushed = flush_folder(folder, hooks); !flushed) {
    return flushed.take_error().prefixed("Failed to flush " + folder.string() + ": ");
  }
  return core::ok_status();
}

}  // namespace morvek::platform
