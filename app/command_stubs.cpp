// Everything the application core calls that other layers have not built
// yet, in one place: the automatic capture and on-save passes, beside the
// storage opener and the IPC server's capture. When a layer lands, replace its
// lines here with the real thing.

#include <memory>

#include "app/command_bodies.h"
#include "app/ipc_server.h"
#include "app/purge.h"
#include "app/storage_format.h"
#include "app/storage_ipc_backend.h"

namespace morvek::app {
// Every command body has its layer now; the binding stays the place where a
// future command without one answers kNotAvailableYetText.
void bind_unbuilt_command_bodies(CommandBodies&) {}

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
  // Passes that do nothing: automatic capture and the on-save monitor (with
  // its folder watchers) are not built yet.
  auto no_pass = [](StorageHandle, AppHandlePtr) -> WorkerPass { return [] {}; };
  config.automatic_capture = no_pass;
  config.on_save_monitor = no_pass;
  return config;
}

}  // namespace morvek::app
