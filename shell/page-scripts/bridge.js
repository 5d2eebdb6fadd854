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

  // Pieces of large answers come from the piece reader, which alone sees the
  // shell's stream channel and runs in a script world of its own. The two
  // share the document and no objects, so they talk through events on
  // `line`: an element in no document, which no script of the page or of a
  // frame can reach. Such a script hears nothing on it and nothing it sends
  // reaches it, so every reply on it is the reader's, and the reader answers
  // the requests in the order they came. (Any script of the page may still
  // call readPiece with a token, as it may call any command; what it cannot
  // do is hear the pieces of another's request or answer in the reader's
  // place.)
  const line = document.createElement('span');
  const waiting = [];
  const settle = (how) => (event) => {
    const next = waiting.shift();
    if (next !== undefined) next[how](event.detail);
  };
  line.addEventListener('morvek:piece', settle('resolve'));
  line.addEventListener('morvek:piece-refused', settle('reject'));

  // The line is handed to the reader once: it travels as the related target
  // of an event of the document, which the reader cancels as it takes the
  // line. The web view runs the two in either order, so whichever starts
  // first waits for the other: the bridge for the reader's
  // "morvek:piece-reader", the reader for the offer. Both start at document
  // start, one after the other, before any script of the page runs, so by
  // the time one does, neither listens on the document any more.
  const offer = () =>
    !document.dispatchEvent(
      new MouseEvent('morvek:piece-line', {
        relatedTarget: line,
        cancelable: true,
      }),
    );
  let paired = offer();
  if (!paired) {
    const readerStarted = () => {
      document.removeEventListener('morvek:piece-reader', readerStarted);
      paired = offer();
    };
    document.addEventListener('morvek:piece-reader', readerStarted);
  }

  const askPiece = (token) =>
    new Promise((resolve, reject) => {
      if (!paired) {
        reject(new Error('No piece reader.'));
        return;
      }
      waiting.push({
        resolve,
        reject: (text) => reject(new Error(String(text))),
      });
      line.dispatchEvent(new CustomEvent('morvek:read-piece', { detail: token }));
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
      if (typeof token !== 'string') {
        return Promise.reject(new TypeError('readPiece takes a token'));
      }
      return askPiece(token);
    },
    enumerable: true,
  });
  bridge.dispatchEvent = undefined;
  Object.defineProperty(window, '__MORVEK__', {
    value: bridge,
    enumerable: true,
  });
})();
