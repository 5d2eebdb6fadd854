// run: its order of steps and registrations, its log events, the context
// thread, and its fatal exits.

#include "shell/run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/core/legal_documents.h"
#include "app/storage/tests/app_test_support.h"
#include "core/panic.h"
#include "platform/tests/test_folder.h"
#include "shell/headless_shell.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;

// A headless shell whose input has already ended: its loop returns at once.
struct EndedInput {
  // The pipe's two ends stay -1 if pipe fails, and the EXPECT in the constructor reports that
  // failure.
  int fds[2] = {-1, -1};
  // Closing the write end at once leaves the pipe with no writer, so the shell's first read on
  // fds[0] sees end of file instead of blocking.
  EndedInput() {
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
  }
  // Only the read end is closed here, since the constructor already closed the write end.
  ~EndedInput() { ::close(fds[0]); }
};

// find_home always yields the test folder, and init_logging reports either the given error or a
// log directory under it, so no run depends on the real home.
RunOptions test_options(const TestFolder& home, std::optional<std::string> logging_error = {}) {
  RunOptions options;
  options.find_home = [path = home.path()] { return std::optional<fs::path>(path); };
  // Only the success branch dereferences found, which relies on find_home above always returning a
  // path.
  options.init_logging = [logging_error](const std::optional<fs::path>& found) {
    app::DiagnosticsInfo info;
    if (logging_error) {
      info.error = logging_error;
    } else {
      info.log_directory = (*found / ".morvek" / "logs").string();
    }
    return info;
  };
  options.runtime = {1, 16};
  return options;
}

// run must return 0 once input ends, take its setup steps in the listed order, and build the
// context on another thread with a large enough stack.
TEST(Run, RegistersInOrderAndRunsTheLoop) {
  TestFolder home;
  EndedInput input;
  HeadlessShell shell(HeadlessOptions{input.fds[0], [](std::string_view) {}, false, {}});
  RunOptions options = test_options(home);
  // Both are captured by reference and written inside generate_context, then read after run
  // returns.
  size_t context_stack = 0;
  bool on_main_thread = true;
  const pthread_t caller = ::pthread_self();
  // pthread_getattr_np describes the thread that is running this callback, so context_stack is the
  // stack size of the thread run created.
  options.generate_context = [&] {
    pthread_attr_t attr;
    ::pthread_getattr_np(::pthread_self(), &attr);
    ::pthread_attr_getstacksize(&attr, &context_stack);
    ::pthread_attr_destroy(&attr);
    // caller is taken before run starts, so a match would mean the context was built on the test's
    // own thread.
    on_main_thread = ::pthread_equal(caller, ::pthread_self()) != 0;
    return ApplicationContext{};
  };
  EXPECT_EQ(run(shell, options), 0);
  EXPECT_EQ(shell.setup_steps(),
            (std::vector<std::string>{"plugin:opener", "plugin:dialog", "state:Startup",
                                      "state:DiagnosticsInfo", "command-handler"}));
  EXPECT_FALSE(on_main_thread);
  // GE rather than EQ, because the stack the thread reports may be larger than the one asked for.
  EXPECT_GE(context_stack, kContextThreadStack);
  auto startup = shell.states().find<app::Startup>();
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->storage_path, home.path() / ".morvek" / "data");
  // run only records the storage path in Startup; opening the folder is left to initialize_app, as
  // the last test shows.
  EXPECT_FALSE(shell.states().find<app::AppStorage>());  // run opens no storage
  EXPECT_FALSE(fs::exists(home.path() / ".morvek" / "data"));
}

