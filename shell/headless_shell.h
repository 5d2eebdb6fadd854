#pragma once

// The headless shell: the application without a window. Requests arrive as
// JSON lines, {"id":..,"cmd":"..","args":{..}}, and are dispatched one after
// another in the order read; answers and events leave as JSON lines, each
// written whole and at once:
//   {"id":..,"ok":true,"value":..}    {"id":..,"ok":false,"error":".."}
//   {"event":"..","payload":..}
// Answers come in the order the commands finish, not the order of the
// requests; the id tells them apart. When the input ends the loop waits for
// every answer and ends with code 0, unless it serves on (background
// workers, the pipe server) until the process is told to stop. An exit
// request (decline_agreement) ends the loop at once with its code.
//
// Tests drive it in-process through invoke() and the line sink, without
// run().

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "shell/shell.h"

namespace morvek::shell {

struct HeadlessOptions {
  int input_fd = STDIN_FILENO;
  // Receives each output line whole, line feed included, from any thread,
  // one line at a time. Empty: written to standard output with one write per
  // line, so nothing waits in a buffer.
  std::function<void(std::string_view line)> write_line;
  // Keep running after the input ends.
  bool serve = false;
  // Told once, on the loop's thread, when the input has ended and its last
  // line has been dispatched.
  std::function<void()> on_input_end;
};

// A request line this large is refused rather than held in memory.
inline constexpr size_t kMaxRequestLineBytes = 16u << 20;

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options = {});
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  void register_plugin(Plugin plugin) override;
  void set_command_handler(CommandHandler handler) override;
  // Kept by no one: every answer leaves whole, so there is no work outside
  // the commands to tell of.
  void set_activity_handler(ActivityHandler handler) override;
  AppHandlePtr app_handle() override;
  int run(ApplicationContext context) override;

  // Dispatches one request line. Malformed lines are answered with
  // "Invalid request: " + the reason (id null when none could be read).
  void handle_line(std::string_view line);
  // Dispatches one request; its answer line carries `id` as given.
  void invoke(core::json::Value id, std::string name, core::json::Value args);

  // The set-up steps in the order made: "plugin:opener", "plugin:dialog",
  // "state:<name>", "command-handler".
  std::vector<std::string> setup_steps() const;
  // The code of the first exit request, if any.
  std::optional<int> exit_requested() const;
  // Requests dispatched and not answered yet.
  size_t unanswered() const;

 private:
  class App;
  void reject_request(const core::json::Value& id, std::string_view reason);

  std::shared_ptr<App> app_;
  CommandHandler handler_;
  bool serve_;
  int input_fd_;
  std::function<void()> on_input_end_;
};

}  // namespace morvek::shell
