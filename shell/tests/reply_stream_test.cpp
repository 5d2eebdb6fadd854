#include "shell/reply_stream.h"

#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <vector>

namespace morvek::shell {
namespace {

using Clock = ReplyStreams::Clock;
using std::chrono::seconds;

ReplyStreams::Limits pieces_of(size_t bytes) { return ReplyStreams::Limits{bytes, 100, 1 << 20}; }

ReplyStreams::Added added(ReplyStreams& streams, std::string body,
                          Clock::time_point now = Clock::time_point{}) {
  core::Result<ReplyStreams::Added> result = streams.add(std::move(body), streams.document(), now);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : ReplyStreams::Added{};
}

std::vector<std::string> read_all(ReplyStreams& streams, const std::string& token,
                                  Clock::time_point now = Clock::time_point{}) {
  std::vector<std::string> pieces;
  while (std::optional<StreamPiece> piece = streams.next_piece(token, now)) {
    pieces.emplace_back(piece->bytes());
  }
  return pieces;
}

TEST(ReplyStreams, AnAnswerIsReadOncePieceByPieceInOrder) {
  ReplyStreams streams(pieces_of(4));
  const ReplyStreams::Added answer = added(streams, "abcdefghij");
  EXPECT_EQ(answer.pieces, 3u);
  EXPECT_EQ(read_all(streams, answer.token), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Its last piece read, the answer is gone: no second read.
  EXPECT_EQ(streams.size(), 0u);
  EXPECT_FALSE(streams.next_piece(answer.token, Clock::time_point{}));
}

// A piece is the text of a script reply, so it ends between characters;
// joined, the pieces are the answer unchanged, and they are as many as the
// reply announced.
TEST(ReplyStreams, PiecesEndBetweenCharactersAndJoinToTheAnswer) {
  struct Case {
    std::string body;
    size_t piece_bytes;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"", 4, {""}},
           {"a", 4, {"a"}},
           {"abcd", 4, {"abcd"}},
           {"abcde", 4, {"abcd", "e"}},
           {"a\xc3\xa9", 2, {"a", "\xc3\xa9"}},                                // é
           {"\xe6\x97\xa5\xe6\x9c\xac", 4, {"\xe6\x97\xa5", "\xe6\x9c\xac"}},  // 日本
           {"ab\xf0\x9f\x98\x80z", 5, {"ab", "\xf0\x9f\x98\x80z"}},            // 😀
           // A piece too small for a character holds the character whole.
           {"\xf0\x9f\x98\x80\xc3\xa9", 1, {"\xf0\x9f\x98\x80", "\xc3\xa9"}},
           // Bytes that are no character are cut where they fall.
           {"\x80\x80\x80\x80\x80", 2, {"\x80\x80\x80\x80\x80"}},
           {"a\x80\x80\x80\x80", 2, {"a\x80\x80\x80\x80"}},
       }) {
    ReplyStreams streams(pieces_of(c.piece_bytes));
    const ReplyStreams::Added answer = added(streams, c.body);
    const std::vector<std::string> pieces = read_all(streams, answer.token);
    EXPECT_EQ(pieces, c.pieces) << c.body << " in " << c.piece_bytes;
    EXPECT_EQ(answer.pieces, pieces.size()) << c.body << " in " << c.piece_bytes;
    EXPECT_EQ(stream_piece_count(c.body, c.piece_bytes), pieces.size()) << c.body;
  }
}

// Tokens come from a random source: every bit of them takes both values
// over a few dozen answers (a counter, or a clock, leaves the high bits
// alone), and two windows never hand out the same ones (a generator seeded
// the same way would).
TEST(ReplyStreams, TokensAreUnpredictableAndNameOnlyTheirAnswer) {
  constexpr int kTokens = 64;
  ReplyStreams streams(pieces_of(4));
  ReplyStreams other(pieces_of(4));
  std::bitset<128> ones;
  std::bitset<128> zeros;
  for (int i = 0; i < kTokens; ++i) {
    const std::string token = added(streams, "x").token;
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    for (size_t digit = 0; digit < 32; ++digit) {
      const int value = std::stoi(token.substr(digit, 1), nullptr, 16);
      for (size_t bit = 0; bit < 4; ++bit) {
        (((value >> bit) & 1) != 0 ? ones : zeros).set(digit * 4 + bit);
      }
    }
    EXPECT_NE(token, added(other, "y").token);
  }
  EXPECT_TRUE(ones.all()) << ones;
  EXPECT_TRUE(zeros.all()) << zeros;

  ReplyStreams two(pieces_of(4));
  const std::string first = added(two, "one").token;
  const std::string second = added(two, "two").token;
  EXPECT_EQ(read_all(two, second), std::vector<std::string>{"two"});
  EXPECT_FALSE(two.next_piece(std::string(32, '0'), Clock::time_point{}));
  EXPECT_EQ(read_all(two, first), std::vector<std::string>{"one"});
}

TEST(ReplyStreams, AnAnswerNobodyReadsForAMinuteIsDropped) {
  ReplyStreams streams(pieces_of(2));
  const Clock::time_point start{};
  const std::string unread = added(streams, "never read", start).token;
  const std::string reading = added(streams, "read slowly", start).token;
  // Each piece read gives the answer another minute.
  ASSERT_TRUE(streams.next_piece(reading, start + seconds(59)));
  streams.drop_expired(start + kReplyStreamLifetime);
  EXPECT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams.next_piece(unread, start + kReplyStreamLifetime));
  EXPECT_TRUE(streams.next_piece(reading, start + seconds(118)));
  EXPECT_FALSE(streams.next_piece(reading, start + seconds(178)));
  EXPECT_EQ(streams.size(), 0u);
}

