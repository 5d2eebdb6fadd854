#include "app/core/startup.h"

#include "app/core/agreement.h"
#include "app/core/legal_documents.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/utf8.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

void optional_text(core::json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

StartupStatus not_ready(std::optional<std::string> storage_path, std::string error) {
  return StartupStatus{false, std::move(storage_path), std::move(error), std::nullopt};
}

StartupStatus ready(std::optional<std::string> storage_path) {
  return StartupStatus{true, std::move(storage_path), std::nullopt, std::nullopt};
}

// Starts what is not running yet and records what runs now.
std::optional<std::string> start_missing_workers(StartupProgress& progress,
                                                 const StorageHandle& storage,
                                                 const AppHandlePtr& app,
                                                 const StartupServices& services) {
  WorkerStart started = services.start_workers(storage, app, progress.workers_running);
  progress.workers_running = started.running;
  return started.error;
}

}  // namespace

std::shared_ptr<Startup> new_startup_state(const std::optional<fs::path>& home) {
  if (!home) return std::make_shared<Startup>(std::nullopt);
  return std::make_shared<Startup>(*home / ".morvek" / "data");
}

std::string serialize_startup_status(const StartupStatus& status) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_object();
  w.key("ready");
  w.boolean(status.ready);
  w.key("storage_path");
  optional_text(w, status.storage_path);
  w.key("error");
  optional_text(w, status.error);
  w.key("agreement_required");
  optional_text(w, status.agreement_required);
  w.end_object();
  // The path is made valid UTF-8 when the status is built, and the other
  // texts are the program's own, so the writer cannot refuse them.
  return w.take();
}

void log_startup_event(const StartupStatus& status) {
  if (status.error) {
    log::error(kStartupTarget, "Storage startup failed", {log::field("error", *status.error)});
  } else if (status.ready) {
    log::info(kStartupTarget, "Storage ready");
  } else {
    log::info(kStartupTarget, "Waiting for the legal documents to be accepted");
  }
}

StartupStatus initialize_app(Startup& startup, const AppHandlePtr& app,
                             const StartupServices& services) {
  // How the page shows the folder: bytes that are not UTF-8 become U+FFFD.
  std::optional<std::string> path_text;
  if (startup.storage_path) path_text = core::decode_utf8_lossy(startup.storage_path->native());

  // The agreement comes first, even once the storage is open: a record
  // removed or out of date asks the user again.
  if (startup.storage_path && !agreement_is_current(*startup.storage_path)) {
    return StartupStatus{false, path_text, std::nullopt, legal_documents_version()};
  }

  auto progress = startup.progress.lock();
  if (!progress) return not_ready(path_text, progress.error());

  if ((*progress)->initialised) {
    if (!startup.start_workers || (*progress)->workers_running.is_all()) return ready(path_text);
    // A worker could not start last time: the storage is open and
    // registered, so only the missing workers are tried again.
    StorageHandle storage = app->states().find<AppStorage>();
    if (!storage) return not_ready(path_text, std::string(kStorageAlreadyRegisteredText));
    if (auto error = start_missing_workers(**progress, storage, app, services)) {
      return not_ready(path_text, std::move(*error));
    }
    return ready(path_text);
  }

  if (!startup.storage_path) return not_ready(std::nullopt, std::string(kNoHomeFolderText));

  auto opened = services.open_storage(*startup.storage_path);
  if (!opened) return not_ready(path_text, opened.error());
  StorageHandle storage = std::move(*opened);

  if (!app->states().try_register<AppStorage>("AppStorage", storage)) {
    // Dropping our handle releases the storage and its hold on the folder.
    return not_ready(path_text, std::string(kStorageAlreadyRegisteredText));
  }
  // The data folder's own leftovers went when the storage opened; those of
  // the agreement record go now, while this process holds the folder.
  remove_leftover_agreement_files(*startup.storage_path);

  std::optional<std::string> worker_error;
  if (startup.start_workers) {
    worker_error = start_missing_workers(**progress, storage, app, services);
  }
  // Registered: from here on nothing is opened again, whatever the workers
  // did.
  (*progress)->initialised = true;
  if (worker_error) return not_ready(path_text, std::move(*worker_error));
  return ready(path_text);
}

}  // namespace morvek::app
