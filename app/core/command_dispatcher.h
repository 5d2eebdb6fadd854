#pragma once

// dispatch_command: the one command handler a shell calls for every page
// command that is not its own. It picks the binding by exact name and either
// starts the command's task on the async runtime (which reads the arguments,
// finds the states, runs the body on the blocking pool, sends the binding's
// event and answers) or, for the four quick commands, does the work at once
// and answers before it returns. It never blocks its caller's thread beyond
// that quick, in-memory work, and holds no state between calls.

#include <memory>

#include "app/core/async_runtime.h"
#include "app/core/command_bodies.h"
#include "app/core/command_table.h"
#include "app/core/invocation.h"
#include "core/time.h"

namespace morvek::app {

class CommandDispatcher {
 public:
  CommandDispatcher(AsyncRuntime& runtime, CommandBodies bodies,
                    const core::Clock& clock = core::SystemClock::instance());

  // True when the name is one of the 27 commands: the invocation has then
  // been taken (moved from) and is, or will be, answered exactly once. False
  // for any other name: the invocation is left untouched, and the shell
  // answers command_not_found_text.
  bool dispatch_command(Invocation&& invocation) const;

  // The shell did work the user waits on outside any command (served a
  // piece of a long answer): memory left by a large comparison is given
  // back only once that, too, has been quiet for a while. Any thread.
  void note_activity() const;

 private:
  std::shared_ptr<const CommandContext> context_;
};

}  // namespace morvek::app
