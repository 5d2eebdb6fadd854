#pragma once

// The texts that make and change metadata.db. They are part of the stored
// format: the definition of the table objects is kept by the database as
// written here, so the texts must stay exactly as they are.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvek::store {

// The format this version writes and reads. Older (0: objects only) is
// upgraded; newer is refused without being changed.
inline constexpr std::uint32_t kObjectMetadataFormat = 1;

inline constexpr std::string_view kObjectsDefinition =
    "CREATE TABLE objects (\n"
    "                    hash TEXT PRIMARY KEY,\n"
    "                    size INTEGER NOT NULL,\n"
    "                    compressed_size INTEGER NOT NULL,\n"
    "                    created_at INTEGER NOT NULL\n"
    "                 );";

inline constexpr std::string_view kLinksDefinition =
    "CREATE TABLE IF NOT EXISTS object_links (hash TEXT PRIMARY KEY, target TEXT)";

// A new store: both tables and the format, in one transaction.
std::string new_store_batch();

// Format 0 to 1: the links table and the format, in one transaction.
std::string upgrade_batch();

}  // namespace morvek::store