TEST(Run, FirstEventsOfTheRun) {
  // The captured log is one shared instance, so each case clears it before its own run.
  auto& log = app::testing::CapturedLog::instance();
  struct Case {
    std::optional<std::string> logging_error;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::nullopt,
       {R"( INFO gridkeep_lib: MORVEK starting version="1.0.3" os="linux" arch="x86_64")"}},
      {"Cannot locate your home directory, so logs are not saved.",
       {R"( INFO gridkeep_lib: MORVEK starting version="1.0.3" os="linux" arch="x86_64")",
        " WARN gridkeep_lib: File logging unavailable error=Cannot locate your home directory, "
        "so logs are not saved."}},
  };
  for (const Case& c : cases) {
    TestFolder home;
    EndedInput input;
    HeadlessShell shell(HeadlessOptions{input.fds[0], [](std::string_view) {}, false, {}});
    // It is cleared after the shell is built, so only lines logged by run itself are compared.
    log.clear();
    EXPECT_EQ(run(shell, test_options(home, c.logging_error)), 0);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

// The panic hook is silenced so that only run's one line reaches the captured stderr; the previous
// hook is put back at the end.
TEST(Run, ContextThatPanicsEndsWith101) {
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  TestFolder home;
  EndedInput input;
  HeadlessShell shell(HeadlessOptions{input.fds[0], [](std::string_view) {}, false, {}});
  RunOptions options = test_options(home);
  options.generate_context = []() -> ApplicationContext { core::panic("no context"); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(shell, options), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "MORVEK: the generated application context panicked during creation\n");
  // Empty steps show that the context is generated before any plugin or state is registered.
  EXPECT_TRUE(shell.setup_steps().empty());  // no shell step was taken
  core::set_panic_hook(previous);
}

TEST(Run, StateRegisteredTwiceIsFatal) {
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  TestFolder home;
  EndedInput input;
  HeadlessShell shell(HeadlessOptions{input.fds[0], [](std::string_view) {}, false, {}});
  // Startup is registered before run, so run's own Startup registration collides and run exits
  // with 101 instead of 0.
  ASSERT_TRUE(shell.states().try_register<app::Startup>("Startup", app::new_startup_state({})));
  EXPECT_EQ(run(shell, test_options(home)), 101);
  core::set_panic_hook(previous);
}

// The whole path the page takes: through run's own registrations and
// dispatcher, initialize_app opens the storage and starts the pipe server
// task and the three worker threads, once.
TEST(Run, InitializeAppStartsTheWorkersOnce) {
  TestFolder home;
  // The test writes request lines to fds[1], and the shell reads them from fds[0].
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Each answer line is stored under the mutex before notify_all, so request_and_wait sees the new
  // count when it wakes.
  HeadlessShell shell(HeadlessOptions{fds[0],
                                      [&](std::string_view line) {
                                        {
                                          std::lock_guard lock(mutex);
                                          lines.emplace_back(line);
                                        }
                                        cv.notify_all();
                                      },
                                      false,
                                      {}});
  RunOptions options = test_options(home);
  // opens counts open_storage calls; the second initialize_app must leave it at 1.
  int opens = 0;
  options.open_storage = [&](const fs::path&) -> core::Result<app::StorageHandle> {
    ++opens;
    return app::testing::fake_storage("opened");
  };
  std::vector<std::string> started;  // guarded by mutex
  app::WorkerConfig workers;
  // spawn records the thread's name and reports success without running its body, so no real
  // worker runs during the test.
  workers.spawn = [&](std::string name, std::function<void()>) -> core::Status {
    std::lock_guard lock(mutex);
    started.push_back(name);
    return {};
  };
  // The recorded name carries the name of the storage it was handed, which shows it received the
  // storage open_storage returned.
  workers.start_pipe_server = [&](asio::io_context&, asio::thread_pool&, app::StorageHandle storage,
                                  app::AppHandlePtr) {
    {
      std::lock_guard lock(mutex);
      started.push_back("pipe server on " + app::testing::fake_of(storage).name);
    }
    cv.notify_all();
  };
  options.workers = workers;
  // run blocks reading the pipe until fds[1] is closed, so it runs on its own thread while this
  // one sends requests.
  std::future<int> loop = std::async(std::launch::async, [&] { return run(shell, options); });

  // answers counts every answer so far, not just the ones for this line, which is why the three
  // calls below wait for 1, 2 and 3.
  auto request_and_wait = [&](const std::string& line, size_t answers) {
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return lines.size() >= answers; });
  };
  // The agreement is accepted first with the current version; otherwise initialize_app would only
  // report that the agreement is still required.
  request_and_wait(R"({"id":1,"cmd":"accept_agreement","args":{"version":)" +
                       app::json_string(app::legal_documents_version()) + "}}\n",
                   1);
  request_and_wait("{\"id\":2,\"cmd\":\"initialize_app\"}\n", 2);
  request_and_wait("{\"id\":3,\"cmd\":\"initialize_app\"}\n", 3);
  {
    // Four entries are three threads plus the pipe server, which may still be pending when the
    // answers arrive.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started.size() >= 4; });
  }
  ::close(fds[1]);
  EXPECT_EQ(loop.get(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines[0], "{\"id\":1,\"ok\":true,\"value\":null}\n");
  const std::string ready = R"({"ready":true,"storage_path":")" +
                            (home.path() / ".morvek" / "data").string() +
                            R"(","error":null,"agreement_required":null})";
  EXPECT_EQ(lines[1], "{\"id\":2,\"ok\":true,\"value\":" + ready + "}\n");
  EXPECT_EQ(lines[2], "{\"id\":3,\"ok\":true,\"value\":" + ready + "}\n");
  EXPECT_EQ(opens, 1);
  // The three threads start in order; the pipe server task runs on the
  // runtime meanwhile.
  std::vector<std::string> threads;
  // The pipe server entry can land anywhere among the thread names, so it is filtered out before
  // the order is compared.
  for (const std::string& name : started) {
    if (!name.starts_with("pipe")) threads.push_back(name);
  }
  EXPECT_EQ(threads, (std::vector<std::string>{"auto-capture", "maintenance", "on-save-monitor"}));
  EXPECT_EQ(std::count(started.begin(), started.end(), "pipe server on opened"), 1);
  ::close(fds[0]);
}

}  // namespace
}  // namespace morvek::shell
