#include "snapshot-store/metadata_database.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/directory.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "snapshot-store/metadata_schema.h"
#include "snapshot-store/object_hash.h"

namespace morvek::store {
namespace {

constexpr std::string_view kReadFormat = "PRAGMA user_version";
constexpr std::string_view kCountObjectsTables =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'objects'";
constexpr std::string_view kCountLinksTables =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'object_links'";
constexpr std::string_view kCheckObjectsColumns =
    "SELECT hash, size, compressed_size, created_at FROM objects LIMIT 0";
constexpr std::string_view kUpsertLink =
    "INSERT INTO object_links (hash, target) VALUES (?, ?)\n"
    "             ON CONFLICT(hash) DO UPDATE SET target = excluded.target";
constexpr std::string_view kSelectLink = "SELECT target FROM object_links WHERE hash = ?";
constexpr std::string_view kUsage =
    "SELECT COUNT(*), COALESCE(SUM(compressed_size), 0) FROM objects";

// The one integer of a statement that yields one row.
core::Result<std::int64_t> single_integer(Database& database, std::string_view sql) {
  core::Result<Statement> statement = prepare(database, sql);
  if (!statement) return statement.take_error();
  core::Result<bool> row = statement->step();
  if (!row) return row.take_error();
  if (!*row) return core::make_error("the query returned no rows");
  return statement->column_int64(0);
}

core::Result<std::uint32_t> read_object_metadata_format(Database& database) {
  core::Result<std::int64_t> value = single_integer(database, kReadFormat);
  if (!value) return value.take_error().prefixed("Failed to read the object metadata format: ");
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return core::make_error("Failed to read the object metadata format: user_version " +
                            std::to_string(*value) + " is out of range");
  }
  return static_cast<std::uint32_t>(*value);
}

std::string newer_format_text(std::uint32_t format) {
  return "Object metadata is in format " + std::to_string(format) + ", newer than the format " +
         std::to_string(kObjectMetadataFormat) + " this version reads; nothing was changed";
}

core::Result<bool> table_exists(Database& database, std::string_view count_query) {
  core::Result<std::int64_t> count = single_integer(database, count_query);
  if (!count) return count.take_error().prefixed("Failed to inspect object metadata: ");
  return *count > 0;
}

// Prepared, never run: fails when the table or one of its four columns is
// missing.
core::Status check_objects_columns(Database& database) {
  core::Result<Statement> statement = prepare(database, kCheckObjectsColumns);
  if (!statement) return statement.take_error();
  return core::ok_status();
}

// What the listing of objects/ shows about the store.
enum class ObjectsFolder : std::uint8_t { missing, empty, has_entries };

core::Result<ObjectsFolder> inspect_objects_folder(const std::filesystem::path& objects) {
  const auto failed = [](const platform::OsStatus& error) {
    return core::make_error("Failed to inspect objects directory: " + error.text());
  };
  platform::DirectoryOpen opened = platform::open_directory(objects);
  if (!opened.error.ok()) {
    if (opened.error.code() == ENOENT) return ObjectsFolder::missing;
    return failed(opened.error);
  }
  // Only the first entry is looked at: one is enough to tell a store that
  // holds objects from a new one.
  const platform::DirectoryRead first = opened.directory.next();
  if (!first.error.ok()) return failed(first.error);
  if (!first.entry.has_value()) return ObjectsFolder::empty;
  return ObjectsFolder::has_entries;
}

// Copies every byte of `from` to `to`; a read or write cut short by a signal
// is resumed. Failure: the system's text.
core::Status copy_contents(const platform::FileHandle& from, const platform::FileHandle& to) {
  std::array<char, 64 * 1024> chunk{};
  while (true) {
    const platform::ReadAttempt read = platform::read_some(from, chunk);
    if (!read.error.ok()) {
      if (read.error.code() == EINTR) continue;
      return core::make_error(read.error.text());
    }
    if (read.read == 0) return core::ok_status();
    MORVEK_TRY(platform::write_all(to, std::string_view(chunk.data(), read.read)));
  }
}

}  // namespace

