#pragma once

// The operating system's random source (getrandom), for node ids and
// temporary-file names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvek::core {

// Fills the buffer from the kernel's random source. Blocks only before the
// kernel's pool is first seeded; never fails on a running Linux system.
void fill_random(std::span<uint8_t> out);

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumeric(size_t count);

}  // namespace morvek::core
