// The commands on a real data folder, through the headless shell as the
// page drives them: start-up opens the storage, and each bound command
// answers its record's compact JSON, or its failure text unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/legal_documents.h"
#include "app/storage/storage_format.h"
#include "app/storage/workbook_key.h"
#include "core/panic.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "platform/files.h"
#include "shell/tests/headless_harness.h"
#include "snapshot-store/metadata_database.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;
using app::StorageHandle;
using core::Result;
using testing::Answer;
using testing::failed;
using testing::Harness;
using testing::ok;

constexpr std::string_view kUnknownId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string accept_args() {
  return "{\"version\":" + app::json_string(app::legal_documents_version()) + "}";
}

std::string data_folder(const Harness& h) {
  return (h.home_folder_.path() / ".morvek" / "data").string();
}

std::string ready_json(const Harness& h) {
  return "{\"ready\":true,\"storage_path\":" + app::json_string(data_folder(h)) +
         ",\"error\":null,\"agreement_required\":null}";
}

std::string settings_json(const Harness& h, std::string_view mode, std::string_view workbooks,
                          bool track_all) {
  return std::string("{\"tracking_mode\":\"") + std::string(mode) +
         "\",\"storage_location\":" + app::json_string(data_folder(h)) +
         ",\"monitored_workbooks\":" + std::string(workbooks) +
         ",\"track_unsaved_files\":false,\"track_all_open_files\":" +
         (track_all ? "true" : "false") + ",\"retention\":{\"keep\":\"all\"}}";
}

// Accepts the agreement and opens the real storage.
void open_storage(Harness& h) {
  h.start();
  ASSERT_EQ(h.call("accept_agreement", accept_args()), ok("null"));
  ASSERT_EQ(h.call("initialize_app"), ok(ready_json(h)));
}

// Takes a snapshot of `book` through the page's command and answers its id
// (empty, with the test failed, when the capture fails).
std::string snapshot_id_of(Harness& h, const fs::path& book) {
  const Answer made =
      h.call("create_snapshot",
             "{\"workbookPath\":" + app::json_string(book.string()) + ",\"message\":\"\"}");
  EXPECT_TRUE(made.ok) << made;
  const auto at = made.value.find(",\"id\":\"");
  return at == std::string::npos ? std::string() : made.value.substr(at + 7, 36);
}

TEST(StorageCommands, StartUpOpensAndRegistersTheRealStorage) {
  Harness h;
  h.start();
  ASSERT_EQ(h.call("accept_agreement", accept_args()), ok("null"));
  EXPECT_FALSE(fs::exists(data_folder(h)));
  EXPECT_EQ(h.call("initialize_app"), ok(ready_json(h)));
  EXPECT_TRUE(fs::is_directory(data_folder(h)));
  EXPECT_TRUE(fs::exists(fs::path(data_folder(h)) / ".app.lock"));
  const StorageHandle storage = h.shell().states().find<app::AppStorage>();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->path(), fs::path(data_folder(h)));
  // A second call finds it open and opens nothing.
  EXPECT_EQ(h.call("initialize_app"), ok(ready_json(h)));
  EXPECT_EQ(h.shell().states().find<app::AppStorage>(), storage);
  EXPECT_EQ(h.worker_starts.load(), 1);
}

TEST(StorageCommands, AnEmptyHistory) {
  Harness h;
  open_storage(h);
  EXPECT_EQ(h.call("list_workbooks"), ok("[]"));
  EXPECT_EQ(h.call("get_snapshots", R"({"workbookId":"file:v1:/home/ann/Plan.xlsx"})"), ok("[]"));
  EXPECT_EQ(h.call("get_snapshots", R"({"workbookId":""})"), ok("[]"));
}

