// The command layer through the headless shell: every command's frame
// (arguments, states, the blocking pool, the answer), exact names, events
// before answers, and a dispatcher that stays responsive.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/core/command_table.h"
#include "app/core/legal_documents.h"
#include "core/panic.h"
#include "shell/tests/headless_harness.h"

namespace morvek::shell {
namespace {

using app::CommandBodies;
using app::CommandValue;
using app::StorageHandle;
using core::Result;
using testing::Answer;
using testing::failed;
using testing::Harness;
using testing::ok;

// This is the stub text. FormerlyUnbuiltCommandsNoLongerAnswerTheStubText checks that no bound
// command still answers it once storage is open.
constexpr std::string_view kNotYet = "This command is not available yet.";

// Arguments every command accepts, so that a call gets past the reading.
std::string valid_args(std::string_view command, const Harness& harness) {
  // Smallest arguments that each command accepts. A command not listed gets "{}", which suits the
  // commands that read no arguments.
  static const std::map<std::string_view, std::string_view> kArgs = {
      {"accept_agreement", R"({"version":"v"})"},
      {"get_snapshots", R"({"workbookId":"w"})"},
      {"create_snapshot", R"({"workbookPath":"/w.xlsx","message":"m"})"},
      {"fork_snapshot", R"({"workbookId":"w","snapshotId":"s"})"},
      {"revert_to_snapshot", R"({"workbookId":"w","snapshotId":"s"})"},
      {"get_diff", R"({"snapshotAId":"a","snapshotBId":"b"})"},
      {"archive_snapshot", R"({"snapshotId":"s"})"},
      {"unarchive_snapshot", R"({"snapshotId":"s"})"},
      {"set_snapshots_archived", R"({"snapshotIds":["a","b"],"archived":true})"},
      {"delete_snapshot", R"({"snapshotId":"s"})"},
      {"preview_retention", R"({"retention":{"keep":"all"}})"},
      {"set_retention", R"({"retention":{"keep":"days","days":30},"confirmed":0})"},
      {"update_settings",
       R"({"settings":{"tracking_mode":"manual","track_all_open_files":false}})"},
      {"add_monitored_workbook", R"({"path":"/w.xlsx"})"},
      {"remove_monitored_workbook", R"({"path":"/w.xlsx"})"},
      {"get_recovery_info", R"({"snapshotId":"s"})"},
      {"save_recovery_copy", R"({"snapshotId":"s","destination":"/w-copy.xlsx"})"},
      {"dismiss_capture_errors", R"({"through":0})"},
  };
  // export_diagnostics writes a real file, so its destination is built inside this harness's own
  // home folder on each call, not kept in the static table.
  if (command == "export_diagnostics") {
    return R"({"destination":")" + (harness.home_folder_ / "diag.zip").string() + "\"}";
  }
  auto found = kArgs.find(command);
  return found == kArgs.end() ? "{}" : std::string(found->second);
}

// The exact missing-state text. The word `state` is literal and is not replaced by a real state
// name.
std::string missing_state(std::string_view command) {
  return "State `state` is not available for command `" + std::string(command) + "`";
}

// Before start-up: commands that need the storage answer the missing-state
// text; the others work.
TEST(Commands, EachCommandBeforeStorageOpens) {
  Harness h;
  h.start();
  const std::string data = (h.home_folder_ / ".morvek" / "data").string();
  // The five commands that work without storage, with their exact answers. accept_agreement
  // refuses because valid_args gives the version "v", not the current legal_documents_version.
  const std::map<std::string_view, Answer> works = {
      {"initialize_app",
       ok(R"({"ready":false,"storage_path":")" + data + R"(","error":null,"agreement_required":")" +
          app::legal_documents_version() + "\"}")},
      {"accept_agreement",
       failed("These documents have changed. Close MORVEK, reopen it and review the current "
              "versions.")},
      {"decline_agreement", ok("null")},
      {"get_diagnostics_info",
       ok(R"({"log_directory":")" + (h.home_folder_ / ".morvek" / "logs").string() +
          R"(","error":null})")},
      {"export_diagnostics", ok("\"" + (h.home_folder_ / "diag.zip").string() + "\"")},
  };
  // Every other binding must answer the missing-state text. The count of 22 fixes how many
  // commands need storage, so adding or rebinding a command changes it.
  size_t storage_commands = 0;
  for (const app::CommandBinding& binding : app::command_bindings()) {
    const Answer answer = h.call(binding.name, valid_args(binding.name, h));
    auto expected = works.find(binding.name);
    if (expected != works.end()) {
      EXPECT_EQ(answer, expected->second) << binding.name;
    } else {
      ++storage_commands;
      EXPECT_EQ(answer, failed(missing_state(binding.name))) << binding.name;
    }
  }
  EXPECT_EQ(storage_commands, 22u);
  EXPECT_EQ(h.shell().exit_requested(), 0);
}

