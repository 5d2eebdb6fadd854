#include "shell/gtk/window_shell.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_value.h"
#include "core/log.h"
#include "platform/executable_folder.h"
#include "platform/home_folder.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/run.h"
#include "shell/web_process_messages.h"

namespace morvek::shell::gtk {
namespace {

namespace json = core::json;

// The command layer's failures are JSON strings; the page gets their text.
void answer_page(const PageReply& reply, app::CommandAnswer answer) {
  if (answer.ok) {
    reply.succeed(std::move(answer.json));
    return;
  }
  core::Result<json::Value> error = json::parse(answer.json);
  if (error && error->as_string() != nullptr) {
    reply.fail(*error->as_string());
  } else {
    reply.fail(answer.json);
  }
}

}  // namespace

// The application handle: states live here from the start; events and exit
// reach the window once it exists.
class WindowShell::App final : public app::AppHandle {
 public:
  core::Status emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    if (!window_) return core::make_error("The window is not open.");
    window_->emit(name, payload_json);
    return core::ok_status();
  }

  void exit(int code) override {
    std::lock_guard lock(mutex_);
    if (window_) {
      window_->exit(code);
    } else if (!early_exit_) {
      early_exit_ = code;
    }
  }

  StateRegistry& states() override { return states_; }

  // From here on events and exit go to the window; an exit asked for before
  // it opened ends its event loop as soon as the loop starts.
  void attach(std::shared_ptr<ShellHandle> window) {
    std::lock_guard lock(mutex_);
    window_ = std::move(window);
    if (early_exit_) window_->exit(*early_exit_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ShellHandle> window_;
  std::optional<int> early_exit_;
  StateRegistry states_;
};

WindowShell::WindowShell(WindowShellOptions options)
    : options_(options), app_(std::make_shared<App>()) {}

WindowShell::~WindowShell() = default;

void WindowShell::register_plugin(Plugin plugin) {
  switch (plugin) {
    case Plugin::Opener:
      open_links_ = true;
      break;
    case Plugin::Dialog:
      dialogs_ = true;
      break;
  }
}

void WindowShell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void WindowShell::set_activity_handler(ActivityHandler handler) { activity_ = std::move(handler); }

AppHandlePtr WindowShell::app_handle() { return app_; }

int WindowShell::run(ApplicationContext context) {
  auto fail = [](const std::string& reason) {
    core::log::error("gridkeep_lib", "Running the application failed",
                     {core::log::field("error", reason)});
    std::fprintf(stderr, "MORVEK: running the application failed: %s\n", reason.c_str());
    return kFatalExitCode;
  };
  if (!context.window) return fail("the application context has no window");

  GtkShellOptions options;
  options.automation = options_.automation;
  options.dialogs = dialogs_;
  options.open_links = open_links_;
  options.user_environment = options_.user_environment;
  if (const std::optional<std::filesystem::path> home = platform::home_folder()) {
    options.web_data_folder = web_data_folder_in(*home);
  }
  if (const std::optional<std::filesystem::path> folder = platform::executable_folder()) {
    options.web_process_modules = *folder / kWebProcessModuleFolder;
  }
  core::Result<std::unique_ptr<GtkShell>> created =
      GtkShell::create(std::move(*context.window), std::move(options));
  if (!created) return fail(created.error());
  GtkShell& window = **created;

  window.set_command_handler([handler = handler_, app = app_](PageCall call, PageReply reply) {
    core::Result<json::Value> args = json::parse(call.args_json);
    app::Invocation invocation{call.command, args ? std::move(*args) : json::Value(json::Object{}),
                               app, app::Responder([reply](app::CommandAnswer answer) {
                                 answer_page(reply, std::move(answer));
                               })};
    if (!handler || !handler(std::move(invocation))) {
      // Not taken: the invocation is still ours to answer.
      invocation.responder.reject(app::command_not_found_text(call.command));
    }
  });
  window.set_activity_handler(activity_);
  app_->attach(window.shared_handle());
  const int code = window.run();
  // Workers may still send events or replies: the window's state stays
  // alive until the process ends.
  static_cast<void>(created->release());
  return code;
}

}  // namespace morvek::shell::gtk
