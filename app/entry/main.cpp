// The program's entry. The window shell (a web view showing the embedded
// page) arrives with the desktop shell; until then this program says so and
// points at the headless shell, which runs the same application over
// standard input and output.

#include <unistd.h>

#include <cstdio>

#include "core/guarded_thread.h"

int main() {
  morvek::core::ignore_sigpipe();
  std::fputs(
      "MORVEK: the window shell is not built yet.\n"
      "build/release/tools/morvek-headless/morvek-headless runs the application headless:\n"
      "JSON requests on standard input, answers and events on standard output.\n",
      stderr);
  std::fflush(stderr);
  _exit(0);
}
