#pragma once

// The desktop shell on GTK 3 and WebKitGTK: one window showing the embedded
// page from the morvek: scheme, with the page bridge, native file dialogs
// and external links. Built on the main thread, which then runs its event
// loop until the window closes or the application asks to exit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/app_context.h"
#include "shell/gtk/web_process_environment.h"
#include "shell/reply_stream.h"
#include "shell/shell_host.h"

namespace morvek::shell::gtk {

struct GtkShellOptions {
  // Where the web view keeps the page's stored data (localStorage among
  // it) across runs. Without one the page's storage lasts one run only.
  std::optional<std::filesystem::path> web_data_folder;
  // Lets a WebDriver session drive the window (the end-to-end tests).
  bool automation = false;
  // The shell commands of the two plugins; without its plugin a command is
  // refused like any command the page is not granted.
  bool dialogs = true;
  bool open_links = true;
  // Success values from this size on reach the page as a stream it reads
  // in pieces of this size, with at most this many waiting (see
  // reply_stream.h).
  size_t stream_from = kStreamedReplyBytes;
  size_t stream_piece_bytes = kStreamPieceBytes;
  size_t max_waiting_streams = kMaxWaitingStreams;
  // The folder of the module the web process loads to collect what a page
  // at rest leaves behind (see web_process_messages.h).
  std::optional<std::filesystem::path> web_process_modules;
  // What the user gave the variables set for the web engine (which every
  // process started from here inherits); a program opened for the user (a
  // link) gets these back.
  UserEnvironment user_environment;
};

class GtkShell {
 public:
  // Opens the display. Fails when there is none to open.
  static core::Result<std::unique_ptr<GtkShell>> create(AppContext context,
                                                        GtkShellOptions options);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Valid for as long as the process lives, from any thread.
  ShellHandle& handle();
  std::shared_ptr<ShellHandle> shared_handle();
  void set_command_handler(PageCallHandler handler);
  // Told on the GTK thread each time a piece of a long answer is served:
  // the page is still reading what a command answered.
  void set_activity_handler(std::function<void()> handler);

  // The title the window shows (empty before run). GTK thread only.
  std::string window_title() const;

  // Creates the window and runs the event loop on the calling thread until
  // the window is closed (0) or handle().exit(code) is called (code).
  int run();

 private:
  struct Core;
  explicit GtkShell(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The folder under the home folder that keeps the web view's stored data.
std::filesystem::path web_data_folder_in(const std::filesystem::path& home);

}  // namespace morvek::shell::gtk
