#pragma once

// Failures travel as values carrying the user-facing error text. Exceptions
// are reserved for panics (see core/panic.h).

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvek::core {

// The text of a failure: a complete sentence for the user, or a lower layer's
// text wrapped with a short prefix naming the operation.
struct Error {
  std::string message;

  Error prefixed(std::string_view prefix) const& { return Error{std::string(prefix) + message}; }
  Error prefixed(std::string_view prefix) && {
    message.insert(0, prefix);
    return std::move(*this);
  }
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}          // NOLINT
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}    // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  // Moves the failure out, to hand it on from a function of another result type.
  Error take_error() { return std::move(std::get<1>(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const std::string& error() const { return error_->message; }
  Error take_error() { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

// Moves a successful value into `out`, or hands the failure on: the common
// last step of reading one field of a record.
template <class T, class U>
Status assign(Result<T> result, U& out) {
  if (!result) return result.take_error();
  out = std::move(*result);
  return Status();
}

}  // namespace morvek::core

// Returns the failure of a Result-valued expression from the enclosing function.
#define MORVEK_TRY(expr)                                       \
  do {                                                         \
    if (auto morvek_try_result_ = (expr); !morvek_try_result_) \
      return morvek_try_result_.take_error();                  \
  } while (false)
