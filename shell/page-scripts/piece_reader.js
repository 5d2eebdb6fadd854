// The piece reader, injected at document start into a script world of its
// own in the top frame of the page's own documents. It alone sees the
// shell's stream channel: no script of a page or of a frame runs in its
// world, and none can change the functions it uses there. It takes the line
// the page's bridge offers (see bridge.js), only while the document is still
// as the web view made it at document start, and, for each
// "morvek:read-piece" request on it (its detail the request's number, a
// space and the token), asks the shell for the piece and answers on the line
// with a "morvek:piece/<number>" event carrying the piece's text, or a
// "morvek:piece-refused/<number>" one carrying the shell's text, one request
// in the order they came: the shell serves a stream's pieces in the order it
// is asked for them, and each answer goes to the request it is for.
(() => {
  "use strict";
  // Without its channel the reader still takes the line, so that the bridge
  // waits for no one else, and refuses every request.
  const channel = window.webkit?.messageHandlers?.morvekStream;
  const post =
    channel === undefined
      ? () => Promise.reject(new Error("No such answer."))
      : channel.postMessage.bind(channel);

  // Taken once, as the bridge takes them.
  const uncurry = (f) => Function.prototype.call.bind(f);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const unlisten = uncurry(EventTarget.prototype.removeEventListener);
  const detailOf = uncurry(
    Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get,
  );
  const relatedTargetOf = uncurry(
    Object.getOwnPropertyDescriptor(MouseEvent.prototype, "relatedTarget").get,
  );
  const cancel = uncurry(Event.prototype.preventDefault);
  const takeRecords = uncurry(MutationObserver.prototype.takeRecords);
  const disconnect = uncurry(MutationObserver.prototype.disconnect);
  const NewCustomEvent = CustomEvent;
  const NewEventTarget = EventTarget;

  const serve = (line) => {
    const answer = (type, detail) =>
      dispatch(line, new NewCustomEvent(type, { __proto__: null, detail }));
    listen(line, "morvek:read-piece", (event) => {
      const request = detailOf(event);
      if (typeof request !== "string") return;
      const space = request.indexOf(" ");
      if (space < 0) return;
      const number = request.slice(0, space);
      const token = request.slice(space + 1);
      post(token).then(
        (piece) => answer(`morvek:piece/${number}`, piece),
        (failure) =>
          answer(
            `morvek:piece-refused/${number}`,
            failure instanceof Error ? failure.message : String(failure),
          ),
      );
    });
  };

  // The offer is taken only before the parser has put anything in the
  // document, and so before any script of the page has run.
  let open = true;
  const observer = new MutationObserver(() => close());
  const close = () => {
    if (!open) return;
    open = false;
    disconnect(observer);
    unlisten(document, "morvek:piece-line", take);
  };
  const take = (event) => {
    if (takeRecords(observer).length !== 0) close();
    if (!open) return;
    const line = relatedTargetOf(event);
    if (!(line instanceof NewEventTarget)) return;
    close();
    cancel(event);
    serve(line);
  };
  listen(document, "morvek:piece-line", take);
  observer.observe(document, { childList: true, subtree: true });
  // The bridge waits for this when it started first.
  dispatch(document, new Event("morvek:piece-reader"));
})();
