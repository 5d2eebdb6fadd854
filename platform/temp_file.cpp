/*
 * Names, recognises and owns the data folder's temporary files. A name is the prefix plus random
 * alphanumerics, and is_temporary_file_name accepts exactly that shape. TemporaryFile owns an open
 * handle and its path. A move hands both over and marks the source moved, so only one object
 * deletes the file. Creation defers to the overload taking a name source.
 */
#include "platform/temp_file.h"

#include <utility>

#include "core/random.h"

namespace morvek::platform {
namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string temporary_file_name() {
  return std::string(kTemporaryFilePrefix) + core::random_alphanumeric(kTemporaryFileRandomLength);
}

bool is_temporary_file_name(std::string_view name) {
  // The length is checked first: with a 4-character prefix and 6 random characters, ".tmpA8xQ2z"
  // passes, but ".tmpA8xQ2" and ".tmpA8xQ2z.json" fail.
  if (name.size() != kTemporaryFilePrefix.size() + kTemporaryFileRandomLength) return false;
  if (!name.starts_with(kTemporaryFilePrefix)) return false;
  name.remove_prefix(kTemporaryFilePrefix.size());
  for (char c : name) {
    // Plain ranges, unlike std::isalnum, do not depend on the locale.
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

TemporaryFile::TemporaryFile(FileHandle file, std::filesystem::path path) noexcept
    : file_(std::move(file)), path_(std::move(path)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      moved_(std::exchange(other.moved_, true)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is closed and deleted before it takes over the other's.
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    moved_ = std::exchange(other.moved_, true);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

core::Status TemporaryFile::write_all(std::string_view bytes, const WriteFn& write) {
  core::Status written = platform::write_all(file_, bytes, write);
  // A file without a name (made with O_TMPFILE) has no path to name.
  if (!written && !path_.empty()) {
    return core::make_error(written.error() + " at path \"" + path_.string() + "\"");
  }
  return written;
}

core::Status TemporaryFile::sync(const SyncFn& flush) {
  const OsStatus synced = flush ? flush(file_) : sync_file(file_);
  if (!synced) return core::make_error(synced.text());
  return core::ok_status();
}

core::Result<TemporaryFile> create_temporary_file(const std::filesystem::path& folder,
                                                  NewFileAccess access) {
  return create_temporary_file(folder, temporary_file_name, access);
}

}  // namespace morvek::platform
