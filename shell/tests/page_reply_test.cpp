/*
 * Checks PageReply. The first succeed or fail wins and reaches the Deliver callback as an ok/value
 * or ok/error object, and later answers are dropped. Copies share that single answer across
 * threads. Destroying the last copy unanswered delivers one failure. With a stream and a size
 * limit, a success value at least that long goes to the stream unchanged instead of becoming a
 * reply.
 */
#include "shell/page_reply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace morvek::shell {
namespace {

// The mutex is needed because the racing test delivers from worker threads.
struct Delivered {
  std::mutex mutex;
  std::vector<std::string> replies;

  PageReply::Deliver sink() {
    return [this](std::string reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
    };
  }
};

TEST(PageReply, DeliversTheFirstAnswerOnly) {
  Delivered delivered;
  {
    PageReply reply(delivered.sink());
    EXPECT_FALSE(reply.answered());
    reply.succeed(R"({"a":1})");
    EXPECT_TRUE(reply.answered());
    reply.fail("late");
    reply.succeed("2");
  }
  EXPECT_EQ(delivered.replies, std::vector<std::string>{R"({"ok":true,"value":{"a":1}})"});
}

TEST(PageReply, CopiesShareOneAnswer) {
  Delivered delivered;
  {
    PageReply first(delivered.sink());
    // The copy shares the first one's state. Its failure is the only reply, and first.succeed is
    // dropped even though it is called on the other object.
    PageReply second = first;
    second.fail("Capture lock poisoned");
    first.succeed("null");
    EXPECT_TRUE(first.answered());
  }
  EXPECT_EQ(delivered.replies,
            std::vector<std::string>{R"({"ok":false,"error":"Capture lock poisoned"})"});
}

TEST(PageReply, DroppingItUnansweredFailsTheCallOnce) {
  Delivered delivered;
  {
    PageReply reply(delivered.sink());
    PageReply copy = reply;
    // Three objects are destroyed here, but the moved-from copy no longer shares the state. Only
    // one failure is delivered.
    PageReply moved = std::move(copy);
  }
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0],
            R"({"ok":false,"error":"The command ended without an answer. Try again."})");
}

TEST(PageReply, ThreadsRacingToAnswerDeliverExactlyOnce) {
  Delivered delivered;
  {
    PageReply reply(delivered.sink());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread captures its own copy by value. Exactly one reply is delivered, whichever
      // thread wins.
      threads.emplace_back([reply, i] {
        if (i % 2 == 0) {
          reply.succeed(std::to_string(i));
        } else {
          reply.fail("thread " + std::to_string(i));
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(delivered.replies.size(), 1u);
}

TEST(PageReply, LargeValuesGoToTheStreamAsTheyStandAndTheRestAsReplies) {
  Delivered delivered;
  std::vector<std::string> streamed;
  const auto stream = [&streamed](std::string value) { streamed.push_back(std::move(value)); };
  // `["1234"]` is 8 bytes and meets the limit of 8, so it is streamed. `["123"]` is 7 bytes and
  // becomes a reply.
  PageReply(delivered.sink(), stream, 8).succeed(R"(["1234"])");
  PageReply(delivered.sink(), stream, 8).succeed(R"(["123"])");
  // A failure is always a reply, however long its text.
  PageReply(delivered.sink(), stream, 8).fail("a failure that is long");
  // Without a stream, a large value is a reply like any other.
  PageReply(delivered.sink(), nullptr, 8).succeed(R"(["1234"])");
  EXPECT_EQ(streamed, std::vector<std::string>{R"(["1234"])"});
  EXPECT_EQ(delivered.replies, (std::vector<std::string>{
                                   R"({"ok":true,"value":["123"]})",
                                   R"({"ok":false,"error":"a failure that is long"})",
                                   R"({"ok":true,"value":["1234"]})",
                               }));
}

TEST(PageReply, AStreamedValueIsTheOneAnswer) {
  Delivered delivered;
  int streamed = 0;
  {
    // With a limit of 1, "null" is streamed. The stream counts as the answer, so the late fail and
    // the destruction deliver nothing.
    PageReply reply(
        delivered.sink(), [&streamed](std::string) { ++streamed; }, 1);
    reply.succeed("null");
    EXPECT_TRUE(reply.answered());
    reply.fail("late");
  }
  EXPECT_EQ(streamed, 1);
  EXPECT_TRUE(delivered.replies.empty());
}

}  // namespace
}  // namespace morvek::shell
