/*
 * Feeds a Debouncer notifications and ticks at chosen times and checks what each tick returns. A
 * path must come out only once it has been quiet for the whole timeout, and paths that are ready
 * together come out in path order. Each path gets one kind. Waiting errors follow the ready
 * events, with duplicates merged, and new paths beyond a bound are dropped with the loss reported
 * once. DebounceTiming's tick interval is checked on its own.
 */
#include "platform/debouncer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace morvek::platform {
namespace {

using namespace std::chrono_literals;
using Kind = FileEventKind;

// Every time is an offset from one reading of a fresh manual clock, so the tables read as
// milliseconds since the start.
const core::MonotonicTime kStart = core::ManualMonotonicClock().now();

core::MonotonicTime at(std::chrono::milliseconds offset) { return kStart + offset; }

// The paths of the event batch among `batches`, in order; empty when there is
// none.
std::vector<std::string> event_paths(const std::vector<WatchBatch>& batches) {
  std::vector<std::string> paths;
  for (const WatchBatch& batch : batches) {
    if (const auto* events = std::get_if<FileEventList>(&batch)) {
      for (const FileEvent& event : *events) {
        EXPECT_EQ(event.paths.size(), 1u);
        for (const auto& path : event.paths) paths.push_back(path.string());
      }
    }
  }
  return paths;
}

TEST(Debouncer, DeliversAPathOnlyAfterItStayedQuietForTheWholeTimeout) {
  struct Notification {
    std::chrono::milliseconds when;
    const char* path;
  };
  struct Tick {
    std::chrono::milliseconds when;
    std::vector<std::string> delivered;
  };
  struct Case {
    const char* name;
    std::vector<Notification> notifications;
    std::vector<Tick> ticks;
  };
  // With the default timing, a path written at 0 ms is held through 199 ms and comes out at 200
  // ms; a rewrite at 150 ms pushes that to 350 ms.
  const Case cases[] = {
      {"one write", {{0ms, "/w/a.xlsx"}}, {{199ms, {}}, {200ms, {"/w/a.xlsx"}}, {400ms, {}}}},
      {"a second write restarts the quiet time",
       {{0ms, "/w/a.xlsx"}, {150ms, "/w/a.xlsx"}},
       {{200ms, {}}, {349ms, {}}, {350ms, {"/w/a.xlsx"}}}},
      {"paths are timed each on their own",
       {{0ms, "/w/a.xlsx"}, {100ms, "/w/b.xlsx"}},
       {{200ms, {"/w/a.xlsx"}}, {299ms, {}}, {300ms, {"/w/b.xlsx"}}}},
      {"paths ready together come in path order, each once",
       {{0ms, "/w/b.xlsx"}, {0ms, "/w/a.xlsx"}, {10ms, "/w/b.xlsx"}, {10ms, "/w/c.xlsx"}},
       {{250ms, {"/w/a.xlsx", "/w/b.xlsx", "/w/c.xlsx"}}}},
      {"a late tick delivers everything ready by then",
       {{0ms, "/w/a.xlsx"}, {50ms, "/w/b.xlsx"}},
       {{1000ms, {"/w/a.xlsx", "/w/b.xlsx"}}}},
  };
  for (const Case& c : cases) {
    Debouncer debouncer(DebounceTiming{});
    std::size_t next = 0;
    for (const Tick& tick : c.ticks) {
      // Before each tick, every notification due by then is fed in, so notifications and ticks
      // interleave in time order.
      while (next < c.notifications.size() && c.notifications[next].when <= tick.when) {
        debouncer.add_event(Kind::modify, c.notifications[next].path,
                            at(c.notifications[next].when));
        ++next;
      }
      EXPECT_EQ(event_paths(debouncer.tick(at(tick.when))), tick.delivered)
          << c.name << " at " << tick.when.count() << " ms";
    }
    // After its last tick, nothing may be left waiting.
    EXPECT_TRUE(debouncer.idle()) << c.name;
  }
}

TEST(Debouncer, ReportsOneKindPerPathWithoutLettingAnAccessHideAChange) {
  struct Case {
    std::vector<Kind> kinds;
    Kind reported;
  };
  // A create stays create whatever modifies come before or after it, a remove wins over both, and
  // an access shows only when nothing else happened.
  const Case cases[] = {
      {{Kind::create}, Kind::create},
      {{Kind::create, Kind::modify, Kind::modify}, Kind::create},
      {{Kind::modify, Kind::create}, Kind::create},
      {{Kind::modify, Kind::remove}, Kind::remove},
      {{Kind::create, Kind::remove}, Kind::remove},
      {{Kind::modify, Kind::access}, Kind::modify},
      {{Kind::access, Kind::create, Kind::access}, Kind::create},
      {{Kind::access}, Kind::access},
  };
  for (const Case& c : cases) {
    Debouncer debouncer;
    auto when = 0ms;
    for (Kind kind : c.kinds) debouncer.add_event(kind, "/w/a.xlsx", at(when += 10ms));
    // The tick comes 200 ms after the last event, so the path is ready and exactly one event batch
    // comes out.
    const auto batches = debouncer.tick(at(when + 200ms));
    ASSERT_EQ(batches.size(), 1u);
    const auto& events = std::get<FileEventList>(batches[0]);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.reported) << to_string(c.reported);
  }
}

