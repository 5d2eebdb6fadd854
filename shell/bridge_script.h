#pragma once

// The page side of the bridge, as script text the shell hands to the web
// view (the scripts themselves are shell/page-scripts/*.js). The injected
// script publishes window.__MORVEK__ before any script of the page runs; the
// delivery function is how events reach the page.

#include <string_view>

namespace morvek::shell {

// The name of the web view's message channel the bridge posts to.
inline constexpr const char* kMessageChannel = "morvek";
// And the one through which a large answer is read piece by piece, which
// only the piece reader's script world sees: no script of a page or of a
// frame runs there, so only the reader posts to it, and only from the top
// frame of one of the page's own documents. The reader serves the page's
// bridge alone: the two talk over an element in no document, handed from
// one to the other at document start, which no script of the page or of a
// frame can reach, so none hears a piece asked for by another or answers in
// the reader's place. A script of the page reads pieces only through the
// bridge's readPiece, as it runs commands through its invoke.
inline constexpr const char* kStreamChannel = "morvekStream";
inline constexpr const char* kPieceReaderWorld = "morvek-piece-reader";

// Injected at document start into the top frame of the page's own origin:
// window.__MORVEK__ = { invoke(cmd, argsJson): Promise<string>,
// readPiece(token): Promise<string> }, with
// `dispatchEvent` left for the page to install. The channel is taken once,
// so a page script that replaces window.webkit later cannot divert calls.
std::string_view bridge_script();

// Injected at document start into the piece reader's world, in the top
// frame of the page's own origin only: takes the line the bridge offers,
// asks the shell for a piece on each request on it (its detail the token)
// and answers on it with the piece's text, or the shell's refusal, in the
// order the requests came.
std::string_view piece_reader_script();

// The body of the function through which the shell delivers an event. It
// receives `name` and `payload` (JSON text) as arguments, never pasted into
// the script, and does nothing while the page has no event handler installed.
std::string_view event_delivery_body();

}  // namespace morvek::shell
