#pragma once

// How the C library's allocator keeps and gives back memory. A large
// comparison takes hundreds of megabytes for seconds (the two sides' cells,
// their stored text, the report) and the program then idles beside the
// user's work for hours: what the comparison took must go back.
//
// By default the allocator moves its line between heap and own mappings up
// to the size of each large buffer freed (up to 32 MiB), and keeps up to
// twice that free at the top of each heap: after the first large comparison
// the buffers of every later one come from the heaps, and stay there. Each
// buffer of kOwnMappingFrom or more instead gets a mapping of its own,
// returned to the system when it is freed, unless a block already free
// inside a heap fits it (the allocator looks there first); such blocks are
// what return_free_memory gives back the pages of.

#include <cstddef>

namespace morvek::platform {

inline constexpr size_t kOwnMappingFrom = size_t{1} << 20;

// Fixes that line at kOwnMappingFrom for the whole process. Call it first
// thing in main, before any thread exists.
void keep_large_buffers_in_own_mappings();

// Gives back to the system the whole pages that lie free inside the heaps
// of every thread: the small allocations of a large piece of work (cell
// texts by the million), freed, leave them behind.
void return_free_memory();

}  // namespace morvek::platform
