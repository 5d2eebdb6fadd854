/*
 * Sends one answer to a page call. Every copy of a PageReply shares a single State, and its done
 * flag lets only the first succeed or fail deliver anything. Success values of at least
 * stream_from bytes go to the stream when one is set. If the last copy is dropped unanswered, the
 * destructor delivers the failure.
 */
#include "shell/page_reply.h"

#include <atomic>

#include "shell/bridge_protocol.h"

namespace morvek::shell {

struct PageReply::State {
  State(Deliver d, Stream s, size_t from)
      : deliver(std::move(d)), stream(std::move(s)), stream_from(from) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!done.exchange(true)) deliver(encode_failure(kUnansweredText));
  }

  // exchange makes the claim atomic, so exactly one caller across threads sees false.
  bool claim() { return !done.exchange(true); }

  Deliver deliver;
  Stream stream;
  size_t stream_from;
  std::atomic<bool> done{false};
};

PageReply::PageReply(Deliver deliver, Stream stream, size_t stream_from)
    : state_(std::make_shared<State>(std::move(deliver), std::move(stream), stream_from)) {}

void PageReply::succeed(std::string value_json) const {
  if (!state_ || !state_->claim()) return;
  if (state_->stream && value_json.size() >= state_->stream_from) {
    state_->stream(std::move(value_json));
  } else {
    state_->deliver(encode_success(value_json));
  }
}

void PageReply::fail(std::string_view text) const {
  if (state_ && state_->claim()) state_->deliver(encode_failure(text));
}

bool PageReply::answered() const { return state_ && state_->done.load(); }

}  // namespace morvek::shell
