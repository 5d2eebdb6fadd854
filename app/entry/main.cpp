// The program's entry: the application in its window. It reads no
// command-line arguments of its own except --automation, with which the
// end-to-end tests let WebKitWebDriver drive the window.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "core/guarded_thread.h"
#include "platform/heap.h"
#include "shell/app_context.h"
#include "shell/gtk/web_process_environment.h"
#include "shell/gtk/window_shell.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  namespace shell = morvek::shell;
  // First, while this is the only thread.
  morvek::platform::keep_large_buffers_in_own_mappings();
  shell::gtk::WindowShellOptions window;
  window.user_environment = shell::gtk::prepare_web_process_environment();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      window.automation = true;
    } else {
      std::fprintf(stderr, "usage: morvek [--automation]\n");
      return 2;
    }
  }
  morvek::core::ignore_sigpipe();
  shell::gtk::WindowShell window_shell(window);
  shell::RunOptions options;
  options.generate_context = [] {
    return shell::ApplicationContext{shell::generate_context(shell::generated::page_assets())};
  };
  const int code = shell::run(window_shell, std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers and tasks may still run: end here, before any static destructor.
  _exit(code);
}
