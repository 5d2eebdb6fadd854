#include "shell/page_reply.h"

#include <atomic>

#include "shell/bridge_protocol.h"

namespace morvek::shell {

struct PageReply::State {
  explicit State(Deliver d) : deliver(std::move(d)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!done.exchange(true)) deliver(encode_failure(kUnansweredText));
  }

  bool claim() { return !done.exchange(true); }

  Deliver deliver;
  std::atomic<bool> done{false};
};

PageReply::PageReply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void PageReply::succeed(std::string_view value_json) const {
  if (state_ && state_->claim()) state_->deliver(encode_success(value_json));
}

void PageReply::fail(std::string_view text) const {
  if (state_ && state_->claim()) state_->deliver(encode_failure(text));
}

bool PageReply::answered() const { return state_ && state_->done.load(); }

}  // namespace morvek::shell
