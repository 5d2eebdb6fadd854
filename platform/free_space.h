#pragma once

// How much room is left on the drive that holds a folder, as the user may
// use it (space reserved for the system or beyond the user's quota does not
// count).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvek::platform {

// The free bytes available to this user on the file system holding `folder`,
// or none when they cannot be known: the query failed, or the file system
// reports no blocks at all (virtual file systems do; "no blocks" there means
// "not counted", never "full"). The error itself is not reported: unknown
// space never stops anything.
std::optional<std::uint64_t> query_free_space(const std::filesystem::path& folder);

// The arithmetic of query_free_space on the counts the system reports: the
// file system's size in blocks, the blocks available to the user and the
// size of one block (the fragment size, or the block size when the fragment
// size is 0). A product beyond 64 bits saturates: that much space is plenty.
std::optional<std::uint64_t> free_space_from_counts(std::uint64_t total_blocks,
                                                    std::uint64_t available_blocks,
                                                    std::uint64_t fragment_size,
                                                    std::uint64_t block_size);

}  // namespace morvek::platform
