#include "platform/file_probe.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/guarded_thread.h"

namespace morvek::platform {
namespace {

// One look handed to a helper thread: the helper fills it in, the caller
// waits for it until the deadline. Shared, since either side may go first.
struct PendingLook {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  bool is_file = false;
};

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

}  // namespace

struct DeadlineFileProbe::Shared {
  mutable std::mutex mutex;
  std::size_t unfinished = 0;
};

DeadlineFileProbe::DeadlineFileProbe(DeadlineProbeOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

std::size_t DeadlineFileProbe::unfinished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->unfinished;
}

ProbeAnswer DeadlineFileProbe::probe(const std::filesystem::path& path) {
  if (holds_nul(path)) return ProbeAnswer::no_file;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unfinished >= options_.max_unfinished) return ProbeAnswer::timed_out;
    ++shared_->unfinished;
  }
  auto pending = std::make_shared<PendingLook>();
  core::Status started =
      core::spawn_guarded("file-probe", [shared = shared_, pending, check = options_.check, path] {
        // Reports the look as finished even when `check` throws, so neither
        // the waiting caller nor the count of unfinished looks is left hanging.
        struct Finish {
          Shared& shared;
          PendingLook& look;
          bool is_file = false;
          ~Finish() {
            {
              std::lock_guard lock(shared.mutex);
              --shared.unfinished;
            }
            std::lock_guard lock(look.mutex);
            look.done = true;
            look.is_file = is_file;
            look.done_changed.notify_all();
          }
        } finish{*shared, *pending};
        finish.is_file = check(path);
      });
  if (!started) {
    std::lock_guard lock(shared_->mutex);
    --shared_->unfinished;
    return ProbeAnswer::no_file;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done_changed.wait_for(lock, options_.deadline, [&] { return pending->done; })) {
    return ProbeAnswer::timed_out;
  }
  return pending->is_file ? ProbeAnswer::file : ProbeAnswer::no_file;
}

FileProbe& system_file_probe() {
  // Never destroyed: helper threads stuck on a hung share may outlive every
  // caller, and the process ends without running static destructors.
  static DeadlineFileProbe* const probe = new DeadlineFileProbe();
  return *probe;
}

}  // namespace morvek::platform
