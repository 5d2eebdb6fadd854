#include "shell/collection_schedule.h"

#include <algorithm>

namespace morvek::shell {

void CollectionSchedule::large_answer(std::string_view asked_from, std::string_view address,
                                      Clock::time_point now) {
  if (asked_from_ && left_) collect_earlier_at_ = now;
  // The page is about to read the newer answer: what the earlier ones left
  // is collected before it, and both collections at rest follow the newer.
  earlier_left_ = false;
  again_at_.reset();
  follow(asked_from, address, now);
}

void CollectionSchedule::answer_read_at_once(std::string_view asked_from, std::string_view address,
                                             Clock::time_point now) {
  // What an earlier answer left is still to be collected at rest, and a
  // second collection still due stays so: the newer answer is followed
  // beside them, not in their place.
  if (asked_from_ && left_) earlier_left_ = true;
  follow(asked_from, address, now);
}

void CollectionSchedule::follow(std::string_view asked_from, std::string_view address,
                                Clock::time_point now) {
  asked_from_ = std::string(asked_from);
  left_ = false;
  page_active(address, now);
}

void CollectionSchedule::page_active(std::string_view address, Clock::time_point now) {
  last_active_ = now;
  if (asked_from_ && address != *asked_from_) left_ = true;
}

void CollectionSchedule::document_replaced(Clock::time_point now) {
  last_active_ = now;
  if (asked_from_) left_ = true;
}

std::optional<CollectionSchedule::Clock::time_point> CollectionSchedule::due() const {
  if (collect_earlier_at_) return collect_earlier_at_;
  if ((asked_from_ && left_) || earlier_left_) return last_active_ + quiet_;
  if (again_at_) return std::max(*again_at_, last_active_ + quiet_);
  return std::nullopt;
}

std::optional<Collection> CollectionSchedule::take_due(Clock::time_point now) {
  const std::optional<Clock::time_point> at = due();
  if (!at || now < *at) return std::nullopt;
  if (collect_earlier_at_) {
    // The newer answer is followed as before.
    collect_earlier_at_.reset();
    return Collection::before_newer_answer;
  }
  if ((asked_from_ && left_) || earlier_left_) {
    // An answer the page still shows stays followed.
    if (left_) {
      asked_from_.reset();
      left_ = false;
    }
    earlier_left_ = false;
    again_at_ = now + again_after_;
  } else {
    again_at_.reset();
  }
  return Collection::at_rest;
}

}  // namespace morvek::shell