// Deletion and retention reach their bodies: an absent snapshot is refused,
// and on an empty history the limit removes nothing and is saved.
TEST(StorageCommands, DeletionAndRetentionOnAnEmptyHistory) {
  Harness h;
  open_storage(h);
  const Answer deleted =
      h.call("delete_snapshot", R"({"snapshotId":"6f1c2a3b-0000-4000-8000-000000000001"})");
  EXPECT_FALSE(deleted.ok);
  EXPECT_EQ(h.call("preview_retention", R"({"retention":{"keep":"versions","versions":3}})"),
            ok(R"({"snapshots":0,"workbooks":0})"));
  const Answer set =
      h.call("set_retention", R"({"retention":{"keep":"days","days":30},"confirmed":0})");
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_NE(
      set.value.find(
          R"("removed_snapshots":0,"removed_from_workbooks":0,"freed_bytes":0,"warning":null})"),
      std::string::npos)
      << set.value;
  EXPECT_NE(h.call("get_settings").value.find(R"({"keep":"days","days":30})"), std::string::npos);
}

// Every edit of an absent snapshot or workbook fails with the history's own
// text, unchanged: these bindings add no prefix of their own.
TEST(StorageCommands, EditsOfWhatTheHistoryDoesNotHold) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string error;  // exact, or the beginning when `prefix_only`
    bool prefix_only = false;
  };
  const std::string id(kUnknownId);
  const Case cases[] = {
      {"archive_snapshot", R"({"snapshotId":")" + id + "\"}", "Snapshot not found"},
      {"unarchive_snapshot", R"({"snapshotId":")" + id + "\"}", "Snapshot not found"},
      {"archive_snapshot", R"({"snapshotId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       "Snapshot not found"},
      {"archive_snapshot", R"({"snapshotId":"not-a-uuid"})", "Invalid snapshot ID: ", true},
      {"unarchive_snapshot", R"({"snapshotId":""})", "Invalid snapshot ID: ", true},
      {"set_snapshots_archived", R"({"snapshotIds":[")" + id + R"("],"archived":true})",
       "Snapshot " + id + " not found. No snapshots were changed."},
      {"set_snapshots_archived", R"({"snapshotIds":["x"],"archived":false})",
       "Invalid snapshot ID x: ", true},
      {"revert_to_snapshot", R"({"workbookId":"file:v1:/a.xlsx","snapshotId":")" + id + "\"}",
       "Workbook not found"},
      {"revert_to_snapshot", R"({"workbookId":"file:v1:/a.xlsx","snapshotId":"zz"})",
       "Invalid snapshot ID: ", true},
      {"fork_snapshot", R"({"workbookId":"file:v1:/a.xlsx","snapshotId":")" + id + "\"}",
       "Workbook not found"},
  };
  Harness h;
  open_storage(h);
  for (const Case& c : cases) {
    const Answer answer = h.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    if (c.prefix_only) {
      EXPECT_TRUE(answer.error.starts_with(c.error)) << c.command << " " << answer;
      EXPECT_GT(answer.error.size(), c.error.size()) << c.command << " " << answer;
    } else {
      EXPECT_EQ(answer.error, c.error) << c.command << " " << c.args;
    }
  }
  // An empty list changes nothing and succeeds.
  EXPECT_EQ(h.call("set_snapshots_archived", R"({"snapshotIds":[],"archived":true})"), ok("null"));
  EXPECT_EQ(h.call("list_workbooks"), ok("[]"));
}

