#include "shell/collection_timer.h"

#include <algorithm>
#include <optional>

namespace morvek::shell {

void CollectionTimer::large_answer(std::string_view asked_from, std::string_view address,
                                   Clock::time_point now) {
  schedule_.large_answer(asked_from, address, now);
  plan(now);
}

void CollectionTimer::answer_read_at_once(std::string_view asked_from, std::string_view address,
                                          Clock::time_point now) {
  schedule_.answer_read_at_once(asked_from, address, now);
  plan(now);
}

void CollectionTimer::page_active(std::string_view address, Clock::time_point now) {
  schedule_.page_active(address, now);
  plan(now);
}

void CollectionTimer::document_replaced(Clock::time_point now) {
  schedule_.document_replaced(now);
  plan(now);
}

void CollectionTimer::ran_out(Clock::time_point now) {
  if (const std::optional<Collection> collection = schedule_.take_due(now)) hooks_.ask(*collection);
  // A collection handed out may leave another due later (the second at
  // rest): nothing else would set the timer for it while the user rests.
  plan(now);
}

void CollectionTimer::plan(Clock::time_point now) {
  hooks_.stop();
  if (const std::optional<Clock::time_point> due = schedule_.due()) {
    hooks_.set(std::max(Clock::duration::zero(), *due - now));
  }
}

}  // namespace morvek::shell
