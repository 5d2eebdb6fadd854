#include "shell/reply_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvek::shell {
namespace {

using Clock = ReplyStreams::Clock;
using std::chrono::seconds;

std::vector<std::string> read_all(ReplyStreams& streams, const std::string& token,
                                  Clock::time_point now) {
  std::vector<std::string> pieces;
  while (std::optional<StreamPiece> piece = streams.next_piece(token, now)) {
    pieces.emplace_back(piece->bytes());
  }
  return pieces;
}

TEST(ReplyStreams, AnAnswerIsReadOncePieceByPieceInOrder) {
  ReplyStreams streams(4);
  const Clock::time_point now{};
  const ReplyStreams::Added added = streams.add("abcdefghij", now);
  EXPECT_EQ(added.pieces, 3u);
  EXPECT_EQ(read_all(streams, added.token, now), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Its last piece read, the answer is gone: no second read.
  EXPECT_EQ(streams.size(), 0u);
  EXPECT_FALSE(streams.next_piece(added.token, now));
}

TEST(ReplyStreams, PieceCountsMatchThePiecesServed) {
  const Clock::time_point now{};
  for (const std::string body : {"", "a", "abcd", "abcde", "abcdefgh"}) {
    ReplyStreams streams(4);
    const ReplyStreams::Added added = streams.add(body, now);
    const std::vector<std::string> pieces = read_all(streams, added.token, now);
    EXPECT_EQ(pieces.size(), added.pieces) << body;
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, body);
  }
}

TEST(ReplyStreams, TokensAreUnguessableAndNameOnlyTheirAnswer) {
  ReplyStreams streams;
  const Clock::time_point now{};
  const std::string first = streams.add("one", now).token;
  const std::string second = streams.add("two", now).token;
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_EQ(read_all(streams, second, now), std::vector<std::string>{"two"});
  EXPECT_FALSE(streams.next_piece(std::string(32, '0'), now));
  EXPECT_EQ(read_all(streams, first, now), std::vector<std::string>{"one"});
}

TEST(ReplyStreams, AnAnswerNobodyReadsForAMinuteIsDropped) {
  ReplyStreams streams(2);
  const Clock::time_point start{};
  const std::string unread = streams.add("never read", start).token;
  const std::string reading = streams.add("read slowly", start).token;
  // Each piece read gives the answer another minute.
  ASSERT_TRUE(streams.next_piece(reading, start + seconds(59)));
  streams.drop_expired(start + kReplyStreamLifetime);
  EXPECT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams.next_piece(unread, start + kReplyStreamLifetime));
  EXPECT_TRUE(streams.next_piece(reading, start + seconds(118)));
  EXPECT_FALSE(streams.next_piece(reading, start + seconds(178)));
  EXPECT_EQ(streams.size(), 0u);
}

TEST(ReplyStreams, NothingIsKeptOnceTheAnswerIsDroppedAndItsPiecesAreServed) {
  ReplyStreams streams(2);
  const Clock::time_point now{};
  std::weak_ptr<const std::string> body;
  {
    const std::string token = streams.add("abcdef", now).token;
    std::optional<StreamPiece> piece = streams.next_piece(token, now);
    ASSERT_TRUE(piece);
    body = piece->body;
    streams.clear();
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

TEST(ReplyStreams, OnlyTheIpcSchemeAddressOfAWholeTokenNamesOne) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(stream_token_of("ipc://localhost/" + token), std::optional<std::string_view>(token));
  for (const std::string& uri : std::vector<std::string>{
           "morvek://localhost/" + token,
           "ipc://localhost.example/" + token,
           "ipc://localhost:80/" + token,
           "ipc://localhost/" + token + "?x",
           "ipc://localhost/" + token + "/",
           "ipc://localhost/0123456789ABCDEF0123456789abcdef",
           "ipc://localhost/" + token.substr(1),
           "ipc://localhost/../" + token,
           "ipc://localhost/",
       }) {
    EXPECT_FALSE(stream_token_of(uri)) << uri;
  }
}

TEST(ReplyStreams, OnlyThePageMayReadAnAnswer) {
  EXPECT_TRUE(may_read_stream("GET", "morvek://localhost", "morvek://localhost/diff?a=1&b=2"));
  struct Case {
    const char* method;
    const char* origin;
    const char* document;
  };
  for (const Case& c : {
           Case{"POST", "morvek://localhost", "morvek://localhost/"},
           Case{"GET", "", "morvek://localhost/"},
           Case{"GET", "null", "morvek://localhost/"},
           Case{"GET", "http://localhost", "morvek://localhost/"},
           Case{"GET", "morvek://localhost.example", "morvek://localhost/"},
           Case{"GET", "morvek://localhost", "about:blank"},
           Case{"GET", "morvek://localhost", "https://example.com/"},
       }) {
    EXPECT_FALSE(may_read_stream(c.method, c.origin, c.document))
        << c.method << " " << c.origin << " " << c.document;
  }
}

}  // namespace
}  // namespace morvek::shell
