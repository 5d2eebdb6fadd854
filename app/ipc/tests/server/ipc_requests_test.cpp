/*
 * Tests the step between a parsed request and its answer. RequestRateLimiter keeps a time credit
 * read from a clock: each allowed frame spends RequestRateLimiter::kCost, waiting earns credit
 * back, and a refusal spends nothing. SteppingClock makes every wait exact. handle_ipc_request
 * takes an IpcServerState built by new_ipc_server_state from a FakeBackend, an EventRecorder's
 * emitter and the clock. It asks the backend for status or a capture, and reports each created
 * snapshot through the emitter. Each test builds its own limiter or state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "app/ipc/ipc_server_rate_limiter.h"
#include "app/ipc/ipc_server_requests.h"
#include "app/ipc/tests/support/ipc_test_support.h"

namespace morvek::app {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::FakeBackend;
using testing::SteppingClock;

// Takes frames until the limiter refuses one; gives how many it allowed.
int allowed_in_a_row(RequestRateLimiter& limiter, int at_most = 1000) {
  // An error from allow() counts as a refusal, the same as false.
  for (int i = 0; i < at_most; ++i) {
    auto allowed = limiter.allow();
    if (!allowed || !*allowed) return i;
  }
  return at_most;
}

// The credit holds at most 2 s and each frame costs 50 ms, hence the burst of 40. Waits add up
// between rounds. 49 ms earns nothing, and 1 ms more completes one frame. 100 ms gives two. 1999
// ms gives 39, since 1999 / 50 is 39.98. The last wait is half the int64 range in nanoseconds and
// still yields only the capped 40.
TEST(RequestRateLimiter, AllowsABurstOf40ThenOneFramePer50Milliseconds) {
  SteppingClock clock;
  RequestRateLimiter limiter(clock);
  EXPECT_EQ(allowed_in_a_row(limiter), 40);
  // A refusal leaves the credit as it was.
  EXPECT_EQ(*limiter.credit(), 0ns);

  struct Step {
    std::chrono::nanoseconds wait;
    int allowed;
  } steps[] = {
      {49ms, 0},         // not yet a whole frame's worth
      {1ms, 1},          // the 49 ms waited above count too
      {50ms + 50ms, 2},  //
      {1s + 999ms, 39},  // just short of the full credit
      {1h, 40},          // however long the pause, at most 2 s of credit
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max() / 2), 40},
  };
  for (const Step& step : steps) {
    clock.advance(step.wait);
    EXPECT_EQ(allowed_in_a_row(limiter), step.allowed) << step.wait.count() << " ns";
  }
}

// After ten frames the credit stands at 2 s less ten costs. Moving back 10 s earns nothing, yet
// one frame is still allowed from the credit left. credit() shows no refill by itself. The later
// allow() earns one cost for the 50 ms past the highest instant seen and spends it, so the credit
// is unchanged. Counting from the instant 10 s back would have refilled far more.
TEST(RequestRateLimiter, AClockThatGoesBackChangesNothing) {
  SteppingClock clock;
  RequestRateLimiter limiter(clock);
  EXPECT_EQ(allowed_in_a_row(limiter, 10), 10);
  const auto credit = *limiter.credit();
  clock.advance(-10s);
  EXPECT_TRUE(*limiter.allow());
  EXPECT_EQ(*limiter.credit(), credit - RequestRateLimiter::kCost);
  // Time is then counted from the last refill, not from the earlier instant.
  clock.advance(10s + 50ms);
  EXPECT_EQ(*limiter.credit(), credit - RequestRateLimiter::kCost);
  EXPECT_TRUE(*limiter.allow());
  EXPECT_EQ(*limiter.credit(), credit - RequestRateLimiter::kCost);
}

// From the lowest to the highest int64 instant, the elapsed time does not fit in int64. The
// limiter has to cap it at the full credit, so the second round again allows exactly 40.
TEST(RequestRateLimiter, SaturatesInsteadOfOverflowing) {
  SteppingClock clock;
  clock.set(core::MonotonicTime(std::chrono::nanoseconds(std::numeric_limits<int64_t>::min())));
  RequestRateLimiter limiter(clock);
  EXPECT_EQ(allowed_in_a_row(limiter), 40);
  clock.set(core::MonotonicTime(std::chrono::nanoseconds(std::numeric_limits<int64_t>::max())));
  EXPECT_EQ(allowed_in_a_row(limiter), 40);
}

// Members are built in declaration order, so backend_, events_ and clock_ exist before state_ is
// made from them. SetUp clears the captured log lines so each test sees only its own.
class RequestHandling : public ::testing::Test {
 protected:
  void SetUp() override { testing::log_capture::clear(); }

  core::Result<IpcResponse> handle(const IpcRequest& request) {
    return handle_ipc_request(*state_, request);
  }

  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  EventRecorder events_;
  SteppingClock clock_;
  std::shared_ptr<IpcServerState> state_ =
      new_ipc_server_state(backend_, events_.emitter(), clock_);
};

const IpcRequest kPing{IpcCommand::Ping, {}, {}};
const IpcRequest kStatus{IpcCommand::Status, {}, {}};

// total_snapshots sums the per-workbook counts, 3 + 1 + 5 = 9, and the list keeps the backend's
// order instead of sorting it.
TEST_F(RequestHandling, PingAndStatusAnswerWithoutEvents) {
  EXPECT_EQ(*handle(kPing), IpcResponse{IpcResponse::Pong{}});
  EXPECT_EQ(*handle(kStatus), (IpcResponse{IpcResponse::StatusReport{{}, 0}}));
  // Versions in every state count, archived ones and deleted tombstones alike.
  backend_->set_workbooks({{"file:v1:/b.xlsx", 3}, {"file:v1:/a.xlsx", 1}, {"older", 5}});
  EXPECT_EQ(
      *handle(kStatus),
      (IpcResponse{IpcResponse::StatusReport{{"file:v1:/b.xlsx", "file:v1:/a.xlsx", "older"}, 9}}));
  EXPECT_TRUE(events_.events().empty());
}

// 10100 keys cost 1050400, past the 1048576 budget, so the whole status becomes the too-large
// error rather than a shortened list. In the exact case, 10082 keys cost 1048528, leaving 48. The
// last key is therefore 48 - 24 = 24 bytes long, and one byte more tips it over.
TEST_F(RequestHandling, StatusListMustFitItsByteBudget) {
  // Each key costs its length plus 24: 10000 keys of 80 bytes cost 1040000.
  std::vector<std::pair<std::string, uint64_t>> keys;
  for (int i = 0; i < 10100; ++i) {
    std::string key = "file:v1:/" + std::to_string(i);
    key.resize(80, 'k');
    keys.emplace_back(std::move(key), 1);
  }
  backend_->set_workbooks({keys.begin(), keys.begin() + 10000});
  auto fits = handle(kStatus);
  ASSERT_TRUE(fits);
  const auto& report = std::get<IpcResponse::StatusReport>(fits->value);
  EXPECT_EQ(report.workbooks.size(), 10000u);
  EXPECT_EQ(report.total_snapshots, 10000u);
  // And its answer line fits too.
  auto line = encode_ipc_response(*fits);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("error"), std::string::npos);

  backend_->set_workbooks(keys);
  EXPECT_EQ(*handle(kStatus), IpcResponse::error(kIpcResponseTooLarge));

  // Exactly the budget: 1048576 / 104 keys of 80 bytes and one that takes the rest.
  keys.resize(10082);
  std::string last = "file:v1:/last";
  last.resize(1048576 - 10082 * 104 - 24, 'z');
  keys.emplace_back(last, 2);
  backend_->set_workbooks(keys);
  auto exact = handle(kStatus);
  ASSERT_TRUE(std::holds_alternative<IpcResponse::StatusReport>(exact->value));
  last.push_back('z');
  keys.back().first = last;
  backend_->set_workbooks(keys);
  EXPECT_EQ(*handle(kStatus), IpcResponse::error(kIpcResponseTooLarge));
}

// A backend failure comes back as a failed Result, not as an IpcResponse::error answer. Over a
// socket the server still sends its text as an error line.
TEST_F(RequestHandling, APoisonedHistoryFailsTheWorkInsteadOfAnswering) {
  backend_->poison_history();
  auto failed = handle(kStatus);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "History lock poisoned");
}

// One snapshots-updated event follows each created snapshot. A second capture of the same path
// gets a fresh snapshot id but the same content hash, and raises the event count to two.
TEST_F(RequestHandling, ASnapshotAnswersTheCaptureAndNotifiesOnce) {
  auto first = handle(IpcRequest{IpcCommand::Snapshot, "/w/a.xlsx", ""});
  ASSERT_TRUE(first);
  const auto& created = std::get<IpcResponse::SnapshotCreated>(first->value);
  EXPECT_EQ(created.workbook_id, "file:v1:/w/a.xlsx");
  EXPECT_EQ(backend_->last_capture(), (std::pair<std::string, std::string>{"/w/a.xlsx", ""}));
  EXPECT_EQ(events_.events(), std::vector<std::string>{"snapshots-updated"});

  // The same unchanged workbook again: a new id, the same content hash.
  auto second = handle(IpcRequest{IpcCommand::Snapshot, "/w/a.xlsx", "again"});
  const auto& again = std::get<IpcResponse::SnapshotCreated>(second->value);
  EXPECT_NE(again.snapshot_id, created.snapshot_id);
  EXPECT_EQ(again.content_hash, created.content_hash);
  EXPECT_EQ(events_.events().size(), 2u);
}

// Capture errors and an empty optional are answers, not failures. The Result succeeds and holds
// IpcResponse::error with the capture's text, or "No snapshot created" when the optional is empty.
// None of them sends an event.
TEST_F(RequestHandling, CaptureOutcomesWithoutASnapshotSendNoEvent) {
  struct Case {
    FakeBackend::CaptureFn capture;
    std::string answer;
  } cases[] = {
      {[](std::string_view, std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
         return core::make_error(
             "Capture is paused: the drive that holds MORVEK storage has less than 1 GB free. Free "
             "up space on that drive, or delete snapshots you no longer need. Capture starts "
             "again by itself.");
       },
       "Capture is paused: the drive that holds MORVEK storage has less than 1 GB free. Free up "
       "space on that drive, or delete snapshots you no longer need. Capture starts again by "
       "itself."},
      {[](std::string_view path,
          std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
         return core::make_error("Cannot resolve workbook " + std::string(path) +
                                 ": No such file or directory (os error 2)");
       },
       "Cannot resolve workbook /missing.xlsx: No such file or directory (os error 2)"},
      {[](std::string_view, std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
         return std::optional<CapturedSnapshot>();
       },
       "No snapshot created"},
  };
  for (const Case& c : cases) {
    backend_->set_capture(c.capture);
    auto answer = handle(IpcRequest{IpcCommand::Snapshot, "/missing.xlsx", "m"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, IpcResponse::error(c.answer));
  }
  EXPECT_TRUE(events_.events().empty());
}

// The emitter fails, yet the answer is still SnapshotCreated. The failure only reaches the log,
// and the log is checked only when this test's capture is the installed logger.
TEST_F(RequestHandling, AFailedNotificationIsLoggedAndTheSnapshotStands) {
  events_.fail_with("the window is gone");
  auto answer = handle(IpcRequest{IpcCommand::Snapshot, "/w/a.xlsx", "m"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<IpcResponse::SnapshotCreated>(answer->value));
  if (!testing::log_capture::available()) GTEST_SKIP() << "another logger is installed";
  EXPECT_TRUE(testing::log_capture::contains(
      {"ERROR gridkeep_lib::ipc_server: Cannot notify desktop of IPC snapshot",
       "error=the window is gone"}));
}

}  // namespace
}  // namespace morvek::app
