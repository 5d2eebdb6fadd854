// How the application is put together: the storage it opens and the work it
// runs in the background once that storage is open.

#include <memory>

#include "app/automatic_capture.h"
#include "app/command_bodies.h"
#include "app/ipc_server.h"
#include "app/on_save_monitor.h"
#include "app/purge.h"
#include "app/storage_format.h"
#include "app/storage_ipc_backend.h"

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
