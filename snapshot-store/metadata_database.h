#pragma once

// metadata.db, the SQLite database beside objects/: one row per stored object
// (table objects), the link of each stored snapshot payload to the object it
// refers to (table object_links), and its own format number in the
// database's user version. Here: opening (and making) the store, the format
// probe, query, upgrade and backup used by storage open, the links, and the
// usage totals.
//
// Every operation but open and probe holds lock_object_store while it works
// with the database; hash texts are checked before it is taken. None logs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "snapshot-store/object_store.h"

namespace morvek::store {

enum class StoreCreation : std::uint8_t {
  existing_only,  // a data folder whose store is incomplete is reported, never filled in
  allowed,        // a new store is made when objects/ is missing or empty
};

// Opens the store of `data_folder`, making a new one when creation is
// allowed and objects/ is missing or empty; otherwise checks that the
// existing store is whole. Holds the store's lock file while it works.
// Failures, by step: "Failed to create storage directory: ", "Failed to
// resolve storage directory: ", the lock file's texts, "Failed to inspect
// objects directory: ", "Failed to create objects directory: ", "Existing
// storage is missing its objects directory; restore a complete backup",
// "Failed to open object metadata database; existing storage requires a
// complete backup: ", "Failed to read the object metadata format: ", the
// newer-format refusal, "Failed to inspect object metadata: ", "Failed to
// create table: ", "Missing or invalid object metadata; restore a complete
// backup: ", "Failed to create the object links table: ".
core::Result<ObjectStore> open_object_store(const std::filesystem::path& data_folder,
                                            StoreCreation creation,
                                            ObjectStoreOptions options = {});

// The format of (data folder)/metadata.db without opening the store, so a
// newer store can be refused untouched; none when metadata.db is not an
// existing regular file (then nothing is created or locked). Failures: the
// lock file's texts, "Failed to open object metadata database: " + the
// database's text, or the format read's text.
core::Result<std::optional<std::uint32_t>> probe_object_metadata_format(
    const std::filesystem::path& data_folder,
    std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);

// The store's format number. Failure: "Failed to read the object metadata
// format: " + the database's text.
core::Result<std::uint32_t> object_metadata_format(const ObjectStore& store);

// Brings format 0 to format 1 in one transaction; format 1 is left alone;
// a newer format is refused. Failure: "Failed to record the object metadata
// format: " + the database's text (nothing of the upgrade is kept).
core::Status upgrade_object_metadata_format(const ObjectStore& store);

// Copies metadata.db byte for byte to `destination`, a new file (an existing
// one is never overwritten), and flushes it, while the store is locked.
// Failures: the format read's text, "Failed to read object metadata for
// backup: ", "Failed to create the object metadata backup: ", "Failed to
// write the object metadata backup: " + the system's text (a partial copy
// may remain).
core::Status backup_object_metadata(const ObjectStore& store,
                                    const std::filesystem::path& destination);

// The object a stored snapshot payload refers to: a target hash, or none for
// a payload recorded as referring to nothing.
struct ObjectLink {
  std::optional<std::string> target;
};

// Records (or replaces) the link of `hash`; both hashes are stored in lower
// case. Failure: "Invalid hash format: " + the text, or "Failed to save the
// object link: " + the database's text.
core::Status set_object_link(const ObjectStore& store, std::string_view hash,
                             std::optional<std::string_view> target);

// The link of `hash`: none when no link was ever recorded, else the link,
// whose target is none when it refers to nothing. Failure: "Invalid hash
// format: " + the text, or "Failed to read the object link: " + the
// database's text.
core::Result<std::optional<ObjectLink>> get_object_link(const ObjectStore& store,
                                                        std::string_view hash);

struct ObjectStoreUsage {
  std::uint64_t objects = 0;           // rows of the table objects
  std::uint64_t compressed_bytes = 0;  // their compressed sizes added up
};

// Failure: "Failed to read storage use: " + the database's text.
core::Result<ObjectStoreUsage> object_store_usage(const ObjectStore& store);

}  // namespace morvek::store
