#include "app/core/command_dispatcher.h"

#include <asio/co_spawn.hpp>
#include <exception>
#include <optional>

#include "core/panic.h"

namespace morvek::app {
namespace {

using core::Result;

core::Status look_up_states(const CommandBinding& binding, const Invocation& invocation,
                            CommandRequest& request) {
  StateRegistry& states = invocation.app->states();
  for (StateParam param : binding.states) {
    bool found = false;
    switch (param) {
      case StateParam::State:
        request.storage = states.find<AppStorage>();
        found = request.storage != nullptr;
        break;
      case StateParam::Info:
        request.info = states.find<DiagnosticsInfo>();
        found = request.info != nullptr;
        break;
      case StateParam::Startup:
        request.startup = states.find<Startup>();
        found = request.startup != nullptr;
        break;
    }
    if (!found) return core::Error{missing_state_text(binding.name, state_param_name(param))};
  }
  return {};
}

// Reads in the binding's order; the first argument that fails ends the
// reading, and nothing after it is read.
core::Status read_arguments(const CommandBinding& binding, const Invocation& invocation,
                            CommandRequest& request) {
  for (const CommandArg& arg : binding.args) {
    auto value = read_argument(invocation.args, arg);
    if (!value) {
      return core::Error{invalid_argument_text(binding.name, arg.key, value.error())};
    }
    request.args.push_back(std::move(*value));
  }
  return {};
}

// Steps 1 to 3 of the frame: arguments, states, the application handle.
Result<CommandRequest> gather_request(const CommandBinding& binding, const Invocation& invocation) {
  CommandRequest request;
  request.command = binding.name;
  request.app = invocation.app;
  if (binding.states_before_args) {
    MORVEK_TRY(look_up_states(binding, invocation, request));
    MORVEK_TRY(read_arguments(binding, invocation, request));
  } else {
    MORVEK_TRY(read_arguments(binding, invocation, request));
    MORVEK_TRY(look_up_states(binding, invocation, request));
  }
  return request;
}

// The last step: the event, when due, goes out before the answer, so a page
// that listens for it may reload before the call resolves.
void answer(const CommandBinding& binding, Invocation& invocation, Result<CommandOutcome> outcome) {
  if (!outcome) {
    invocation.responder.reject(outcome.error());
    return;
  }
  if (outcome->emit_event && !binding.event.empty()) {
    // A failure to send the event does not change the answer.
    (void)invocation.app->emit(binding.event, "null");
  }
  auto json = std::move(outcome->value).to_json();
  if (!json) {
    invocation.responder.reject(json.error());
    return;
  }
  invocation.responder.resolve(std::move(*json));
}

// One command call as a task of the async runtime. A free function taking
// its parameters by value (see async_runtime.h).
asio::awaitable<void> run_command_task(Invocation invocation, const CommandBinding* binding,
                                       std::shared_ptr<const CommandContext> context) {
  // Memory is given back only while no command runs: this one counts from
  // here until it has answered.
  std::optional<MemoryReturn::Running> running;
  if (context->bodies.memory_return)
    running.emplace(context->bodies.memory_return->command_running());
  Result<CommandRequest> request = gather_request(*binding, invocation);
  if (!request) {
    invocation.responder.reject(request.error());
    co_return;
  }
  // The body keeps its own references to the storage and the handles for as
  // long as it runs, so it always sees the storage that was open when the
  // command started.
  BlockingBody<CommandOutcome> body = [binding, context, call = std::move(*request)]() {
    return binding->body(call, *context);
  };
  auto waiting =
      context->runtime->run_blocking<CommandOutcome>(std::string(binding->prefix), std::move(body));
  Result<CommandOutcome> outcome = co_await std::move(waiting);
  answer(*binding, invocation, std::move(outcome));
}

void run_direct_command(const CommandBinding& binding, Invocation& invocation,
                        const CommandContext& context) {
  // A quick command counts as running too, so that giving back, which
  // holds up whatever allocates meanwhile, never starts under it, and its
  // quiet time counts from its answer.
  std::optional<MemoryReturn::Running> running;
  if (context.bodies.memory_return)
    running.emplace(context.bodies.memory_return->command_running());
  Result<CommandRequest> request = gather_request(binding, invocation);
  if (!request) {
    invocation.responder.reject(request.error());
    return;
  }
  std::optional<Result<CommandOutcome>> outcome;
  // A quick body that panics must not take the shell's thread down with it:
  // it is reported and answered like a blocking task that panicked.
  std::optional<std::string> panicked = detail::run_blocking_body(
      [&] { outcome.emplace(binding.body(*request, context)); }, std::string(kBackgroundPrefix));
  if (panicked) {
    invocation.responder.reject(*panicked);
    return;
  }
  answer(binding, invocation, std::move(*outcome));
}

}  // namespace

CommandDispatcher::CommandDispatcher(AsyncRuntime& runtime, CommandBodies bodies,
                                     const core::Clock& clock)
    : context_(std::make_shared<const CommandContext>(
          CommandContext{std::move(bodies), &runtime, &clock})) {}

void CommandDispatcher::note_activity() const {
  if (context_->bodies.memory_return) context_->bodies.memory_return->activity();
}

bool CommandDispatcher::dispatch_command(Invocation&& invocation) const {
  const CommandBinding* binding = find_command_binding(invocation.name);
  if (binding == nullptr) return false;
  if (binding->run == CommandRun::Direct) {
    Invocation call = std::move(invocation);
    run_direct_command(*binding, call, *context_);
    return true;
  }
  // Only the task is created here; it answers the page itself. Nothing
  // waits for it, and nothing cancels it.
  asio::co_spawn(context_->runtime->io_context(),
                 run_command_task(std::move(invocation), binding, context_),
                 [](std::exception_ptr error) {
                   // The frame itself failed (out of memory): the responder,
                   // dropped with the task, has answered the page.
                   if (error) core::report_panic(error);
                 });
  return true;
}

}  // namespace morvek::app
