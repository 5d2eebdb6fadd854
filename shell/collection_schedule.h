#pragma once

// When the shell asks the web process for a full collection of the page's
// script heap. The script engine collects as the page allocates: a page that
// reads a large answer, builds its view of it, then leaves that view and
// rests keeps the answer's text and everything built from it for as long as
// it rests, unless a collection happens to start before the rest (after a
// million-cell comparison, some 300 MB in one run out of two or three).
//
// Once a large answer has been handed to the page, the view that asked for
// it is followed: as soon as the page's address is another one (or its
// document is replaced) and the page has then sent nothing, moved nowhere
// and had no input from the user for `quiet`, one collection is due: a
// collection that lands while the user scrolls the view freezes it under
// the user's hand. While the page stays where it
// asked, nothing is due: the view still holds what it built, and a full
// collection of a heap that large would stall the window it is shown in.
// A new large answer handed over while the page has left an earlier one
// not yet collected makes that collection due at once: the page is about to
// build the new one, and the memory the earlier one leaves serves it
// instead of memory taken anew (the engine would otherwise collect it while
// the new one is read, after the reading has grown the heap).
//
// Only the collection of a page at rest also gives the freed memory back to
// the system: giving back a heap of hundreds of megabytes takes a while, and
// before a newer answer the page is about to take that memory again. A page
// at rest gets a second one once it has rested `again_after` longer: the
// first now and then leaves an answer's worth behind (in one run of five,
// 300 MB stayed after it), and what the engine frees after the memory was
// given back stays in the heaps until they are given back again.
//
// An answer sent whole but still large enough to leave much behind (a
// comparison of 100,000 cells is some 20 MB of text) is followed the same
// way, except that it never has an earlier one collected at once: the page
// reads it within a fraction of a second, which a full collection would
// lengthen. The collections at rest that an earlier answer left due stay
// due beside it.
//
// GTK thread only; the caller keeps the timer (due()) and sends the request.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvek::shell {

inline constexpr std::chrono::seconds kCollectionAfterQuiet{5};
inline constexpr std::chrono::seconds kCollectionAgainAfter{20};
// From this size on an answer sent whole is followed.
inline constexpr size_t kFollowedAnswerBytes = size_t{8} << 20;

enum class Collection {
  // The page left an earlier answer and is about to read a newer one.
  before_newer_answer,
  // The page left the view that asked and rests: what it freed goes back to
  // the system too.
  at_rest,
};

class CollectionSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CollectionSchedule(Clock::duration quiet = kCollectionAfterQuiet,
                              Clock::duration again_after = kCollectionAgainAfter)
      : quiet_(quiet), again_after_(again_after) {}

  // A large answer the page asked for while it showed `asked_from` was
  // handed to it while it shows `address`.
  void large_answer(std::string_view asked_from, std::string_view address, Clock::time_point now);
  // The same for an answer of kFollowedAnswerBytes or more sent whole.
  void answer_read_at_once(std::string_view asked_from, std::string_view address,
                           Clock::time_point now);
  // The page sent a message, the user gave the window input (a key, a
  // click, a scroll, the pointer moving), or its address is now `address`.
  void page_active(std::string_view address, Clock::time_point now);
  // A new document replaced the page's: whatever the old one held is gone.
  void document_replaced(Clock::time_point now);

  // When the next collection is due; nothing when none is.
  std::optional<Clock::time_point> due() const;
  // The collection due at `now`, once; after the second collection at rest
  // nothing is due until another large answer.
  std::optional<Collection> take_due(Clock::time_point now);

 private:
  void follow(std::string_view asked_from, std::string_view address, Clock::time_point now);

  Clock::duration quiet_;
  Clock::duration again_after_;
  // When the second collection at rest is due at the earliest.
  std::optional<Clock::time_point> again_at_;
  // When an earlier answer, left, is to be collected before a newer one.
  std::optional<Clock::time_point> collect_earlier_at_;
  // The address that asked for the last large answer not yet collected.
  std::optional<std::string> asked_from_;
  bool left_ = false;
  // An answer the page had left when a newer one came whole, not yet
  // collected at rest.
  bool earlier_left_ = false;
  Clock::time_point last_active_{};
};

}  // namespace morvek::shell