// Once the real storage is open, the commands that once answered the stub
// text reach their layers: none of them answers it any more.
TEST(Commands, FormerlyUnbuiltCommandsNoLongerAnswerTheStubText) {
  Harness h;
  h.start();
  // Accepting the current documents and then calling initialize_app opens the real storage under
  // the harness's home folder.
  ASSERT_TRUE(h.call("accept_agreement",
                     "{\"version\":" + app::json_string(app::legal_documents_version()) + "}")
                  .ok);
  ASSERT_TRUE(h.call("initialize_app").ok);
  const std::vector<std::string_view> bound = {"create_snapshot", "get_diff", "get_recovery_info",
                                               "save_recovery_copy"};
  // Only the stub text is ruled out here. A layer may still fail, for example on snapshot ids that
  // do not exist.
  for (std::string_view command : bound) {
    const Answer answer = h.call(command, valid_args(command, h));
    EXPECT_NE(answer, failed(std::string(kNotYet))) << command;
  }
}

// Makes the body behind `command` panic with "boom".
void make_body_panic(CommandBodies& b, std::string_view command) {
  // boom has a Result<CommandValue> return type, so it fits only bodies of that type. Bodies that
  // return other types get their own panicking lambdas below.
  auto boom = [](auto&&...) -> Result<CommandValue> { core::panic("boom"); };
  const std::map<std::string_view, std::function<void()>> setters = {
      {"initialize_app",
       [&] { b.initialize_app = [](auto&&...) -> app::StartupStatus { core::panic("boom"); }; }},
      {"accept_agreement",
       [&] { b.accept_agreement = [](auto&&...) -> core::Status { core::panic("boom"); }; }},
      {"export_diagnostics",
       [&] {
         b.export_diagnostics = [](auto&&...) -> Result<std::string> { core::panic("boom"); };
       }},
      {"list_workbooks", [&] { b.list_workbooks = boom; }},
      {"get_snapshots", [&] { b.get_snapshots = boom; }},
      {"discover_open_workbooks",
       [&] {
         b.get_settings = [](auto&&...) -> Result<CommandValue> { return CommandValue(); };
         b.discover_open_workbooks = []() -> std::vector<std::string> { core::panic("boom"); };
       }},
      {"create_snapshot", [&] { b.create_snapshot = boom; }},
      {"fork_snapshot", [&] { b.fork_snapshot = boom; }},
      {"revert_to_snapshot", [&] { b.revert_to_snapshot = boom; }},
      {"get_diff", [&] { b.get_diff = boom; }},
      {"archive_snapshot", [&] { b.archive_snapshot = boom; }},
      {"unarchive_snapshot", [&] { b.unarchive_snapshot = boom; }},
      {"set_snapshots_archived", [&] { b.set_snapshots_archived = boom; }},
      {"delete_snapshot", [&] { b.delete_snapshot = boom; }},
      {"get_storage_usage", [&] { b.get_storage_usage = boom; }},
      {"preview_retention", [&] { b.preview_retention = boom; }},
      {"set_retention",
       [&] {
         b.set_retention = [](auto&&...) -> Result<app::RetentionApplied> { core::panic("boom"); };
       }},
      {"get_settings", [&] { b.get_settings = boom; }},
      {"update_settings", [&] { b.update_settings = boom; }},
      {"add_monitored_workbook", [&] { b.add_monitored_workbook = boom; }},
      {"remove_monitored_workbook", [&] { b.remove_monitored_workbook = boom; }},
      {"get_recovery_info", [&] { b.get_recovery_info = boom; }},
      {"save_recovery_copy", [&] { b.save_recovery_copy = boom; }},
      {"get_capture_errors", [&] { b.get_capture_errors = boom; }},
      {"dismiss_capture_errors", [&] { b.dismiss_capture_errors = boom; }},
  };
  // ASSERT inside a void helper returns only from the helper. A command missing from the table
  // fails the test, and its body is left unchanged.
  auto setter = setters.find(command);
  ASSERT_NE(setter, setters.end()) << command;
  setter->second();
}

