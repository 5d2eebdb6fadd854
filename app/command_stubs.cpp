// Everything the application core calls that other layers have not built
// yet, in one place: the command bodies (each answers kNotAvailableYetText),
// the storage opener, and the pipe server and worker passes. When a layer
// lands, replace its lines here with the real thing, e.g.
//
//   bodies.list_workbooks = [](const StorageHandle& storage) {
//     return as_command_value(list_workbooks(*storage), serialize_workbook_summaries);
//   };

#include "app/command_bodies.h"

namespace morvek::app {
namespace {

template <class... Args>
StorageBody<Args...> not_available_yet() {
  return [](const StorageHandle&, Args...) -> core::Result<CommandValue> {
    return core::Error{std::string(kNotAvailableYetText)};
  };
}

}  // namespace

void bind_unbuilt_command_bodies(CommandBodies& bodies) {
  // History.
  bodies.list_workbooks = not_available_yet<>();
  bodies.get_snapshots = not_available_yet<const std::string&>();
  bodies.fork_snapshot = not_available_yet<const std::string&, const std::string&>();
  bodies.revert_to_snapshot = not_available_yet<const std::string&, const std::string&>();
  bodies.get_diff = not_available_yet<const std::string&, const std::string&>();
  bodies.archive_snapshot = not_available_yet<const std::string&>();
  bodies.unarchive_snapshot = not_available_yet<const std::string&>();
  bodies.set_snapshots_archived = not_available_yet<const std::vector<std::string>&, bool>();
  bodies.delete_snapshot = not_available_yet<const std::string&, bool>();

  // Capture and monitoring.
  bodies.create_snapshot = not_available_yet<const std::string&, const std::string&>();
  bodies.discover_open_workbooks = [] { return std::vector<std::string>(); };
  bodies.get_storage_usage = not_available_yet<>();
  bodies.get_capture_errors = not_available_yet<>();
  bodies.dismiss_capture_errors = not_available_yet<const AppHandlePtr&, uint64_t>();

  // Retention and settings.
  bodies.preview_retention = not_available_yet<const Retention&, core::UtcTime>();
  bodies.set_retention = [](const StorageHandle&, const Retention&, uint64_t,
                            core::UtcTime) -> core::Result<RetentionApplied> {
    return core::Error{std::string(kNotAvailableYetText)};
  };
  bodies.get_settings = not_available_yet<>();
  bodies.update_settings = not_available_yet<const Preferences&>();
  bodies.add_monitored_workbook = not_available_yet<const std::string&>();
  bodies.remove_monitored_workbook = not_available_yet<const std::string&>();

  // Recovery.
  bodies.get_recovery_info = not_available_yet<const std::string&>();
  bodies.save_recovery_copy = not_available_yet<const std::string&, const std::string&>();
}

StorageOpener application_storage_opener() {
  return [](const std::filesystem::path&) -> core::Result<StorageHandle> {
    return core::Error{std::string(kStorageNotAvailableYetText)};
  };
}

WorkerConfig application_worker_config() {
  WorkerConfig config;
  // No pipe server yet.
  config.start_pipe_server = [](asio::io_context&, asio::thread_pool&, StorageHandle,
                                AppHandlePtr) {};
  // Passes that do nothing: automatic capture, retention and clean-up, and
  // the on-save monitor (with its folder watchers) are not built yet.
  auto no_pass = [](StorageHandle, AppHandlePtr) -> WorkerPass { return [] {}; };
  config.automatic_capture = no_pass;
  config.maintenance = no_pass;
  config.on_save_monitor = no_pass;
  return config;
}

}  // namespace morvek::app
