#include "shell/collection_timer.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace morvek::shell {
namespace {

using Clock = CollectionTimer::Clock;
using std::chrono::seconds;

// A main loop of its own: one timer and a clock that moves only when the
// timer runs out.
struct FakeLoop {
  Clock::time_point now{};
  std::optional<Clock::time_point> timer;
  std::vector<std::pair<int, Collection>> asked;  // at which second, what

  CollectionTimer make() {
    return CollectionTimer(
        {[this](Clock::duration wait) {
           ASSERT_FALSE(timer.has_value()) << "a second timer beside the first";
           timer = now + wait;
         },
         [this] { timer.reset(); },
         [this](Collection collection) { asked.emplace_back(second(), collection); }},
        CollectionSchedule(seconds(5), seconds(20)));
  }

  int second() const {
    return static_cast<int>(std::chrono::duration_cast<seconds>(now - Clock::time_point{}).count());
  }
  Clock::time_point at(int s) const { return Clock::time_point{} + seconds(s); }

  // Lets the timer run out, again and again, with nobody touching the
  // window, until none is set or `until` is reached.
  void rest(CollectionTimer& collections, int until = 1000) {
    while (timer && *timer <= at(until)) {
      now = *timer;
      timer.reset();
      collections.ran_out(now);
    }
    now = at(until);
  }
};

TEST(CollectionTimer, BothCollectionsAtRestComeWithNoInputAtAll) {
  FakeLoop loop;
  CollectionTimer collections = loop.make();
  collections.large_answer("/diff", "/diff", loop.at(0));
  loop.now = loop.at(1);
  collections.page_active("/", loop.now);
  loop.rest(collections);
  const std::vector<std::pair<int, Collection>> expected = {{6, Collection::at_rest},
                                                            {26, Collection::at_rest}};
  EXPECT_EQ(loop.asked, expected);
  EXPECT_FALSE(loop.timer.has_value());
}

TEST(CollectionTimer, InputPushesTheTimerBackAndANewerAnswerCollectsTheEarlierAtOnce) {
  FakeLoop loop;
  CollectionTimer collections = loop.make();
  collections.large_answer("/diff?a", "/diff?a", loop.at(0));
  EXPECT_FALSE(loop.timer.has_value());  // nothing while the page stays
  loop.now = loop.at(1);
  collections.page_active("/", loop.now);
  ASSERT_EQ(loop.timer, loop.at(6));
  loop.now = loop.at(4);
  collections.page_active("/", loop.now);
  ASSERT_EQ(loop.timer, loop.at(9));
  loop.now = loop.at(5);
  collections.large_answer("/diff?b", "/diff?b", loop.now);
  loop.rest(collections, 60);
  const std::vector<std::pair<int, Collection>> expected = {{5, Collection::before_newer_answer}};
  EXPECT_EQ(loop.asked, expected);
  EXPECT_FALSE(loop.timer.has_value());  // the newer answer is still shown
  collections.document_replaced(loop.now);
  loop.rest(collections);
  const std::vector<std::pair<int, Collection>> then = {
      {5, Collection::before_newer_answer}, {65, Collection::at_rest}, {85, Collection::at_rest}};
  EXPECT_EQ(loop.asked, then);
}

}  // namespace
}  // namespace morvek::shell
