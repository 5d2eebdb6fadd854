#pragma once

// The open storage as the application core sees it: a handle and nothing
// more. The storage layer defines AppStorage (its path, the object store, the
// history under the History lock, the Settings, Capture and other locks, the
// capture cache and state, the capture-error list and the held .app.lock);
// until it does, the type stays incomplete here, which keeps the core from
// depending on anything inside it.
//
// Every copy of a StorageHandle shares the one storage; the storage, its
// .app.lock included, is released when the last copy goes. initialize_app
// registers one copy with the shell (commands find it under the parameter
// name `state`) and hands others to the background workers.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.h"

namespace morvek::app {

class AppStorage;

using StorageHandle = std::shared_ptr<AppStorage>;

// Opens the storage of a data folder: creates the folder when missing, takes
// .app.lock, reads and upgrades the stored formats. Fails with a text meant
// for the user; nothing it opened stays held after a failure.
using StorageOpener =
    std::function<core::Result<StorageHandle>(const std::filesystem::path& data_folder)>;

}  // namespace morvek::app
