#include "shell/reply_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/random.h"
#include "shell/page_origin.h"

namespace morvek::shell {
namespace {

constexpr size_t kTokenBytes = 16;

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

bool is_token_text(std::string_view text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string encode_stream_reply(std::string_view token, size_t pieces) {
  std::string out = R"({"ok":true,"stream":")";
  out += token;
  out += R"(","pieces":)";
  out += std::to_string(pieces);
  out += '}';
  return out;
}

std::optional<std::string_view> stream_token_of(std::string_view uri) {
  if (uri.substr(0, kReplyStreamPrefix.size()) != kReplyStreamPrefix) return std::nullopt;
  const std::string_view token = uri.substr(kReplyStreamPrefix.size());
  if (!is_token_text(token)) return std::nullopt;
  return token;
}

bool may_read_stream(std::string_view method, std::string_view origin,
                     std::string_view document_uri) {
  return method == "GET" && origin == kPageOrigin && is_page_uri(document_uri);
}

ReplyStreams::Added ReplyStreams::add(std::string body, Clock::time_point now) {
  drop_expired(now);
  // An empty answer still takes one (empty) piece.
  const size_t pieces = std::max<size_t>(1, (body.size() + piece_bytes_ - 1) / piece_bytes_);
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
  StreamPiece piece{waiting.body, waiting.read,
                    std::min(piece_bytes_, waiting.body->size() - waiting.read)};
  waiting.read += piece.size;
  if (waiting.read == waiting.body->size()) {
    waiting_.erase(it);
  } else {
    waiting.expires = now + kReplyStreamLifetime;
  }
  return piece;
}

void ReplyStreams::drop_expired(Clock::time_point now) {
  std::erase_if(waiting_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace morvek::shell
