/*
 * Tests the channel made by make_bounded_channel, which returns a sender and a receiver that share
 * one queue of fixed capacity. try_send reports sent, full or disconnected, and values come out in
 * the order they were sent. Copies of the sender keep the channel open until the last one goes;
 * the receiver then drains what is still queued before it sees disconnected. A waiting receive_for
 * wakes on either a value or that disconnect.
 */
#include "core/bounded_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvek::core {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait ending by its time limit would fail the test.
constexpr auto kLongWait = 30s;

// Stops at the first status other than received, so it never blocks, and an empty channel yields
// an empty list.
std::vector<int> drain(ChannelReceiver<int>& receiver) {
  std::vector<int> values;
  while (true) {
    auto received = receiver.try_receive();
    if (received.status != ReceiveStatus::received) return values;
    values.push_back(*received.value);
  }
}

TEST(BoundedChannel, RefusesValuesBeyondItsCapacityAndHandsOutTheRestInOrder) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<int> sends;
    std::vector<SendStatus> statuses;
    std::vector<int> received;
  };
  // With capacity 0 nothing is ever queued: the very first send already reports full.
  const Case cases[] = {
      {"within capacity", 3, {1, 2}, {SendStatus::sent, SendStatus::sent}, {1, 2}},
      {"beyond capacity",
       2,
       {1, 2, 3, 4},
       {SendStatus::sent, SendStatus::sent, SendStatus::full, SendStatus::full},
       {1, 2}},
      {"capacity zero", 0, {1}, {SendStatus::full}, {}},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = make_bounded_channel<int>(c.capacity);
    std::vector<SendStatus> statuses;
    for (int value : c.sends) statuses.push_back(sender.try_send(value));
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(drain(receiver), c.received) << c.name;
  }
}

TEST(BoundedChannel, ATakenValueMakesRoomForTheNext) {
  auto [sender, receiver] = make_bounded_channel<int>(2);
  ASSERT_EQ(sender.try_send(1), SendStatus::sent);
  ASSERT_EQ(sender.try_send(2), SendStatus::sent);
  ASSERT_EQ(sender.try_send(3), SendStatus::full);
  EXPECT_EQ(*receiver.try_receive().value, 1);
  EXPECT_EQ(sender.try_send(4), SendStatus::sent);
  EXPECT_EQ(drain(receiver), (std::vector<int>{2, 4}));
}

TEST(BoundedChannel, TheReceiverDrainsWhatWasSentBeforeLearningTheLastSenderWent) {
  auto [sender, receiver] = make_bounded_channel<int>(4);
  // The optional holds a copied sender so it can be destroyed on demand with reset(), after the
  // original sender is already gone.
  std::optional<ChannelSender<int>> copy(sender);
  ASSERT_EQ(sender.try_send(1), SendStatus::sent);
  { auto gone = std::move(sender); }
  // A copy still lives: nothing is disconnected yet.
  EXPECT_EQ(receiver.receive_for(1ms).status, ReceiveStatus::received);
  // The queue is empty but the copy still lives, so a short wait times out instead of reporting
  // disconnected.
  EXPECT_EQ(receiver.receive_for(1ms).status, ReceiveStatus::timed_out);
  ASSERT_EQ(copy->try_send(2), SendStatus::sent);
  copy.reset();
  // kLongWait keeps this from passing by timeout: value 2 was queued before the last sender went,
  // so it must still be delivered before disconnected.
  auto last = receiver.receive_for(kLongWait);
  ASSERT_EQ(last.status, ReceiveStatus::received);
  EXPECT_EQ(*last.value, 2);
  EXPECT_EQ(receiver.receive_for(kLongWait).status, ReceiveStatus::disconnected);
}

TEST(BoundedChannel, SendersLearnThatTheReceiverWentAndItsValuesAreReleased) {
  auto [sender, receiver] = make_bounded_channel<std::shared_ptr<int>>(4);
  auto value = std::make_shared<int>(7);
  ASSERT_EQ(sender.try_send(value), SendStatus::sent);
  // A use_count of 2 shows the channel holds its own reference. It drops to 1 once the receiver is
  // gone, so the queued value was released, and the refused send keeps no reference either.
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_EQ(sender.try_send(value), SendStatus::disconnected);
  EXPECT_EQ(value.use_count(), 1);
}

TEST(BoundedChannel, AWaitingReceiverWakesAtOnceForAValueOrTheLastSendersEnd) {
  struct Case {
    const char* name;
    bool send_first;
    ReceiveStatus expected;
  };
  const Case cases[] = {
      {"a value arrives", true, ReceiveStatus::received},
      {"the last sender goes", false, ReceiveStatus::disconnected},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = make_bounded_channel<int>(1);
    // The sender is moved into the thread, so it is destroyed when the thread ends. In the case
    // without a send, that destruction is what wakes the receiver with disconnected.
    std::thread other([s = std::move(sender), send = c.send_first]() mutable {
      std::this_thread::sleep_for(5ms);
      if (send) (void)s.try_send(1);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto received = receiver.receive_for(kLongWait);
    const auto waited = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(received.status, c.expected) << c.name;
    // Half of kLongWait separates a wake-up caused by the event from one caused by the time limit.
    EXPECT_LT(waited, kLongWait / 2) << c.name;
  }
}

TEST(BoundedChannel, AMovedFromEndIsDisconnected) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  auto new_sender = std::move(sender);
  auto new_receiver = std::move(receiver);
  EXPECT_EQ(sender.try_send(1), SendStatus::disconnected);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(receiver.try_receive().status,                  // NOLINT(bugprone-use-after-move)
            ReceiveStatus::disconnected);
  EXPECT_EQ(new_sender.try_send(1), SendStatus::sent);
  EXPECT_EQ(new_receiver.try_receive().status, ReceiveStatus::received);
}

}  // namespace
}  // namespace morvek::core
