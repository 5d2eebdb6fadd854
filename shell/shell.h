#pragma once

// The desktop application shell, as the program drives it: a builder that
// takes plugins, states and the command handler, then runs the event loop on
// the calling thread until the application exits. The window shell (a web
// view showing the embedded page) and the headless shell (JSON lines on
// standard input and output, for tests and tools) both implement it.
//
// The application core's side of the seam is in app/: the application handle
// (emit, exit, states) and the state registry keyed by type
// (app/storage/app_handle.h), and the invocation with its responder that answers
// exactly once (app/core/invocation.h). They live there because the core calls
// them and depends on nothing above app/.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/core/invocation.h"
#include "app/storage/app_handle.h"
#include "app/storage/state_registry.h"
#include "shell/app_context.h"

namespace morvek::shell {

using app::AppHandle;
using app::AppHandlePtr;
using app::Invocation;
using app::Responder;
using app::StateRegistry;

// The shell's plugins the page relies on.
enum class Plugin : uint8_t {
  Opener,  // opens an external link with the system's default handler
  Dialog,  // the native open and save dialogs
};
std::string_view plugin_name(Plugin plugin);

// Takes every invocation the shell does not answer itself. True: the
// invocation was taken and is answered. False: the shell answers
// app::command_not_found_text.
using CommandHandler = std::function<bool(Invocation&&)>;

// Told, on the shell's thread, each time the shell does work for the page
// outside any command (serves a piece of a long answer).
using ActivityHandler = std::function<void()>;

// What the window shell needs to open its window: identity, the window's
// settings, the security policy and the embedded files. Built on a thread of
// its own with a large stack before the shell runs; the headless shell needs
// none of it.
struct ApplicationContext {
  std::optional<AppContext> window;
};
using ContextGenerator = std::function<ApplicationContext()>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void register_plugin(Plugin plugin) = 0;
  // Replaces the shell's default handler, which knows no command.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Replaces the shell's default, which tells no one.
  virtual void set_activity_handler(ActivityHandler handler) = 0;
  // The application handle: events, exit, and the states registered
  // through states().
  virtual AppHandlePtr app_handle() = 0;
  // Runs the event loop until the application exits; answers the exit code.
  virtual int run(ApplicationContext context) = 0;

  StateRegistry& states() { return app_handle()->states(); }
};

}  // namespace morvek::shell
