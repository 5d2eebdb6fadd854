#include "platform/debounced_watcher.h"

#include <cxxabi.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/guarded_thread.h"
#include "core/panic.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "platform/posix/inotify_records.h"

namespace morvek::platform {
namespace {

// Room for many records per read: a record is at most 16 bytes plus a name
// of up to 255 bytes and its padding.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Reads per wake-up before the next tick is looked at, so a folder that never
// stops changing cannot hold back what is already ready.
constexpr int kMaxReadsPerWake = 64;

std::string create_error_text(int error) {
  std::string text = os_error_text(error);
  if (error == EMFILE) {
    text +=
        " (the limit of inotify instances, fs.inotify.max_user_instances, or of open files "
        "was reached)";
  }
  return text;
}

std::string watch_error_text(int error) {
  std::string text = os_error_text(error);
  if (error == ENOSPC) {
    text += " (the limit of inotify watches, fs.inotify.max_user_watches, was reached)";
  }
  return text;
}

class InotifyWatcher final : public DebouncedWatcher {
 public:
  InotifyWatcher(DebounceTiming timing, WatchCallback callback, const core::MonotonicClock& clock,
                 FileHandle inotify, FileHandle wake)
      : timing_(timing),
        callback_(std::move(callback)),
        clock_(clock),
        inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        debouncer_(timing),
        buffer_(kReadBufferSize) {}

  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  ~InotifyWatcher() override {
    if (thread_) {
      const std::uint64_t one = 1;
      // An eventfd write of 8 bytes fails only when its counter is full,
      // which one stop request cannot make it.
      ssize_t written;
      do {
        written = ::write(wake_.native(), &one, sizeof one);
      } while (written < 0 && errno == EINTR);
      thread_->join();
    }
    // Whatever the callback holds (the sending end of a queue, say) goes
    // now, so its other side learns at once that no more batches come.
    callback_ = nullptr;
  }

  core::Status watch(const std::filesystem::path& folder) override {
    // Held across the add, so the thread cannot meet the new watch's first
    // record before its folder is known.
    std::lock_guard lock(folders_mutex_);
    const int watch =
        ::inotify_add_watch(inotify_.native(), folder.c_str(), inotify::folder_watch_mask());
    if (watch < 0) return core::make_error(watch_error_text(errno));
    folders_[watch] = folder;
    return core::ok_status();
  }

  core::Status start() {
    auto thread = core::spawn_guarded_joinable("file-watcher", [this] { run(); });
    if (!thread) return thread.take_error();
    thread_.emplace(std::move(*thread));
    return core::ok_status();
  }

 private:
  void run() {
    try {
      loop();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // The listener would otherwise wait for batches that never come. The
      // exception goes on to the thread's guard, which reports it.
      const std::string reason = core::panic_info_from(std::current_exception()).message;
      try {
        deliver_error(WatchError{WatchErrorKind::failed, "the file watcher stopped: " + reason});
      } catch (...) {
        // The listener failed too; the panic report below is all that is left.
      }
      throw;
    }
  }

  void loop() {
    // The next look for ready paths; only meaningful while something waits.
    bool ticking = false;
    core::MonotonicTime next_tick{};
    while (true) {
      int timeout_ms = -1;  // idle: sleep until a notification or the stop
      if (ticking) {
        const auto remaining = next_tick - clock_.now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        timeout_ms = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
      }
      struct pollfd fds[2] = {{wake_.native(), POLLIN, 0}, {inotify_.native(), POLLIN, 0}};
      if (::poll(fds, 2, timeout_ms) < 0) {
        if (errno == EINTR) continue;
        deliver_error(WatchError{WatchErrorKind::failed,
                                 "waiting for file notifications failed: " + os_error_text(errno)});
        return;
      }
      if (fds[0].revents != 0) return;  // stop requested
      if (fds[1].revents != 0 && !read_notifications()) return;

      if (debouncer_.idle()) {
        ticking = false;
        continue;
      }
      const core::MonotonicTime now = clock_.now();
      if (ticking && now < next_tick) continue;
      if (ticking) {
        for (WatchBatch& batch : debouncer_.tick(now)) callback_(std::move(batch));
        if (debouncer_.idle()) {
          ticking = false;
          continue;
        }
      }
      // The first notification after a quiet spell starts the ticks.
      ticking = true;
      next_tick = now + timing_.tick();
    }
  }

