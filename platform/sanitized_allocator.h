#pragma once

// Whether a sanitizer's allocator stands in for the C library's. Memory it
// hands out follows its own rules (it may map and keep memory wherever it
// likes), and freed memory waits in its quarantine, so advice about pages
// and checks of what is unmapped mean nothing under it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVEK_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MORVEK_OWN_ALLOCATOR 1
#endif
#endif

namespace morvek::platform {

#ifdef MORVEK_OWN_ALLOCATOR
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

}  // namespace morvek::platform
