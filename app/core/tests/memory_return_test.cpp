/*
 * Checks the memory give-back timing, first as a pure schedule fed timed events and then as a
 * running object that calls back on its own thread. Each table case replays its steps against a
 * fresh schedule, with every time counted in seconds from a zero time point. A take step asserts
 * whether giving back was due at that moment. The schedule's remaining due time is compared with
 * due_after at the end. The second test uses no quiet time, so giving back follows as soon as the
 * command holding the large work is gone.
 */
#include "app/core/memory_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "app/core/tests/give_back_counter.h"

namespace morvek::app {
namespace {

using Clock = MemoryReturnSchedule::Clock;
using std::chrono::seconds;

// Quiet time the schedule waits after the last command or activity. For example, a command ending
// at 4 makes giving back due at 6.
constexpr seconds kQuiet{2};

// One step of what the schedule is told, at a time in seconds.
struct Step {
  // Each kind maps to one schedule call in the replay switch below.
  enum Kind { LargeWork, Started, Ended, Activity, Take } kind;
  // Offset in whole seconds from the zero time point.
  int at = 0;
  bool taken = false;  // Take only: whether giving back was due then
};

Step large(int at) { return {Step::LargeWork, at, false}; }
Step started(int at) { return {Step::Started, at, false}; }
Step ended(int at) { return {Step::Ended, at, false}; }
Step activity(int at) { return {Step::Activity, at, false}; }
Step take(int at, bool taken) { return {Step::Take, at, taken}; }

// due_after is compared with due() once all steps have run; nullopt means nothing is pending,
// including right after a take that returned true.
struct ScheduleCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<int> due_after;  // when giving back is due, after the steps
};

TEST(MemoryReturnSchedule, Cases) {
  const std::vector<ScheduleCase> cases = {
      {"nothing without large work", {started(0), ended(1), take(10, false)}, std::nullopt},
      {"due the quiet time after the large work's command ended",
       {started(0), large(3), ended(4), take(5, false), take(6, true)},
       std::nullopt},
      {"nothing while the command that did it still runs",
       {started(0), large(3), take(60, false)},
       std::nullopt},
      {"nothing while another command runs",
       {started(0), large(3), started(3), ended(4), take(60, false)},
       std::nullopt},
      {"each command pushes it back", {large(0), started(1), ended(1), started(2), ended(2)}, 4},
      {"taken once, then nothing until more large work",
       {large(0), take(2, true), take(30, false), started(31), ended(31)},
       std::nullopt},
      {"more large work during the wait",
       {large(0), large(1), take(2, false), take(3, true)},
       std::nullopt},
      {"activity pushes it back like a command", {large(0), activity(1), activity(3)}, 5},
      {"activity before the large work counts for nothing",
       {activity(0), large(1), take(2, false), take(3, true)},
       std::nullopt},
      {"activity alone asks for nothing", {activity(0), take(10, false)}, std::nullopt},
      {"activity while a command runs leaves it waiting for the command",
       {started(0), large(1), activity(5), take(60, false), ended(61)},
       63},
      {"a command ended that the schedule never saw start",
       {ended(0), large(1), started(1)},
       std::nullopt},
  };
  // The quiet time stays 2 s throughout. For example, "each command pushes it back" ends its last
  // command at 2, so due is 4, and "activity while a command runs" waits for the end at 61, so due
  // is 63.
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReturnSchedule schedule(kQuiet);
    // A default time point is the clock's epoch, so the steps need no real clock.
    const Clock::time_point zero{};
    for (const Step& step : c.steps) {
      const Clock::time_point at = zero + seconds(step.at);
      switch (step.kind) {
        case Step::LargeWork:
          schedule.large_work_done(at);
          break;
        case Step::Started:
          schedule.command_started(at);
          break;
        case Step::Ended:
          schedule.command_ended(at);
          break;
        case Step::Activity:
          schedule.activity(at);
          break;
        case Step::Take:
          // The streamed time names the failing step, because one case can hold several takes.
          EXPECT_EQ(schedule.take_due(at), step.taken) << "at " << step.at;
          break;
      }
    }
    std::optional<Clock::time_point> expected;
    if (c.due_after) expected = zero + seconds(*c.due_after);
    EXPECT_EQ(schedule.due(), expected);
  }
}

using testing::GiveBackCounter;

TEST(MemoryReturn, GivesBackOnItsOwnThreadOnceTheCommandThatDidLargeWorkHasEnded) {
  GiveBackCounter counter;
  // Zero quiet time and a callback that only counts, so the test waits on the counter instead of
  // sleeping.
  MemoryReturn memory({Clock::duration::zero(), [&] { counter.give_back(); }});
  {
    // The inner scope ends running before the wait; by the test's name, that end is what lets
    // giving back fire.
    MemoryReturn::Running running = memory.command_running();
    memory.large_work_done();
  }
  ASSERT_TRUE(counter.wait_for(1));
  // Once more for the next large piece of work, and only once each.
  {
    MemoryReturn::Running running = memory.command_running();
    memory.large_work_done();
  }
  ASSERT_TRUE(counter.wait_for(2));
  // Checked after both waits, so a second give-back for one piece of large work would show up here
  // as a larger count.
  EXPECT_EQ(counter.count(), 2);
}

}  // namespace
}  // namespace morvek::app