core::Result<ObjectStore> open_object_store(const std::filesystem::path& data_folder,
                                            StoreCreation creation, ObjectStoreOptions options) {
  const bool may_create = creation == StoreCreation::allowed;
  if (may_create) {
    if (core::Status made = platform::create_private_directories(data_folder); !made) {
      return made.take_error().prefixed("Failed to create storage directory: ");
    }
  }
  core::Result<std::filesystem::path> root = platform::canonical_path(data_folder);
  if (!root) return root.take_error().prefixed("Failed to resolve storage directory: ");

  // Held to the end of the open, on every path; released as this returns.
  core::Result<platform::FileHandle> lock_file = acquire_object_lock(*root);
  if (!lock_file) return lock_file.take_error();

  const std::filesystem::path objects = *root / kObjectsFolderName;
  core::Result<ObjectsFolder> listed = inspect_objects_folder(objects);
  if (!listed) return listed.take_error();
  const bool new_store = may_create && *listed != ObjectsFolder::has_entries;
  if (new_store) {
    const bool had_objects = *listed != ObjectsFolder::missing;
    if (core::Status made = platform::create_private_directories(objects); !made) {
      return made.take_error().prefixed("Failed to create objects directory: ");
    }
    if (!had_objects) {
      // Not reported: the folder exists, and only its survival of a power
      // loss right now is in question (see the publish of objects).
      const core::Status flushed = options.publish.sync_folder ? options.publish.sync_folder(*root)
                                                               : platform::sync_directory(*root);
      static_cast<void>(flushed);
    }
  } else if (!platform::names_directory(objects)) {
    return core::make_error(
        "Existing storage is missing its objects directory; restore a complete backup");
  }

  const std::filesystem::path database_path = *root / kMetadataFileName;
  if (new_store) {
    // The library would make the file readable by everyone; it holds the
    // names of other people's stored content, so it is made private first.
    // The library gives its journal the database file's mode. A failure here
    // is left for the open below to report in its own words.
    const core::Status made = platform::create_private_file_if_missing(database_path);
    static_cast<void>(made);
  }
  core::Result<Database> opened = open_database(
      database_path, new_store ? DatabaseOpen::read_write_create : DatabaseOpen::read_write,
      options.busy_timeout);
  if (!opened) {
    return opened.take_error().prefixed(
        "Failed to open object metadata database; existing storage requires a complete backup: ");
  }
  // Closed on every failure from here on, before the lock file.
  Database database = std::move(opened).value();

  core::Result<std::uint32_t> format = read_object_metadata_format(database);
  if (!format) return format.take_error();
  if (*format > kObjectMetadataFormat) return core::make_error(newer_format_text(*format));

  core::Result<bool> has_objects = table_exists(database, kCountObjectsTables);
  if (!has_objects) return has_objects.take_error();
  if (new_store && !*has_objects) {
    // execute rolls an unfinished batch back, so nothing of it is kept even
    // before the connection closes.
    if (core::Status created = execute(database, new_store_batch()); !created) {
      return created.take_error().prefixed("Failed to create table: ");
    }
  } else {
    if (core::Status checked = check_objects_columns(database); !checked) {
      return checked.take_error().prefixed(
          "Missing or invalid object metadata; restore a complete backup: ");
    }
    if (*format == kObjectMetadataFormat) {
      core::Result<bool> has_links = table_exists(database, kCountLinksTables);
      if (!has_links) return has_links.take_error();
      if (!*has_links) {
        if (core::Status created = execute(database, kLinksDefinition); !created) {
          return created.take_error().prefixed("Failed to create the object links table: ");
        }
      }
    }
    // Format 0 stays as it is until upgrade_object_metadata_format.
  }
  return ObjectStore(std::move(root).value(), std::move(database), std::move(options));
}

core::Result<std::optional<std::uint32_t>> probe_object_metadata_format(
    const std::filesystem::path& data_folder, std::chrono::milliseconds busy_timeout) {
  const std::filesystem::path database_path = data_folder / kMetadataFileName;
  const core::Result<platform::FileInfo> info = platform::path_info(database_path);
  if (!info || info->type != platform::FileType::regular) return std::optional<std::uint32_t>();

  core::Result<platform::FileHandle> lock_file = acquire_object_lock(data_folder);
  if (!lock_file) return lock_file.take_error();
  core::Result<Database> database =
      open_database(database_path, DatabaseOpen::read_write, busy_timeout);
  if (!database) {
    return database.take_error().prefixed("Failed to open object metadata database: ");
  }
  core::Result<std::uint32_t> format = read_object_metadata_format(*database);
  if (!format) return format.take_error();
  return std::optional<std::uint32_t>(*format);
}

core::Result<std::uint32_t> object_metadata_format(const ObjectStore& store) {
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  return read_object_metadata_format(lock->database());
}

