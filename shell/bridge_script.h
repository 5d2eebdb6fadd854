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
// frame of one of the page's own documents.
//
// The reader serves the page's bridge alone. The two talk over an element
// in no document, handed from one to the other at document start, while the
// document is still empty and so before any script of the page has run; a
// reader that has not come by then is missing for that document. Each
// request carries its own number and only its answer settles it. What a
// script of the page can do: call invoke and readPiece (with any token), as
// the page's own code does, and watch what the page's code does with an
// answer once the bridge has handed it over. What it cannot do: change what
// the bridge does (the bridge takes every function it uses of the DOM and of
// the language once, at document start, and looks none up again, so
// replacing EventTarget.prototype.dispatchEvent, CustomEvent, the detail
// getter or Array.prototype.push changes nothing of it), reach the element
// the two talk over, hear a request or a piece on it, answer in the reader's
// place, take part in the pairing, or replace invoke and readPiece.
inline constexpr const char* kStreamChannel = "morvekStream";
inline constexpr const char* kPieceReaderWorld = "morvek-piece-reader";

// Injected at document start into the top frame of the page's own origin:
// window.__MORVEK__ = { invoke(cmd, argsJson): Promise<string>,
// readPiece(token): Promise<string> }, with
// `dispatchEvent` left for the page to install. The channel is taken once,
// so a page script that replaces window.webkit later cannot divert calls.
std::string_view bridge_script();

// Injected at document start into the piece reader's world, in the top
// frame of the page's own origin only: takes the line the bridge offers
// while the document is still empty, asks the shell for a piece on each
// request on it (its detail the request's number and the token) and answers
// that request on it with the piece's text, or the shell's refusal; each
// request is passed on as it comes, and the shell serves a stream's pieces
// in the order it is asked.
std::string_view piece_reader_script();

// The body of the function through which the shell delivers an event. It
// receives `name` and `payload` (JSON text) as arguments, never pasted into
// the script, and does nothing while the page has no event handler installed.
std::string_view event_delivery_body();

}  // namespace morvek::shell
