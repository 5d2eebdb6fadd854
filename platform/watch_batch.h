#pragma once

// What a debounced folder watcher delivers: batches of file notifications
// whose quiet time has passed, or batches of failures of the watch itself.
// The types are the same on every operating system; which event kinds occur
// depends on the system's notification source (platform/debounced_watcher.h).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvek::platform {

enum class FileEventKind {
  any,     // something happened, the source did not say what
  access,  // a read, open or close without a change
  create,
  modify,  // content, metadata, or a name moved onto the path
  remove,
  other,
};

std::string_view to_string(FileEventKind kind);

struct FileEvent {
  FileEventKind kind = FileEventKind::any;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

enum class WatchErrorKind {
  // The system dropped notifications (its own queue overflowed, or the watcher
  // held more waiting paths than it may): changes may have gone unseen, so a
  // listener must look at everything again.
  events_lost,
  // A watched folder went away (deleted, moved, or its file system
  // unmounted): nothing more will be reported for it.
  watch_ended,
  // Reading notifications failed, or the watcher's thread stopped.
  failed,
};

struct WatchError {
  WatchErrorKind kind = WatchErrorKind::failed;
  std::string description;

  friend bool operator==(const WatchError&, const WatchError&) = default;
};

using FileEventList = std::vector<FileEvent>;
using WatchErrorList = std::vector<WatchError>;

// One delivery: a list of events, or a list of errors, never both.
using WatchBatch = std::variant<FileEventList, WatchErrorList>;

// The number of paths named by all events of a list together.
std::size_t count_paths(const FileEventList& events);

// "[first description, second description]".
std::string describe_errors(const WatchErrorList& errors);

}  // namespace morvek::platform
