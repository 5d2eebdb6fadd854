// morvek-headless [--serve]: the application with the headless shell. The
// same run, with the same registrations, as the windowed program; requests
// as JSON lines on standard input, answers and events as JSON lines on
// standard output (see shell/headless_shell.h). It is the end-to-end driver
// of the native side.
//
// Without --serve it ends once the input has ended and every request is
// answered; with --serve it keeps running (background workers, the pipe
// server) until SIGTERM ends it. decline_agreement ends it with code 0.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "core/guarded_thread.h"
#include "shell/headless_shell.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else {
      std::fputs("usage: morvek-headless [--serve]\n", stderr);
      return 2;
    }
  }
  morvek::core::ignore_sigpipe();
  morvek::shell::HeadlessOptions options;
  options.serve = serve;
  if (serve) {
    options.on_input_end = [] {
      std::fputs("morvek-headless: input ended; serving until SIGTERM\n", stderr);
      std::fflush(stderr);
    };
  }
  morvek::shell::HeadlessShell shell(options);
  const int code = morvek::shell::run(shell);
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers and tasks may still run: end here, before any static destructor.
  _exit(code);
}