// A body that panics answers its binding's prefix and the runtime's words;
// the next call is served normally. The quick commands, which have no
// prefix, answer like any background operation and leave the shell's thread
// running.
TEST(Commands, PanickingBodyAnswersItsPrefix) {
  // The panic hook is replaced with one that does nothing while bodies panic on purpose, and the
  // previous hook is put back after the loop.
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  size_t checked = 0;
  for (const app::CommandBinding& binding : app::command_bindings()) {
    // These two commands have no entry in make_body_panic's table, so they are skipped.
    if (binding.name == "decline_agreement" || binding.name == "get_diagnostics_info") continue;
    // A fresh Harness for each command keeps one panic from affecting the next case.
    Harness h;
    h.adjust_bodies = [&](CommandBodies& bodies) { make_body_panic(bodies, binding.name); };
    h.start();
    h.open_fake_storage();
    // A binding with an empty prefix answers with the generic background-operation text.
    const std::string prefix =
        binding.prefix.empty() ? "Background operation failed: " : std::string(binding.prefix);
    EXPECT_EQ(h.call(binding.name, valid_args(binding.name, h)),
              failed(prefix + "task panicked: boom"))
        << binding.name;
    // Still usable.
    EXPECT_TRUE(h.call("get_diagnostics_info").ok) << binding.name;
    ++checked;
  }
  core::set_panic_hook(previous);
  // 25 is the 27 bindings (22 that need storage plus 5 that do not) less the two that are skipped.
  EXPECT_EQ(checked, 25u);
}

// Names are matched byte for byte. A change of case, a surrounding space, a shorter or longer
// name, an empty name or a plugin-style name all miss.
TEST(Commands, NamesMatchExactly) {
  Harness h;
  h.start();
  for (std::string_view name :
       {"Get_diff", "GET_DIAGNOSTICS_INFO", " get_diagnostics_info", "get_diagnostics_info ",
        "get_diagnostics", "get_diagnostics_infos", "", "plugin:dialog|open"}) {
    EXPECT_EQ(h.call(name), failed("Command " + std::string(name) + " not found")) << name;
  }
  EXPECT_TRUE(h.call("get_diagnostics_info").ok);
}

// Records the arguments every storage body receives.
class RecordingBodies {
 public:
  // Each installed body records a text naming its call and arguments, then answers that same text.
  // Bodies not replaced here keep the harness's defaults.
  void install(CommandBodies& b) {
    b.get_snapshots = [this](const StorageHandle&, const std::string& id) {
      return record("get_snapshots(" + id + ")");
    };
    b.create_snapshot = [this](const StorageHandle&, const std::string& path,
                               const std::string& message) {
      return record("create_snapshot(" + path + "|" + message + ")");
    };
    b.delete_snapshot = [this](const StorageHandle&, const std::string& id, bool confirmed) {
      return record("delete_snapshot(" + id + "|" + (confirmed ? "true" : "false") + ")");
    };
    b.set_snapshots_archived = [this](const StorageHandle&, const std::vector<std::string>& ids,
                                      bool archived) {
      std::string list;
      // A comma follows every id, so ["a","b"] records "a,b," and an empty list records nothing
      // before the '|'.
      for (const std::string& id : ids) list += id + ",";
      return record("set_snapshots_archived(" + list + "|" + (archived ? "true" : "false") + ")");
    };
    b.set_retention = [this](const StorageHandle&, const app::Retention& retention,
                             uint64_t confirmed,
                             core::UtcTime now) -> Result<app::RetentionApplied> {
      // The time the body receives is recorded as RFC 3339 text. The cases expect one fixed value,
      // so the harness's clock must be fixed.
      auto recorded = record("set_retention(" + app::retention_log_text(retention) + "|" +
                             std::to_string(confirmed) + "|" + core::format_rfc3339(now) + ")");
      // Zero removed snapshots, so a recorded set_retention sends no snapshots-updated event.
      return app::RetentionApplied{0, std::move(*recorded)};
    };
    b.preview_retention = [this](const StorageHandle&, const app::Retention& retention,
                                 core::UtcTime) {
      return record("preview_retention(" + app::retention_log_text(retention) + ")");
    };
    b.update_settings = [this](const StorageHandle&, const app::Preferences& preferences) {
      return record("update_settings(" +
                    std::string(app::tracking_mode_name(preferences.tracking_mode)) + "|" +
                    (preferences.track_all_open_files ? "true" : "false") + ")");
    };
    b.dismiss_capture_errors = [this](const StorageHandle&, const app::AppHandlePtr&,
                                      uint64_t through) {
      return record("dismiss_capture_errors(" + std::to_string(through) + ")");
    };
    b.get_settings = [this](const StorageHandle&) { return record("get_settings()"); };
  }