TEST(Debouncer, ErrorsGoOutWithTheNextTickAfterTheReadyEventsAndOnlyOnce) {
  Debouncer debouncer;
  debouncer.add_event(Kind::modify, "/w/a.xlsx", at(0ms));
  debouncer.add_event(Kind::modify, "/w/b.xlsx", at(150ms));
  const WatchError lost{WatchErrorKind::events_lost, "queue overflowed"};
  const WatchError gone{WatchErrorKind::watch_ended, "folder deleted"};
  debouncer.add_error(lost);
  debouncer.add_error(gone);
  debouncer.add_error(lost);  // the same error still waiting is not repeated

  // At 200 ms only a is ready: its event batch comes first, and the two distinct errors follow in
  // order of arrival, while b, written at 150 ms, waits until 350 ms.
  const auto first = debouncer.tick(at(200ms));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(std::get<FileEventList>(first[0]), (FileEventList{{Kind::modify, {"/w/a.xlsx"}}}));
  EXPECT_EQ(std::get<WatchErrorList>(first[1]), (WatchErrorList{lost, gone}));
  EXPECT_FALSE(debouncer.idle());  // b is still waiting

  // Once delivered, the same error counts again.
  debouncer.add_error(lost);
  // An error batch goes out on a tick even when no event is ready.
  const auto second = debouncer.tick(at(210ms));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(std::get<WatchErrorList>(second[0]), (WatchErrorList{lost}));

  EXPECT_EQ(event_paths(debouncer.tick(at(350ms))), (std::vector<std::string>{"/w/b.xlsx"}));
  EXPECT_TRUE(debouncer.idle());
  EXPECT_TRUE(debouncer.tick(at(1000ms)).empty());
}

TEST(Debouncer, DropsNewPathsBeyondItsBoundAndReportsTheLossOnce) {
  DebounceTiming timing;
  timing.max_pending_paths = 2;
  Debouncer debouncer(timing);
  debouncer.add_event(Kind::modify, "/w/a", at(0ms));
  debouncer.add_event(Kind::modify, "/w/b", at(0ms));
  debouncer.add_event(Kind::modify, "/w/c", at(0ms));
  debouncer.add_event(Kind::modify, "/w/d", at(0ms));
  debouncer.add_event(Kind::modify, "/w/a", at(10ms));  // a path already waiting still counts
  EXPECT_EQ(debouncer.pending_paths(), 2u);

  // c and d were dropped, and a's rewrite at 10 ms moves it to 210 ms, so at 200 ms only b is
  // ready.
  const auto first = debouncer.tick(at(200ms));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(event_paths(first), (std::vector<std::string>{"/w/b"}));
  const auto& errors = std::get<WatchErrorList>(first[1]);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, WatchErrorKind::events_lost);
  EXPECT_EQ(errors[0].description,
            "more than 2 changed paths were waiting; later notifications were dropped");

  // Room again: new paths are taken.
  debouncer.add_event(Kind::modify, "/w/e", at(210ms));
  // a, ready at 210 ms, and e, ready at 410 ms, both come out at 410 ms.
  EXPECT_EQ(event_paths(debouncer.tick(at(410ms))), (std::vector<std::string>{"/w/a", "/w/e"}));
}

TEST(DebounceTiming, TicksAtAQuarterOfTheTimeoutUnlessToldAndNeverAtZero) {
  struct Case {
    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> rate;
    std::chrono::milliseconds tick;
  };
  // A 200 ms timeout gives 50 ms and a 20 ms timeout gives 5 ms by the quarter rule. A given rate
  // is used as it is. A zero timeout or zero rate is raised to 1 ms.
  const Case cases[] = {
      {200ms, std::nullopt, 50ms}, {20ms, std::nullopt, 5ms}, {200ms, 10ms, 10ms},
      {0ms, std::nullopt, 1ms},    {200ms, 0ms, 1ms},
  };
  for (const Case& c : cases) {
    DebounceTiming timing;
    timing.timeout = c.timeout;
    timing.tick_rate = c.rate;
    EXPECT_EQ(timing.tick(), c.tick) << c.timeout.count();
  }
}

}  // namespace
}  // namespace morvek::platform