core::Status upgrade_object_metadata_format(const ObjectStore& store) {
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  core::Result<std::uint32_t> format = read_object_metadata_format(lock->database());
  if (!format) return format.take_error();
  if (*format > kObjectMetadataFormat) return core::make_error(newer_format_text(*format));
  if (*format == kObjectMetadataFormat) return core::ok_status();
  // A failed batch is rolled back at once by execute: the store stays usable
  // in its old format and never lives on inside a half-open transaction.
  if (core::Status upgraded = execute(lock->database(), upgrade_batch()); !upgraded) {
    return upgraded.take_error().prefixed("Failed to record the object metadata format: ");
  }
  return core::ok_status();
}

core::Status backup_object_metadata(const ObjectStore& store,
                                    const std::filesystem::path& destination) {
  // Held until the copy is flushed, so no store operation changes the
  // database while it is copied.
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  // Reading the format also makes the library roll back a transaction that a
  // crash left in the journal, so the copy is a consistent database.
  core::Result<std::uint32_t> format = read_object_metadata_format(lock->database());
  if (!format) return format.take_error();

  core::Result<platform::RegularFile> source =
      platform::open_regular_file(store.root() / kMetadataFileName);
  if (!source) return source.take_error().prefixed("Failed to read object metadata for backup: ");
  core::Result<platform::FileHandle> copy = platform::create_new_file(destination);
  if (!copy) return copy.take_error().prefixed("Failed to create the object metadata backup: ");
  if (core::Status copied = copy_contents(source->file, *copy); !copied) {
    return copied.take_error().prefixed("Failed to write the object metadata backup: ");
  }
  if (const platform::OsStatus flushed = platform::sync_file(*copy); !flushed) {
    return core::make_error("Failed to write the object metadata backup: " + flushed.text());
  }
  return core::ok_status();
}

core::Status set_object_link(const ObjectStore& store, std::string_view hash_text,
                             std::optional<std::string_view> target_text) {
  core::Result<std::string> hash = parse_object_hash(hash_text);
  if (!hash) return hash.take_error();
  std::optional<std::string> target;
  if (target_text.has_value()) {
    core::Result<std::string> parsed = parse_object_hash(*target_text);
    if (!parsed) return parsed.take_error();
    target = std::move(parsed).value();
  }

  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to save the object link: ");
  };
  core::Result<Statement> statement = prepare(lock->database(), kUpsertLink);
  if (!statement) return failed(statement.take_error());
  if (core::Status bound = statement->bind_text(1, *hash); !bound) {
    return failed(bound.take_error());
  }
  core::Status bound =
      target.has_value() ? statement->bind_text(2, *target) : statement->bind_null(2);
  if (!bound) return failed(bound.take_error());
  core::Result<bool> done = statement->step();
  if (!done) return failed(done.take_error());
  return core::ok_status();
}

core::Result<std::optional<ObjectLink>> get_object_link(const ObjectStore& store,
                                                        std::string_view hash_text) {
  core::Result<std::string> hash = parse_object_hash(hash_text);
  if (!hash) return hash.take_error();
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to read the object link: ");
  };
  core::Result<Statement> statement = prepare(lock->database(), kSelectLink);
  if (!statement) return failed(statement.take_error());
  if (core::Status bound = statement->bind_text(1, *hash); !bound) {
    return failed(bound.take_error());
  }
  core::Result<bool> row = statement->step();
  if (!row) return failed(row.take_error());
  if (!*row) return std::optional<ObjectLink>();
  core::Result<std::optional<std::string>> target = statement->column_optional_text(0);
  if (!target) return failed(target.take_error());
  return std::optional<ObjectLink>(ObjectLink{std::move(target).value()});
}

core::Result<ObjectStoreUsage> object_store_usage(const ObjectStore& store) {
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to read storage use: ");
  };
  core::Result<Statement> statement = prepare(lock->database(), kUsage);
  if (!statement) return failed(statement.take_error());
  core::Result<bool> row = statement->step();
  if (!row) return failed(row.take_error());
  if (!*row) return failed(core::make_error("the query returned no rows"));
  core::Result<std::int64_t> count = statement->column_int64(0);
  if (!count) return failed(count.take_error());
  core::Result<std::int64_t> bytes = statement->column_int64(1);
  if (!bytes) return failed(bytes.take_error());
  // A negative total can only come from damaged rows; it is shown as none.
  return ObjectStoreUsage{*count > 0 ? static_cast<std::uint64_t>(*count) : 0,
                          *bytes > 0 ? static_cast<std::uint64_t>(*bytes) : 0};
}

}  // namespace morvek::store
