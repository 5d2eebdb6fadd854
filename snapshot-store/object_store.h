#pragma once

// The object store: every stored payload (the stored form of a captured
// snapshot, the bytes of a captured workbook file) kept as an immutable,
// content-addressed, zstd-compressed file of its own under (root)/objects,
// described by one row of metadata.db. Storing the same bytes twice yields
// the same name and writes nothing the second time; reading an object proves
// that the bytes handed back are exactly the bytes that were stored.
//
// Every operation takes the store's two locks, always in this order and
// always innermost: the lock file .objects.lock (opened anew and locked for
// each operation, so it also keeps other processes and other threads away),
// then the lock of the one database connection. No operation calls another
// while it holds them, and none takes a lock of its callers. None logs.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/poison_mutex.h"
#include "core/result.h"
#include "core/time.h"
#include "platform/file_handle.h"
#include "platform/storage_file.h"
#include "snapshot-store/database.h"
#include "snapshot-store/object_file.h"

namespace morvek::store {

inline constexpr std::string_view kObjectsFolderName = "objects";
inline constexpr std::string_view kMetadataFileName = "metadata.db";
inline constexpr std::string_view kObjectLockFileName = ".objects.lock";
inline constexpr std::string_view kDatabaseLockPoisoned = "Object database lock is poisoned";

// What a store lets tests replace. The defaults are the system's own.
struct ObjectStoreOptions {
  // "Now" for the created_at of new rows. Null means the system clock; a
  // given clock must outlive every copy of the store.
  const core::Clock* clock = nullptr;
  // The wait of every statement for another connection's lock.
  std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
  // The steps that publish an object file: write, flush, move (with its
  // retry pauses) and the flush of the prefix folder.
  platform::StorageFileHooks publish;
};

using DatabaseLock = core::PoisonMutex<Database>;

// One per data folder, built only by open_object_store. Copies share the one
// connection, so every user of the store in the process works through it,
// one at a time.
class ObjectStore {
 public:
  ObjectStore(std::filesystem::path root, Database database, ObjectStoreOptions options);

  // The canonical absolute path of the data folder.
  const std::filesystem::path& root() const noexcept { return root_; }
  DatabaseLock& database() const noexcept { return *database_; }
  const ObjectStoreOptions& options() const noexcept { return *options_; }
  const core::Clock& clock() const noexcept;

 private:
  std::filesystem::path root_;
  std::shared_ptr<DatabaseLock> database_;
  std::shared_ptr<const ObjectStoreOptions> options_;
};

// Both store locks, held for one operation. Ending it releases the database
// lock first, then closes the lock file.
class StoreLock {
 public:
  StoreLock(platform::FileHandle lock_file, DatabaseLock::Guard database) noexcept
      : lock_file_(std::move(lock_file)), database_(std::move(database)) {}

  Database& database() noexcept { return *database_; }

 private:
  // Members end in reverse order: the database lock before the lock file.
  platform::FileHandle lock_file_;
  DatabaseLock::Guard database_;
};

// (data folder)/objects/HH/RRRR...: the first two digits of the hash name the
// prefix folder, the other 62 the file.
std::filesystem::path object_path(const std::filesystem::path& root, std::string_view hash);

// Opens (data folder)/.objects.lock (created when missing, never truncated)
// and locks it, waiting as long as it takes. Closing the handle releases it.
// Failures: "Failed to open object lock: " or "Failed to lock objects: " +
// the system's text.
core::Result<platform::FileHandle> acquire_object_lock(const std::filesystem::path& data_folder);

// acquire_object_lock on the store's root, then the database lock. Failures:
// the lock file's text unchanged, or "Object database lock is poisoned"
// (both locks released again).
core::Result<StoreLock> lock_object_store(const ObjectStore& store);

// Stores `bytes` unless an identical, intact object is already stored, and
// returns their content hash. Hashing happens before any lock is taken.
// Failures: "Failed to read object metadata: ", "Compression failed: ",
// "Failed to create prefix directory: ", "Failed to create temporary object: ",
// "Failed to write object: ", "Failed to publish object: " or "Failed to save
// object metadata: ", each followed by the lower layer's text (a failed flush
// of a folder made or of the object's folder after the move included). A
// failure before the publish changes nothing visible; after it the new file
// stays (without a row, or with the old one).
core::Result<std::string> put_object(const ObjectStore& store, std::string_view bytes);

// put_object of bytes whose content hash the caller has already computed
// (content_hash of exactly these bytes), so that they are not hashed twice.
core::Result<std::string> put_hashed_object(const ObjectStore& store, std::string hash,
                                            std::string_view bytes);

// put_object of an object hashed and compressed ahead, away from the locks
// (see PreparedObject in object_file.h): the same checks, steps, files, row
// and texts, only the hashing and the compression are already done. The
// caller vouches that hash, size and frame are those of one run of bytes.
core::Result<std::string> put_prepared_object(const ObjectStore& store, PreparedObject object);

// The object's bytes, verified against its row and its hash. Failures:
// "Invalid hash format: " + the text, "Content not found: " + the hash, or a
// text of the verified read (see object_file.h).
core::Result<std::string> get_object(const ObjectStore& store, std::string_view hash);

// True when metadata.db holds a row for the hash; the file is not looked at.
core::Result<bool> object_exists(const ObjectStore& store, std::string_view hash);

}  // namespace morvek::store