TEST(StorageCommands, SettingsDefaultsAndRoundTrips) {
  Harness h;
  open_storage(h);
  const fs::path file = fs::path(data_folder(h)) / "settings.json";
  EXPECT_EQ(h.call("get_settings"), ok(settings_json(h, "automatic", "[]", true)));
  // Reading writes nothing.
  EXPECT_FALSE(fs::exists(file));

  struct Step {
    std::string_view command;
    std::string_view args;
    std::string_view mode;
    std::string_view workbooks;
    bool track_all;
  };
  const Step steps[] = {
      {"update_settings", R"({"settings":{"tracking_mode":"manual","track_all_open_files":false}})",
       "manual", "[]", false},
      {"add_monitored_workbook", R"({"path":"/home/ann/Plan.xlsx"})", "manual",
       R"(["/home/ann/Plan.xlsx"])", false},
      // Byte for byte: another case is another entry, the same text is kept once.
      {"add_monitored_workbook", R"({"path":"/home/ann/plan.xlsx"})", "manual",
       R"(["/home/ann/Plan.xlsx","/home/ann/plan.xlsx"])", false},
      {"add_monitored_workbook", R"({"path":"/home/ann/Plan.xlsx"})", "manual",
       R"(["/home/ann/Plan.xlsx","/home/ann/plan.xlsx"])", false},
      {"update_settings", R"({"settings":{"tracking_mode":"on_save","track_all_open_files":true}})",
       "on_save", R"(["/home/ann/Plan.xlsx","/home/ann/plan.xlsx"])", true},
      {"remove_monitored_workbook", R"({"path":"/home/ann/Plan.xlsx"})", "on_save",
       R"(["/home/ann/plan.xlsx"])", true},
      {"remove_monitored_workbook", R"({"path":"/not/there.xlsx"})", "on_save",
       R"(["/home/ann/plan.xlsx"])", true},
  };
  for (const Step& step : steps) {
    const std::string expected = settings_json(h, step.mode, step.workbooks, step.track_all);
    EXPECT_EQ(h.call(step.command, step.args), ok(expected)) << step.command << " " << step.args;
    // What was answered is what is stored.
    EXPECT_EQ(h.call("get_settings"), ok(expected)) << step.command << " " << step.args;
  }
  EXPECT_TRUE(fs::exists(file));
}

TEST(StorageCommands, OnlyAnAbsolutePathIsAddedToTheMonitoredWorkbooks) {
  Harness h;
  open_storage(h);
  const fs::path file = fs::path(data_folder(h)) / "settings.json";
  ASSERT_TRUE(h.call("add_monitored_workbook", R"({"path":"/home/ann/Plan.xlsx"})").ok);
  const std::string saved = platform::testing::read_file(file);

  for (const std::string_view path :
       {"Documents/x.xlsx", "x.xlsx", "./x.xlsx", "../x.xlsx", "~/x.xlsx", ""}) {
    const std::string args = "{\"path\":" + app::json_string(path) + "}";
    EXPECT_EQ(h.call("add_monitored_workbook", args), failed("Workbook path must be absolute"))
        << path;
    // Refused before the file is read or written.
    EXPECT_EQ(platform::testing::read_file(file), saved) << path;
  }

  // An entry an older version stored as it was given can still be removed:
  // removal compares text and opens nothing, so even a NUL is taken there.
  for (const std::string_view entry : {R"("Documents/x.xlsx")", R"("/home/ann/a\u0000b.xlsx")"}) {
    SCOPED_TRACE(std::string(entry));
    std::string older = saved;
    const size_t at = older.find("\"/home/ann/Plan.xlsx\"");
    ASSERT_NE(at, std::string::npos) << older;
    older.insert(at, std::string(entry) + ",");
    platform::testing::write_file(file, older);
    const std::string both = "[" + std::string(entry) + R"(,"/home/ann/Plan.xlsx"])";
    EXPECT_EQ(h.call("get_settings"), ok(settings_json(h, "automatic", both, true)));
    EXPECT_EQ(h.call("remove_monitored_workbook", "{\"path\":" + std::string(entry) + "}"),
              ok(settings_json(h, "automatic", R"(["/home/ann/Plan.xlsx"])", true)));
  }
}

