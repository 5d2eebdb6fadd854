/*
 * Owns one native descriptor and closes it at most once, moving it between handles by leaving
 * kNoNativeFileHandle behind. The free functions write through a handle. write_some makes one
 * attempt, and write_all repeats it, or a supplied WriteFn, until every byte is taken. sync_file
 * flushes the file to disk.
 */
#include "platform/file_handle.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morvek::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoNativeFileHandle)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The handle's own descriptor closes before it takes over other's.
    close();
    handle_ = std::exchange(other.handle_, kNoNativeFileHandle);
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

void FileHandle::close() noexcept {
  if (handle_ == kNoNativeFileHandle) return;
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried: a retry could close a descriptor another thread just got.
  ::close(std::exchange(handle_, kNoNativeFileHandle));
}

WriteAttempt write_some(const FileHandle& file, std::string_view bytes) {
  const ssize_t n = ::write(file.native(), bytes.data(), bytes.size());
  if (n < 0) return WriteAttempt{0, OsStatus(errno)};
  return WriteAttempt{static_cast<std::size_t>(n), OsStatus()};
}

core::Status write_all(const FileHandle& file, std::string_view bytes, const WriteFn& write) {
  while (!bytes.empty()) {
    // A supplied write replaces write_some for every attempt.
    const WriteAttempt attempt = write ? write(file, bytes) : write_some(file, bytes);
    if (!attempt.error.ok()) {
      if (attempt.error.code() == EINTR) continue;
      return core::make_error(attempt.error.text());
    }
    // Zero bytes with no error would loop forever, so it counts as a failure.
    if (attempt.written == 0) return core::make_error("failed to write whole buffer");
    // A count above what was asked is capped, so remove_prefix never passes the end.
    bytes.remove_prefix(attempt.written < bytes.size() ? attempt.written : bytes.size());
  }
  return core::ok_status();
}

OsStatus sync_file(const FileHandle& file) {
  // fsync is repeated only when a signal interrupts it.
  while (::fsync(file.native()) != 0) {
    if (errno != EINTR) return OsStatus(errno);
  }
  return OsStatus();
}

}  // namespace morvek::platform
