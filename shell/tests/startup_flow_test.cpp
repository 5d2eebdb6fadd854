// Start-up, the agreement and diagnostics through the headless shell, as the
// page drives them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/core/legal_documents.h"
#include "core/panic.h"
#include "shell/tests/headless_harness.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;
using app::StorageHandle;
using core::Result;
using platform::testing::read_file;
using testing::failed;
using testing::Harness;
using testing::ok;

// Builds the expected initialize_app status with its keys in a fixed order, turning each empty
// optional into null, e.g. status_json(false, "/h", std::nullopt, "v") gives
// {"ready":false,"storage_path":"/h","error":null,"agreement_required":"v"} when json_string adds
// only quotes.
std::string status_json(bool ready, std::optional<std::string> path,
                        std::optional<std::string> error, std::optional<std::string> agreement) {
  auto text = [](const std::optional<std::string>& s) {
    return s ? app::json_string(*s) : std::string("null");
  };
  return std::string("{\"ready\":") + (ready ? "true" : "false") +
         ",\"storage_path\":" + text(path) + ",\"error\":" + text(error) +
         ",\"agreement_required\":" + text(agreement) + "}";
}

// Wraps a version string in the argument object that accept_agreement expects.
std::string accept_args(std::string_view version) {
  return "{\"version\":" + app::json_string(version) + "}";
}

// The whole agreement flow, byte for byte: asked, refused for another
// version, recorded, then ready; the log tells the same story.
TEST(StartupFlow, AgreementThenReady) {
  auto& log = app::testing::CapturedLog::instance();
  Harness h;
  int opens = 0;
  // open_storage counts its calls and names the storage after the folder it gets, so the check on
  // AppStorage below can tell which folder was opened.
  h.services.open_storage = [&](const fs::path& folder) -> Result<StorageHandle> {
    ++opens;
    return app::testing::fake_storage(folder.string());
  };
  h.start();
  // The log is cleared after start, so the lines compared at the end come only from the calls
  // below.
  log.clear();
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  // accept_agreement must receive this whole string; the refused call below passes only its first
  // part.
  const std::string version =
      "eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026";
  const fs::path record = h.home_folder_ / ".morvek" / "agreement.json";

  // Before acceptance the status is not ready, already knows the data path and names the required
  // version in agreement_required, and no data folder exists yet.
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(false, data, std::nullopt, version)));
  EXPECT_FALSE(fs::exists(h.home_folder_ / ".morvek" / "data"));
  // With no storage registered, a storage command fails before reaching its body.
  EXPECT_EQ(h.call("list_workbooks"),
            failed("State `state` is not available for command `list_workbooks`"));

  EXPECT_EQ(h.call("accept_agreement", accept_args("eula=November 23, 2026")),
            failed("These documents have changed. Close MORVEK, reopen it and review the current "
                   "versions."));
  EXPECT_FALSE(fs::exists(record));

  // Only the full version is recorded, and the record holds the version and the acceptance time.
  EXPECT_EQ(h.call("accept_agreement", accept_args(version)), ok("null"));
  EXPECT_EQ(read_file(record), "{\n  \"version\": \"" + version +
                                   "\",\n  \"accepted_at\": \"2026-11-24T08:30:00.250Z\"\n}");

  // Both calls answer ready, yet storage is opened and workers started only once, as opens and
  // worker_starts show.
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(true, data, std::nullopt, std::nullopt)));
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(true, data, std::nullopt, std::nullopt)));
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(h.worker_starts.load(), 1);
  EXPECT_EQ(app::testing::fake_of(h.shell().states().find<app::AppStorage>()).name, data);
  // The storage commands now reach their bodies.
  EXPECT_EQ(h.call("get_recovery_info", R"({"snapshotId":"s"})"),
            failed("Invalid snapshot ID: UUID parsing failed: invalid character: expected an "
                   "optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `s` at 1"));

  // The waiting line comes from the first initialize_app, and each later ready call logs Storage
  // ready again, which is why that line appears twice.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " INFO gridkeep_lib::startup: Waiting for the legal documents to be accepted",
                " INFO gridkeep_lib::startup: Legal documents accepted",
                " INFO gridkeep_lib::startup: Storage ready",
                " INFO gridkeep_lib::startup: Storage ready",
            }));
}

