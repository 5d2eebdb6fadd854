#pragma once

// The answer to one call of the page. Whoever runs the command answers it
// once, from any thread; the shell carries the reply to the page. A call
// that every holder drops unanswered is answered with a failure, so the
// page's promise never waits forever.
//
// A success value of kStreamedReplyBytes or more goes, when the shell
// carries large answers as streams, to its stream sink instead, as it
// stands and without a copy (see reply_stream.h).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/reply_stream.h"

namespace morvek::shell {

inline constexpr std::string_view kUnansweredText =
    "The command ended without an answer. Try again.";

class PageReply {
 public:
  // `deliver` receives the finished reply text ({"ok":...}) exactly once.
  using Deliver = std::function<void(std::string reply_json)>;

  // `stream`, when given, receives instead every success value of
  // `stream_from` bytes or more, exactly once like `deliver`.
  using Stream = std::function<void(std::string value_json)>;

  explicit PageReply(Deliver deliver, Stream stream = nullptr,
                     size_t stream_from = kStreamedReplyBytes);

  // Copies share one answer: the first of them to answer wins and the rest
  // are ignored.
  PageReply(const PageReply&) = default;
  PageReply& operator=(const PageReply&) = default;
  PageReply(PageReply&&) noexcept = default;
  PageReply& operator=(PageReply&&) noexcept = default;
  ~PageReply() = default;

  // `value_json` is the command's complete JSON result.
  void succeed(std::string value_json) const;
  void fail(std::string_view text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace morvek::shell
