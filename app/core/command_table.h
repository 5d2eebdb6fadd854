#pragma once

// The bindings of the 27 commands: for each, its exact name, whether the
// dispatcher runs it on its own thread (the four quick ones) or as a task
// whose body runs on the blocking pool, the argument keys and kinds in
// reading order, the states it looks up (by the parameter names the shell's
// missing-state text quotes), the prefix of its answer when the blocking
// task does not finish, the event it may send, and its body.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/async_runtime.h"
#include "app/core/command_args.h"
#include "app/core/command_bodies.h"
#include "app/core/command_value.h"
#include "app/core/logging_setup.h"
#include "app/core/startup.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "core/result.h"
#include "core/time.h"

namespace morvek::app {

inline constexpr std::string_view kBackgroundPrefix = "Background operation failed: ";

// What every binding's body may use besides its request.
struct CommandContext {
  CommandBodies bodies;
  AsyncRuntime* runtime = nullptr;
  // Read inside the blocking task: "now" of the retention commands and the
  // reference time of the diagnostics export.
  const core::Clock* clock = &core::SystemClock::instance();
};

// What the frame gathered for one call: the arguments in reading order and
// the handles the binding names.
struct CommandRequest {
  std::string_view command;
  std::vector<ArgValue> args;
  AppHandlePtr app;
  StorageHandle storage;                  // `state`
  std::shared_ptr<DiagnosticsInfo> info;  // `info`
  std::shared_ptr<Startup> startup;       // `startup`

  const std::string& text(size_t i) const { return std::get<std::string>(args.at(i)); }
  const std::vector<std::string>& texts(size_t i) const {
    return std::get<std::vector<std::string>>(args.at(i));
  }
  bool flag(size_t i) const { return std::get<bool>(args.at(i)); }
  std::optional<bool> optional_flag(size_t i) const {
    return std::get<std::optional<bool>>(args.at(i));
  }
  uint64_t number(size_t i) const { return std::get<uint64_t>(args.at(i)); }
  const Retention& retention(size_t i) const { return std::get<Retention>(args.at(i)); }
  const Preferences& preferences(size_t i) const { return std::get<Preferences>(args.at(i)); }
};

enum class CommandRun : uint8_t {
  Task,    // a task on the async runtime; the body runs on the blocking pool
  Direct,  // on the dispatcher's thread, answered before dispatch returns
};

// Registered states, by the parameter name a binding gives them.
enum class StateParam : uint8_t {
  State,    // AppStorage, registered once the storage is open
  Info,     // DiagnosticsInfo, registered by run
  Startup,  // Startup, registered by run
};
std::string_view state_param_name(StateParam param);

using CommandBody = core::Result<CommandOutcome> (*)(const CommandRequest&, const CommandContext&);

struct CommandBinding {
  std::string_view name;
  CommandRun run;
  std::span<const CommandArg> args;
  // Looked up in this order; a missing one fails the call.
  std::span<const StateParam> states;
  // Normally the arguments are read first; true when the states are looked
  // up before them (dismiss_capture_errors).
  bool states_before_args = false;
  // Task bindings: the answer's prefix when the blocking task panicked or
  // was cancelled.
  std::string_view prefix;
  // Sent with a null payload before the answer when the outcome asks for it.
  std::string_view event;
  CommandBody body;
};

// All 27, in the order of the command list.
std::span<const CommandBinding> command_bindings();

// The binding whose name equals `name` byte for byte, or null.
const CommandBinding* find_command_binding(std::string_view name);

}  // namespace morvek::app