  // False when the descriptor can no longer be read; the failure has then
  // been delivered.
  bool read_notifications() {
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
      const ssize_t got = ::read(inotify_.native(), buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        deliver_error(WatchError{WatchErrorKind::failed,
                                 "reading file notifications failed: " + os_error_text(errno)});
        return false;
      }
      if (got == 0) return true;
      auto records =
          inotify::decode_records(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
      if (!records) {
        deliver_error(WatchError{WatchErrorKind::failed, records.error()});
        return false;
      }
      const core::MonotonicTime now = clock_.now();
      for (const inotify::Record& record : *records) feed(record, now);
    }
    return true;
  }

  void feed(const inotify::Record& record, core::MonotonicTime now) {
    const inotify::Meaning meaning = inotify::classify(record.mask);
    if (meaning == inotify::Meaning::ignore) return;
    if (meaning == inotify::Meaning::events_lost) {
      debouncer_.add_error(WatchError{WatchErrorKind::events_lost,
                                      "the system's queue of file notifications overflowed"});
      return;
    }
    std::filesystem::path folder;
    {
      std::lock_guard lock(folders_mutex_);
      const auto found = folders_.find(record.watch);
      // A folder already reported as gone says nothing more.
      if (found == folders_.end()) return;
      folder = found->second;
      if (meaning == inotify::Meaning::watch_removed || meaning == inotify::Meaning::folder_moved) {
        folders_.erase(found);
      }
    }
    switch (meaning) {
      case inotify::Meaning::watch_removed:
        debouncer_.add_error(WatchError{
            WatchErrorKind::watch_ended,
            "the watched folder " + folder.string() + " was deleted or its file system unmounted"});
        return;
      case inotify::Meaning::folder_moved:
        // The kernel would follow the folder to its new name, but every path
        // reported from now on would name the old one.
        debouncer_.add_error(
            WatchError{WatchErrorKind::watch_ended,
                       "the watched folder " + folder.string() + " was moved or renamed"});
        return;
      case inotify::Meaning::created:
      case inotify::Meaning::changed: {
        const FileEventKind kind =
            meaning == inotify::Meaning::created ? FileEventKind::create : FileEventKind::modify;
        debouncer_.add_event(kind, record.name.empty() ? folder : folder / record.name, now);
        return;
      }
      case inotify::Meaning::ignore:
      case inotify::Meaning::events_lost:
        return;
    }
  }

  void deliver_error(WatchError error) { callback_(WatchBatch(WatchErrorList{std::move(error)})); }

  const DebounceTiming timing_;
  WatchCallback callback_;
  const core::MonotonicClock& clock_;
  FileHandle inotify_;
  FileHandle wake_;  // an eventfd: readable once the watcher is being destroyed
  std::mutex folders_mutex_;
  std::unordered_map<int, std::filesystem::path> folders_;  // by watch descriptor
  // Touched by the watcher's thread only.
  Debouncer debouncer_;
  std::vector<char> buffer_;
  std::optional<core::GuardedThread> thread_;
};

}  // namespace

core::Result<std::unique_ptr<DebouncedWatcher>> create_debounced_watcher(
    DebounceTiming timing, WatchCallback callback, const core::MonotonicClock& clock) {
  FileHandle inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.is_open()) return core::make_error(create_error_text(errno));
  FileHandle wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.is_open()) return core::make_error(create_error_text(errno));
  auto watcher = std::make_unique<InotifyWatcher>(timing, std::move(callback), clock,
                                                  std::move(inotify), std::move(wake));
  MORVEK_TRY(watcher->start());
  return std::unique_ptr<DebouncedWatcher>(std::move(watcher));
}

}  // namespace morvek::platform