TEST(StorageCommands, BrokenSettingsFileIsAnsweredByEverySettingsReader) {
  Harness h;
  open_storage(h);
  platform::testing::write_file(fs::path(data_folder(h)) / "settings.json", "{");
  const Answer get = h.call("get_settings");
  ASSERT_FALSE(get.ok);
  EXPECT_TRUE(get.error.starts_with("Failed to deserialize settings: ")) << get;
  // The open-workbook search reads the settings first and answers their failure.
  EXPECT_EQ(h.call("discover_open_workbooks"), get);
  EXPECT_EQ(h.call("add_monitored_workbook", R"({"path":"/a.xlsx"})"), get);
}

TEST(StorageCommands, OpenWorkbooksOnAHealthySettingsFile) {
  Harness h;
  open_storage(h);
  const Answer answer = h.call("discover_open_workbooks");
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_TRUE(answer.value.starts_with("[") && answer.value.ends_with("]")) << answer;
}

TEST(StorageCommands, StorageUsageOfAnEmptyStorage) {
  Harness h;
  open_storage(h);
  const Answer answer = h.call("get_storage_usage");
  ASSERT_TRUE(answer.ok) << answer;
  const std::string head = R"({"snapshots":0,"workbooks":0,"stored_bytes":0,"free_bytes":)";
  const std::string tail =
      R"(,"capture_paused":false,"low_disk_bytes":1073741824,"clean_up_blocked":null})";
  ASSERT_TRUE(answer.value.starts_with(head)) << answer;
  ASSERT_TRUE(answer.value.ends_with(tail)) << answer;
  const std::string free_bytes =
      answer.value.substr(head.size(), answer.value.size() - head.size() - tail.size());
  ASSERT_FALSE(free_bytes.empty());
  EXPECT_EQ(free_bytes.find_first_not_of("0123456789"), std::string::npos) << free_bytes;
}

TEST(StorageCommands, CaptureErrorsAndTheirDismissal) {
  Harness h;
  open_storage(h);
  EXPECT_EQ(h.call("get_capture_errors"), ok(R"({"revision":0,"errors":[],"omitted":false})"));
  // A revision the list has not reached: refused, nothing changes, no event.
  for (std::string_view through : {"1", "2", "18446744073709551615"}) {
    EXPECT_EQ(h.call("dismiss_capture_errors",
                     std::string(R"({"through":)") + std::string(through) + "}"),
              failed("Cannot dismiss capture errors from an unknown revision"))
        << through;
  }
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.call("get_capture_errors"), ok(R"({"revision":0,"errors":[],"omitted":false})"));

  // Recorded failures, then a dismissal of the first: the event carries the
  // new list and comes before the answer.
  const StorageHandle storage = h.shell().states().find<app::AppStorage>();
  ASSERT_NE(storage, nullptr);
  {
    auto log = storage->capture_errors().lock();
    ASSERT_TRUE(log.ok());
    app::push_capture_error(**log, "Cannot read /a.xlsx");
    app::push_capture_error(**log, "Cannot read /b.xlsx");
  }
  EXPECT_EQ(h.call("get_capture_errors"),
            ok(R"({"revision":2,"errors":["Cannot read /a.xlsx","Cannot read /b.xlsx"],)"
               R"("omitted":false})"));
  const std::string after = R"({"revision":3,"errors":["Cannot read /b.xlsx"],"omitted":false})";
  const int id = h.send("dismiss_capture_errors", R"({"through":1})");
  EXPECT_EQ(h.wait(id), ok(after));
  EXPECT_EQ(h.events(),
            std::vector<std::string>{"{\"event\":\"snapshot-error\",\"payload\":" + after + "}"});
  const auto event_at = h.line_index("{\"event\":\"snapshot-error\"");
  const auto answer_at = h.line_index("{\"id\":" + std::to_string(id) + ",");
  ASSERT_TRUE(event_at && answer_at);
  EXPECT_LT(*event_at, *answer_at);
  EXPECT_EQ(h.call("get_capture_errors"), ok(after));
  // The current revision itself may be dismissed: everything goes.
  EXPECT_EQ(h.call("dismiss_capture_errors", R"({"through":3})"),
            ok(R"({"revision":4,"errors":[],"omitted":false})"));
  EXPECT_EQ(h.events().size(), 2u);
}

