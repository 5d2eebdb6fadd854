/*
 * Builds the SQL batches that make a new store and bring format 0 to the current format, each one
 * transaction setting user_version.
 */
#include "snapshot-store/metadata_schema.h"

namespace morvek::store {
namespace {

constexpr std::string_view kIndent = "                 ";  // 17 spaces

}  // namespace

std::string new_store_batch() {
  const std::string format = std::to_string(kObjectMetadataFormat);
  std::string batch = "BEGIN;\n";
  // kObjectsDefinition already ends with a semicolon, so only a newline follows it;
  // kLinksDefinition has none and gets one below.
  batch.append(kIndent).append(kObjectsDefinition).append("\n");
  batch.append(kIndent).append(kLinksDefinition).append(";\n");
  batch.append(kIndent).append("PRAGMA user_version = ").append(format).append(";\n");
  batch.append(kIndent).append("COMMIT;");
  return batch;
}

std::string upgrade_batch() {
  return "BEGIN; " + std::string(kLinksDefinition) +
         "; PRAGMA user_version = " + std::to_string(kObjectMetadataFormat) + "; COMMIT;";
}

}  // namespace morvek::store
