/*
 * Keeps large answers and serves them to the page in pieces that end on UTF-8 character
 * boundaries. add stores a body under a fresh hex token and counts its pieces with the same rule
 * next_piece later follows, so the count in the reply matches the messages read. next_piece moves
 * a read offset forward and erases the entry at the end. Both add and next_piece first drop
 * expired entries, and new_document clears everything and changes the document so that later adds
 * for older documents are refused.
 */
#include "shell/reply_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/random.h"
#include "shell/page_origin.h"

namespace morvek::shell {
namespace {

constexpr size_t kTokenBytes = 16;

// Writes 16 random bytes as 32 lowercase hex characters, high nibble first: byte 0x3a becomes
// "3a".
std::string new_token() {
  std::array<uint8_t, kTokenBytes> bytes{};
  core::fill_random(bytes);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  token.reserve(2 * kTokenBytes);
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

// Accepts only the form new_token writes, so an uppercase token or one of a different length is
// refused.
bool is_token_text(std::string_view text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// UTF-8 continuation bytes look like 10xxxxxx, and a piece never ends just before one.
bool continues_a_character(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

}  // namespace

std::string encode_stream_reply(std::string_view token, size_t pieces) {
  std::string out = R"({"ok":true,"stream":")";
  out += token;
  out += R"(","pieces":)";
  out += std::to_string(pieces);
  out += '}';
  return out;
}

std::optional<std::string_view> stream_request_token(std::string_view message,
                                                     std::string_view document_uri) {
  if (!is_page_uri(document_uri) || !is_token_text(message)) return std::nullopt;
  return message;
}

size_t stream_piece_end(std::string_view body, size_t start, size_t piece_bytes) {
  // A piece_bytes of 0 is taken as 1, so each piece moves forward.
  const size_t limit = std::min(body.size(), start + std::max<size_t>(piece_bytes, 1));
  size_t end = limit;
  while (end > start && end < body.size() && continues_a_character(body[end])) --end;
  if (end > start) return end;
  // A piece smaller than one character: the character whole.
  end = limit;
  while (end < body.size() && continues_a_character(body[end])) ++end;
  return end;
}

size_t stream_piece_count(std::string_view body, size_t piece_bytes) {
  // Counting starts at one, so an empty body, whose first end is already 0, counts as one piece.
  size_t pieces = 1;
  for (size_t at = stream_piece_end(body, 0, piece_bytes); at < body.size(); ++pieces) {
    at = stream_piece_end(body, at, piece_bytes);
  }
  return pieces;
}

void ReplyStreams::new_document() {
  ++document_;
  waiting_.clear();
}

size_t ReplyStreams::waiting_bytes() const {
  size_t bytes = 0;
  for (const auto& [token, waiting] : waiting_) bytes += waiting.body->size();
  return bytes;
}

core::Result<ReplyStreams::Added> ReplyStreams::add(std::string body, Document asked_by,
                                                    Clock::time_point now) {
  // Refused whenever new_document has run since the call remembered its document.
  if (asked_by != document_) return core::make_error(std::string(kDocumentGoneText));
  drop_expired(now);
  // One answer alone is always kept, however large: the bound is on what
  // piles up behind it.
  if (!waiting_.empty() && (waiting_.size() >= limits_.max_waiting ||
                            waiting_bytes() + body.size() > limits_.max_waiting_bytes)) {
    return core::make_error(std::string(kTooManyWaitingText));
  }
  // Counted before the body is moved into the entry below.
  const size_t pieces = stream_piece_count(body, limits_.piece_bytes);
  std::string token = new_token();
  waiting_.insert_or_assign(token, Waiting{std::make_shared<const std::string>(std::move(body)), 0,
                                           now + kReplyStreamLifetime});
  return Added{std::move(token), pieces};
}

std::optional<StreamPiece> ReplyStreams::next_piece(std::string_view token, Clock::time_point now) {
  drop_expired(now);
  auto it = waiting_.find(token);
  if (it == waiting_.end()) return std::nullopt;
  Waiting& waiting = it->second;
  const size_t end = stream_piece_end(*waiting.body, waiting.read, limits_.piece_bytes);
  // The piece shares the body, so erasing the entry below does not free bytes the piece still
  // points to.
  StreamPiece piece{waiting.body, waiting.read, end - waiting.read};
  waiting.read = end;
  if (waiting.read == waiting.body->size()) {
    waiting_.erase(it);
  } else {
    // Each read renews the lifetime, so the minute counts from the last read.
    waiting.expires = now + kReplyStreamLifetime;
  }
  return piece;
}

void ReplyStreams::drop_expired(Clock::time_point now) {
  // An entry whose deadline equals now is already dropped.
  std::erase_if(waiting_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace morvek::shell
