#pragma once

// What the application core asks of the shell that runs it: send an event to
// the page, end the application, and reach the registered states. Commands,
// start-up and the background workers hold it by shared handle; a copy of the
// handle is another reference to the same application.

#include <memory>
#include <string_view>

#include "app/storage/state_registry.h"
#include "core/result.h"

namespace morvek::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event `name` to the page with `payload_json`, one JSON value
  // ("null" for none). Callable from any thread. A failure is the shell's
  // text; callers in the command layer ignore it.
  virtual core::Status emit(std::string_view name, std::string_view payload_json) = 0;

  // Asks the shell to end its event loop; the process then ends with `code`.
  // Returns at once; callable from any thread.
  virtual void exit(int code) = 0;

  virtual StateRegistry& states() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// The event that tells the page its history changed outside a command it
// issued itself.
inline constexpr std::string_view kSnapshotsUpdatedEvent = "snapshots-updated";
// The event that carries the capture-error list whenever it changes.
inline constexpr std::string_view kSnapshotErrorEvent = "snapshot-error";

}  // namespace morvek::app
