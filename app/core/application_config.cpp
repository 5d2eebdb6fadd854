// How the application is put together: the storage it opens and the work it
// runs in the background once that storage is open.

#include <memory>

#include "app/core/command_bodies.h"
#include "app/ipc/ipc_server.h"
#include "app/ipc/storage_ipc_backend.h"
#include "app/monitor/automatic_capture.h"
#include "app/monitor/on_save_monitor.h"
#include "app/storage/purge.h"
#include "app/storage/storage_format.h"

namespace morvek::app {
StorageOpener application_storage_opener() {
  return [](const std::filesystem::path& data_folder) { return open_app_storage(data_folder); };
}

WorkerConfig application_worker_config() {
  WorkerConfig config;
  config.start_pipe_server = [](asio::io_context& io, asio::thread_pool& blocking,
                                StorageHandle storage, AppHandlePtr app) {
    auto backend = std::make_shared<StorageIpcBackend>(std::move(storage), capture_for_ipc);
    spawn_ipc_server(IpcRuntime{io, blocking}, std::move(backend),
                     ipc_event_emitter(std::move(app)));
  };
  // Retention, then clean-up of what nothing uses any more.
  config.maintenance = maintenance_pass();
  config.automatic_capture = automatic_capture_pass();
  config.on_save_monitor = on_save_monitor_pass();
  return config;
}

}  // namespace morvek::app
