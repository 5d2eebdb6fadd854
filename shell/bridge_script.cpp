#include "shell/bridge_script.h"

namespace morvek::shell {

std::string_view bridge_script() {
  return R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.morvek;
  const post = channel.postMessage.bind(channel);
  // Pieces of large answers come through the piece reader, which lives in a
  // script world of its own, over events of the document: a request names
  // the token, and the reader answers the requests in the order they came.
  const waiting = [];
  const settle = (how) => (event) => {
    const next = waiting.shift();
    if (next !== undefined) next[how](event.detail);
  };
  document.addEventListener('morvek:piece', settle('resolve'));
  document.addEventListener('morvek:piece-refused', settle('reject'));
  const askPiece = (token) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject: (text) => reject(new Error(String(text))) });
      document.dispatchEvent(new CustomEvent('morvek:read-piece', { detail: token }));
    });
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

std::string_view piece_reader_script() {
  return R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.morvekStream;
  const post = channel.postMessage.bind(channel);
  const answer = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  let previous = Promise.resolve();
  document.addEventListener('morvek:read-piece', (event) => {
    const token = event.detail;
    previous = previous
      .then(() => (typeof token === 'string' ? post(token) : Promise.reject(new Error('No such answer.'))))
      .then(
        (piece) => answer('morvek:piece', piece),
        (failure) => answer('morvek:piece-refused', failure instanceof Error ? failure.message : String(failure)),
      );
  });
})();
)js";
}

std::string_view event_delivery_body() {
  return R"js(const bridge = window.__MORVEK__;
if (bridge && typeof bridge.dispatchEvent === 'function') bridge.dispatchEvent(name, payload);
)js";
}

}  // namespace morvek::shell
