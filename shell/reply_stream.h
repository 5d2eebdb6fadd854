#pragma once

// Large answers travel to the page in pieces rather than inside one reply
// message. Carried as one script string, an answer of hundreds of megabytes
// is copied into the shell's script engine, serialised, sent and rebuilt in
// the page before the page can read a byte of it, and the page then stalls
// while it reads it whole. Instead the reply names a one-time token, and the
// page asks for the answer piece by piece, a few pieces ahead of its
// reading, each piece the text reply to a message of its own, reading each
// as it comes.
//
// Why messages and not fetches from a URI scheme: the web view hands a
// scheme's body to the page in chunks of some 13 KB, each in a shared-memory
// buffer of its own (17,000 of them for a 219 MB answer), and on a virtual
// machine unmapping that many buffers costs seconds. The reply to a message
// crosses in one buffer. Asking piece by piece keeps the web view from
// holding more than a few pieces of an answer at once.
//
// A reply is text, so a piece ends on a character boundary: joined, the
// pieces are the answer's text unchanged.
//
// A token is 128 random bits; each piece is served once, in order, and only
// to the page's own document. An answer is dropped as soon as its last
// piece is read, when the page's document changes (also one that arrives
// after the change), and when nobody has read from it for a minute. Only a
// few answers may wait at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::shell {

// Success values from this size on are carried in pieces. Below it one
// script string costs the page less than the messages of a stream (a
// comparison of 100,000 cells, some 22 MB, reaches the page as a string in
// about half a second and is read in a few hundred milliseconds); above it
// the string's copies and its reading in one piece grow into seconds of a
// frozen page.
inline constexpr size_t kStreamedReplyBytes = size_t{32} << 20;

inline constexpr std::chrono::seconds kReplyStreamLifetime{60};
inline constexpr size_t kStreamPieceBytes = size_t{4} << 20;

// What may wait to be read at once. The page reads one answer at a time;
// a few more cover answers the page stopped waiting for but still drains.
inline constexpr size_t kMaxWaitingStreams = 4;
inline constexpr size_t kMaxWaitingStreamBytes = size_t{1} << 30;

inline constexpr std::string_view kTooManyWaitingText =
    "Too many large answers are waiting to be read. Try again in a moment.";
inline constexpr std::string_view kDocumentGoneText =
    "The page that asked for this answer is gone.";

// The reply that tells the page to read its answer in `pieces` messages:
// {"ok":true,"stream":<token>,"pieces":<count>}.
std::string encode_stream_reply(std::string_view token, size_t pieces);

// The token a message of the stream channel asks for, when the message is
// exactly a token and comes while the view shows one of the page's own
// documents; nothing otherwise.
std::optional<std::string_view> stream_request_token(std::string_view message,
                                                     std::string_view document_uri);

// Where the piece that begins at `start` ends: at most `piece_bytes` on, at
// the last character boundary there, and past `start` whenever text is left.
size_t stream_piece_end(std::string_view body, size_t start, size_t piece_bytes);

// How many pieces `body` is served in (one, empty, for an empty body).
size_t stream_piece_count(std::string_view body, size_t piece_bytes);

// One piece of an answer. Its bytes stay in the answer, which lives for as
// long as any piece of it does.
struct StreamPiece {
  std::shared_ptr<const std::string> body;
  size_t offset = 0;
  size_t size = 0;

  std::string_view bytes() const { return std::string_view(*body).substr(offset, size); }
};

// The answers waiting to be read. Used from one thread (the window's).
class ReplyStreams {
 public:
  using Clock = std::chrono::steady_clock;
  // Which of the view's documents asked: every new document has a new one.
  using Document = uint64_t;

  struct Added {
    std::string token;
    size_t pieces = 0;
  };

  struct Limits {
    size_t piece_bytes = kStreamPieceBytes;
    size_t max_waiting = kMaxWaitingStreams;
    size_t max_waiting_bytes = kMaxWaitingStreamBytes;
  };

  ReplyStreams() : ReplyStreams(Limits{}) {}
  explicit ReplyStreams(Limits limits) : limits_(limits) {}

  // The document shown now; a call remembers it when it starts.
  Document document() const { return document_; }
  // The view shows a new document: what waits is dropped, and answers to
  // the documents before it are no longer kept.
  void new_document();

  // Keeps `body` for `asked_by` until its last piece is read or it expires.
  // Refused (and dropped at once) when that document is gone or when the
  // answers waiting already fill what may wait.
  core::Result<Added> add(std::string body, Document asked_by, Clock::time_point now);
  // The next piece of `token`'s answer, each once and in order; nothing for
  // an unknown, finished or expired token.
  std::optional<StreamPiece> next_piece(std::string_view token, Clock::time_point now);
  void drop_expired(Clock::time_point now);
  size_t size() const { return waiting_.size(); }
  size_t waiting_bytes() const;

 private:
  struct Waiting {
    std::shared_ptr<const std::string> body;
    size_t read = 0;
    Clock::time_point expires;
  };
  Limits limits_;
  Document document_ = 0;
  std::map<std::string, Waiting, std::less<>> waiting_;
};

}  // namespace morvek::shell
