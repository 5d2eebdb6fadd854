#include "snapshot-store/object_store.h"

#include "platform/file_access.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/temp_file.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"

namespace morvek::store {
namespace {

// A row that exists keeps its created_at and takes the new sizes.
constexpr std::string_view kUpsertObject =
    "INSERT INTO objects (hash, size, compressed_size, created_at) VALUES (?, ?, ?, ?)\n"
    "             ON CONFLICT(hash) DO UPDATE SET size = excluded.size,\n"
    "                 compressed_size = excluded.compressed_size";

// Flushes a folder so the entries just made in it survive a power loss.
core::Status sync_folder(const ObjectStore& store, const std::filesystem::path& folder) {
  const auto& hook = store.options().publish.sync_folder;
  return hook ? hook(folder) : platform::sync_directory(folder);
}

// Makes (root)/objects/HH, and objects/ when it is missing. A folder made
// here is flushed into its parent, so the object file moved into it next is
// reachable after a power loss. When that flush fails the folders made here
// are removed again (nothing is in them yet), so the next put makes and
// flushes them anew rather than trusting a name the disk may not hold.
core::Status make_prefix_folder(const ObjectStore& store, const std::filesystem::path& prefix) {
  const std::filesystem::path objects = prefix.parent_path();
  const bool had_objects = platform::names_directory(objects);
  const bool had_prefix = had_objects && platform::names_directory(prefix);
  if (core::Status made = platform::create_private_directories(prefix); !made) {
    return made.take_error().prefixed("Failed to create prefix directory: ");
  }
  core::Status flushed = core::ok_status();
  if (!had_objects) flushed = sync_folder(store, store.root());
  if (flushed && !had_prefix) flushed = sync_folder(store, objects);
  if (!flushed) {
    std::error_code ignored;
    if (!had_prefix) std::filesystem::remove(prefix, ignored);
    if (!had_objects) std::filesystem::remove(objects, ignored);
    return flushed.take_error().prefixed("Failed to create prefix directory: ");
  }
  return core::ok_status();
}

// Writes the compressed bytes to a temporary file in the prefix folder,
// flushes it, and moves it onto the object's path (replacing a damaged file
// there in one step), with the retry rule of every storage-file replacement.
// On any failure the temporary file is deleted and an earlier file at the
// path is as it was.
core::Status publish_object_file(const ObjectStore& store, const std::filesystem::path& target,
                                 std::string_view compressed) {
  const platform::StorageFileHooks& hooks = store.options().publish;
  const std::filesystem::path prefix = target.parent_path();
  MORVEK_TRY(make_prefix_folder(store, prefix));

  core::Result<platform::TemporaryFile> created = platform::create_temporary_file(prefix);
  if (!created) return created.take_error().prefixed("Failed to create temporary object: ");
  // Every early return below destroys `temporary`, which deletes it.
  platform::TemporaryFile temporary = std::move(created).value();
  if (core::Status written = temporary.write_all(compressed, hooks.write); !written) {
    return written.take_error().prefixed("Failed to write object: ");
  }
  if (core::Status synced = temporary.sync(hooks.sync); !synced) {
    return synced.take_error().prefixed("Failed to write object: ");
  }
  if (core::Status moved = platform::persist_temporary_file(temporary, target, hooks); !moved) {
    return moved.take_error().prefixed("Failed to publish object: ");
  }
  temporary.discard();  // only closes it: the name is the object's now
  // The object is in place but a power loss could still take its name away,
  // so a failed flush fails the put: no row is written, and the next put of
  // the same bytes, finding none, writes and flushes the object again.
  if (core::Status flushed = sync_folder(store, prefix); !flushed) {
    return flushed.take_error().prefixed("Failed to write object: ");
  }
  return core::ok_status();
}

core::Status save_object_row(Database& database, const std::string& hash, std::int64_t size,
                             std::int64_t compressed_size, std::int64_t created_at) {
  core::Result<Statement> statement = prepare(database, kUpsertObject);
  if (!statement) return statement.take_error();
  MORVEK_TRY(statement->bind_text(1, hash));
  MORVEK_TRY(statement->bind_int64(2, size));
  MORVEK_TRY(statement->bind_int64(3, compressed_size));
  MORVEK_TRY(statement->bind_int64(4, created_at));
  core::Result<bool> done = statement->step();
  if (!done) return done.take_error();
  return core::ok_status();
}

}  // namespace

ObjectStore::ObjectStore(std::filesystem::path root, Database database, ObjectStoreOptions options)
    : root_(std::move(root)),
      database_(
          std::make_shared<DatabaseLock>(std::string(kDatabaseLockPoisoned), std::move(database))),
      options_(std::make_shared<const ObjectStoreOptions>(std::move(options))) {}

const core::Clock& ObjectStore::clock() const noexcept {
  return options_->clock != nullptr ? *options_->clock : core::SystemClock::instance();
}

std::filesystem::path object_path(const std::filesystem::path& root, std::string_view hash) {
  std::filesystem::path path = root / kObjectsFolderName;
  path /= hash.substr(0, 2);
  path /= hash.substr(2);
  return path;
}

core::Result<platform::FileHandle> acquire_object_lock(const std::filesystem::path& data_folder) {
  core::Result<platform::FileHandle> file =
      platform::open_lock_file(data_folder / kObjectLockFileName);
  if (!file) return file.take_error().prefixed("Failed to open object lock: ");
  if (const platform::OsStatus locked = platform::lock_file_exclusive(*file); !locked) {
    return core::make_error("Failed to lock objects: " + locked.text());
  }
  return file;
}

core::Result<StoreLock> lock_object_store(const ObjectStore& store) {
  core::Result<platform::FileHandle> lock_file = acquire_object_lock(store.root());
  if (!lock_file) return lock_file.take_error();
  core::Result<DatabaseLock::Guard> guard = store.database().lock();
  // A poisoned database lock comes back released; the lock file closes as
  // this returns.
  if (!guard) return guard.take_error();
  return StoreLock(std::move(lock_file).value(), std::move(guard).value());
}

namespace {

// The put of bytes whose hash is known, with their compression asked for
// only when no intact copy is found: an identical object costs no
// compression, and a compression failure is reported only when the bytes must
// really be written.
template <class Compress>
core::Result<std::string> put_with_hash(const ObjectStore& store, std::string hash,
                                        std::uint64_t size, Compress&& compress) {
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();

  core::Result<std::optional<ObjectSizes>> row = object_metadata(lock->database(), hash);
  if (!row) return row.take_error();
  if (row->has_value() && (*row)->size >= 0 && static_cast<std::uint64_t>((*row)->size) == size) {
    // An identical, intact object is never rewritten. A damaged one (missing,
    // cut short, altered) is stored again, and so repaired, whatever its fault.
    if (read_verified_object(store.root(), hash, (*row)->size, (*row)->compressed_size)) {
      return hash;
    }
  }

  core::Result<CompressedFrame> compressed = std::forward<Compress>(compress)();
  if (!compressed) return compressed.take_error();
  const std::string_view frame = compressed->bytes();
  MORVEK_TRY(publish_object_file(store, object_path(store.root(), hash), frame));

  // The row follows the file, in a statement of its own: a crash in between
  // leaves a file without a row, which a later put rewrites and the sweep
  // removes when nothing refers to it.
  const std::int64_t created_at = core::to_unix_seconds(store.clock().now());
  if (core::Status saved = save_object_row(lock->database(), hash, static_cast<std::int64_t>(size),
                                           static_cast<std::int64_t>(frame.size()), created_at);
      !saved) {
    return saved.take_error().prefixed("Failed to save object metadata: ");
  }
  return hash;
}

}  // namespace

core::Result<std::string> put_object(const ObjectStore& store, std::string_view bytes) {
  // Hashed before any lock is taken: a large workbook keeps no other store
  // user waiting while it is hashed.
  return put_hashed_object(store, content_hash(bytes), bytes);
}

core::Result<std::string> put_hashed_object(const ObjectStore& store, std::string hash,
                                            std::string_view bytes) {
  return put_with_hash(store, std::move(hash), bytes.size(),
                       [bytes] { return compress_object(bytes); });
}

core::Result<std::string> put_prepared_object(const ObjectStore& store, PreparedObject object) {
  return put_with_hash(store, std::move(object.hash), object.size,
                       [&object] { return std::move(object.compressed); });
}

core::Result<std::string> get_object(const ObjectStore& store, std::string_view hash_text) {
  core::Result<std::string> hash = parse_object_hash(hash_text);
  if (!hash) return hash.take_error();
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  core::Result<std::optional<ObjectSizes>> row = object_metadata(lock->database(), *hash);
  if (!row) return row.take_error();
  if (!row->has_value()) return core::make_error("Content not found: " + *hash);
  return read_verified_object(store.root(), *hash, (*row)->size, (*row)->compressed_size);
}

core::Result<bool> object_exists(const ObjectStore& store, std::string_view hash_text) {
  core::Result<std::string> hash = parse_object_hash(hash_text);
  if (!hash) return hash.take_error();
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  core::Result<std::optional<ObjectSizes>> row = object_metadata(lock->database(), *hash);
  if (!row) return row.take_error();
  return row->has_value();
}

}  // namespace morvek::store