// Eight calls at once: the first opens the storage while the others wait for
// the Startup lock, then find it open.
TEST(StartupFlow, ConcurrentCallsOpenStorageOnce) {
  // open_storage blocks until all eight requests are sent, so every call overlaps with the first
  // open.
  std::mutex mutex;
  std::condition_variable cv;
  bool all_sent = false;
  int opens = 0;
  Harness h;
  // A second caller reaching this point would block too and then raise opens to 2, failing the
  // check at the end.
  h.services.open_storage = [&](const fs::path&) -> Result<StorageHandle> {
    std::unique_lock lock(mutex);
    ++opens;
    cv.wait(lock, [&] { return all_sent; });
    return app::testing::fake_storage("the one");
  };
  h.start();
  ASSERT_TRUE(h.call("accept_agreement", accept_args(app::legal_documents_version())).ok);
  std::vector<int> ids;
  // send returns each request's id without waiting for its answer.
  for (int i = 0; i < 8; ++i) ids.push_back(h.send("initialize_app"));
  {
    // all_sent is set under the mutex before notify_all, so the waiting open_storage cannot miss
    // the change.
    std::lock_guard lock(mutex);
    all_sent = true;
  }
  cv.notify_all();
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  for (int id : ids) {
    EXPECT_EQ(h.wait(id), ok(status_json(true, data, std::nullopt, std::nullopt)));
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(h.worker_starts.load(), 1);
}

// A failed open yields a normal status with ready false and the error text, not a failed call, and
// a later call can still succeed.
TEST(StartupFlow, FailuresTravelInTheStatus) {
  Harness h;
  std::optional<std::string> open_error =
      "Cannot lock MORVEK storage (another instance may be "
      "using it): lock acquisition failed because the "
      "operation would block";
  h.services.open_storage = [&](const fs::path&) -> Result<StorageHandle> {
    // open_error is captured by reference, so clearing it below turns the next open into a
    // success.
    if (open_error) return core::Error{*open_error};
    return app::testing::fake_storage();
  };
  h.start();
  ASSERT_TRUE(h.call("accept_agreement", accept_args(app::legal_documents_version())).ok);
  auto& log = app::testing::CapturedLog::instance();
  log.clear();
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(false, data, *open_error, std::nullopt)));
  // Retry after the other instance has ended.
  open_error.reset();
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(true, data, std::nullopt, std::nullopt)));
  // The failed attempt logs one ERROR with its text; the retry that succeeds logs one Storage
  // ready.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR gridkeep_lib::startup: Storage startup failed error=Cannot lock MORVEK "
                "storage (another instance may be using it): lock acquisition failed because the "
                "operation would block",
                " INFO gridkeep_lib::startup: Storage ready"}));
}

// Without a stand-in, start-up opens the real data folder under the home
// folder.
TEST(StartupFlow, OpensTheRealStorage) {
  // No open_storage is set here, so the .app.lock file found in the data folder shows that a
  // folder was actually opened.
  Harness h;
  h.start();
  ASSERT_TRUE(h.call("accept_agreement", accept_args(app::legal_documents_version())).ok);
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(true, data, std::nullopt, std::nullopt)));
  EXPECT_TRUE(fs::exists(fs::path(data) / ".app.lock"));
}

// A panic while the Startup lock is held: that call answers the prefix and
// logs no start-up event; every later call answers the poisoned-lock text.
TEST(StartupFlow, PanicPoisonsTheStartupLock) {
  // The panic hook is silenced for the panic below and restored at the end.
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  Harness h;
  h.services.open_storage = [](const fs::path&) -> Result<StorageHandle> {
    core::panic("disk on fire");
  };
  h.start();
  ASSERT_TRUE(h.call("accept_agreement", accept_args(app::legal_documents_version())).ok);
  auto& log = app::testing::CapturedLog::instance();
  log.clear();
  // The panicking call answers as a failure whose text ends in the panic message.
  EXPECT_EQ(h.call("initialize_app"),
            failed("Storage initialization could not finish: task panicked: disk on fire"));
  EXPECT_TRUE(log.matching("gridkeep_lib::startup").empty());
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  // The later call is not an error: it returns a not-ready status whose error is the poisoned-lock
  // text.
  EXPECT_EQ(h.call("initialize_app"),
            ok(status_json(false, data, "Startup lock failed. Close MORVEK and reopen it.",
                           std::nullopt)));
  core::set_panic_hook(previous);
}

