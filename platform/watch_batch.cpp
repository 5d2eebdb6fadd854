/*
 * Turns watcher results into text and counts: a name for each event kind, the total number of
 * paths across a list of events, and the error descriptions joined inside brackets.
 */
#include "platform/watch_batch.h"

namespace morvek::platform {

std::string_view to_string(FileEventKind kind) {
  switch (kind) {
    case FileEventKind::any:
      return "any";
    case FileEventKind::access:
      return "access";
    case FileEventKind::create:
      return "create";
    case FileEventKind::modify:
      return "modify";
    case FileEventKind::remove:
      return "remove";
    case FileEventKind::other:
      return "other";
  }
  // Reached only for a value outside the listed kinds, such as one cast from an integer, which is
  // also reported as "other".
  return "other";
}

std::size_t count_paths(const FileEventList& events) {
  std::size_t total = 0;
  for (const FileEvent& event : events) total += event.paths.size();
  return total;
}

// An empty list gives "[]"; the descriptions "a" and "b" give "[a, b]".
std::string describe_errors(const WatchErrorList& errors) {
  std::string text = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) text += ", ";
    text += errors[i].description;
  }
  text += ']';
  return text;
}

}  // namespace morvek::platform
