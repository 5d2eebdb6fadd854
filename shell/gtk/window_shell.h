#pragma once

// The application's shell with a window: the shell interface that run drives,
// on the GTK/WebKitGTK shell. Plugins, states and the command handler are set
// up before run; run opens the window from the application context and keeps
// the event loop until the window closes or the application exits.

#include <memory>

#include "shell/gtk/web_process_environment.h"
#include "shell/shell.h"

namespace morvek::shell::gtk {

struct WindowShellOptions {
  // Lets a WebDriver session drive the window (the end-to-end tests).
  bool automation = false;
  // See GtkShellOptions.
  UserEnvironment user_environment;
};

class WindowShell final : public Shell {
 public:
  explicit WindowShell(WindowShellOptions options = {});
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  void register_plugin(Plugin plugin) override;
  void set_command_handler(CommandHandler handler) override;
  void set_activity_handler(ActivityHandler handler) override;
  AppHandlePtr app_handle() override;
  // The exit code: 0 when the window was closed, the code of the exit the
  // application asked for, or kFatalExitCode when the window cannot open.
  int run(ApplicationContext context) override;

 private:
  class App;
  WindowShellOptions options_;
  std::shared_ptr<App> app_;
  CommandHandler handler_;
  ActivityHandler activity_;
  bool dialogs_ = false;
  bool open_links_ = false;
};

}  // namespace morvek::shell::gtk
