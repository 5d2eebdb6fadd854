#pragma once

// A debounced watcher of folders: reports, in batches, the entries of a
// folder that changed and then stayed quiet for the debounce timeout
// (platform/debouncer.h), and the failures of the watch.
//
// Folders are watched on their own, never with their subfolders: every path
// a listener here cares about lies directly in a folder it watches, while a
// watch of a whole tree (a home folder, say) would take one system watch per
// subfolder and overflow the system's notification queue on busy trees.
//
// On Linux the source is inotify. A change is a file closed after writing, a
// name moved into the folder (applications save by writing a temporary file
// and renaming it over the original), a new entry, or changed attributes.
// Opens and reads are not watched at all, so the watcher never reports the
// reads of whoever acts on its reports: a capture that reads a workbook must
// not trigger the next capture. Only create and modify events occur. The
// system's queue overflowing is reported as an events_lost error, and a
// watched folder that is deleted, moved or unmounted as a watch_ended error.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/monotonic_clock.h"
#include "core/result.h"
#include "platform/debouncer.h"
#include "platform/watch_batch.h"

namespace morvek::platform {

// Called on the watcher's own thread with each batch, one at a time. It must
// not block for long: notifications are not read while it runs.
using WatchCallback = std::function<void(WatchBatch batch)>;

class DebouncedWatcher {
 public:
  // Destroying the watcher stops it: its thread has ended and the callback
  // has been destroyed (with whatever it holds) when the destructor returns,
  // and it is never called again.
  virtual ~DebouncedWatcher() = default;

  // Starts watching the entries directly in `folder`. Failure: the system's
  // text (for example "No such file or directory (os error 2)", "Not a
  // directory (os error 20)"); a reached watch limit names the setting that
  // sets it.
  virtual core::Status watch(const std::filesystem::path& folder) = 0;
};

// Sets up the system's notification source and starts the watcher's thread,
// which stamps every notification with `clock` (kept by reference: it must
// outlive the watcher) and delivers what is ready at every tick. A batch is
// delivered only when something is ready, and an idle watcher does not wake.
// If the thread fails (an exception escapes it), the callback gets one last
// batch with a `failed` error before the thread ends; the exception itself
// goes to the panic hook. Failure: the system's text; a reached limit of
// notification sources names the setting that sets it.
core::Result<std::unique_ptr<DebouncedWatcher>> create_debounced_watcher(
    DebounceTiming timing, WatchCallback callback,
    const core::MonotonicClock& clock = core::SteadyClock::instance());

}  // namespace morvek::platform
