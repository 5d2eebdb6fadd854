// The piece reader, injected at document start into a script world of its
// own in the top frame of the page's own documents. It alone sees the
// shell's stream channel: no script of a page or of a frame runs in its
// world. It asks the shell for a piece on each "morvek:read-piece" event of
// the document (its detail the token) and answers with a "morvek:piece"
// event carrying the piece's text, or a "morvek:piece-refused" one carrying
// the shell's text.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.morvekStream;
  const post = channel.postMessage.bind(channel);
  const answer = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  let previous = Promise.resolve();
  document.addEventListener('morvek:read-piece', (event) => {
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
})();
