// The page side of the bridge, injected at document start into the top frame
// of the page's own documents, before any script of the page runs. It
// publishes window.__MORVEK__ = { invoke(cmd, argsJson): Promise<string>,
// readPiece(token): Promise<string> }, with `dispatchEvent` left for the page
// to install.
//
// What a script of the page can do with it, and what it cannot:
// - It can call invoke with any command and readPiece with any token, as the
//   page's own code does; and whatever the page's code does with an answer
//   once the bridge has handed it over, a script of the page can watch by
//   replacing the functions that code uses.
// - It cannot change what the bridge does: the bridge takes every function it
//   uses, of the DOM (dispatching and listening, the event constructors, the
//   `detail` getter, the mutation observer) and of the language (the promise
//   and error constructors, JSON, binding), once, here, and never looks one
//   up again; its own lists and options are objects without a prototype.
//   A script that replaces EventTarget.prototype.dispatchEvent, CustomEvent,
//   the detail getter or Array.prototype.push later is never called by it.
//   invoke and readPiece cannot be replaced, and the shell's channel is taken
//   here, so replacing window.webkit later diverts no call.
// - It cannot hear a request for a piece or a piece, nor answer one: the
//   bridge and the piece reader talk on `line`, an element in no document
//   that no script of the page or of a frame ever gets.
// - It cannot take part in the pairing of the two: the line is handed over
//   only while the document is still as the web view made it at document
//   start, before the parser has put anything in it, and so before any
//   script of the page can run; a reader that has not come by then, or by
//   the first use of the bridge, is missing, and readPiece then fails at
//   once.
(() => {
  "use strict";
  const channel = window.webkit.messageHandlers.morvek;
  const post = channel.postMessage.bind(channel);

  // f's method as a plain function of (this, ...arguments), which looks
  // nothing up when called.
  const uncurry = (f) => Function.prototype.call.bind(f);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const unlisten = uncurry(EventTarget.prototype.removeEventListener);
  const detailOf = uncurry(
    Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get,
  );
  const takeRecords = uncurry(MutationObserver.prototype.takeRecords);
  const disconnect = uncurry(MutationObserver.prototype.disconnect);
  const NewCustomEvent = CustomEvent;
  const NewMouseEvent = MouseEvent;
  const NewPromise = Promise;
  const NewError = Error;
  const NewTypeError = TypeError;
  const reject = (failure) => new NewPromise((_, fail) => fail(failure));
  const asText = String;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;

  // Pieces of large answers come from the piece reader, which alone sees the
  // shell's stream channel and runs in a script world of its own. The two
  // share the document and no objects, so they talk through events on
  // `line`. Each request carries a number of its own, and its answer comes
  // as an event whose type names that number ("morvek:piece/7", or
  // "morvek:piece-refused/7" with the shell's text), heard by that request
  // alone.
  const line = document.createElement("span");
  let asked = 0;

  // The pairing: the line is handed to the reader once, as the related
  // target of an event of the document, which the reader cancels as it
  // takes the line. The web view runs the two in either order, one after
  // the other, at document start, so whichever starts first waits for the
  // other: the bridge for the reader's "morvek:piece-reader", the reader
  // for the offer. Anything the parser puts in the document ends the wait;
  // so does the first use of the bridge.
  let paired = false;
  let open = true;
  const observer = new MutationObserver(() => close());
  const close = () => {
    if (!open) return;
    open = false;
    disconnect(observer);
    unlisten(document, "morvek:piece-reader", readerStarted);
  };
  const stillAtStart = () => {
    if (open && takeRecords(observer).length !== 0) close();
    return open;
  };
  const offer = () => {
    paired = !dispatch(
      document,
      new NewMouseEvent("morvek:piece-line", {
        __proto__: null,
        relatedTarget: line,
        cancelable: true,
      }),
    );
    if (paired) close();
  };
  const readerStarted = () => {
    if (stillAtStart()) offer();
  };
  listen(document, "morvek:piece-reader", readerStarted);
  observer.observe(document, { childList: true, subtree: true });
  offer();

  const askPiece = (token) =>
    new NewPromise((resolve, fail) => {
      close();
      if (!paired) {
        fail(new NewError("No piece reader."));
        return;
      }
      asked += 1;
      const number = `${asked}`;
      const answered = "morvek:piece/" + number;
      const refused = "morvek:piece-refused/" + number;
      const settle = (event, taken) => {
        unlisten(line, answered, onPiece);
        unlisten(line, refused, onRefusal);
        const detail = detailOf(event);
        if (taken) {
          resolve(detail);
        } else {
          fail(new NewError(asText(detail)));
        }
      };
      const onPiece = (event) => settle(event, true);
      const onRefusal = (event) => settle(event, false);
      listen(line, answered, onPiece);
      listen(line, refused, onRefusal);
      dispatch(
        line,
        new NewCustomEvent("morvek:read-piece", {
          __proto__: null,
          detail: number + " " + token,
        }),
      );
    });

  const bridge = {};
  defineProperty(bridge, "invoke", {
    __proto__: null,
    value: (cmd, argsJson) => {
      close();
      if (typeof cmd !== "string" || typeof argsJson !== "string") {
        return reject(
          new NewTypeError("invoke takes a command name and JSON text"),
        );
      }
      return post(stringify({ __proto__: null, cmd, args: argsJson }));
    },
    enumerable: true,
  });
  defineProperty(bridge, "readPiece", {
    __proto__: null,
    value: (token) => {
      if (typeof token !== "string") {
        return reject(new NewTypeError("readPiece takes a token"));
      }
      return askPiece(token);
    },
    enumerable: true,
  });
  bridge.dispatchEvent = undefined;
  defineProperty(window, "__MORVEK__", {
    __proto__: null,
    value: bridge,
    enumerable: true,
  });
})();