const std::string kPlanKey = "file:v1:/home/ann/Plan.xlsx";

// The history an earlier run left: Plan.xlsx with versions 1 <- 2 <- 3,
// "main" on 3, each made one second after 2025-03-01T12:00:00Z times its
// number.
void seed_plan_history(const Harness& h) {
  const fs::path data = data_folder(h);
  ASSERT_TRUE(platform::create_private_directories(data));
  graph::WorkbookGraphs graphs;
  graphs.insert_or_assign(kPlanKey, graph::testing::chain(3));
  ASSERT_TRUE(graph::save_graphs(data, graphs, platform::no_previous_file()));
  ASSERT_TRUE(store::open_object_store(data, store::StoreCreation::allowed));
}

std::string record_json(uint32_t n, std::string_view state) {
  const std::string parents =
      n > 1 ? "[" + app::json_string(graph::testing::text(n - 1)) + "]" : "[]";
  return "{\"id\":" + app::json_string(graph::testing::text(n)) + ",\"content_hash\":\"hash-" +
         std::to_string(n) + "\",\"timestamp\":" + std::to_string(1740830400 + n) +
         ",\"message\":\"snapshot " + std::to_string(n) + "\",\"parent_ids\":" + parents +
         ",\"state\":\"" + std::string(state) + "\"}";
}

// The states of versions 1 to 3 as get_snapshots answers them (in any order).
void expect_states(Harness& h, std::string_view s1, std::string_view s2, std::string_view s3) {
  const Answer answer =
      h.call("get_snapshots", "{\"workbookId\":" + app::json_string(kPlanKey) + "}");
  ASSERT_TRUE(answer.ok) << answer;
  for (const std::string& record : {record_json(1, s1), record_json(2, s2), record_json(3, s3)}) {
    EXPECT_NE(answer.value.find(record), std::string::npos) << record << "\n" << answer;
  }
}

TEST(StorageCommands, AHistoryFromAnEarlierRun) {
  Harness h;
  seed_plan_history(h);
  open_storage(h);
  EXPECT_EQ(
      h.call("list_workbooks"),
      ok(R"([{"id":"file:v1:/home/ann/Plan.xlsx","name":"Plan.xlsx",)"
         R"("path":"/home/ann/Plan.xlsx","snapshot_count":3,"latest_timestamp":1740830403}])"));
  expect_states(h, "active", "active", "active");
  const std::string one = graph::testing::text(1);
  const std::string two = graph::testing::text(2);

  struct Step {
    std::string command;
    std::string args;
    std::string_view s1, s2, s3;
  };
  const Step steps[] = {
      {"archive_snapshot", "{\"snapshotId\":\"" + one + "\"}", "archived", "active", "active"},
      // Archiving again is no change and no failure.
      {"archive_snapshot", "{\"snapshotId\":\"" + one + "\"}", "archived", "active", "active"},
      {"unarchive_snapshot", "{\"snapshotId\":\"" + one + "\"}", "active", "active", "active"},
      {"set_snapshots_archived",
       "{\"snapshotIds\":[\"" + one + "\",\"" + two + "\"],\"archived\":true}", "archived",
       "archived", "active"},
      {"set_snapshots_archived", "{\"snapshotIds\":[\"" + two + "\"],\"archived\":false}",
       "archived", "active", "active"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(h.call(step.command, step.args), ok("null")) << step.command << " " << step.args;
    expect_states(h, step.s1, step.s2, step.s3);
  }
  // What was answered is on disk.
  auto stored = graph::load_graphs(data_folder(h));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->graphs.find(kPlanKey)->nodes.at(graph::testing::id(1)).state,
            graph::NodeState::Archived);

  // Reverting to the head changes nothing and answers the head.
  const std::string workbook = "\"workbookId\":" + app::json_string(kPlanKey);
  EXPECT_EQ(h.call("revert_to_snapshot",
                   "{" + workbook + ",\"snapshotId\":\"" + graph::testing::text(3) + "\"}"),
            ok(record_json(3, "active")));
  // A fork is a new version beside the line, with the forked content.
  const Answer fork = h.call("fork_snapshot", "{" + workbook + ",\"snapshotId\":\"" + two + "\"}");
  ASSERT_TRUE(fork.ok) << fork;
  EXPECT_TRUE(fork.value.starts_with("{\"id\":\"")) << fork;
  EXPECT_NE(fork.value.find(",\"content_hash\":\"hash-2\",\"timestamp\":"), std::string::npos)
      << fork;
  EXPECT_TRUE(fork.value.ends_with(",\"message\":\"Fork from " + two.substr(0, 8) +
                                   "\",\"parent_ids\":[\"" + two + "\"],\"state\":\"active\"}"))
      << fork;
  const Answer usage = h.call("get_storage_usage");
  EXPECT_TRUE(usage.value.starts_with(R"({"snapshots":4,"workbooks":1,)")) << usage;
}

