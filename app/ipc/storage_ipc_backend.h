#pragma once

// The IPC server's view of the open storage: the status walks the history
// under the History lock, and snapshots go through the capture operation the
// application hands in (the one every other capture path uses).

#include <functional>
#include <optional>
#include <string_view>

#include "app/ipc/ipc_server_requests.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "core/result.h"

namespace morvek::app {

// One capture for a client: the storage, the workbook path and the message.
using IpcCapture = std::function<core::Result<std::optional<CapturedSnapshot>>(
    AppStorage& storage, std::string_view path, std::string_view message)>;

class StorageIpcBackend final : public IpcBackend {
 public:
  StorageIpcBackend(StorageHandle storage, IpcCapture capture);

  // Holds the History lock, and no other, for the whole walk; the count is
  // every version of the workbook, tombstones included.
  core::Status visit_workbooks(
      const std::function<bool(std::string_view key, uint64_t versions)>& visit) override;

  core::Result<std::optional<CapturedSnapshot>> capture(std::string_view path,
                                                        std::string_view message) override;

 private:
  StorageHandle storage_;
  IpcCapture capture_;
};

// The capture a client asks for: the one every capture path uses, always
// making a version (a client that asks for a snapshot wants one even when
// nothing changed).
core::Result<std::optional<CapturedSnapshot>> capture_for_ipc(AppStorage& storage,
                                                              std::string_view path,
                                                              std::string_view message);

// Sends each of the server's events to the page with a null payload.
IpcEventEmitter ipc_event_emitter(AppHandlePtr app);

}  // namespace morvek::app
