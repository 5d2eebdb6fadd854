#pragma once

// A bounded queue handing values from one or more threads to one other.
// Senders never wait: a full queue refuses the value, so a producer that must
// not stall (a file-notification thread, say) can decide what a refusal
// means. The receiver waits for a value with a time limit, so its loop can
// look at its own stop conditions between waits. Each side learns when the
// other has gone: the receiver once every sender is destroyed and the queue
// is drained, the senders once the receiver is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvek::core {

enum class SendStatus {
  sent,
  full,          // the queue held its capacity; the value was dropped
  disconnected,  // the receiver is gone; the value was dropped
};

enum class ReceiveStatus {
  received,
  timed_out,     // nothing arrived within the time limit
  disconnected,  // the queue is empty and every sender is gone
};

template <class T>
struct Received {
  ReceiveStatus status = ReceiveStatus::timed_out;
  std::optional<T> value;  // set exactly when status is received
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t max_items) : capacity(max_items) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // Offers `value` without waiting. A value that is not sent is dropped.
  SendStatus try_send(T value) {
    if (!state_) return SendStatus::disconnected;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendStatus::disconnected;
      if (state_->items.size() >= state_->capacity) return SendStatus::full;
      state_->items.push_back(std::move(value));
    }
    state_->changed.notify_one();
    return SendStatus::sent;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);

  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    // The receiver may be waiting: the loss of the last sender ends its wait.
    if (last) state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { release(); }

  // The oldest value, waiting up to `timeout` for one to arrive. Values sent
  // before the last sender went are still handed out before disconnected.
  template <class Rep, class Period>
  Received<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    Received<T> result;
    if (!state_) {
      result.status = ReceiveStatus::disconnected;
      return result;
    }
    std::unique_lock lock(state_->mutex);
    const bool woken = state_->changed.wait_for(
        lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      result.value.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      result.status = ReceiveStatus::received;
    } else {
      result.status = woken ? ReceiveStatus::disconnected : ReceiveStatus::timed_out;
    }
    return result;
  }

  // The oldest value, if one is waiting.
  Received<T> try_receive() { return receive_for(std::chrono::nanoseconds(0)); }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    // `dropped` is destroyed here, outside the lock.
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A queue holding at most `capacity` values (a capacity of 0 refuses every
// value), with its first sender and its receiver. Copy the sender for more
// producers.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace morvek::core
