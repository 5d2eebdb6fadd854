#pragma once

// Operating-system failures: the error number, so callers can tell causes
// apart, and the system's own description for the messages users see.

#include <string>

#include "core/os_error.h"

namespace morvek::platform {

// "No such file or directory (os error 2)": the system's description and the
// number. Defined in core, which every layer builds on, so all of them word
// an error number the same way.
using core::os_error_text;

// The outcome of one system call: success, or the operating system's error
// number. Used where a caller picks its message or its next step by the cause
// (a move that may be retried, a destination that already exists); everything
// else reports failures as core::Status carrying the text.
class [[nodiscard]] OsStatus {
 public:
  OsStatus() = default;
  explicit OsStatus(int code) noexcept : code_(code) {}

  bool ok() const noexcept { return code_ == 0; }
  explicit operator bool() const noexcept { return ok(); }
  // 0 on success.
  int code() const noexcept { return code_; }
  std::string text() const { return os_error_text(code_); }

 private:
  int code_ = 0;
};

}  // namespace morvek::platform
