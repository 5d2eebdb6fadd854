#pragma once

// run: everything that exists before the event loop, then the loop. In
// order: the home folder; logging (from here on every event and panic is
// logged); the start-up state; "MORVEK starting" and, when file logging is
// off, "File logging unavailable"; the application context, built on a
// thread of its own with an 8 MiB stack; the async runtime and the command
// dispatcher; the shell's registrations (open plugin, dialog plugin,
// Startup, DiagnosticsInfo, the command handler); and the shell's event loop
// on the calling thread. run never opens the storage and starts no
// background work: initialize_app does, when the page asks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/async_runtime.h"
#include "app/core/background_workers.h"
#include "app/core/command_bodies.h"
#include "app/core/command_dispatcher.h"
#include "app/core/logging_setup.h"
#include "app/core/startup.h"
#include "core/time.h"
#include "shell/shell.h"

namespace morvek::shell {

// The exit code of a run that failed before or around the event loop: the
// context could not be built, the runtime could not start, a state was
// registered twice.
inline constexpr int kFatalExitCode = 101;

// The context thread's stack.
inline constexpr size_t kContextThreadStack = 8u << 20;

struct RunOptions {
  // Empty members take the application's own.
  std::function<std::optional<std::filesystem::path>()> find_home;
  std::function<app::DiagnosticsInfo(const std::optional<std::filesystem::path>&)> init_logging;
  ContextGenerator generate_context;
  app::AsyncRuntime::Options runtime;
  // The storage opener; empty: app::application_storage_opener().
  app::StorageOpener open_storage;
  // The pipe server and the worker passes; none: app::application_worker_config().
  std::optional<app::WorkerConfig> workers;
  const core::Clock* clock = &core::SystemClock::instance();
};

// The registrations of run, in this order: the open plugin, the dialog
// plugin, the state Startup, the state DiagnosticsInfo, the command handler.
// A state already registered is a fatal error of the shell (a panic).
void install_application(Shell& shell, std::shared_ptr<app::Startup> startup,
                         std::shared_ptr<app::DiagnosticsInfo> info,
                         std::shared_ptr<const app::CommandDispatcher> dispatcher);

// Runs the application on `shell` and answers the exit code: the shell's
// own, 0 after decline_agreement, or kFatalExitCode. What run starts (the
// runtime, the workers) is never stopped: the caller ends the process with
// _exit right after, so no detached thread meets a static destructor.
int run(Shell& shell, RunOptions options = {});

}  // namespace morvek::shell
