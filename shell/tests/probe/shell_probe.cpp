// The window shell around a stand-in application, for the end-to-end tests
// of what the shell itself does with events and exit codes, which the real
// application only shows once its storage is open:
//   get_capture_errors  sends "snapshot-error" with a fixed payload from a
//                       worker thread, then answers null
//   decline_agreement   asks the shell to exit with code 7
// Any other command is answered from a worker thread with its argument text.

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "platform/home_folder.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace {

// Key order, quotes, non-ASCII text and a closing script tag, all of which
// must reach the page exactly as sent.
constexpr std::string_view kProbePayload =
    R"({"z":1,"a":"\u00fc \"quoted\" </script>","revision":7})";

}  // namespace

int main(int argc, char** argv) {
  namespace shell = morvek::shell;
  shell::gtk::GtkShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  if (auto home = morvek::platform::home_folder()) {
    options.web_data_folder = shell::gtk::web_data_folder_in(*home);
  }
  auto created = shell::gtk::GtkShell::create(
      shell::generate_context(shell::generated::page_assets()), options);
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 101;
  }
  shell::gtk::GtkShell& window = **created;
  std::shared_ptr<shell::ShellHandle> handle = window.shared_handle();
  window.set_command_handler([handle](shell::PageCall call, shell::PageReply reply) {
    if (call.command == "decline_agreement") {
      handle->exit(7);
      reply.succeed("null");
      return;
    }
    std::thread([handle, call = std::move(call), reply = std::move(reply)] {
      if (call.command == "get_capture_errors") {
        handle->emit("snapshot-error", kProbePayload);
        reply.succeed("null");
      } else {
        reply.succeed(call.args_json);
      }
    }).detach();
  });
  const int code = window.run();
  _exit(code);
}
