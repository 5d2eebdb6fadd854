/*
 * Drives CollectionSchedule through scripted sequences of page events at whole seconds and checks
 * when a collection comes due. Each ScheduleCase replays its steps in order against one fresh
 * schedule, built with a 5-second quiet period and a 20-second repeat. Take steps call take_due
 * and compare the collection it returns. After the last step, due() must equal due_after seconds
 * past zero, or be empty. The cases fix the rules: nothing is due until a large answer's page has
 * left the view it asked from, and each later page message pushes the quiet wait back.
 */
#include "shell/collection_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvek::shell {
namespace {

using Clock = CollectionSchedule::Clock;
using std::chrono::seconds;

// Once the page has left the asking view, a collection is due this long after the last page
// message. Example: an answer at 0 and leaving at 3 make it due at 8.
constexpr seconds kQuiet{5};
// A second at-rest collection comes no sooner than this after the first, and later activity can
// still push it back. Example: taken at 6 gives 26, but activity at 30 moves it to 35.
constexpr seconds kAgainAfter{20};

// One step of what the shell tells the schedule, at a time in seconds.
struct ScheduleStep {
  // Each kind calls one schedule method: Answer calls large_answer, WholeAnswer calls
  // answer_read_at_once, Active calls page_active, NewDocument calls document_replaced, and Take
  // calls take_due.
  enum Kind { Answer, WholeAnswer, Active, NewDocument, Take } kind;
  int at = 0;
  std::string asked_from;           // Answer only
  std::string address;              // Answer and Active
  std::optional<Collection> taken;  // Take only: the collection due then, if any
};

// name becomes the gtest parameter name, so it must be unique and use only letters, digits and
// underscores.
struct ScheduleCase {
  const char* name;
  std::vector<ScheduleStep> steps;
  std::optional<int> due_after;  // when the next collection is due, after the steps
};

// These builders fill the fields a kind does not use with empty text or nullopt, so every step
// carries the same shape.
ScheduleStep answer(int at, std::string asked_from, std::string address) {
  return {ScheduleStep::Answer, at, std::move(asked_from), std::move(address), std::nullopt};
}
ScheduleStep whole_answer(int at, std::string asked_from, std::string address) {
  return {ScheduleStep::WholeAnswer, at, std::move(asked_from), std::move(address), std::nullopt};
}
ScheduleStep active(int at, std::string address) {
  return {ScheduleStep::Active, at, "", std::move(address), std::nullopt};
}
ScheduleStep new_document(int at) { return {ScheduleStep::NewDocument, at, "", "", std::nullopt}; }
ScheduleStep take(int at, std::optional<Collection> taken) {
  return {ScheduleStep::Take, at, "", "", taken};
}
// Used as a Take expectation, this means nothing is due at that second.
constexpr std::optional<Collection> kNone;
constexpr Collection kAtRest = Collection::at_rest;
constexpr Collection kBeforeNewer = Collection::before_newer_answer;

class CollectionScheduleCases : public ::testing::TestWithParam<ScheduleCase> {};

// Time zero is a default-constructed time_point, and each step's second is added to it. This keeps
// expected times as plain integers.
TEST_P(CollectionScheduleCases, DueOnlyAfterThePageLeftTheAskingViewAndRested) {
  const Clock::time_point zero{};
  CollectionSchedule schedule(kQuiet, kAgainAfter);
  for (const ScheduleStep& step : GetParam().steps) {
    const Clock::time_point now = zero + seconds(step.at);
    switch (step.kind) {
      case ScheduleStep::Answer:
        schedule.large_answer(step.asked_from, step.address, now);
        break;
      case ScheduleStep::WholeAnswer:
        schedule.answer_read_at_once(step.asked_from, step.address, now);
        break;
      case ScheduleStep::Active:
        schedule.page_active(step.address, now);
        break;
      case ScheduleStep::NewDocument:
        schedule.document_replaced(now);
        break;
      case ScheduleStep::Take:
        // take_due both returns the collection due at now and consumes it, so a second take at the
        // same time finds nothing.
        EXPECT_EQ(schedule.take_due(now), step.taken) << "at " << step.at;
        break;
    }
  }
  // due() only reports the next pending time. It does not consume it the way take_due does.
  const std::optional<Clock::time_point> due = schedule.due();
  if (GetParam().due_after) {
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(*due, zero + seconds(*GetParam().due_after));
  } else {
    EXPECT_FALSE(due.has_value());
  }
}

// Worked cases: in EachMessageAfterLeavingPostponesIt, leaving at 3 sets due to 8, activity at 7
// moves it to 12 so the take at 9 finds nothing, and activity at 10 moves it to 15. In
// AnAnswerSentWholeIsFollowedTheSameWay, leaving at 21 gives 26, then 26+20=46. A newer answer
// while an earlier one has been left is collected at once as before_newer_answer.
INSTANTIATE_TEST_SUITE_P(
    Steps, CollectionScheduleCases,
    ::testing::Values(
        ScheduleCase{"NothingWithoutALargeAnswer",
                     {active(0, "/"), active(1, "/diff"), new_document(2)},
                     std::nullopt},
        ScheduleCase{"NothingWhileThePageStaysWhereItAsked",
                     {answer(0, "/diff", "/diff"), active(3, "/diff"), take(20, kNone)},
                     std::nullopt},
        ScheduleCase{"QuietAfterLeaving", {answer(0, "/diff", "/diff"), active(3, "/")}, 8},
        ScheduleCase{"EachMessageAfterLeavingPostponesIt",
                     {answer(0, "/diff", "/diff"), active(3, "/"), active(7, "/"), take(9, kNone),
                      active(10, "/")},
                     15},
        ScheduleCase{"ComingBackAfterLeavingStillCounts",
                     {answer(0, "/diff", "/diff"), active(3, "/"), active(4, "/diff")},
                     9},
        ScheduleCase{"AnAnswerThatArrivesAfterThePageLeft", {answer(2, "/diff", "/")}, 7},
        ScheduleCase{
            "ANewDocumentLeavesEverything", {answer(0, "/diff", "/diff"), new_document(4)}, 9},
        ScheduleCase{"TakenThenOnceMoreAfterALongerRestThenNothing",
                     {answer(0, "/diff", "/diff"), active(1, "/"), take(5, kNone), take(6, kAtRest),
                      take(7, kNone), active(8, "/diff"), active(9, "/"), take(25, kNone),
                      take(26, kAtRest), take(60, kNone)},
                     std::nullopt},
        ScheduleCase{
            "ActivityPostponesTheSecondCollectionToo",
            {answer(0, "/diff", "/diff"), active(1, "/"), take(6, kAtRest), active(30, "/")},
            35},
        ScheduleCase{"ANewAnswerReplacesTheSecondCollection",
                     {answer(0, "/diff?a", "/diff?a"), active(1, "/"), take(6, kAtRest),
                      answer(10, "/diff?b", "/diff?b"), take(26, kNone)},
                     std::nullopt},
        ScheduleCase{"AnAnswerSentWholeIsFollowedTheSameWay",
                     {whole_answer(0, "/diff", "/diff"), take(20, kNone), active(21, "/"),
                      take(26, kAtRest)},
                     46},
        ScheduleCase{"AnAnswerSentWholeHasNoEarlierOneCollectedAtOnce",
                     {answer(0, "/diff?a", "/diff?a"), active(1, "/"),
                      whole_answer(2, "/diff?b", "/diff?b"), take(2, kNone), active(3, "/")},
                     8},
        ScheduleCase{"AnAnswerSentWholeKeepsTheCollectionOfAnEarlierOneLeft",
                     {answer(0, "/diff?a", "/diff?a"), active(1, "/"),
                      whole_answer(2, "/list", "/list"), take(6, kNone), take(7, kAtRest)},
                     27},
        ScheduleCase{"AnAnswerSentWholeKeepsASecondCollectionDue",
                     {answer(0, "/diff", "/diff"), active(1, "/"), take(6, kAtRest),
                      whole_answer(10, "/list", "/list"), take(25, kNone), take(26, kAtRest)},
                     std::nullopt},
        ScheduleCase{"ANewerAnswerAfterLeavingAnEarlierOneCollectsThatAtOnce",
                     {answer(0, "/diff?a", "/diff?a"), active(1, "/"),
                      answer(2, "/diff?b", "/diff?b"), active(2, "/diff?b")},
                     2},
        ScheduleCase{
            "ANewerAnswerWhereThePageNowIsWaitsAgain",
            {answer(0, "/diff?a", "/diff?a"), active(1, "/"), answer(2, "/diff?b", "/diff?b"),
             take(2, kBeforeNewer), active(3, "/diff?b"), take(30, kNone)},
            std::nullopt},
        ScheduleCase{
            "ANewerAnswerWhileThePageStaysWaitsToo",
            {answer(0, "/diff?a", "/diff?a"), answer(2, "/diff?a", "/diff?a"), take(30, kNone)},
            std::nullopt},
        ScheduleCase{
            "ANewerAnswerThenLeaving",
            {answer(0, "/diff?a", "/diff?a"), active(1, "/"), answer(2, "/diff?b", "/diff?b"),
             take(2, kBeforeNewer), active(4, "/"), take(9, kAtRest)},
            29}),
    [](const ::testing::TestParamInfo<ScheduleCase>& param) {
      // gtest rejects parameter names with other characters or duplicates, so the case names must
      // follow those rules.
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace morvek::shell
