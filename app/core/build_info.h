#pragma once

// What this build of the program is and runs on, as the start-up log event
// and the diagnostics description name it.

#include <string_view>

namespace morvek::app {

#ifdef NDEBUG
inline constexpr std::string_view kBuildKind = "release";
#else
inline constexpr std::string_view kBuildKind = "debug";
#endif

#if defined(__linux__)
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kOsFamily = "unix";
#else
#error "name this operating system"
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchName = "aarch64";
#else
#error "name this processor architecture"
#endif

}  // namespace morvek::app
