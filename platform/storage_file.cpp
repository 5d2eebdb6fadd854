#include "platform/storage_file.h"

#include <thread>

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

core::Status write_storage_file(const std::filesystem::path& target, std::string_view bytes,
                                const StorageFileHooks& hooks) {
  // A bare file name has no folder part to put the temporary file in, and a
  // path ending in "/", "." or ".." names no file that could be replaced.
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path name = target.filename();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return core::make_error("Storage file has no parent directory");
  }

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

  // Makes the new name itself survive a power loss. Its failure fails the
  // write: the target holds the new content now, but a power loss could
  // still undo it, and an answer of OK must never be undone. The caller keeps
  // what it had (the history in memory, say), and its next write brings the
  // file in line with that.
  if (core::Status folder_synced =
          hooks.sync_folder ? hooks.sync_folder(folder) : sync_directory(folder);
      !folder_synced) {
    return folder_synced.take_error().prefixed("Failed to write storage file: ");
  }
  return core::ok_status();
}

}  // namespace morvek::platform
