#pragma once

// One call of a named command, as a shell hands it to the command handler:
// the name, the arguments object, the application handle, and the responder
// through which the page gets its one answer. Also the texts with which the
// shell itself refuses a call (unknown command, bad argument, missing
// state), which every shell words the same way.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/storage/app_handle.h"
#include "core/json_value.h"

namespace morvek::app {

// What reaches the page: a value, or an error value, each as JSON text. Every
// error this program produces is a JSON string holding the error text.
struct CommandAnswer {
  bool ok = false;
  std::string json;

  friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};

// Answers the page exactly once: the first answer is delivered, any later one
// is dropped. A responder destroyed without answering (its task was torn
// down) answers kUnansweredText, so the page is never left waiting.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Success, with the value's JSON text.
  void resolve(std::string value_json);
  // Failure, with the error text (made valid UTF-8 and sent as a JSON string).
  void reject(std::string_view error_text);
  void answer(CommandAnswer answer);

  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

inline constexpr std::string_view kUnansweredText = "The command ended without an answer.";

struct Invocation {
  std::string name;
  // The arguments object; keys are camelCase. A command without arguments
  // may be called with an empty object or with none (null).
  core::json::Value args;
  AppHandlePtr app;
  Responder responder;
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view command);
// "Invalid argument `<key>` for command `<command>`: <description>"
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view description);
// The description of an argument that is absent.
inline constexpr std::string_view kMissingValueText = "missing value";
// "State `<param>` is not available for command `<command>`"
std::string missing_state_text(std::string_view command, std::string_view param);

// The JSON string literal of an error text, its invalid bytes replaced.
std::string json_string(std::string_view text);

}  // namespace morvek::app
