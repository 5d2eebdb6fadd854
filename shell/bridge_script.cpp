#include "shell/bridge_script.h"

namespace morvek::shell {

std::string_view bridge_script() {
  return R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.morvek;
  const post = channel.postMessage.bind(channel);
  const pieces = window.webkit.messageHandlers.morvekStream;
  const askPiece = pieces.postMessage.bind(pieces);
  const bridge = {};
  Object.defineProperty(bridge, 'invoke', {
    value: (cmd, argsJson) => {
      if (typeof cmd !== 'string' || typeof argsJson !== 'string') {
        return Promise.reject(new TypeError('invoke takes a command name and JSON text'));
      }
      return post(JSON.stringify({ cmd, args: argsJson }));
    },
    enumerable: true,
  });
  Object.defineProperty(bridge, 'readPiece', {
    value: (token) => {
      if (typeof token !== 'string') return Promise.reject(new TypeError('readPiece takes a token'));
      return askPiece(token);
    },
    enumerable: true,
  });
  bridge.dispatchEvent = undefined;
  Object.defineProperty(window, '__MORVEK__', { value: bridge, enumerable: true });
})();
)js";
}

std::string_view event_delivery_body() {
  return R"js(const bridge = window.__MORVEK__;
if (bridge && typeof bridge.dispatchEvent === 'function') bridge.dispatchEvent(name, payload);
)js";
}

}  // namespace morvek::shell
