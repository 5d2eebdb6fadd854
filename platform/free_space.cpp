/*
 * Converts the block counts a file-system query reports into the bytes free to the user, giving
 * nullopt when the space cannot be known.
 */
#include "platform/free_space.h"

#include <limits>

namespace morvek::platform {

std::optional<std::uint64_t> free_space_from_counts(std::uint64_t total_blocks,
                                                    std::uint64_t available_blocks,
                                                    std::uint64_t fragment_size,
                                                    std::uint64_t block_size) {
  const std::uint64_t unit = fragment_size != 0 ? fragment_size : block_size;
  if (total_blocks == 0 || unit == 0) return std::nullopt;
  std::uint64_t bytes = 0;
  // For example, 2^40 available blocks of 2^30 bytes overflow 64 bits and give the maximum value
  // rather than a wrapped small number.
  if (__builtin_mul_overflow(available_blocks, unit, &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace morvek::platform
