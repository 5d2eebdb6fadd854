#pragma once

// The answer to one call of the page. Whoever runs the command answers it
// once, from any thread; the shell carries the reply to the page. A call
// that every holder drops unanswered is answered with a failure, so the
// page's promise never waits forever.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvek::shell {

inline constexpr std::string_view kUnansweredText =
    "The command ended without an answer. Try again.";

class PageReply {
 public:
  // `deliver` receives the finished reply text ({"ok":...}) exactly once.
  using Deliver = std::function<void(std::string reply_json)>;

  explicit PageReply(Deliver deliver);

  // Copies share one answer: the first of them to answer wins and the rest
  // are ignored.
  PageReply(const PageReply&) = default;
  PageReply& operator=(const PageReply&) = default;
  PageReply(PageReply&&) noexcept = default;
  PageReply& operator=(PageReply&&) noexcept = default;
  ~PageReply() = default;

  // `value_json` is the command's complete JSON result.
  void succeed(std::string_view value_json) const;
  void fail(std::string_view text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace morvek::shell
