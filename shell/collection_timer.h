#pragma once

// Drives the collection schedule with one timer: after every change of what
// the schedule holds, and after every collection it hands out, the timer is
// set anew for the next one due, so that both collections at rest come while
// nobody touches the window. The timer and the request are the caller's
// (the window's main loop and its message to the web process).
//
// GTK thread only, like the schedule.

#include <functional>
#include <string_view>

#include "shell/collection_schedule.h"

namespace morvek::shell {

class CollectionTimer {
 public:
  using Clock = CollectionSchedule::Clock;

  struct Hooks {
    // Sets the one timer to run out after `wait`, in place of any set before;
    // the caller then calls ran_out.
    std::function<void(Clock::duration wait)> set;
    // Stops the timer set before, if any.
    std::function<void()> stop;
    // Asks the web process for the collection.
    std::function<void(Collection)> ask;
  };

  explicit CollectionTimer(Hooks hooks, CollectionSchedule schedule = CollectionSchedule())
      : hooks_(std::move(hooks)), schedule_(schedule) {}

  // As the schedule's functions of the same names.
  void large_answer(std::string_view asked_from, std::string_view address, Clock::time_point now);
  void answer_read_at_once(std::string_view asked_from, std::string_view address,
                           Clock::time_point now);
  void page_active(std::string_view address, Clock::time_point now);
  void document_replaced(Clock::time_point now);

  // The timer ran out: asks for the collection due, if one is, and sets the
  // timer for the next.
  void ran_out(Clock::time_point now);

 private:
  void plan(Clock::time_point now);

  Hooks hooks_;
  CollectionSchedule schedule_;
};

}  // namespace morvek::shell
