/*
 * Builds the command bodies the core calls. Any startup service left unset is filled in, with the
 * application's storage opener or with a worker start that starts nothing. Agreement acceptance
 * and diagnostics export are bound as well.
 */
#include "app/command_bodies.h"

#include "app/agreement.h"

namespace morvek::app {

CommandBodies default_command_bodies(StartupServices services, const core::Clock& clock) {
  CommandBodies bodies;
  bind_unbuilt_command_bodies(bodies);
  if (!services.open_storage) services.open_storage = application_storage_opener();
  if (!services.start_workers) {
    // No workers configured: there is nothing to start.
    services.start_workers = [](const StorageHandle&, const AppHandlePtr&, WorkerSet) {
      return WorkerStart{WorkerSet::all(), std::nullopt};
    };
  }
  // The closure owns the filled-in services, so initialize_app sees the defaults set above.
  bodies.initialize_app = [services = std::move(services)](Startup& startup,
                                                           const AppHandlePtr& app) {
    return initialize_app(startup, app, services);
  };
  // Only a pointer is kept, so the clock must outlive the returned bodies.
  const core::Clock* time = &clock;
  bodies.accept_agreement = [time](const std::filesystem::path& data_folder,
                                   const std::string& version) {
    return accept_agreement(data_folder, version, *time);
  };
  bodies.export_diagnostics = [](const DiagnosticsExport& request) {
    return export_diagnostics(request);
  };
  return bodies;
}

}  // namespace morvek::app
