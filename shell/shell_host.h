#pragma once

// What the native application sees of the window's shell: a way to send
// events to the page and to end the application, and the one handler that
// receives the page's calls of application commands.

#include <functional>
#include <string_view>

#include "shell/bridge_protocol.h"
#include "shell/page_reply.h"

namespace morvek::shell {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // Sends an event with its JSON payload to the page. Safe from any thread;
  // dropped when the page does not listen to it.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Ends the event loop; the program then ends with `code`. Safe from any
  // thread.
  virtual void exit(int code) = 0;
};

// Receives every granted application command of the page, on the GTK
// thread. It must not block there: it answers through the reply, from
// whichever thread finishes the command.
using PageCallHandler = std::function<void(PageCall call, PageReply reply)>;

}  // namespace morvek::shell
