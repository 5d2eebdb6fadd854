#pragma once

// Whether a buffer was marked for large pages, as the kernel tells it in
// /proc/self/smaps: the flags of the mapping that holds the address.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morvek::platform::testing {

// Whether this system can back memory with large pages at all; where it
// cannot, the advice is refused and nothing is marked.
inline bool large_pages_offered() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// Whether the mapping holding `address` carries the large-page advice ("hg").
inline bool marked_for_large_pages(const void* address) {
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      inside = begin <= wanted && wanted < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (" " + line.substr(8) + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

}  // namespace morvek::platform::testing
