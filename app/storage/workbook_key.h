#pragma once

// Workbook keys: the text by which the history names one workbook file. The
// current form is "file:v1:" followed by the file's final path, so every way
// of writing one file's path (relative, through links, with "." and "..")
// lands in one history. Keys of any other form were written by earlier
// versions; they stay in the history as they are and have no path. Keys are
// compared byte for byte; nothing but workbook_display_from_key takes one
// apart.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/final_path.h"

namespace morvek::app {

inline constexpr std::string_view kWorkbookKeyPrefix = "file:v1:";

// A path holding a NUL byte would be cut there by every system call that
// takes it, so one file would be captured, monitored or listed under another
// file's name.
inline constexpr std::string_view kPathWithNulText =
    "Workbook path must not contain a NUL character";

// The one check of a workbook path for a NUL byte, made wherever a path comes
// in to be captured, monitored or listed. Failure: kPathWithNulText.
core::Status require_path_without_nul(std::string_view path);

// The same cut applies to every path a command is given, a destination the
// user chose included: a copy asked for at "copy\0.xlsx" would be written to
// "copy". The command frame refuses such an argument before its body runs,
// and its answer names the argument this text describes.
inline constexpr std::string_view kPathArgumentWithNulText =
    "a path must not contain a NUL character";

// Whether a path argument is free of NUL bytes. Failure:
// kPathArgumentWithNulText.
core::Status require_path_argument_without_nul(std::string_view path);

struct WorkbookKey {
  std::string key;
  // The resolved path: the one to check the extension of and to read.
  std::filesystem::path canonical_path;
};

// A workbook's key together with the file it was taken from, held open, so
// that a capture reads exactly the file its key names even if the path is
// pointed elsewhere in between.
class ResolvedWorkbook {
 public:
  ResolvedWorkbook(WorkbookKey key, platform::ResolvedPath file)
      : key_(std::move(key)), file_(std::move(file)) {}

  const WorkbookKey& key() const { return key_; }
  WorkbookKey take_key() && { return std::move(key_); }

  // Opens the held file for reading (O_RDONLY, never waiting on it) and
  // checks on that descriptor that it is a regular file. Failure: the
  // system's error text (callers put their own context first).
  core::Result<platform::RegularFile> open_for_reading() const {
    return platform::open_resolved_for_reading(file_);
  }

 private:
  WorkbookKey key_;
  platform::ResolvedPath file_;
};

// Resolves `path` and builds its key. Faults, in this order:
//   "Cannot resolve workbook " + path as passed + ": " + the system's text,
//   "Workbook path must refer to a file" (a folder, a FIFO, a device, ...),
//   "Workbook path is not valid Unicode" (the resolved path is not UTF-8).
core::Result<ResolvedWorkbook> resolve_workbook(const std::filesystem::path& path);

// resolve_workbook, keeping only the key and the resolved path.
core::Result<WorkbookKey> workbook_key_from_path(const std::filesystem::path& path);

struct WorkbookDisplay {
  std::string name;                 // the file name, or the whole key for an older key
  std::optional<std::string> path;  // none for an older key
};

// The file name and the path to show for a key. Never fails. Keys written on
// Windows ("file:v1:\\?\C:\a\b.xlsx", "file:v1:\\?\UNC\server\share\b.xlsx",
// "file:v1:D:\x\y.xlsx") show as they would there: the name is split off at
// either separator and the extended-length prefix is dropped from the path.
WorkbookDisplay workbook_display_from_key(std::string_view key);

}  // namespace morvek::app
