// The piece reader, injected at document start into a script world of its
// own in the top frame of the page's own documents. It alone sees the
// shell's stream channel: no script of a page or of a frame runs in its
// world. It takes the line the page's bridge offers (see bridge.js) and,
// for each "morvek:read-piece" request on it (its detail the token), asks
// the shell for the piece and answers on the line with a "morvek:piece"
// event carrying the piece's text, or a "morvek:piece-refused" one carrying
// the shell's text, in the order the requests came.
(() => {
  'use strict';
  // Without its channel the reader still takes the line, so that the bridge
  // waits for no one else, and refuses every request.
  const channel = window.webkit?.messageHandlers?.morvekStream;
  const post =
    channel === undefined
      ? () => Promise.reject(new Error('No such answer.'))
      : channel.postMessage.bind(channel);

  const serve = (line) => {
    const answer = (type, detail) => line.dispatchEvent(new CustomEvent(type, { detail }));
    let previous = Promise.resolve();
    line.addEventListener('morvek:read-piece', (event) => {
      const token = event.detail;
      previous = previous
        .then(() =>
          typeof token === 'string' ? post(token) : Promise.reject(new Error('No such answer.')),
        )
        .then(
          (piece) => answer('morvek:piece', piece),
          (failure) =>
            answer(
              'morvek:piece-refused',
              failure instanceof Error ? failure.message : String(failure),
            ),
        );
    });
  };

  const take = (event) => {
    const line = event.relatedTarget;
    if (!(line instanceof EventTarget)) return;
    document.removeEventListener('morvek:piece-line', take);
    event.preventDefault();
    serve(line);
  };
  document.addEventListener('morvek:piece-line', take);
  // The bridge waits for this when it started first.
  document.dispatchEvent(new Event('morvek:piece-reader'));
})();
