#pragma once

// Large answers travel to the page as a byte stream rather than inside the
// reply message. Carried as one script string, an answer of hundreds of
// megabytes is copied into the shell's script engine, serialised, sent and
// rebuilt in the page before the page can read a byte of it, and the page
// then stalls while it reads it whole. Instead the reply names a one-time
// token, and the page fetches the answer's bytes from the shell's IPC scheme
// (the one scheme its security policy lets it connect to), reading them as
// they come.
//
// The page fetches an answer in pieces, one request per piece, so the web
// view never holds more than a piece or two of it at once: fed the whole
// answer in one response, the view piles up what the page has not taken yet
// and then spends seconds handing it over, its page frozen meanwhile.
//
// A token is 128 random bits, answered only to the page's own origin, each
// piece once; an answer is dropped as soon as its last piece is read, when
// the page's document changes, and when nobody has read from it for a minute.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvek::shell {

// Success values from this size on are carried as a stream. Below it one
// script string costs the page less than the requests of a stream (a
// comparison of 100,000 cells, some 22 MB, reaches the page as a string in
// about half a second and is read in a few hundred milliseconds); above it
// the string's copies and its reading in one piece grow into seconds of a
// frozen page.
inline constexpr size_t kStreamedReplyBytes = size_t{32} << 20;

inline constexpr std::string_view kReplyStreamScheme = "ipc";
inline constexpr std::string_view kReplyStreamPrefix = "ipc://localhost/";
inline constexpr std::chrono::seconds kReplyStreamLifetime{60};
inline constexpr size_t kStreamPieceBytes = size_t{4} << 20;

// The reply that tells the page to fetch its answer in `pieces` requests:
// {"ok":true,"stream":<token>,"pieces":<count>}.
std::string encode_stream_reply(std::string_view token, size_t pieces);

// The token an address of the IPC scheme asks for ("ipc://localhost/" and
// the token, nothing after it), or nothing for any other address.
std::optional<std::string_view> stream_token_of(std::string_view uri);

// Whether a request for an answer comes from the page itself: a GET that
// the view sent with the page's origin while it shows one of the page's
// documents. Any other origin, or a request that names none, is refused.
bool may_read_stream(std::string_view method, std::string_view origin,
                     std::string_view document_uri);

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

  struct Added {
    std::string token;
    size_t pieces = 0;
  };

  explicit ReplyStreams(size_t piece_bytes = kStreamPieceBytes) : piece_bytes_(piece_bytes) {}

  // Keeps `body` until its last piece is read or it expires.
  Added add(std::string body, Clock::time_point now);
  // The next piece of `token`'s answer, each once and in order; nothing for
  // an unknown, finished or expired token.
  std::optional<StreamPiece> next_piece(std::string_view token, Clock::time_point now);
  void drop_expired(Clock::time_point now);
  void clear() { waiting_.clear(); }
  size_t size() const { return waiting_.size(); }

 private:
  struct Waiting {
    std::shared_ptr<const std::string> body;
    size_t read = 0;
    Clock::time_point expires;
  };
  size_t piece_bytes_;
  std::map<std::string, Waiting, std::less<>> waiting_;
};

}  // namespace morvek::shell