// Poisons a lock as a panic in its holder would.
template <class T>
void poison(core::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.ok());
    core::panic("poisoned on purpose");
  } catch (const core::PanicError&) {
  }
  ASSERT_TRUE(mutex.is_poisoned());
}

// A poisoned capture-error lock: both commands answer its text, and a
// dismissal sends no event.
TEST(StorageCommands, APoisonedCaptureErrorList) {
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  Harness h;
  open_storage(h);
  const StorageHandle storage = h.shell().states().find<app::AppStorage>();
  ASSERT_NE(storage, nullptr);
  poison(storage->capture_errors());
  EXPECT_EQ(h.call("get_capture_errors"), failed("Capture error state unavailable"));
  EXPECT_EQ(h.call("dismiss_capture_errors", R"({"through":0})"),
            failed("Capture error state unavailable"));
  EXPECT_TRUE(h.events().empty());
  // The rest of the storage is unaffected.
  EXPECT_EQ(h.call("list_workbooks"), ok("[]"));
  core::set_panic_hook(previous);
}

// A poisoned History lock: the workbook list treats it as a panic (answered
// as a failed background operation), the others answer its text.
TEST(StorageCommands, APoisonedHistory) {
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  Harness h;
  open_storage(h);
  const StorageHandle storage = h.shell().states().find<app::AppStorage>();
  ASSERT_NE(storage, nullptr);
  poison(storage->history());
  EXPECT_EQ(h.call("list_workbooks"),
            failed("Background operation failed: task panicked: History lock poisoned"));
  const std::string id(kUnknownId);
  EXPECT_EQ(h.call("get_snapshots", R"({"workbookId":"w"})"), failed("History lock poisoned"));
  EXPECT_EQ(h.call("archive_snapshot", R"({"snapshotId":")" + id + "\"}"),
            failed("History lock poisoned"));
  EXPECT_EQ(h.call("get_storage_usage"), failed("History lock poisoned"));
  // Settings have a lock of their own.
  EXPECT_TRUE(h.call("get_settings").ok);
  core::set_panic_hook(previous);
}

// Eight calls at once on a real data folder: one opens it, the others find
// it open; every call answers ready.
TEST(StorageCommands, ConcurrentStartUpsOpenTheStorageOnce) {
  std::atomic<int> opens{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool all_sent = false;
  Harness h;
  h.services.open_storage = [&](const fs::path& folder) -> Result<StorageHandle> {
    opens.fetch_add(1);
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return all_sent; });
    }
    return app::application_storage_opener()(folder);
  };
  h.start();
  ASSERT_EQ(h.call("accept_agreement", accept_args()), ok("null"));
  std::vector<int> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(h.send("initialize_app"));
  {
    std::lock_guard lock(mutex);
    all_sent = true;
  }
  cv.notify_all();
  for (int id : ids) EXPECT_EQ(h.wait(id), ok(ready_json(h))) << id;
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(h.worker_starts.load(), 1);
  EXPECT_EQ(h.call("list_workbooks"), ok("[]"));
}