// A new document cannot read what the old one left, and an answer the old
// one asked for that comes only now is not kept at all.
TEST(ReplyStreams, ANewDocumentDropsWhatWaitsAndWhatComesForTheOldOne) {
  ReplyStreams streams(pieces_of(2));
  const Clock::time_point now{};
  const ReplyStreams::Document old_document = streams.document();
  const std::string waiting = added(streams, "abcdef").token;
  ASSERT_TRUE(streams.next_piece(waiting, now));
  streams.new_document();
  EXPECT_EQ(streams.size(), 0u);
  EXPECT_FALSE(streams.next_piece(waiting, now));

  core::Result<ReplyStreams::Added> late = streams.add("late answer", old_document, now);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kDocumentGoneText);
  EXPECT_EQ(streams.size(), 0u);
  EXPECT_EQ(streams.waiting_bytes(), 0u);
  // The document shown now still gets its answers.
  EXPECT_EQ(read_all(streams, added(streams, "new").token), (std::vector<std::string>{"ne", "w"}));
}

// Beside one answer, however large, only a few may wait, and only so many
// bytes of them; the one refused is not kept. An answer read to its end
// frees its place.
TEST(ReplyStreams, OnlyAFewAnswersMayWait) {
  struct Case {
    std::vector<size_t> waiting;
    size_t next;
    bool kept;
  };
  const ReplyStreams::Limits limits{4, 3, 100};
  for (const Case& c : std::vector<Case>{
           {{}, 1000, true},
           {{10}, 10, true},
           {{10, 10}, 10, true},
           {{10, 10, 10}, 1, false},
           {{60}, 40, true},
           {{60}, 41, false},
           {{1000}, 1, false},
       }) {
    ReplyStreams streams(limits);
    for (size_t bytes : c.waiting) added(streams, std::string(bytes, 'w'));
    core::Result<ReplyStreams::Added> next =
        streams.add(std::string(c.next, 'n'), streams.document(), Clock::time_point{});
    EXPECT_EQ(static_cast<bool>(next), c.kept) << c.waiting.size() << " waiting, " << c.next;
    if (!next) {
      EXPECT_EQ(next.error(), kTooManyWaitingText);
    }
    EXPECT_EQ(streams.size(), c.waiting.size() + (c.kept ? 1 : 0));
  }
  ReplyStreams streams(limits);
  const std::string first = added(streams, "abc").token;
  added(streams, "def");
  added(streams, "ghi");
  ASSERT_FALSE(streams.add("jkl", streams.document(), Clock::time_point{}));
  read_all(streams, first);
  EXPECT_TRUE(streams.add("jkl", streams.document(), Clock::time_point{}));
}

TEST(ReplyStreams, NothingIsKeptOnceTheAnswerIsDroppedAndItsPiecesAreServed) {
  ReplyStreams streams(pieces_of(2));
  const Clock::time_point now{};
  std::weak_ptr<const std::string> body;
  {
    const std::string token = added(streams, "abcdef").token;
    std::optional<StreamPiece> piece = streams.next_piece(token, now);
    ASSERT_TRUE(piece);
    body = piece->body;
    streams.new_document();
    // The piece on its way to the page still holds its bytes.
    EXPECT_EQ(piece->bytes(), "ab");
    EXPECT_FALSE(body.expired());
  }
  EXPECT_TRUE(body.expired());
}

TEST(ReplyStreams, TheReplyNamesTokenAndPieces) {
  EXPECT_EQ(encode_stream_reply("0123456789abcdef0123456789abcdef", 53),
            R"({"ok":true,"stream":"0123456789abcdef0123456789abcdef","pieces":53})");
}

// A piece is read by a message that is a whole token, and only while the
// view shows one of the page's own documents.
TEST(ReplyStreams, OnlyThePageMayAskForAPiece) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(stream_request_token(token, "morvek://localhost/diff?a=1&b=2"),
            std::optional<std::string_view>(token));
  struct Case {
    std::string message;
    std::string document;
  };
  for (const Case& c : std::vector<Case>{
           {token, "about:blank"},
           {token, "https://example.com/"},
           {token, "morvek://localhost.example/"},
           {token, "http://localhost/"},
           {token, ""},
           {"0123456789ABCDEF0123456789abcdef", "morvek://localhost/"},
           {token.substr(1), "morvek://localhost/"},
           {token + " ", "morvek://localhost/"},
           {"ipc://localhost/" + token, "morvek://localhost/"},
           {"", "morvek://localhost/"},
       }) {
    EXPECT_FALSE(stream_request_token(c.message, c.document)) << c.message << " " << c.document;
  }
}

}  // namespace
}  // namespace morvek::shell
