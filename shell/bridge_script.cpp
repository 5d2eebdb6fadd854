/*
 * Returns the bridge and piece reader scripts from the embedded page scripts, and the fixed body
 * of the event delivery function.
 */
#include "shell/bridge_script.h"

#include "shell/page_scripts.h"

namespace morvek::shell {

std::string_view bridge_script() { return embedded_page_script("bridge"); }

std::string_view piece_reader_script() { return embedded_page_script("piece_reader"); }

std::string_view event_delivery_body() {
  return R"js(const bridge = window.__MORVEK__;
if (bridge && typeof bridge.dispatchEvent === 'function') bridge.dispatchEvent(name, payload);
)js";
}

}  // namespace morvek::shell