// Another holder of the data folder (another instance) refuses the open with
// the lock's text; the status carries it and start-up may be retried.
TEST(StorageCommands, ADataFolderHeldElsewhereIsRefused) {
  Harness first;
  open_storage(first);
  Harness second;
  second.home = first.home;
  second.start();
  const std::string data = data_folder(first);
  EXPECT_EQ(
      second.call("initialize_app"),
      ok("{\"ready\":false,\"storage_path\":" + app::json_string(data) +
         ",\"error\":\"Cannot lock MORVEK storage (another instance may be using it): lock "
         "acquisition failed because the operation would block\",\"agreement_required\":null}"));
  EXPECT_EQ(second.call("list_workbooks"),
            failed("State `state` is not available for command `list_workbooks`"));
  EXPECT_EQ(first.call("list_workbooks"), ok("[]"));
}

// Take Snapshot: the workbook is captured into the history, answered as the
// capture result, and joins the monitored workbooks; its failures come back
// as their own texts.
TEST(StorageCommands, CreateSnapshotCapturesAndMonitorsTheWorkbook) {
  Harness h;
  open_storage(h);
  const fs::path book = h.home_folder_.path() / "Plan.xlsx";
  platform::testing::write_file(
      book, excel::testing::one_sheet_workbook(
                "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
                .bytes());
  const std::string args = "{\"workbookPath\":" + app::json_string(book.string()) +
                           ",\"message\":\"  Before   audit \"}";
  const Answer made = h.call("create_snapshot", args);
  ASSERT_TRUE(made.ok) << made;
  auto key = app::workbook_key_from_path(book);
  ASSERT_TRUE(key) << key.error();
  const std::string prefix = "{\"workbook_id\":" + app::json_string(key->key) + ",\"id\":\"";
  EXPECT_EQ(made.value.rfind(prefix, 0), 0u) << made.value;
  EXPECT_NE(
      made.value.find(",\"message\":\"Before audit\",\"parent_ids\":[],\"state\":\"active\"}"),
      std::string::npos)
      << made.value;
  EXPECT_EQ(h.call("get_settings"),
            ok(settings_json(h, "automatic", "[" + app::json_string(book.string()) + "]", true)));

  const std::string bad =
      "{\"workbookPath\":" + app::json_string((h.home_folder_.path() / "Notes.xls").string()) +
      ",\"message\":\"\"}";
  platform::testing::write_file(h.home_folder_.path() / "Notes.xls", "x");
  EXPECT_EQ(h.call("create_snapshot", bad), failed("Choose an .xlsx or .xlsm workbook filename"));
}

// The Diff view's comparison of two snapshots taken through the page.
TEST(StorageCommands, GetDiffComparesTwoSnapshots) {
  Harness h;
  open_storage(h);
  const fs::path book = h.home_folder_.path() / "Plan.xlsx";
  const auto snapshot_of = [&](const std::string& a1) {
    platform::testing::write_file(book, excel::testing::one_value_workbook(a1));
    return snapshot_id_of(h, book);
  };
  const std::string a = snapshot_of("1");
  const std::string b = snapshot_of("2");
  const Answer diff =
      h.call("get_diff", "{\"snapshotAId\":\"" + a + "\",\"snapshotBId\":\"" + b + "\"}");
  ASSERT_TRUE(diff.ok) << diff;
  EXPECT_NE(diff.value.find("\"change_type\":\"modified\""), std::string::npos) << diff.value;
  EXPECT_NE(diff.value.find("\"original_files_equal\":false"), std::string::npos) << diff.value;
  EXPECT_EQ(h.call("get_diff", "{\"snapshotAId\":\"" + std::string(kUnknownId) +
                                   "\",\"snapshotBId\":\"" + b + "\"}"),
            failed("Snapshot A not found"));
}

// Recovery through the page: the proposed name, then the copy written where
// the save dialog pointed, never over an existing file.
TEST(StorageCommands, RecoveryCopyIsProposedAndSaved) {
  Harness h;
  open_storage(h);
  const fs::path book = h.home_folder_.path() / "Plan.xlsx";
  const std::string bytes =
      excel::testing::one_sheet_workbook(
          "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
          .bytes();
  platform::testing::write_file(book, bytes);
  const std::string id = snapshot_id_of(h, book);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(h.call("get_recovery_info", "{\"snapshotId\":\"" + id + "\"}"),
            ok("{\"suggested_name\":\"Plan-recovered-" + id.substr(0, 8) +
               ".xlsx\",\"extension\":\"xlsx\"}"));
  const fs::path copy = h.home_folder_.path() / "Plan-copy.xlsx";
  const std::string args =
      "{\"snapshotId\":\"" + id + "\",\"destination\":" + app::json_string(copy.string()) + "}";
  EXPECT_EQ(h.call("save_recovery_copy", args), ok(app::json_string(copy.string())));
  EXPECT_EQ(platform::testing::read_file(copy), bytes);
  EXPECT_EQ(h.call("save_recovery_copy", args),
            failed("A file already exists at that location. Choose a new filename for the "
                   "recovery copy."));
}

// A NUL byte cuts a path short at every system call, so a path argument
// holding one is refused before any body reads or writes a file: the copy
// asked for at "copy\0.xlsx" was written to "copy", and the answer named the
// path the user never got. Each row is one command that takes a path; the
// file the cut path names must not appear, and nothing stored changes.
TEST(StorageCommands, APathArgumentHoldingANulIsRefusedBeforeAnythingIsReadOrWritten) {
  Harness h;
  open_storage(h);
  const fs::path folder = h.home_folder_.path();
  const fs::path book = folder / "Plan.xlsx";
  platform::testing::write_file(book, excel::testing::one_value_workbook("1"));
  const std::string id = snapshot_id_of(h, book);
  ASSERT_FALSE(id.empty());
  const std::string settings_before = h.call("get_settings").value;
  const std::string history_before = h.call("list_workbooks").value;

  using namespace std::string_literals;
  struct Row {
    std::string_view command;
    std::string_view key;
    std::string path;   // holds the NUL
    fs::path cut;       // what a system call would have been handed
    std::string other;  // the command's other arguments, before the path
  };
  const std::vector<Row> rows = {
      {"create_snapshot", "workbookPath", book.string() + "\0.xlsx"s, book, ""},
      {"add_monitored_workbook", "path", (folder / "Other.xlsx").string() + "\0.xlsx"s,
       folder / "Other.xlsx", ""},
      {"save_recovery_copy", "destination", (folder / "copy").string() + "\0.xlsx"s,
       folder / "copy", "\"snapshotId\":\"" + id + "\","},
      {"export_diagnostics", "destination", (folder / "diag.zip").string() + "\0.zip"s,
       folder / "diag.zip", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command));
    const bool cut_existed = fs::exists(row.cut);
    const std::string args =
        "{" + row.other + "\"" + std::string(row.key) + "\":" + app::json_string(row.path);
    const std::string tail = row.command == "create_snapshot" ? ",\"message\":\"\"}" : "}";
    EXPECT_EQ(h.call(row.command, args + tail),
              failed("Invalid argument `" + std::string(row.key) + "` for command `" +
                     std::string(row.command) + "`: a path must not contain a NUL character"));
    EXPECT_EQ(fs::exists(row.cut), cut_existed);
  }
  EXPECT_EQ(h.call("get_settings").value, settings_before);
  EXPECT_EQ(h.call("list_workbooks").value, history_before);
}

}  // namespace
}  // namespace morvek::shell