// A worker that cannot start: no poisoned lock, the storage stays open and
// usable, and a retry starts what is missing.
TEST(StartupFlow, WorkerThatCannotStart) {
  Harness h;
  h.services.open_storage = [](const fs::path&) -> Result<StorageHandle> {
    return app::testing::fake_storage();
  };
  bool refuse = true;
  // start_workers gets the set already running and returns it grown; while refuse is true,
  // Maintenance is left out and an error is set.
  h.services.start_workers = [&](const StorageHandle&, const app::AppHandlePtr&,
                                 app::WorkerSet running) {
    app::WorkerStart start{running, std::nullopt};
    start.running.add(app::Worker::PipeServer);
    start.running.add(app::Worker::AutomaticCapture);
    start.running.add(app::Worker::OnSaveMonitor);
    if (refuse) {
      start.error = "Background work could not start: failed to spawn thread: no room";
    } else {
      start.running.add(app::Worker::Maintenance);
    }
    return start;
  };
  h.start();
  ASSERT_TRUE(h.call("accept_agreement", accept_args(app::legal_documents_version())).ok);
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  EXPECT_EQ(h.call("initialize_app"),
            ok(status_json(false, data,
                           "Background work could not start: failed to spawn thread: no room",
                           std::nullopt)));
  // Despite the worker error, storage is registered, so a storage command fails inside its body on
  // the bad snapshot ID.
  EXPECT_EQ(h.call("get_recovery_info", R"({"snapshotId":"s"})"),
            failed("Invalid snapshot ID: UUID parsing failed: invalid character: expected an "
                   "optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `s` at 1"));
  // With refuse cleared, the next call adds Maintenance, reports no error and answers ready.
  refuse = false;
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(true, data, std::nullopt, std::nullopt)));
}

TEST(StartupFlow, DeclineEndsTheApplicationWithZero) {
  auto& log = app::testing::CapturedLog::instance();
  Harness h;
  h.start();
  log.clear();
  // The arguments are ignored; declining answers null and asks the shell to exit with 0.
  EXPECT_EQ(h.call("decline_agreement", R"({"ignored":true})"), ok("null"));
  EXPECT_EQ(h.shell().exit_requested(), 0);
  EXPECT_FALSE(fs::exists(h.home_folder_ / ".morvek" / "agreement.json"));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{" INFO gridkeep_lib::startup: Legal documents declined"});
}

TEST(StartupFlow, WithoutAHomeFolder) {
  Harness h;
  // h.home is cleared before start, so the shell starts without a home, while h.home_folder_ still
  // serves as a place to write the export.
  h.home.reset();
  h.start();
  EXPECT_EQ(
      h.call("get_diagnostics_info"),
      ok(R"({"log_directory":null,"error":"Cannot locate your home directory, so logs are not saved."})"));
  const std::string no_home =
      "Cannot locate your home directory. Check your user profile and restart MORVEK.";
  // Without a home there is no storage path, so the status carries null for it along with the home
  // error.
  EXPECT_EQ(h.call("initialize_app"), ok(status_json(false, std::nullopt, no_home, std::nullopt)));
  EXPECT_EQ(h.call("accept_agreement", accept_args(app::legal_documents_version())),
            failed(no_home));
  const std::string zip = (h.home_folder_ / "diag.zip").string();
  // Diagnostics export still works without a home and answers with the destination path.
  EXPECT_EQ(h.call("export_diagnostics", "{\"destination\":" + app::json_string(zip) + "}"),
            ok(app::json_string(zip)));
  // The listing shows file contents with newlines escaped as \n, hence the doubled backslashes in
  // the expected text.
  const std::string archive = app::testing::read_zip_with_python(zip);
  EXPECT_NE(archive.find("Storage folder: unavailable\\nLog folder: unavailable\\nLogging error: "
                         "Cannot locate your home directory, so logs are not saved.\\n"),
            std::string::npos)
      << archive;
}

// Export accepts an upper-case .ZIP extension, refuses a second export to the same path, refuses
// other extensions and reports a missing destination.
TEST(StartupFlow, DiagnosticsExportCommand) {
  Harness h;
  h.start();
  // Its answer is ignored; it only makes sure the log has content to export.
  h.call("initialize_app");  // something in today's log
  const std::string zip = (h.home_folder_ / "Report.ZIP").string();
  const std::string args = "{\"destination\":" + app::json_string(zip) + "}";
  EXPECT_EQ(h.call("export_diagnostics", args), ok(app::json_string(zip)));
  const std::string archive = app::testing::read_zip_with_python(zip);
  EXPECT_TRUE(
      archive.starts_with("None\nsystem.txt|[1980, 1, 1, 0, 0, 0]|100644|8|\"MORVEK "
                          "version: 1.0.3\\n"))
      << archive;
  EXPECT_NE(archive.find("Exported (UTC): 2026-11-24 08:30:00\\n"), std::string::npos);
  // The first export created the file, so the same destination is now refused.
  EXPECT_EQ(h.call("export_diagnostics", args),
            failed("A file already exists at that location. Choose a new filename."));
  EXPECT_EQ(h.call("export_diagnostics", R"({"destination":"report.txt"})"),
            failed("Choose a .zip filename for the diagnostics file."));
  EXPECT_EQ(h.call("export_diagnostics", "{}"),
            failed("Invalid argument `destination` for command `export_diagnostics`: missing "
                   "value"));
}

}  // namespace
}  // namespace morvek::shell
