#include "shell/run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/agreement.h"
#include "app/core/build_info.h"
#include "core/app_version.h"
#include "core/guarded_thread.h"
#include "core/log.h"
#include "core/panic.h"
#include "platform/home_folder.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

constexpr std::string_view kAppTarget = "gridkeep_lib";

void fatal(std::string message) {
  core::report_panic(core::PanicInfo{std::move(message), __FILE__, __LINE__});
}

// What run keeps alive for the rest of the process. Never destroyed: the
// runtime's threads and the workers use it until the process ends.
struct Running {
  std::unique_ptr<app::AsyncRuntime> runtime;
  std::unique_ptr<app::BackgroundWorkers> workers;
};

// Holds every Running made, so they stay reachable (and are not taken for
// leaks) until the process ends.
Running* keep_running(Running* running) {
  static auto* kept = new std::vector<Running*>();
  kept->push_back(running);
  return running;
}

}  // namespace

void install_application(Shell& shell, std::shared_ptr<app::Startup> startup,
                         std::shared_ptr<app::DiagnosticsInfo> info,
                         std::shared_ptr<const app::CommandDispatcher> dispatcher) {
  shell.register_plugin(Plugin::Opener);
  shell.register_plugin(Plugin::Dialog);
  if (!shell.states().try_register<app::Startup>("Startup", std::move(startup))) {
    core::panic("state Startup is already registered");
  }
  if (!shell.states().try_register<app::DiagnosticsInfo>("DiagnosticsInfo", std::move(info))) {
    core::panic("state DiagnosticsInfo is already registered");
  }
  shell.set_command_handler([dispatcher](Invocation&& invocation) {
    return dispatcher->dispatch_command(std::move(invocation));
  });
  // The page reads a long answer piece by piece well after its command has
  // answered: giving back waits until that reading, too, has rested.
  shell.set_activity_handler([dispatcher = std::move(dispatcher)] { dispatcher->note_activity(); });
}

int run(Shell& shell, RunOptions options) {
  // 1-2. Home folder and logging, before any thread exists.
  const std::optional<fs::path> home =
      options.find_home ? options.find_home() : platform::home_folder();
  auto info = std::make_shared<app::DiagnosticsInfo>(
      options.init_logging ? options.init_logging(home) : app::init_logging(home));

  // 3. Where the data folder is; nothing is opened.
  std::shared_ptr<app::Startup> startup = app::new_startup_state(home);

  // 4-5.
  log::info(kAppTarget, "MORVEK starting",
            {log::text_field("version", core::kAppVersion), log::text_field("os", app::kOsName),
             log::text_field("arch", app::kArchName)});
  if (info->error) {
    log::warn(kAppTarget, "File logging unavailable", {log::field("error", *info->error)});
  }

  // 6. The context, on a thread with a large stack; run waits for it.
  ContextGenerator generate = options.generate_context
                                  ? std::move(options.generate_context)
                                  : ContextGenerator([] { return ApplicationContext{}; });
  std::optional<ApplicationContext> context;
  auto context_thread = core::spawn_guarded_joinable(
      "app-context", [&] { context.emplace(generate()); }, kContextThreadStack);
  if (!context_thread) {
    fatal("unable to create thread with 8MiB stack: " + context_thread.error());
    return kFatalExitCode;
  }
  if (!context_thread->join() || !context) {
    // The panic hook has logged the panic itself.
    std::fputs("MORVEK: the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    return kFatalExitCode;
  }

  // 7. The runtime, the workers initialize_app may start, the dispatcher,
  // and the shell's registrations.
  auto runtime = app::AsyncRuntime::start(options.runtime);
  if (!runtime) {
    fatal("running the application failed: " + runtime.error());
    return kFatalExitCode;
  }
  Running* running = keep_running(new Running{std::move(*runtime), nullptr});
  running->workers = std::make_unique<app::BackgroundWorkers>(
      *running->runtime,
      options.workers ? std::move(*options.workers) : app::application_worker_config());

  app::StartupServices services;
  services.open_storage =
      options.open_storage ? std::move(options.open_storage) : app::application_storage_opener();
  const app::BackgroundWorkers* workers = running->workers.get();
  services.start_workers = [workers](const app::StorageHandle& storage,
                                     const app::AppHandlePtr& handle, app::WorkerSet started) {
    return workers->start(storage, handle, started);
  };
  auto dispatcher = std::make_shared<const app::CommandDispatcher>(
      *running->runtime, app::default_command_bodies(std::move(services), *options.clock),
      *options.clock);

  try {
    install_application(shell, std::move(startup), std::move(info), std::move(dispatcher));
  } catch (...) {
    core::report_panic(std::current_exception());
    return kFatalExitCode;
  }

  // 8. The event loop, until the application exits.
  return shell.run(std::move(*context));
}

}  // namespace morvek::shell
