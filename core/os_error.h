#pragma once

// The text of an operating-system error number, as every message that
// reports a failed system call shows it.

#include <string>

namespace morvek::core {

// The system's own description of an error number followed by
// " (os error N)", for example "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace morvek::core
