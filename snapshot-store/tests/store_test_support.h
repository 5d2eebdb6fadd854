#pragma once

// Shared pieces of the store tests: a private data folder per test, a clock
// that only moves when told, direct access to metadata.db beside the store's
// own connection, and ways to damage a store on purpose.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tests/test_folder.h"
#include "snapshot-store/database.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"

namespace morvek::store::testing {

using platform::testing::entries;
using platform::testing::mode_of;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;

inline constexpr std::int64_t kFirstSecond = 1'767'225'600;  // 2026-01-01T00:00:00Z

class ManualClock final : public core::Clock {
 public:
  explicit ManualClock(std::int64_t unix_seconds = kFirstSecond) : seconds_(unix_seconds) {}
  core::UtcTime now() const override { return core::from_unix_seconds(seconds_); }
  void advance(std::int64_t seconds) { seconds_ += seconds; }
  std::int64_t seconds() const { return seconds_; }

 private:
  std::int64_t seconds_;
};

// A second connection to metadata.db, as another program would have it.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& data_folder,
                       DatabaseOpen mode = DatabaseOpen::read_write) {
    auto opened =
        open_database(data_folder / kMetadataFileName, mode, std::chrono::milliseconds(0));
    if (!opened) {
      ADD_FAILURE() << "cannot open metadata.db: " << opened.error();
      return;
    }
    database_ = std::move(opened).value();
  }

  void run(std::string_view sql) {
    const core::Status status = execute(database_, sql);
    ASSERT_TRUE(status) << sql << ": " << status.error();
  }
  core::Status try_run(std::string_view sql) { return execute(database_, sql); }

  // The first column of the first row as text (integers in decimal), or
  // "<none>" for no row and "<null>" for NULL.
  std::string value(std::string_view sql) {
    auto statement = prepare(database_, sql);
    if (!statement) return "<error: " + statement.error() + ">";
    auto row = statement->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    if (auto number = statement->column_int64(0)) return std::to_string(*number);
    auto text = statement->column_optional_text(0);
    if (!text) return "<error: " + text.error() + ">";
    return text->has_value() ? **text : "<null>";
  }

  Database& database() { return database_; }

 private:
  Database database_;
};

// A new store in its own folder, with a manual clock.
struct StoreFixture {
  explicit StoreFixture(ObjectStoreOptions options = {}) {
    if (options.clock == nullptr) options.clock = &clock;
    auto opened = open_object_store(folder.path(), StoreCreation::allowed, std::move(options));
    if (!opened) {
      ADD_FAILURE() << "cannot open the store: " << opened.error();
      return;
    }
    store.emplace(std::move(opened).value());
  }

  const std::filesystem::path& root() const { return store->root(); }
  std::filesystem::path path_of(std::string_view hash) const { return object_path(root(), hash); }

  TestFolder folder;
  ManualClock clock;
  std::optional<ObjectStore> store;
};

// `count` bytes that zstd cannot shrink: it stores them as raw blocks, so a
// byte changed in the middle of the file changes the content, not the frame.
inline std::string incompressible(std::size_t count, std::uint32_t seed = 1) {
  std::string bytes(count, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// The content of an object file, which must be exactly one zstd frame that
// records its content size; "<not one frame>" otherwise.
inline std::string decoded_frame(std::string_view file) {
  const std::string bad = "<not one frame>";
  if (ZSTD_findFrameCompressedSize(file.data(), file.size()) != file.size()) return bad;
  const unsigned long long size = ZSTD_getFrameContentSize(file.data(), file.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return bad;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const std::size_t decoded = ZSTD_decompress(bytes.data(), bytes.size(), file.data(), file.size());
  if (ZSTD_isError(decoded) || decoded != bytes.size()) return bad;
  return bytes;
}

// The names of the files in a folder that follow the temporary-file rule.
inline std::size_t temporary_files_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) ++count;
  }
  return count;
}

// The text with its letters in upper case.
inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace morvek::store::testing