  // Bodies run on pool threads, so the log is swapped out under the lock. Each call to take
  // returns only what was recorded since the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // The answer is the call text as a JSON string, which ArgumentKinds compares through
  // json_string.
  Result<CommandValue> record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return CommandValue::text(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
  return "Invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// When key is empty, the arguments must pass: the body runs once with the recorded call text and
// its answer is that text. Otherwise the answer names the first failing key in reading order with
// the given description, and the body never runs.
TEST(Commands, ArgumentKinds) {
  struct Case {
    std::string_view command;
    std::string_view args;
    // The body's call when the arguments pass, else the invalid-argument
    // answer: (key, description).
    std::string_view call;
    // An empty key marks a case whose arguments are expected to pass.
    std::string_view key = {};
    std::string_view why = {};
  };
  // Worked points: key lookup is case-sensitive, so workbookid counts as missing. Extra keys are
  // ignored. Text is passed on untrimmed. The u64 maximum 18446744073709551615 is accepted. days 0
  // passes, because only the retention's shape is checked here.
  const Case cases[] = {
      // text
      {"get_snapshots", "{}", "", "workbookId", "missing value"},
      {"get_snapshots", R"({"workbookId":5})", "", "workbookId",
       "invalid type: integer `5`, expected a string"},
      {"get_snapshots", R"({"workbookId":null})", "", "workbookId",
       "invalid type: null, expected a string"},
      {"get_snapshots", R"({"workbookid":"w"})", "", "workbookId", "missing value"},
      {"get_snapshots", R"({"workbookId":"  W \u00e9 "})", "get_snapshots(  W \u00e9 )"},
      {"get_snapshots", R"({"workbookId":"w","snapshotId":"ignored"})", "get_snapshots(w)"},
      {"create_snapshot", R"({"workbookPath":"/a.xlsx"})", "", "message", "missing value"},
      {"create_snapshot", R"({"workbookPath":"/a.xlsx","message":""})",
       "create_snapshot(/a.xlsx|)"},
      // the first failing argument in reading order is the one named
      {"create_snapshot", R"({"message":7})", "", "workbookPath", "missing value"},
      // unsigned 64-bit
      {"set_retention", R"({"retention":{"keep":"all"},"confirmed":-1})", "", "confirmed",
       "invalid value: integer `-1`, expected u64"},
      {"set_retention", R"({"retention":{"keep":"all"},"confirmed":2.5})", "", "confirmed",
       "invalid type: floating point `2.5`, expected u64"},
      {"set_retention", R"({"retention":{"keep":"all"},"confirmed":"5"})", "", "confirmed",
       R"(invalid type: string "5", expected u64)"},
      {"set_retention", R"({"retention":{"keep":"all"}})", "", "confirmed", "missing value"},
      {"set_retention", R"({"retention":{"keep":"all"},"confirmed":18446744073709551615})",
       "set_retention(All|18446744073709551615|2026-11-24T08:30:00.250Z)"},
      // Retention: the shape is checked here, the range by the body
      {"set_retention", R"({"retention":{"keep":"days"},"confirmed":0})", "", "retention",
       "missing field `days`"},
      {"set_retention", R"({"retention":{"keep":"days","days":0},"confirmed":3})",
       "set_retention(Days { days: 0 }|3|2026-11-24T08:30:00.250Z)"},
      {"set_retention", R"({"confirmed":-1})", "", "retention", "missing value"},
      {"preview_retention", R"({"retention":{"keep":"versions","versions":20}})",
       "preview_retention(Versions { versions: 20 })"},
      {"preview_retention", R"({"retention":"all"})", "", "retention",
       R"(invalid type: string "all", expected internally tagged enum Retention)"},
      // optional bool: absent and null are false
      {"delete_snapshot", R"({"snapshotId":"s"})", "delete_snapshot(s|false)"},
      {"delete_snapshot", R"({"snapshotId":"s","laterVersionsConfirmed":null})",
       "delete_snapshot(s|false)"},
      {"delete_snapshot", R"({"snapshotId":"s","laterVersionsConfirmed":true})",
       "delete_snapshot(s|true)"},
      {"delete_snapshot", R"({"snapshotId":"s","laterVersionsConfirmed":"yes"})", "",
       "laterVersionsConfirmed", R"(invalid type: string "yes", expected a boolean)"},
      {"delete_snapshot", R"({"snapshotId":"s","laterVersionsConfirmed":1})", "",
       "laterVersionsConfirmed", "invalid type: integer `1`, expected a boolean"},
      // list of texts, bool
      {"set_snapshots_archived", R"({"snapshotIds":["a","b"],"archived":false})",
       "set_snapshots_archived(a,b,|false)"},
      {"set_snapshots_archived", R"({"snapshotIds":[],"archived":true})",
       "set_snapshots_archived(|true)"},
      {"set_snapshots_archived", R"({"snapshotIds":["a",1],"archived":true})", "", "snapshotIds",
       "invalid type: integer `1`, expected a string"},
      {"set_snapshots_archived", R"({"snapshotIds":"a","archived":true})", "", "snapshotIds",
       R"(invalid type: string "a", expected a sequence)"},
      {"set_snapshots_archived", R"({"snapshotIds":["a"],"archived":null})", "", "archived",
       "invalid type: null, expected a boolean"},
      {"set_snapshots_archived", R"({"snapshotIds":["a"]})", "", "archived", "missing value"},
      // Preferences: both keys required, others ignored
      {"update_settings", R"({"settings":{"tracking_mode":"manual"}})", "", "settings",
       "missing field `track_all_open_files`"},
      {"update_settings", R"({"settings":{"tracking_mode":"hourly","track_all_open_files":true}})",
       "", "settings",
       "unknown variant `hourly`, expected one of `automatic`, `on_save`, `manual`"},
      {"update_settings",
       R"({"settings":{"track_all_open_files":true,"x":[1],"tracking_mode":"on_save"}})",
       "update_settings(on_save|true)"},
      // the quick command reads `through` after finding the storage
      {"dismiss_capture_errors", R"({"through":-1})", "", "through",
       "invalid value: integer `-1`, expected u64"},
      {"dismiss_capture_errors", R"({"through":7})", "dismiss_capture_errors(7)"},
      // no arguments read: anything given is ignored
      {"get_settings", R"({"workbookId":"w"})", "get_settings()"},
  };
  RecordingBodies recorder;
  Harness h;
  h.adjust_bodies = [&](CommandBodies& bodies) { recorder.install(bodies); };
  h.start();
  h.open_fake_storage();
  // recorder.take after each call empties the log, so each case sees only the calls its own
  // arguments caused.
  for (const Case& c : cases) {
    const Answer answer = h.call(c.command, c.args);
    const std::vector<std::string> calls = recorder.take();
    if (c.key.empty()) {
      EXPECT_EQ(answer, ok(app::json_string(c.call))) << c.command << " " << c.args;
      EXPECT_EQ(calls, std::vector<std::string>{std::string(c.call)}) << c.args;
    } else {
      EXPECT_EQ(answer, failed(invalid(c.command, c.key, c.why))) << c.command << " " << c.args;
      EXPECT_TRUE(calls.empty()) << c.args;
    }
  }
}

// Arguments are read before the storage is looked up, except by
// dismiss_capture_errors, which finds the storage first.
TEST(Commands, ArgumentsOrStatesFirst) {
  // No storage is open. get_snapshots reports its bad argument before the missing state, while
  // dismiss_capture_errors reports the missing state even though its through value is invalid.
  Harness h;
  h.start();
  EXPECT_EQ(h.call("get_snapshots", "{}"),
            failed(invalid("get_snapshots", "workbookId", "missing value")));
  EXPECT_EQ(h.call("dismiss_capture_errors", R"({"through":-1})"),
            failed(missing_state("dismiss_capture_errors")));
  EXPECT_EQ(h.call("get_capture_errors"), failed(missing_state("get_capture_errors")));
}

// An invocation whose arguments are not an object has no arguments.
TEST(Commands, ArgumentsThatAreNoObject) {
  // Arguments of null or an array are read as having no keys. A required key is reported missing,
  // and a command that reads nothing still succeeds.
  Harness h;
  h.start();
  h.open_fake_storage();
  EXPECT_EQ(h.call("get_snapshots", "null"),
            failed(invalid("get_snapshots", "workbookId", "missing value")));
  EXPECT_EQ(h.call("get_snapshots", R"(["w"])"),
            failed(invalid("get_snapshots", "workbookId", "missing value")));
  EXPECT_TRUE(h.call("get_diagnostics_info", "null").ok);
}

// set_retention sends "snapshots-updated" before its answer when it removed
// snapshots, and nothing otherwise.
TEST(Commands, EventBeforeAnswer) {
  // removed is captured by reference, so the body reads its value at call time. Setting it to 3
  // changes only the second call.
  uint64_t removed = 0;
  Harness h;
  h.adjust_bodies = [&](CommandBodies& bodies) {
    bodies.set_retention = [&removed](const StorageHandle&, const app::Retention&, uint64_t,
                                      core::UtcTime) -> Result<app::RetentionApplied> {
      return app::RetentionApplied{
          removed, CommandValue::json(R"({"removed_snapshots":)" + std::to_string(removed) + "}")};
    };
  };
  h.start();
  h.open_fake_storage();
  const std::string args = R"({"retention":{"keep":"versions","versions":1},"confirmed":3})";

  // send returns the call id without waiting, and wait blocks until that id's answer line appears.
  const int quiet = h.send("set_retention", args);
  EXPECT_EQ(h.wait(quiet), ok(R"({"removed_snapshots":0})"));
  EXPECT_TRUE(h.events().empty());

  removed = 3;
  const int loud = h.send("set_retention", args);
  EXPECT_EQ(h.wait(loud), ok(R"({"removed_snapshots":3})"));
  EXPECT_EQ(h.events(),
            std::vector<std::string>{R"({"event":"snapshots-updated","payload":null})"});
  // line_index gives the position of the first output line starting with the given text. The event
  // line must come before the answer line.
  const auto event_at = h.line_index("{\"event\":");
  const auto answer_at = h.line_index("{\"id\":" + std::to_string(loud) + ",");
  ASSERT_TRUE(event_at && answer_at);
  EXPECT_LT(*event_at, *answer_at);
}

// While one body waits on a lock, the quick commands answer at once on the
// dispatcher's thread, and other tasks still run to their answers.
TEST(Commands, DispatcherStaysResponsiveWhileABodyWaits) {
  // The test holds this lock, and the get_snapshots body blocks on it until the test releases it.
  std::mutex held;  // stands for a storage lock another body holds
  std::mutex mutex;
  std::condition_variable cv;
  // entered and cv let the test wait until the body is really blocked before it sends the quick
  // commands.
  bool entered = false;
  Harness h;
  h.adjust_bodies = [&](CommandBodies& bodies) {
    bodies.get_snapshots = [&](const StorageHandle&, const std::string&) -> Result<CommandValue> {
      {
        std::lock_guard lock(mutex);
        entered = true;
      }
      cv.notify_all();
      std::lock_guard wait_for_it(held);
      return CommandValue::text("finally");
    };
    bodies.get_settings = [](const StorageHandle&) -> Result<CommandValue> {
      return CommandValue::json("{}");
    };
    bodies.get_capture_errors = [](const StorageHandle&) -> Result<CommandValue> {
      return CommandValue::json(R"({"revision":0,"errors":[],"omitted":false})");
    };
  };
  h.start();
  h.open_fake_storage();

  // The lock is taken before the send, so the body cannot finish early and the test cannot pass by
  // accident.
  std::unique_lock hold(held);
  const int waiting = h.send("get_snapshots", R"({"workbookId":"w"})");
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  // Quick commands answer before dispatch returns.
  const int info = h.send("get_diagnostics_info");
  // This check runs straight after send without wait, so the quick command's answer must already
  // be written when send returns.
  EXPECT_TRUE(h.line_index("{\"id\":" + std::to_string(info) + ",").has_value());
  const int errors = h.send("get_capture_errors");
  EXPECT_TRUE(h.line_index("{\"id\":" + std::to_string(errors) + ",").has_value());
  // Several more tasks than the runtime has io threads all finish.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.call("get_settings"), ok("{}"));
  // The blocked call still has no answer after every other call has been answered.
  EXPECT_FALSE(h.line_index("{\"id\":" + std::to_string(waiting) + ",").has_value());

  // Releasing the lock lets the body return "finally", which is answered as a JSON string.
  hold.unlock();
  EXPECT_EQ(h.wait(waiting), ok("\"finally\""));
}

}  // namespace
}  // namespace morvek::shell
