// The page side of the bridge, injected at document start into the top frame
// of the page's own documents, before any script of the page runs. It
// publishes window.__MORVEK__ = { invoke(cmd, argsJson): Promise<string>,
// readPiece(token): Promise<string> }, with `dispatchEvent` left for the page
// to install. The channel is taken once, so a page script that replaces
// window.webkit later cannot divert calls.
(() => {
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
      if (typeof token !== 'string')
        return Promise.reject(new TypeError('readPiece takes a token'));
      return askPiece(token);
    },
    enumerable: true,
  });
  bridge.dispatchEvent = undefined;
  Object.defineProperty(window, '__MORVEK__', { value: bridge, enumerable: true });
})();
