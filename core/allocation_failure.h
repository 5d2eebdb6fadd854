#pragma once

// A failed allocation inside a lock's scope must not unwind through the
// lock's guard: the guard would poison the lock for the rest of the process,
// and every later operation that needs it would fail, although the guarded
// value is whole (every change is made on a copy and put in place by a move,
// which cannot fail). A scope whose work allocates runs that work through
// failed_allocation_as_error, inside the guard's lifetime, so the failure
// comes back as an ordinary error value and the guard is released normally.

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace morvek::core {

// What an operation answers when it could not get the memory it needed. It
// reads as the answer to any background operation that failed, which to the
// user it is.
inline constexpr std::string_view kOutOfMemoryText = "Background operation failed: out of memory";

// Runs body(), which returns a Result, and returns what it returns; a
// std::bad_alloc thrown inside becomes kOutOfMemoryText.
template <class Body>
auto failed_allocation_as_error(Body&& body) -> decltype(std::forward<Body>(body)()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return Error{std::string(kOutOfMemoryText)};
  }
}

}  // namespace morvek::core
