/*
 * Builds the storage from its opened parts. It answers clock and free-space queries from the
 * environment when that supplies them, and from the system otherwise.
 */
#include "app/storage/app_storage.h"

#include <utility>

#include "platform/free_space.h"

namespace morvek::app {

// Each lock gets its fixed poisoned text here, so a poisoned lock reports that same text to every
// later caller.
AppStorage::AppStorage(std::filesystem::path path, graph::WorkbookGraphs history,
                       store::ObjectStore store, platform::AppLock app_lock,
                       StorageEnvironment environment)
    : path_(std::move(path)),
      history_(std::string(kHistoryLockPoisoned), std::move(history)),
      store_(std::move(store)),
      capture_(std::string(kCaptureLockPoisoned)),
      capture_cache_(std::string(kCaptureCacheLockPoisoned)),
      capture_errors_(std::string(kCaptureErrorsUnavailable)),
      settings_(std::string(kSettingsLockPoisoned)),
      capture_state_(std::string(kCaptureStateLockPoisoned)),
      clean_up_state_(std::string(kCleanUpStateLockPoisoned)),
      app_lock_(std::move(app_lock)),
      environment_(std::move(environment)) {}

const core::Clock& AppStorage::clock() const noexcept {
  return environment_.clock != nullptr ? *environment_.clock : core::SystemClock::instance();
}

// An empty probe falls through to the platform's query of the same folder.
std::optional<std::uint64_t> AppStorage::free_space() const {
  return environment_.free_space ? environment_.free_space(path_)
                                 : platform::query_free_space(path_);
}

}  // namespace morvek::app
