#include "platform/debouncer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace morvek::platform {

std::chrono::milliseconds DebounceTiming::tick() const {
  // With a 200 ms timeout and no tick_rate this gives 50 ms; a 2 ms timeout gives 0 by integer
  // division, which max raises to 1 ms.
  const std::chrono::milliseconds chosen = tick_rate ? *tick_rate : timeout / 4;
  return std::max(chosen, std::chrono::milliseconds(1));
}

Debouncer::Debouncer(DebounceTiming timing) : timing_(timing) {}

// Implements the debounce rule in three calls. add_event keeps one entry per path with its latest
// kind and the time of its last notification. add_error queues distinct errors. tick delivers
// every path quiet for the timeout as one event batch, then the waiting errors.
void Debouncer::add_event(FileEventKind kind, const std::filesystem::path& path,
                          core::MonotonicTime at) {
  const auto found = pending_.find(path);
  if (found == pending_.end()) {
    // Only new paths meet the bound; a path already waiting is still updated.
    if (pending_.size() >= timing_.max_pending_paths) {
      lost_ = true;
      return;
    }
    pending_.emplace(path, Pending{kind, at});
    return;
  }
  Pending& pending = found->second;
  // max keeps the quiet time from moving backwards when stamps arrive out of order.
  pending.last = std::max(pending.last, at);
  // A read after a save must not turn the save into something a listener
  // skips.
  if (kind == FileEventKind::access) return;
  // Writing a file just made is part of making it: a listener sees a new file.
  if (pending.kind == FileEventKind::create && kind == FileEventKind::modify) return;
  pending.kind = kind;
}

void Debouncer::add_error(WatchError error) {
  if (std::find(errors_.begin(), errors_.end(), error) != errors_.end()) return;
  errors_.push_back(std::move(error));
}

std::vector<WatchBatch> Debouncer::tick(core::MonotonicTime now) {
  std::vector<WatchBatch> batches;

  FileEventList ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // With a 200 ms timeout, a path last named at 1000 ms is ready at a tick at 1200 ms.
    if (now - it->second.last >= timing_.timeout) {
      ready.push_back(FileEvent{it->second.kind, {it->first}});
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (!ready.empty()) batches.emplace_back(std::move(ready));

  if (lost_) {
    // Going through add_error means an identical events_lost already waiting is not added twice.
    add_error(WatchError{WatchErrorKind::events_lost,
                         "more than " + std::to_string(timing_.max_pending_paths) +
                             " changed paths were waiting; later notifications were dropped"});
    lost_ = false;
  }
  if (!errors_.empty()) {
    batches.emplace_back(std::move(errors_));
    // A moved-from vector is in an unspecified state, so it is cleared before reuse.
    errors_.clear();
  }
  return batches;
}

}  // namespace morvek::platform
