// Everything the application core calls that other layers have not built
// yet, in one place: the capture that the IPC server runs for its
// clients, and the automatic capture and on-save passes. When a layer lands, replace its
// lines here with the real thing, e.g.
//
//   bodies.create_snapshot = [](const StorageHandle& storage, const std::string& path,
//                               const std::string& message) {
//     return as_command_value(create_snapshot(*storage, path, message), capture_result_to_json);
//   };

#include <memory>

#include "app/command_bodies.h"
#include "app/ipc_server.h"
#include "app/purge.h"
#include "app/storage_format.h"
#include "app/storage_ipc_backend.h"

namespace morvek::app {
namespace {

// The capture an IPC client asks for. Until it is bound to the capture
// pipeline the client is told so in the answer.
core::Result<std::optional<CapturedSnapshot>> ipc_capture_not_available_yet(AppStorage&,
                                                                            std::string_view,
                                                                            std::string_view) {
  return core::Error{std::string(kNotAvailableYetText)};
}

}  // namespace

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
    auto backend =
        std::make_shared<StorageIpcBackend>(std::move(storage), ipc_capture_not_available_yet);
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
