// A window with the embedded page and a stand-in command handler, for
// trying the shell before the application's commands are wired in.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/home_folder.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"

using namespace morvek;

int main(int argc, char** argv) {
  shell::gtk::GtkShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  if (auto home = platform::home_folder())
    options.web_data_folder = shell::gtk::web_data_folder_in(*home);
  auto created = shell::gtk::GtkShell::create(
      shell::generate_context(shell::generated::page_assets()), options);
  if (!created) {
    std::cerr << created.error() << "\n";
    return 1;
  }
  shell::gtk::GtkShell& gtk = **created;
  shell::ShellHandle& handle = gtk.handle();
  gtk.set_command_handler([&handle](shell::PageCall call, shell::PageReply reply) {
    std::thread([&handle, call = std::move(call), reply = std::move(reply)] {
      if (call.command == "get_diagnostics_info") {
        reply.succeed(R"({"log_directory":null,"error":"harness"})");
      } else if (call.command == "initialize_app") {
        reply.succeed(
            R"({"ready":false,"storage_path":"/tmp/x","error":null,"agreement_required":"2026-01-01"})");
      } else if (call.command == "decline_agreement") {
        handle.exit(0);
        reply.succeed("null");
      } else if (call.command == "get_capture_errors") {
        handle.emit("snapshot-error", R"({"revision":1,"errors":[],"omitted":false})");
        reply.succeed(R"({"revision":0,"errors":[],"omitted":false})");
      } else {
        reply.fail("Command " + call.command + " not found.");
      }
    }).detach();
  });
  return gtk.run();
}
