#pragma once

// An owned, open file of the operating system and the few operations every
// writer of the data folder shares: write all bytes, flush them to disk.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/os_error.h"

namespace morvek::platform {

// A file descriptor here; a HANDLE where the platform has those.
using NativeFileHandle = int;
inline constexpr NativeFileHandle kNoNativeFileHandle = -1;

// Move-only owner of an open file; closes it when destroyed.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeFileHandle handle) noexcept : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const noexcept { return handle_ != kNoNativeFileHandle; }
  NativeFileHandle native() const noexcept { return handle_; }
  // Gives up ownership without closing, for a new owner (an event loop that
  // closes what it is given) to take over.
  NativeFileHandle release() noexcept {
    const NativeFileHandle handle = handle_;
    handle_ = kNoNativeFileHandle;
    return handle;
  }
  // Errors of the close itself are not reported: the system releases the
  // handle whatever it answers, and writers flush (sync_file) before closing,
  // which is where a failed write-back shows.
  void close() noexcept;

 private:
  NativeFileHandle handle_ = kNoNativeFileHandle;
};

// One write attempt: how many bytes the system took, or why it took none.
struct WriteAttempt {
  std::size_t written = 0;
  OsStatus error;
};

// One open: the open file, or why the system gave none.
struct OpenAttempt {
  FileHandle file;
  OsStatus error;
};

// One write attempt on an open file, as the system makes it: it may take
// fewer bytes than offered, or be interrupted by a signal.
WriteAttempt write_some(const FileHandle& file, std::string_view bytes);

// Stand-ins for write_some and sync_file, so tests can make writes short,
// interrupted or failing.
using WriteFn = std::function<WriteAttempt(const FileHandle&, std::string_view)>;
using SyncFn = std::function<OsStatus(const FileHandle&)>;

// Writes every byte: an interrupted attempt is repeated, a short one goes on
// with the rest. Fails with the system's error text, or with "failed to write
// whole buffer" when the system takes nothing and reports no error. An empty
// `write` means write_some.
core::Status write_all(const FileHandle& file, std::string_view bytes, const WriteFn& write = {});

// Flushes the file's data and metadata to the disk.
OsStatus sync_file(const FileHandle& file);

}  // namespace morvek::platform
